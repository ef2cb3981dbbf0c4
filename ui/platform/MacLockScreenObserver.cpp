#include "MacLockScreenObserver.h"

#include "core/Logging.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDebug>

#include <atomic>

namespace {

struct ScreenSaverSignal
{
    const char *path;
    const char *interface;
};

// KDE announces the freedesktop interface on two paths; GNOME has its own.
const ScreenSaverSignal screenSaverSignals[] = {
    {"/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
};

std::atomic_bool noBusLogged{false};

} // namespace

MacLockScreenObserver::MacLockScreenObserver(QObject *parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (!noBusLogged.exchange(true))
            // The error's name: its message may quote the bus address, a path of the user's.
            qCWarning(lcApp) << "No session D-Bus: screen locks will not lock the client:" << bus.lastError().name();
        return;
    }
    for (const ScreenSaverSignal &s : screenSaverSignals) {
        // Any sender: the screen saver's bus name differs between desktops. The slot by name:
        // a D-Bus signal connects to nothing else.
        if (!bus.connect(QString(), QLatin1String(s.path), QLatin1String(s.interface),
                         QStringLiteral("ActiveChanged"), this, SLOT(onActiveChanged(bool))))
            qCWarning(lcApp) << "Could not listen to" << s.interface << "on the session D-Bus";
    }
}

void MacLockScreenObserver::emitLocked()
{
    qCDebug(lcApp) << "Screen locked";
    emit screenLocked();
}

void MacLockScreenObserver::onActiveChanged(bool active)
{
    if (active) {
        if (!locked) {
            locked = true;
            emitLocked();
        }
    } else if (locked) {
        locked = false;
        qCDebug(lcApp) << "Screen Unlocked";
    }
}
