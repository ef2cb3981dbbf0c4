/*
 * Joins the main window to its peers by signals and slots. wireStartup() tests the peers for null
 * and adds the rows of those present, leaving the network rows to two helpers. A queued row copies
 * its arguments and runs the slot later, from the event loop of the receiver's thread, so the
 * argument types must be known to Qt's meta-type system. Direct rows run the slot before the emit
 * returns. The connections are not marked unique, so a second call for the same objects would make
 * the slots run twice.
 */
#include "ui/main/StartupWiring.h"

#include "client/Chat.h"
#include "client/LocalStore.h"
#include "client/NetworkManager.h"
#include "core/Locker.h"
#include "core/User.h"
#include "ui/platform/DockStandIn.h"
#include "ui/platform/MacApplication.h"
#include "ui/platform/MacLockScreenObserver.h"
#include "services/FileTransferer.h"
#include "ui/main/MainWindow.h"

#include <QGuiApplication>
#include <QSessionManager>

namespace {

// The connection, sign-in, PIN and account state, and the shut-down chain.
void connectSession(MainWindow *window, NetworkManager *network)
{
    // The three connection-state rows are queued alike on purpose of order: events posted to one
    // receiver from one thread arrive in the order they were posted. Were one of them direct, its
    // state could overtake an earlier one still waiting in the queue.
    QObject::connect(network, &NetworkManager::connected, window, &MainWindow::onConnected, Qt::QueuedConnection);
    QObject::connect(network, &NetworkManager::disconnected, window, &MainWindow::onDisconnected,
                     Qt::QueuedConnection);
    QObject::connect(network, &NetworkManager::reconnecting, window, &MainWindow::onReconnecting,
                     Qt::QueuedConnection);
    QObject::connect(window, &MainWindow::tryConnect, network, &NetworkManager::reconnectToServer,
                     Qt::QueuedConnection);
    QObject::connect(window, &MainWindow::tryDisconnect, network, &NetworkManager::disconnectFromServer,
                     Qt::QueuedConnection);
    QObject::connect(network, &NetworkManager::needPinCode, window, &MainWindow::onNeedPinCode,
                     Qt::QueuedConnection);
    QObject::connect(network, &NetworkManager::databaseDamaged, window, &MainWindow::onDatabaseDamaged,
                     Qt::QueuedConnection);
    QObject::connect(window, &MainWindow::startWithEmptyDatabase, network,
                     &NetworkManager::startWithEmptyDatabase, Qt::QueuedConnection);
    QObject::connect(network, &NetworkManager::pinCodeChanged, window, &MainWindow::onPinCodeChanged,
                     Qt::QueuedConnection);
    QObject::connect(window, &MainWindow::sendPinCode, network, &NetworkManager::sendPinCode,
                     Qt::QueuedConnection);
    QObject::connect(window, &MainWindow::clearPin, network, &NetworkManager::clearPin, Qt::QueuedConnection);
    QObject::connect(window, &MainWindow::logout, network, &NetworkManager::logOut, Qt::QueuedConnection);
    // Two signals with nearly the same name: logouted runs doLogout(), while loggedout runs
    // onAccountDataCleared(). They are not interchangeable.
    QObject::connect(network, &NetworkManager::logouted, window, &MainWindow::doLogout, Qt::QueuedConnection);
    QObject::connect(network, &NetworkManager::loggedout, window, &MainWindow::onAccountDataCleared,
                     Qt::QueuedConnection);
    QObject::connect(network, &NetworkManager::nicknameUpdated, window, &MainWindow::setProfileName,
                     Qt::QueuedConnection);
    QObject::connect(window, &MainWindow::nicknameChanged, network, &NetworkManager::setNickname,
                     Qt::QueuedConnection);
    QObject::connect(network, &NetworkManager::loginComplete, window, &MainWindow::setlogined,
                     Qt::QueuedConnection);
    // closed() is emitted from inside TrayWidget::closeEvent(). Queued, the network's close()
    // starts from its own event loop instead of running within that handler, so that loop must
    // still be turning after the window has closed.
    QObject::connect(window, &TrayWidget::closed, network, &NetworkManager::close, Qt::QueuedConnection);
}

// Contacts, chats, search and history.
void connectContactsAndHistory(MainWindow *window, NetworkManager *network)
{
    QObject::connect(window, &MainWindow::searchButtonClicked, network, &NetworkManager::search,
                     Qt::QueuedConnection);
    // With no type given, Qt decides at the emit: a direct call if the emitting thread is the one
    // the receiver lives in, a queued one otherwise. The same goes for deleteContact below.
    QObject::connect(network, &NetworkManager::searchComplete, window, &MainWindow::onSearchComplete);
    QObject::connect(network, &NetworkManager::contatListRecived, window, &MainWindow::onContactListReceived,
                     Qt::QueuedConnection);
    // Keep this row ahead of the next one. Slots of one signal are served in the order they were
    // connected, so the contact is in the list before sortList() runs; swapped, the sort would
    // miss the new entry.
    QObject::connect(network, &NetworkManager::contactAdded, window, &MainWindow::addContactToList,
                     Qt::QueuedConnection);
    QObject::connect(network, &NetworkManager::contactAdded, window, &MainWindow::sortList,
                     Qt::QueuedConnection);
    QObject::connect(window, &MainWindow::deleteContact, network, &NetworkManager::deleteContact);
    QObject::connect(window, &MainWindow::deleteHistory, network, &NetworkManager::clearHistory,
                     Qt::QueuedConnection);
    QObject::connect(window, &MainWindow::deleteLocalHistory, network, &NetworkManager::clearLocalHistory,
                     Qt::QueuedConnection);
    QObject::connect(window, &MainWindow::deleteAllLocalHistory, network, &NetworkManager::clearAllLocalHistory,
                     Qt::QueuedConnection);
    QObject::connect(network, &NetworkManager::activityChanged, window, &MainWindow::sortList,
                     Qt::QueuedConnection);
    // QOverload names the createGroupChat() that takes a QList<quint32> and a QString, so the row
    // stays unambiguous when the name has several overloads.
    QObject::connect(window, &MainWindow::createChat, network,
                     QOverload<QList<quint32>, QString>::of(&NetworkManager::createGroupChat),
                     Qt::QueuedConnection);
    QObject::connect(window, &MainWindow::addUsersToChat, network, &NetworkManager::addUsersToGroupChat,
                     Qt::QueuedConnection);
    QObject::connect(window, &MainWindow::customNicknameChanged, network, &NetworkManager::sendCustomNickname,
                     Qt::QueuedConnection);
    QObject::connect(window, &MainWindow::changeMute, network, &NetworkManager::changeMute, Qt::QueuedConnection);
    // In this order: the gaps are recorded before they are sent.
    QObject::connect(window, &MainWindow::getMessagesStats, network, &NetworkManager::initDownloadAllHistory,
                     Qt::QueuedConnection);
    QObject::connect(window, &MainWindow::getMessagesStats, network, &NetworkManager::getMessagesStats,
                     Qt::QueuedConnection);
}

} // namespace

// Qt drops a connection when either of its ends is destroyed, so there is no matching teardown to
// call.
void wireStartup(MainWindow *window, const StartupPeers &peers)
{
    if (NetworkManager *network = peers.network) {
        connectSession(window, network);
        connectContactsAndHistory(window, network);
    }
    if (Locker *locker = peers.locker) {
        QObject::connect(locker, &Locker::ativate, window, &MainWindow::activate, Qt::QueuedConnection);
        // Direct, so release() has returned by the time the window goes on after its emit. It runs
        // on the emitting thread, whichever thread the locker belongs to.
        QObject::connect(window, &MainWindow::releaseSingleInstance, locker, &Locker::release,
                         Qt::DirectConnection);
    }
    if (peers.application)
        QObject::connect(peers.application, &MacApplication::clickedOnDock, window, &MainWindow::activate,
                         Qt::QueuedConnection);
    if (peers.dockStandIn)
        QObject::connect(peers.dockStandIn, &DockStandIn::clicked, window, &MainWindow::showWithoutConnection);
    if (peers.lockObserver)
        QObject::connect(peers.lockObserver, &MacLockScreenObserver::screenLocked, window, &MainWindow::lockZelvo,
                         Qt::QueuedConnection);
    if (QObject *store = peers.store) {
        // Passing store as the context object does two things: the lambda runs in the store's
        // thread, and the connection ends with the store, so the captured pointer is not used
        // after its destruction. The export row below works the same way.
        QObject::connect(
            window, &MainWindow::importHistory, store,
            [store](const QString &path, const QString &passphrase) { LocalStore::importHistory(store, path, passphrase); },
            Qt::QueuedConnection);
        QObject::connect(
            window, &MainWindow::exportHistory, store,
            [store](const QString &path, const QString &passphrase) { LocalStore::exportHistory(store, path, passphrase); },
            Qt::QueuedConnection);
        LocalStore::whenStorageFull(store, window, [window](const QString &text) { window->onStorageFull(text); });
    }
    // QSessionManager cannot be queued.
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QObject::connect(application, &QGuiApplication::commitDataRequest, window, &MainWindow::onCommitDataRequest,
                         Qt::DirectConnection);
    // destroyed() is emitted from ~QObject, when the MainWindow part is already gone, so the slot
    // may use nothing of the window. unlock() is queued: it runs if the locker outlives the window
    // and its thread still processes events; otherwise the posted call is discarded.
    if (Locker *locker = peers.locker)
        QObject::connect(window, &QObject::destroyed, locker, &Locker::unlock, Qt::QueuedConnection);
    if (FileTransferer *files = peers.files) {
        // A request and its answer: the emit returns at once, and the outcome arrives later
        // through bugReportFinished.
        QObject::connect(window, &MainWindow::sendBugReport, files, &FileTransferer::sendBugReport,
                         Qt::QueuedConnection);
        QObject::connect(files, &FileTransferer::bugReportFinished, window, &MainWindow::onBugReportFinished,
                         Qt::QueuedConnection);
    }
}
