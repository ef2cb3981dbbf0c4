#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

// Measures how long the user has given no keyboard or mouse input to the
// application. The chat window asks isAFK() before it reports messages read
// and sends the read report on wakedUp().
//
// GUI thread.
class AFKMonitor : public QObject
{
    Q_OBJECT

public:
    // Milliseconds of idleness after which the user counts as away.
    static constexpr quint64 awayAfterMs = 1200000;

    // The process-wide monitor, made on first use; null after program exit began.
    static AFKMonitor *instance();

    ~AFKMonitor() override;

    // Idle for more than awayAfterMs, as of the last check.
    bool isAFK() const { return idleTime > awayAfterMs; }
    quint64 idleMs() const { return idleTime; }

    // Tests only: the clock (milliseconds, monotonic) replaces the real one;
    // the last input is taken to be now.
    void setClock(std::function<qint64()> clock);

signals:
    // The first input after the user was away.
    void wakedUp();

public slots:
    // When the user was away: logs "Waked up!", clears the idle time and emits wakedUp().
    void resetIdle();
    // Brings the idle time up to date; runs every 5 seconds.
    void checkIdle();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    AFKMonitor();
    void noteInput();

    QTimer timer;   // no parent: a member, stopped with the monitor
    std::function<qint64()> now;
    qint64 lastInput = 0;
    quint64 idleTime = 0;
};
