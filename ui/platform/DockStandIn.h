#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;

// Stands in for the dock icon, which shows the application's window on a click: there is
// none here, and many desktops show no tray. A start that reaches no server would otherwise
// show no window until the first connection. Once, a few seconds after start(), clicked() is
// emitted, unless the window was shown by then (the first connection shows it).
//
// GUI thread.
class DockStandIn : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultDelayMs = 3000;

    explicit DockStandIn(QWidget *window, int delayMs = defaultDelayMs, QObject *parent = nullptr);

    void start();

signals:
    void clicked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> window;
    QTimer timer;
    bool shown = false;
};
