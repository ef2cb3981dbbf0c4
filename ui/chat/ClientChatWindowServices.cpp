#include "ui/chat/ClientChatWindowServices.h"

#include "client/Chat.h"
#include "client/HistoryRequest.h"
#include "client/NetworkManager.h"
#include "core/Logging.h"
#include "ui/platform/NativeProxyObject.h"
#include "services/FileTransferer.h"
#include "services/ImageLinkChecker.h"
#include "store/SQLiteManager.h"
#include "ui/chat/ChatWindow.h"
#include "ui/chat/MediaAudioPlayer.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QMetaMethod>
#include <QThread>
#include <QUrl>

#include <thread>

namespace {

// Connects by signature, queued, when both ends have it; the messaging client grows its
// slots feature by feature, and a missing one is logged rather than left to Qt's warning.
void connectQueued(QObject *sender, const char *signal, QObject *receiver, const char *slot)
{
    const QByteArray signalSig = QMetaObject::normalizedSignature(signal);
    const QByteArray slotSig = QMetaObject::normalizedSignature(slot);
    const int signalIndex = sender->metaObject()->indexOfSignal(signalSig.constData());
    const int slotIndex = receiver->metaObject()->indexOfMethod(slotSig.constData());
    if (signalIndex < 0 || slotIndex < 0) {
        qCDebug(lcUi) << "chat window: not wired:" << sender->metaObject()->className() << signalSig << "->"
                 << receiver->metaObject()->className() << slotSig;
        return;
    }
    QObject::connect(sender, sender->metaObject()->method(signalIndex), receiver,
                     receiver->metaObject()->method(slotIndex), Qt::QueuedConnection);
}

// A by-name call on the chat; logged when the chat has no such slot.
template <typename... Args>
bool invokeOnChat(const QSharedPointer<Chat> &chat, const char *name, Qt::ConnectionType type, Args... args)
{
    if (!chat)
        return false;
    const bool ok = QMetaObject::invokeMethod(chat.data(), name, type, args...);
    if (!ok)
        qCWarning(lcUi) << "chat window: Chat has no" << name;
    return ok;
}

} // namespace

void ClientChatWindowServices::connectWindow(ChatWindow *window)
{
    NetworkManager *client = NetworkManager::instance();
    if (!client)
        return;
    connectQueued(window, "messagesRead(QList<quint64>,uint)", client, "setMessagesRead(QList<quint64>,uint)");
    connectQueued(window, "recheckStatuses(QList<quint64>,uint)", client, "getMessagesStatus(QList<quint64>,uint)");
    connectQueued(window, "timerValueUpdated(uint,uint)", client, "sendDeleteTimerValue(uint,uint)");
    connectQueued(window, "deleteUsersFromChat(QList<qint64>,qlonglong)", client,
                  "deleteUsersFromChat(QList<qint64>,qlonglong)");
    connectQueued(window, "removeMessages(QList<quint64>,bool)", client, "removeMessages(QList<quint64>,bool)");
    connectQueued(client, "disconnected()", window, "onDisconnected()");
    connectQueued(client, "deletingLocalHistoryFinished()", window, "reconnect()");
    if (FileTransferer *transfers = FileTransferer::instance())
        QObject::connect(window, &ChatWindow::transferCancel, transfers, &FileTransferer::cancle, Qt::QueuedConnection);
}

AudioPlayer *ClientChatWindowServices::createAudioPlayer(QObject *parent)
{
    return new MediaAudioPlayer(parent);
}

ImageLinkChecker *ClientChatWindowServices::createLinkChecker()
{
    auto *checker = new ImageLinkChecker;
    if (NetworkManager *client = NetworkManager::instance())
        checker->moveToThread(client->thread());
    return checker;
}

void ClientChatWindowServices::requestHistory(const QSharedPointer<Chat> &chat, const HistoryRequest &request)
{
    invokeOnChat(chat, "addHistoryRequest", Qt::QueuedConnection, Q_ARG(HistoryRequest, request));
}

void ClientChatWindowServices::startSearch(const QSharedPointer<Chat> &chat, const QString &text, qulonglong serverId)
{
    invokeOnChat(chat, "startSearch", Qt::QueuedConnection, Q_ARG(QString, text), Q_ARG(qulonglong, serverId));
}

bool ClientChatWindowServices::isSearching(const QSharedPointer<Chat> &chat)
{
    // Safe across threads: the chat keeps the flag for direct calls from the GUI.
    if (!chat || chat->metaObject()->indexOfMethod("isSearching()") < 0)
        return false;
    bool searching = false;
    QMetaObject::invokeMethod(chat.data(), "isSearching", Qt::DirectConnection, Q_RETURN_ARG(bool, searching));
    return searching;
}

void ClientChatWindowServices::stopSearch(const QSharedPointer<Chat> &chat)
{
    if (chat && chat->metaObject()->indexOfMethod("stopSearch()") >= 0)
        QMetaObject::invokeMethod(chat.data(), "stopSearch", Qt::DirectConnection);
}

bool ClientChatWindowServices::sendText(const QSharedPointer<Chat> &chat, const QByteArray &text)
{
    bool created = false;
    invokeOnChat(chat, "sendTextAsync", Qt::DirectConnection, Q_RETURN_ARG(bool, created), Q_ARG(QByteArray, text));
    return created;
}

void ClientChatWindowServices::editMessage(const QSharedPointer<Chat> &chat, const QByteArray &text,
                                           const QSharedPointer<Message> &message)
{
    invokeOnChat(chat, "editMessage", Qt::DirectConnection, Q_ARG(QByteArray, text),
                 Q_ARG(QSharedPointer<Message>, message));
}

void ClientChatWindowServices::downloadFile(const QSharedPointer<Chat> &chat, const QSharedPointer<Message> &message)
{
    invokeOnChat(chat, "downloadFile", Qt::DirectConnection, Q_ARG(QSharedPointer<Message>, message));
}

void ClientChatWindowServices::openUrl(const QUrl &url)
{
    // The desktop may take its time; the GUI never waits for it.
    std::thread([url] { QDesktopServices::openUrl(url); }).detach();
}

void ClientChatWindowServices::openInFolder(const QString &path)
{
    NativeProxyObject::openInFolder(path);
}

bool ClientChatWindowServices::question(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::WindowModal);
    return box.exec() == QMessageBox::Yes;
}

void ClientChatWindowServices::warning(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::WindowModal);
    box.exec();
}

void ClientChatWindowServices::updateMessageImageCache(quint64 localId, const QString &hash)
{
    if (SQLiteManager *store = SQLiteManager::instance())
        QMetaObject::invokeMethod(store, "updateMessageImageCache", Qt::QueuedConnection, Q_ARG(quint64, localId),
                                  Q_ARG(QString, hash));
}

void ClientChatWindowServices::removeStoredMessage(quint64 localId)
{
    if (SQLiteManager *store = SQLiteManager::instance())
        QMetaObject::invokeMethod(store, "removeMessageByLocalId", Qt::QueuedConnection, Q_ARG(quint64, localId));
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
    box.setWindowModality(Qt::WindowModal);
    box.exec();
}

void ClientChatWindowServices::updateLinkImageCache(quint64 localId, const QString &hash, int number)
{
    if (SQLiteManager *store = SQLiteManager::instance())
        QMetaObject::invokeMethod(store, "updateMessageImageCache", Qt::QueuedConnection, Q_ARG(quint64, localId),
                                  Q_ARG(QString, hash), Q_ARG(int, number));
}

void ClientChatWindowServices::startSearchToDate(const QSharedPointer<Chat> &chat, const QDate &date)
{
    if (!chat)
        return;
    // A chat on this thread would deadlock a blocking queued call.
    const Qt::ConnectionType type =
        chat->thread() == QThread::currentThread() ? Qt::DirectConnection : Qt::BlockingQueuedConnection;
    invokeOnChat(chat, "startSearchToDate", type, Q_ARG(QDate, date));
}
