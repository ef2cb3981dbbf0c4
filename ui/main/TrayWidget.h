#pragma once

#include <QIcon>
#include <QSystemTrayIcon>
#include <QWidget>

class QAction;
class QMenu;

// The base of the main window: a tray icon with a small menu, and closing that
// only hides the window. The program ends through realClose(), whose close
// emits closed() for the shut-down chain.
//
// GUI thread.
class TrayWidget : public QWidget
{
    Q_OBJECT

public:
    explicit TrayWidget(QWidget *parent = nullptr);
    ~TrayWidget() override;

    bool isQuitting() const { return quitting; }
    QSystemTrayIcon *getTrayIcon() const { return trayIcon; }

signals:
    // The window closed for real; emitted once, by the close after realClose().
    void closed();

public slots:
    // Shows and raises the window; nothing once quitting.
    virtual void activate();
    void realClose();
    void setIcon(const QIcon &icon);
    void showTrayIcon();
    void trayIconActivated(QSystemTrayIcon::ActivationReason reason);

protected:
    void closeEvent(QCloseEvent *event) override;

    QSystemTrayIcon *trayIcon = nullptr;
    QMenu *trayMenu = nullptr;
    QAction *minimizeAction = nullptr;
    QAction *restoreAction = nullptr;
    QAction *quitAction = nullptr;
    bool quitting = false;

private:
    bool closedEmitted = false;
};
