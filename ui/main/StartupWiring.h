#pragma once

class DockStandIn;
class FileTransferer;
class Locker;
class MacApplication;
class MacLockScreenObserver;
class MainWindow;
class NetworkManager;
class SQLiteManager;

// The objects the entry point joins to the main window. A null member leaves its
// rows out, so tests can wire a window to only what they drive.
struct StartupPeers
{
    NetworkManager *network = nullptr;
    SQLiteManager *store = nullptr;
    Locker *locker = nullptr;
    MacApplication *application = nullptr;
    MacLockScreenObserver *lockObserver = nullptr;
    FileTransferer *files = nullptr;
    DockStandIn *dockStandIn = nullptr;
};

// The entry point's connections, made once right after the window is built:
// the messaging client's signals to the window's state slots, the window's
// requests to the client and the store, activation from a second start or the
// dock (or its stand-in), the screen lock, the shut-down chain and the system log-out.
//
// GUI thread.
void wireStartup(MainWindow *window, const StartupPeers &peers);
