/*
 * Passes what a chat window asks for on to the client, the file transferer, the local store and
 * the desktop. Signals wired in connectWindow cross threads by queued connections. History
 * requests and the starts of searches run on the chat's own thread, while sending, editing and
 * stopping a search are direct calls on the chat. Without a chat these calls do nothing, and those
 * that return a bool give false.
 */
#include "ui/chat/ClientChatWindowServices.h"

#include "client/Chat.h"
#include "client/HistoryRequest.h"
#include "client/LocalStore.h"
#include "client/NetworkManager.h"
#include "core/Logging.h"
#include "core/RunOnThread.h"
#include "ui/platform/NativeProxyObject.h"
#include "services/FileTransferer.h"
#include "services/ImageLinkChecker.h"
#include "ui/chat/ChatWindow.h"
#include "ui/chat/MediaAudioPlayer.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

// A client that does not exist yet counts as not signed in.
bool ClientChatWindowServices::isSignedIn()
{
    const NetworkManager *client = NetworkManager::instance();
    return client && client->isSignedIn();
}

// Meant to run once per window: a second call would connect everything again, and each signal
// would then arrive twice. Without a client nothing is wired, not even the import callback or the
// cancelling of transfers.
void ClientChatWindowServices::connectWindow(ChatWindow *window)
{
    NetworkManager *client = NetworkManager::instance();
    if (!client)
        return;
    // Queued connections run the slot in the receiver's thread and copy the arguments, so a new
    // argument type in these signals must be registered with Qt's meta-type system.
    QObject::connect(window, &ChatWindow::messagesRead, client, &NetworkManager::setMessagesRead, Qt::QueuedConnection);
    QObject::connect(window, &ChatWindow::recheckStatuses, client, &NetworkManager::getMessagesStatus,
                     Qt::QueuedConnection);
    QObject::connect(window, &ChatWindow::timerValueUpdated, client, &NetworkManager::sendDeleteTimerValue,
                     Qt::QueuedConnection);
    QObject::connect(window, &ChatWindow::deleteUsersFromChat, client, &NetworkManager::deleteUsersFromChat,
                     Qt::QueuedConnection);
    QObject::connect(window, &ChatWindow::removeMessages, client, &NetworkManager::removeMessages,
                     Qt::QueuedConnection);
    QObject::connect(client, &NetworkManager::disconnected, window, &ChatWindow::onDisconnected, Qt::QueuedConnection);
    QObject::connect(client, &NetworkManager::deletingLocalHistoryFinished, window, &ChatWindow::reconnect,
                     Qt::QueuedConnection);
    // The window's chat is looked up when the callback runs, not when it is set up, so imports for
    // other chats are ignored even if the window's chat was set later.
    LocalStore::whenHistoryImported(window, [window](uint chatId, quint64 lowest, quint64 highest) {
        if (window->getData() && window->getData()->getId() == chatId)
            window->showImportedHistory(lowest, highest);
    });
    if (FileTransferer *transfers = FileTransferer::instance())
        QObject::connect(window, &ChatWindow::transferCancel, transfers, &FileTransferer::cancle, Qt::QueuedConnection);
}

AudioPlayer *ClientChatWindowServices::createAudioPlayer(QObject *parent)
{
    return new MediaAudioPlayer(parent);
}

ImageLinkChecker *ClientChatWindowServices::createLinkChecker()
{
    // Created without a parent because Qt refuses to move an object that has one to another
    // thread. If there is no client, the checker stays on the calling thread.
    auto *checker = new ImageLinkChecker;
    if (NetworkManager *client = NetworkManager::instance())
        checker->moveToThread(client->thread());
    return checker;
}

void ClientChatWindowServices::requestHistory(const QSharedPointer<Chat> &chat, const HistoryRequest &request)
{
    // The request is copied into the closure, since the caller's may be a local variable that is
    // gone before the chat's thread gets to it.
    if (chat)
        runOnThreadOf(chat.data(), [target = chat.data(), request] { target->addHistoryRequest(request); });
}

// serverId is the window's oldest shown message; the chat looks below it, as the page itself has
// already been searched.
void ClientChatWindowServices::startSearch(const QSharedPointer<Chat> &chat, const QString &text, qulonglong serverId)
{
    if (chat)
        runOnThreadOf(chat.data(), [target = chat.data(), text, serverId] { target->startSearch(text, serverId); });
}

bool ClientChatWindowServices::isSearching(const QSharedPointer<Chat> &chat)
{
    // Safe across threads: the chat keeps the flag for direct calls from the GUI.
    return chat && chat->isSearching();
}

// A direct call, unlike startSearch: it has returned before doLocalSearch goes on to queue the
// next search.
void ClientChatWindowServices::stopSearch(const QSharedPointer<Chat> &chat)
{
    if (chat)
        chat->stopSearch();
}

bool ClientChatWindowServices::sendText(const QSharedPointer<Chat> &chat, const QByteArray &text)
{
    return chat && chat->sendTextAsync(text);
}

void ClientChatWindowServices::editMessage(const QSharedPointer<Chat> &chat, const QByteArray &text,
                                           const QSharedPointer<Message> &message)
{
    if (chat)
        chat->editMessage(text, message);
}

void ClientChatWindowServices::downloadFile(const QSharedPointer<Chat> &chat, const QSharedPointer<Message> &message)
{
    if (chat)
        chat->downloadFile(message);
}

void ClientChatWindowServices::openUrl(const QUrl &url)
{
    // On the GUI thread, where Qt allows it; the desktop's opener is started without waiting
    // for it, so the window does not wait for the browser either.
    QDesktopServices::openUrl(url);
}

void ClientChatWindowServices::openInFolder(const QString &path)
{
    NativeProxyObject::openInFolder(path);
}

bool ClientChatWindowServices::question(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    // By default QMessageBox guesses the format, and text that looks like HTML would be rendered
    // as markup. Plain text shows it as it is.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::WindowModal);
    // exec runs its own event loop, so the window's slots can still be called while the box is
    // open. Escape counts as No, the only button with that role, and gives false.
    return box.exec() == QMessageBox::Yes;
}

void ClientChatWindowServices::warning(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    // Plain text for the same reason as in question: names or paths with angle brackets must
    // appear literally.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::WindowModal);
    // Returns once the box is dismissed; queued signals are still delivered in the meantime.
    box.exec();
}

void ClientChatWindowServices::updateMessageImageCache(quint64 localId, const QString &hash)
{
    LocalStore::updateMessageImageCache(localId, hash);
}

void ClientChatWindowServices::withdrawMessage(const QSharedPointer<Chat> &chat, const QSharedPointer<Message> &message)
{
    if (chat)
        chat->withdrawMessage(message);
}

void ClientChatWindowServices::sendFile(const QSharedPointer<Chat> &chat, const QString &path)
{
    if (chat)
        chat->sendFileAsync(path);
}

void ClientChatWindowServices::sendExistingFile(const QSharedPointer<Chat> &chat, const QString &path,
                                                const QByteArray &fileText)
{
    if (chat)
        chat->sendExistingFileAsync(path, fileText);
}

void ClientChatWindowServices::resendFile(const QSharedPointer<Chat> &chat, const QSharedPointer<Message> &message)
{
    if (chat)
        chat->resendFile(message);
}

void ClientChatWindowServices::information(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    // Blocks input to the parent's window only, so other windows of the program stay usable.
    box.setWindowModality(Qt::WindowModal);
    box.exec();
}

void ClientChatWindowServices::updateLinkImageCache(quint64 localId, const QString &hash, int number)
{
    LocalStore::updateMessageImageCache(localId, hash, number);
}

void ClientChatWindowServices::startSearchToDate(const QSharedPointer<Chat> &chat, const QDate &date)
{
    // Queued: the answer comes by dateSearchFinished, so the window never waits for the chat.
    if (chat)
        runOnThreadOf(chat.data(), [target = chat.data(), date] { target->startSearchToDate(date); });
}
