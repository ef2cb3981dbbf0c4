#pragma once

#include <QObject>

// Turns the desktop's screen lock into screenLocked(): listens on the session
// D-Bus for ActiveChanged of the freedesktop screen saver (and of GNOME's,
// which some desktops announce instead). Without a session bus it never fires.
//
// GUI thread.
class MacLockScreenObserver : public QObject
{
    Q_OBJECT

public:
    explicit MacLockScreenObserver(QObject *parent = nullptr);

    // Logs "emiting locked" and emits screenLocked().
    void emitLocked();

signals:
    // Once per lock, however many screen-saver services announce it.
    void screenLocked();

private slots:
    void onActiveChanged(bool active);

private:
    bool locked = false;
};
