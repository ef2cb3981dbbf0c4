// One messaging client without windows, for the end-to-end tests: the network manager and the
// store on a worker thread as in the application, driven line by line from standard input by
// JSON commands; what the chat window would see goes to standard output as JSON lines.
//
// zelvo_client_driver <port>   (HOME and XDG folders per process, set by the caller)
// ZELVO_DRIVER_KEEPALIVE=<ms> in the environment: the ping and pong intervals of the keep-alive.
// ZELVO_DRIVER_OWN_DEVICE_KEY=1: the device makes its own RSA key, not the tests' one key pair.
// ZELVO_DRIVER_DEBUG_LOG=0 or 1: the log goes where the application's goes, nowhere with the
// settings' "writeDebugLogs" off (0) and into the account database's log ring with it on (1);
// unset, to standard error.

#include "client/Chat.h"
#include "client/NetworkManager.h"
#include "core/GlobalSettings.h"
#include "core/BuiltInCa.h"
#include "core/DebugLog.h"
#include "core/Message.h"
#include "core/User.h"
#include "services/FileTransferer.h"
#include "store/SQLiteManager.h"
#include "tests/client/KnownAccountKeys.h"
#include "tests/client/NetworkManagerProbe.h"
#include "transport/WebSocket.h"
#include "tests/testsupport/BuiltInCaTesting.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/TlsKit.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QSqlQuery>
#include <QEventLoop>
#include <QTimer>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <unistd.h>

namespace {

// Each line carries the steady clock's microseconds ("at_us"), one clock for every process of
// the machine: a benchmark times a text from one driver's send to another's receipt.
void emitLine(QJsonObject line)
{
    line.insert("at_us", qint64(std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count()));
    const QByteArray text = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

class Driver : public QObject
{
public:
    explicit Driver(NetworkManager *manager)
        : manager(manager)
    {
        connect(manager, &NetworkManager::loginComplete, this, [this](bool ok) {
            emitLine({{"ev", "login"}, {"ok", ok}, {"user_id", qint64(User::getMyId())},
                      {"device_id", qint64(User::getMyDeviceId())}});
        });
        connect(manager, &NetworkManager::passwordChanged, this,
                [](bool ok) { emitLine({{"ev", "password_changed"}, {"ok", ok}}); });
        connect(manager, &NetworkManager::contactAdded, this, &Driver::track);
        connect(manager, &NetworkManager::contatListRecived, this, [this](QList<QSharedPointer<Chat>> list) {
            for (const QSharedPointer<Chat> &chat : list)
                track(chat);
        });
    }

    void command(const QJsonObject &c)
    {
        const QString cmd = c.value("cmd").toString();
        const uint chatId = uint(c.value("chat_id").toDouble());
        const QSharedPointer<Chat> chat = chats.value(chatId);
        if (cmd == "connect") {
            const QUrl url(c.value("url").toString());
            QMetaObject::invokeMethod(manager, [this, url] { manager->open(url); });
        } else if (cmd == "signup" || cmd == "signin") {
            char *buffer = secret(c.value("password"));
            const QString login = c.value("login").toString();
            const size_t length = size_t(c.value("password").toString().toUtf8().size());
            const bool up = cmd == "signup";
            // As a user does, who sends the log-in page once it shows the connection: with the
            // keys known, the request would come before the socket is open and be lost.
            QMetaObject::invokeMethod(manager, [this, login, buffer, length, up] {
                const auto go = [this, login, buffer, length, up] {
                    if (up)
                        manager->signUp(login, buffer, length);
                    else
                        manager->signIn(login, buffer, length);
                };
                if (manager->isConnected()) {
                    go();
                    return;
                }
                auto *once = new QObject(manager);
                connect(manager, &NetworkManager::connected, once, [this, once, go] {
                    QObject::disconnect(manager, &NetworkManager::connected, once, nullptr);
                    once->deleteLater();
                    go();
                });
            });
        } else if (cmd == "change_password") {
            // The settings dialog's password change: the old and the new password.
            char *oldPassword = secret(c.value("old"));
            char *newPassword = secret(c.value("new"));
            const int oldLength = c.value("old").toString().toUtf8().size();
            const int newLength = c.value("new").toString().toUtf8().size();
            QMetaObject::invokeMethod(manager, [=] {
                manager->changePassword(oldPassword, oldLength, newPassword, newLength);
            });
        } else if (cmd == "peer") {
            // What the key window shows of a participant of the chat, read on its thread.
            const uint userId = uint(c.value("user_id").toDouble());
            QJsonObject line{{"ev", "peer"}, {"user_id", qint64(userId)}};
            QMetaObject::invokeMethod(
                manager,
                [&line, chat, userId] {
                    const QSharedPointer<User> user = chat ? chat->getParticipant(userId) : QSharedPointer<User>();
                    // The key window's text comes from these two.
                    line.insert("signing_key", user ? user->getSigningKey() : QString());
                    line.insert("own_key", User::getMyPublicEddsaKey());
                    line.insert("devices", user ? user->getKeys().size() : 0);
                },
                Qt::BlockingQueuedConnection);
            emitLine(line);
        } else if (cmd == "add_contact") {
            const uint userId = uint(c.value("user_id").toDouble());
            QMetaObject::invokeMethod(manager, [this, userId] { manager->addContact(userId); });
        } else if (cmd == "chat") {
            emitLine({{"ev", "chat"}, {"chat_id", qint64(chatId)},
                      {"status", chat ? int(chat->getStatus()) : -1},
                      {"unread", chat ? int(chat->getUnreadCound()) : -1}});
        } else if (cmd == "send") {
            // The chat window's Enter, on this (the GUI) thread.
            // Taken once the chat shows it as a message; a text the chat gives back was not.
            // The answer is listened for before the text goes, as a chat window always does.
            bool sent = false;
            if (chat) {
                QEventLoop wait;
                QTimer::singleShot(10000, &wait, &QEventLoop::quit);
                const QByteArray text = c.value("text").toString().toUtf8();
                // The row made of this text: not a message of another device of the account.
                QObject::connect(chat.data(), &Chat::messageReceived, &wait, [&](const QSharedPointer<Message> &m) {
                    if (m && m->IsFromMe() && m->getServerId(true) == 0 && m->getText() == text)
                        wait.quit();
                });
                QObject::connect(chat.data(), &Chat::textNotSent, &wait, [&] { sent = false; wait.quit(); });
                sent = chat->sendTextAsync(text);
                if (sent)
                    wait.exec();
            }
            emitLine({{"ev", "send_result"}, {"ok", sent}});
        } else if (cmd == "edit") {
            const QSharedPointer<Message> m = shown.value(quint64(c.value("server_id").toDouble()));
            if (chat && m)
                chat->editMessage(c.value("text").toString().toUtf8(), m);
        } else if (cmd == "read") {
            // The chat window shows them: read here, then reported.
            QList<quint64> ids;
            for (const QJsonValue &id : c.value("ids").toArray())
                ids.append(quint64(id.toDouble()));
            QMetaObject::invokeMethod(manager, [this, ids, chatId] { manager->setMessagesRead(ids, chatId); });
        } else if (cmd == "delete") {
            QList<quint64> ids;
            for (const QJsonValue &id : c.value("ids").toArray())
                ids.append(quint64(id.toDouble()));
            const bool everyone = c.value("for_everyone").toBool();
            QMetaObject::invokeMethod(manager, [this, ids, everyone] { manager->removeMessages(ids, everyone); });
        } else if (cmd == "withdraw") {
            // The chat window's delete of an own message still without its server id.
            const QSharedPointer<Message> m = pending.value(quint64(c.value("local_id").toDouble()));
            if (chat && m)
                chat->withdrawMessage(m);
        } else if (cmd == "lifetime") {
            const uint seconds = uint(c.value("seconds").toDouble());
            QMetaObject::invokeMethod(manager, [this, chatId, seconds] { manager->sendDeleteTimerValue(chatId, seconds); });
        } else if (cmd == "statuses") {
            QList<quint64> ids;
            for (const QJsonValue &id : c.value("ids").toArray())
                ids.append(quint64(id.toDouble()));
            QMetaObject::invokeMethod(manager, [this, ids, chatId] { manager->getMessagesStatus(ids, chatId); });
        } else if (cmd == "stored") {
            // The stored row of a server id, read on the store's thread.
            const quint64 serverId = quint64(c.value("server_id").toDouble());
            QJsonObject row{{"ev", "stored"}, {"server_id", qint64(serverId)}};
            QMetaObject::invokeMethod(
                manager,
                [&row, serverId] {
                    const QString where = QStringLiteral(" FROM messages WHERE server_msg_id = %1").arg(serverId);
                    const QVariant status = StoreFixture::scalar(QStringLiteral("SELECT status") + where);
                    row.insert("exists", status.isValid());
                    row.insert("status", status.toInt());
                    row.insert("text", QString::fromUtf8(QByteArray::fromBase64(
                                           StoreFixture::scalar(QStringLiteral("SELECT text") + where).toByteArray())));
                },
                Qt::BlockingQueuedConnection);
            emitLine(row);
        } else if (cmd == "queue") {
            // Rows of own texts left at Sending, as a run that ended before they went leaves
            // them: the outbox takes them up after the next log-in.
            const int count = c.value("count").toInt();
            const QByteArray text = c.value("text").toString().toUtf8();
            bool made = true;
            QMetaObject::invokeMethod(
                manager,
                [&made, chatId, count, text] {
                    SQLiteManager *store = SQLiteManager::instance();
                    store->beginTransaction();
                    for (int i = 0; i < count; ++i) {
                        Message *row = store->createNewMessage(chatId, text + ' ' + QByteArray::number(i),
                                                               QDateTime::currentMSecsSinceEpoch(), Message::Sending, 0, 0,
                                                               0.0f, User::getMyId());
                        made = made && row;
                        delete row;
                    }
                    made = store->endTransaction() && made;
                },
                Qt::BlockingQueuedConnection);
            emitLine({{"ev", "queued"}, {"chat_id", qint64(chatId)}, {"ok", made}});
        } else if (cmd == "disconnect") {
            QMetaObject::invokeMethod(manager, [this] { manager->disconnectFromServer(); });
        } else if (cmd == "reconnect") {
            QMetaObject::invokeMethod(manager, [this] { manager->reconnectToServer(); });
        } else if (cmd == "fast_reconnect") {
            // The main window's connect button, pressed at once: no five-second wait.
            const int ms = c.value("ms").toInt();
            QMetaObject::invokeMethod(manager, [this, ms] { NetworkManagerProbe::reconnectTimer(*manager)->setInterval(ms); });
        } else if (cmd == "files") {
            FileTransferer::setBaseUrl(c.value("url").toString());
            GlobalSettings::instance()->setDownloadPath(c.value("folder").toString());
        } else if (cmd == "send_file") {
            if (chat)
                chat->sendFileAsync(c.value("path").toString());
        } else if (cmd == "retry_file" || cmd == "download") {
            // The chat window's retry and download clicks.
            const quint64 id = quint64(c.value("id").toDouble());
            const QSharedPointer<Message> m = cmd == "download" ? shown.value(id) : pending.value(id);
            if (chat && m) {
                Chat *target = chat.data();
                QMetaObject::invokeMethod(target, [target, m, cmd] {
                    if (cmd == "download")
                        target->downloadFile(m);
                    else
                        target->resendFile(m);
                });
            }
        } else if (cmd == "page") {
            HistoryRequest page;
            page.type = HistoryRequest::Page;
            page.relativeTo = quint64(c.value("relative_to").toDouble());
            page.amount = uint(c.value("amount").toInt());
            page.above = true;
            if (chat) {
                Chat *target = chat.data();
                QMetaObject::invokeMethod(target, [target, page] { target->addHistoryRequest(page); });
            }
        } else if (cmd == "gaps") {
            // The chat's recorded gaps, read on the store's thread.
            QJsonArray gaps;
            QMetaObject::invokeMethod(
                manager,
                [&gaps, chatId] {
                    QSqlQuery query(StoreFixture::db());
                    query.prepare(QStringLiteral("SELECT start_id, end_id FROM gaps WHERE contact_id = ? ORDER BY start_id"));
                    query.addBindValue(chatId);
                    query.exec();
                    while (query.next())
                        gaps.append(QJsonArray{query.value(0).toLongLong(), query.value(1).toLongLong()});
                },
                Qt::BlockingQueuedConnection);
            emitLine({{"ev", "gaps"}, {"chat_id", qint64(chatId)}, {"gaps", gaps}});
        } else if (cmd == "integrity") {
            QString result;
            QMetaObject::invokeMethod(
                manager, [&result] { result = StoreFixture::scalar(QStringLiteral("PRAGMA integrity_check")).toString(); },
                Qt::BlockingQueuedConnection);
            emitLine({{"ev", "integrity"}, {"result", result}});
        } else if (cmd == "disk_full") {
            // The database may not grow (a full disk as SQLite meets it), or may again; with
            // "room" (bytes), it may grow by that much.
            const bool full = c.value("full").toBool();
            const qint64 room = qint64(c.value("room").toDouble());
            QMetaObject::invokeMethod(
                manager,
                [full, room] {
                    const auto pragma = [](const char *name) {
                        return StoreFixture::scalar(QStringLiteral("PRAGMA ") + QLatin1String(name)).toLongLong();
                    };
                    const qint64 pages = !full ? qint64(1073741823)
                        : pragma("page_count") - pragma("freelist_count")
                            + (room + pragma("page_size") - 1) / pragma("page_size");
                    StoreFixture::run(QStringLiteral("PRAGMA max_page_count = %1").arg(pages));
                },
                Qt::BlockingQueuedConnection);
            emitLine({{"ev", "disk_full"}, {"full", full}});
        } else if (cmd == "storage_probe") {
            // How often the store tries whether a full disk has room again; with "ms" missing,
            // only the interval the store probes at now is told.
            if (c.contains("ms"))
                SQLiteManager::setStorageProbeIntervalForTesting(c.value("ms").toInt());
            int interval = 0;
            QMetaObject::invokeMethod(
                manager, [&interval] { interval = SQLiteManager::instance()->storageProbeInterval(); },
                Qt::BlockingQueuedConnection);
            emitLine({{"ev", "storage_probe"}, {"interval", interval}});
        } else if (cmd == "dump") {
            // The chat's stored rows, oldest first, read on the store's thread.
            QJsonArray rows;
            QMetaObject::invokeMethod(
                manager,
                [&rows, chatId] {
                    QSqlQuery query(StoreFixture::db());
                    query.prepare(QStringLiteral("SELECT id, server_msg_id, status, text, is_system FROM messages"
                                                 " WHERE chat_id = ? ORDER BY virtual_server_msg_id, id"));
                    query.addBindValue(chatId);
                    query.exec();
                    while (query.next()) {
                        rows.append(QJsonObject{{"local_id", query.value(0).toLongLong()},
                                                {"server_id", query.value(1).toLongLong()},
                                                {"status", query.value(2).toInt()},
                                                {"text", QString::fromUtf8(QByteArray::fromBase64(query.value(3).toByteArray()))},
                                                {"system", query.value(4).toBool()}});
                    }
                },
                Qt::BlockingQueuedConnection);
            emitLine({{"ev", "dump"}, {"chat_id", qint64(chatId)}, {"rows", rows}});
        } else if (cmd == "quit") {
            std::fflush(stdout);
            ::_exit(0);
        }
    }

private:
    // A password as the log-in page hands it over: a new[] copy that the manager takes.
    static char *secret(const QJsonValue &value)
    {
        const QByteArray text = value.toString().toUtf8();
        char *buffer = new char[size_t(std::max(text.size(), 1))];
        std::memcpy(buffer, text.constData(), size_t(text.size()));
        return buffer;
    }

    void track(const QSharedPointer<Chat> &chat)
    {
        if (!chat || chats.contains(chat->getId()))
            return;
        chats.insert(chat->getId(), chat);
        const qint64 chatId = chat->getId();
        emitLine({{"ev", "chat_added"}, {"chat_id", chatId}, {"status", int(chat->getStatus())}});
        Chat *c = chat.data();
        connect(c, &Chat::messageReceived, this, [this, chatId](QSharedPointer<Message> m) {
            keep(m);
            emitLine({{"ev", "received"}, {"chat_id", chatId}, {"local_id", qint64(m->getUniqueId())},
                      {"server_id", qint64(m->getServerId(true))}, {"text", QString::fromUtf8(m->getText())},
                      {"status", int(m->getStatus())}, {"mine", m->IsFromMe()}, {"system", m->isSystem()},
                      {"date_ms", m->getDate().toMSecsSinceEpoch()}});
        });
        connect(c, &Chat::messageServerIdReceived, this, [this, chatId](qulonglong localId, qulonglong serverId) {
            if (const QSharedPointer<Message> m = pending.take(localId)) {
                m->setServerId(serverId);
                m->setStatus(Message::Sent);
                shown.insert(serverId, m);
            }
            emitLine({{"ev", "server_id"}, {"chat_id", chatId}, {"local_id", qint64(localId)},
                      {"server_id", qint64(serverId)}});
        });
        connect(c, &Chat::historyRequestFinished, this, [chatId](QList<QSharedPointer<Message>> page, bool) {
            QJsonArray ids;
            for (const QSharedPointer<Message> &m : page)
                ids.append(qint64(m->getServerId(true)));
            emitLine({{"ev", "page"}, {"chat_id", chatId}, {"ids", ids}});
        });
        connect(c, &Chat::missedMessagesStored, this, [this, chatId, c](qulonglong, qulonglong) {
            // As the chat window does: the stretch from the chat's newest message read again,
            // all it shows and a page more; the answer is a "page" line.
            emitLine({{"ev", "missed_stored"}, {"chat_id", chatId}});
            HistoryRequest page;
            page.type = HistoryRequest::Page;
            page.relativeTo = c->getNewestServerId();
            page.amount = uint(shown.size() + pending.size()) + 150;
            page.above = true;
            page.newerFirst = true;
            QMetaObject::invokeMethod(c, [c, page] { c->addHistoryRequest(page); });
        });
        connect(c, &Chat::messageError, this, [chatId](qulonglong localId) {
            emitLine({{"ev", "error"}, {"chat_id", chatId}, {"local_id", qint64(localId)}});
        });
        connect(c, &Chat::messagesStatusChanged, this, [this, chatId](QMap<quint64, Message::Status> map) {
            QJsonObject statuses;
            for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
                statuses.insert(QString::number(it.key()), int(it.value()));
                // The chat window never lowers a status.
                const QSharedPointer<Message> m = shown.value(it.key());
                if (m && m->getStatus() < it.value())
                    m->setStatus(it.value());
            }
            emitLine({{"ev", "statuses"}, {"chat_id", chatId}, {"statuses", statuses}});
        });
        connect(c, &Chat::messageEditFinished, this, [chatId](QByteArray text, qulonglong serverId) {
            emitLine({{"ev", "edited"}, {"chat_id", chatId}, {"server_id", qint64(serverId)},
                      {"text", QString::fromUtf8(text)}});
        });
        connect(c, &Chat::messagesRemoved, this, [this, chatId](QList<quint64> ids) {
            QJsonArray array;
            for (const quint64 id : ids) {
                array.append(qint64(id));
                shown.remove(id);
            }
            emitLine({{"ev", "removed"}, {"chat_id", chatId}, {"ids", array}});
        });
        connect(c, &Chat::messagesLifitimeUpdated, this, [chatId](QMap<quint64, quint32> map) {
            QJsonObject lifetimes;
            for (auto it = map.constBegin(); it != map.constEnd(); ++it)
                lifetimes.insert(QString::number(it.key()), qint64(it.value()));
            emitLine({{"ev", "lifetimes"}, {"chat_id", chatId}, {"lifetimes", lifetimes}});
        });
    }

    void keep(const QSharedPointer<Message> &m)
    {
        const quint64 serverId = m->getServerId(true);
        if (serverId == 0)
            pending.insert(m->getUniqueId(), m);
        else
            shown.insert(serverId, m);
        connect(m.data(), &Message::localIdRenewed, this, [this, m](qulonglong oldId) {
            // The row was renumbered: the server id will come under the new local id.
            if (pending.remove(oldId))
                pending.insert(m->getUniqueId(), m);
        });
        connect(m.data(), &Message::fileTransferFinished, this, [m] {
            emitLine({{"ev", "file_done"}, {"local_id", qint64(m->getUniqueId())},
                      {"server_id", qint64(m->getServerId(true))}, {"path", m->getFilePath()}});
        });
        connect(m.data(), &Message::fileTransferError, this, [m] {
            emitLine({{"ev", "file_error"}, {"local_id", qint64(m->getUniqueId())},
                      {"server_id", qint64(m->getServerId(true))}, {"error", m->getFileTransferError()}});
        });
        // The message asks to go: its lifetime ran out (it removed itself from the store), or
        // the user deleted it before it was confirmed.
        connect(m.data(), &Message::deleteMe, this, [m] {
            emitLine({{"ev", "gone"}, {"local_id", qint64(m->getUniqueId())},
                      {"server_id", qint64(m->getServerId(true))}});
        });
    }

    NetworkManager *manager;
    QHash<uint, QSharedPointer<Chat>> chats;
    // What the chat window shows: by server id, and own messages still without one.
    QHash<quint64, QSharedPointer<Message>> shown;
    QHash<quint64, QSharedPointer<Message>> pending;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("zelvo-client-driver"));
    BuiltInCa::setPemForTesting(TlsKit::certPem(TlsKit::Item::Ca));
    qRegisterMetaType<QSharedPointer<Chat>>("QSharedPointer<Chat>");
    qRegisterMetaType<QList<QSharedPointer<Chat>>>("QList<QSharedPointer<Chat>>");
    Chat::registerMessageTypes();

    // The drivers' accounts take their known keys: beside a loaded machine several drivers
    // deriving 512 MiB seeds at once outlasted their sign-ups' limits.
    KnownAccountKeys::install(qEnvironmentVariableIntValue("ZELVO_DRIVER_OWN_DEVICE_KEY") ? KnownAccountKeys::DeviceKeys::Own
                                                                                          : KnownAccountKeys::DeviceKeys::Shared);

    // Before the manager makes its connection, which takes the intervals then.
    const int keepAlive = qEnvironmentVariableIntValue("ZELVO_DRIVER_KEEPALIVE");
    if (keepAlive > 0) {
        WebSocket::Intervals timing;
        timing.ping = keepAlive;
        timing.pong = keepAlive;
        WebSocket::setIntervalsForTesting(timing);
    }

    // As the entry point does: the manager and the store made here, then moved to the worker.
    auto *worker = new QThread;
    NetworkManager *manager = NetworkManager::instance();
    SQLiteManager *store = SQLiteManager::instance();
    // One device per home: a driver started again on its home is the same device.
    const QByteArray guid = QCryptographicHash::hash(qgetenv("HOME"), QCryptographicHash::Sha256);
    manager->setGuid(guid);
    FileTransferer *transferer = FileTransferer::instance();
    GlobalSettings::instance()->setFFilesAutoload(false);
    if (qEnvironmentVariableIsSet("ZELVO_DRIVER_DEBUG_LOG")) {
        GlobalSettings::instance()->setWriteDebugLogs(qEnvironmentVariableIntValue("ZELVO_DRIVER_DEBUG_LOG") == 1);
        qInstallMessageHandler(myMessageHandler);
    }
    manager->moveToThread(worker);
    store->moveToThread(worker);
    transferer->moveToThread(worker);
    QMetaObject::invokeMethod(store, "init", Qt::QueuedConnection);
    QMetaObject::invokeMethod(store, "setGuid", Qt::QueuedConnection, Q_ARG(QByteArray, guid));
    worker->start();

    Driver driver(manager);
    QObject::connect(store, &SQLiteManager::storageFull, &driver,
                     [](const QString &text) { emitLine({{"ev", "storage_full"}, {"text", text}}); });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray buffer;
    QObject::connect(&input, &QSocketNotifier::activated, &driver, [&] {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0)
            ::_exit(0);
        buffer.append(chunk, int(n));
        int end;
        while ((end = buffer.indexOf('\n')) >= 0) {
            const QByteArray line = buffer.left(end);
            buffer.remove(0, end + 1);
            driver.command(QJsonDocument::fromJson(line).object());
        }
    });
    emitLine({{"ev", "ready"}});
    return app.exec();
}
