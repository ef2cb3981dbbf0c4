// The stand-in's kept state (StateFile): a save writes what a request changed, whatever the
// history holds, a read writes nothing, and a file kept in the older form is read and brought
// to today's.

#include "tests/testsupport/StandInServer.h"
#include "tests/testsupport/TlsKit.h"
#include "tests/tools/StandInPeer.h"
#include "tests/tools/WsTestClient.h"
#include "tools/testserver/HistoryStore.h"
#include "tools/testserver/MessageRegistry.h"
#include "tools/testserver/ProtocolActions.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr qint64 far = 9007199254740991;

QString text()
{
    return QString::fromLatin1(QByteArray(48, 't').toBase64());
}

// A stand-in keeping its state in a folder, with Ada signed up and her chat with herself.
struct Kept {
    QTemporaryDir folder;
    std::unique_ptr<TestServer> server;
    std::unique_ptr<StandInPeer> ada;
    QJsonObject up;
    qint64 userId = 0;
    qint64 chat = 0;

    // Starts the server (again) on the folder; Ada signs up the first time, else signs in
    // with her session.
    bool start()
    {
        ServerOptions options;
        options.stateDir = folder.path();
        server = StandInServer::start(options);
        registerProtocolActions(*server);
        ada = std::make_unique<StandInPeer>();
        if (!ada->connectTo(server->port()))
            return false;
        if (!up.isEmpty())
            return ada->request({{"action", "authorize"}, {"protocol", 10}, {"session_key", up.value("session_key")}, {"guid", ""}})
                       .value("event")
                       .toString()
                == QLatin1String("authorized");
        up = ada->signUp("ada");
        userId = qint64(up.value("user_id").toDouble());
        chat = qint64(ada->request({{"action", "add_contact"}, {"user_id", userId}}).value("chat_id").toDouble());
        return chat != 0;
    }

    // The reply's "id"; 0 when it has none.
    qint64 send(qint64 clientId, const QJsonObject &keys = QJsonObject())
    {
        QJsonObject request{{"action", "send_message"}, {"client_message_id", clientId}, {"chat_id", chat}, {"text", text()}};
        if (!keys.isEmpty())
            request.insert("keys", keys);
        return qint64(ada->request(request).value("id").toDouble());
    }

    // Ada's history of the chat, newest first.
    QJsonArray history()
    {
        return ada->request({{"action", "get_history"}, {"chat_id", chat}, {"relative_to", far}, {"position", "above"},
                            {"amount", 50}, {"put_keys_separately", true}, {"inclusive", true}})
            .value("messages")
            .toArray();
    }
};

QList<qint64> idsOf(const QJsonArray &messages)
{
    QList<qint64> ids;
    for (const QJsonValue &message : messages)
        ids << qint64(message.toObject().value("id").toDouble());
    return ids;
}

// What the saves wrote between two readings.
StateFile::Writes since(const StateFile::Writes &before, const StateFile::Writes &after)
{
    return StateFile::Writes{after.saves - before.saves, after.records - before.records, after.bytes - before.bytes};
}

} // namespace

class TestStateFile : public QObject
{
    Q_OBJECT
private slots:
    void savesWriteWhatARequestChanged();
    void aBurstSharesASave();
    void olderFilesAreReadAndRewritten();
};

// Against a history of 20 messages and one of 20,000 (half of them hidden from their sender,
// each sent id noted): reads save nothing, and a send, an edit and a deletion for oneself
// each write the same records, of about the same size (ids have more digits).
void TestStateFile::savesWriteWhatARequestChanged()
{
    struct Cost {
        QString step;
        StateFile::Writes written;
    };
    const auto measure = [](int historySize, QList<Cost> *costs) {
        Kept kept;
        QVERIFY(kept.start());
        const qint64 first = kept.send(1, QJsonObject{{"0", "d3JhcA=="}});
        QVERIFY(first != 0);
        kept.server->runInServerThread([&] {
            ServerState &state = kept.server->state();
            MessageRegistry &registry = state.part<MessageRegistry>();
            for (int i = 0; i < historySize; ++i) {
                HistoryStore::Message message;
                message.fromId = quint32(kept.userId);
                message.text = text();
                const quint64 id = state.part<HistoryStore>().addMessage(state, quint32(kept.chat), message);
                registry.add(MessageRegistry::Entry{id, quint32(kept.chat), quint32(kept.userId)});
                registry.noteSent(quint32(kept.userId), kept.up.value("device_id").toVariant().toUInt(), quint64(100 + i), id);
                if (i % 2)
                    registry.hide(quint32(kept.userId), id);
            }
        });
        const auto step = [&](const QString &name, const std::function<bool()> &request) {
            const StateFile::Writes before = kept.server->stateWrites();
            QVERIFY2(request(), qPrintable(name));
            costs->append(Cost{name, since(before, kept.server->stateWrites())});
        };
        const auto answers = [&](const QJsonObject &request, const QString &event) {
            return kept.ada->request(request).value("event").toString() == event;
        };
        step("reads", [&] {
            return answers({{"action", "get_contacts"}}, "contacts_got") && !kept.history().isEmpty()
                && answers({{"action", "get_messages_statuses"}, {"ids", QJsonArray{first}}}, "messages_statuses")
                && answers({{"action", "get_message_events"}, {"chat_id", kept.chat}, {"relative_to", 0}, {"position", "below"},
                            {"amount", 300}},
                           "message_events_got")
                && answers({{"action", "get_messages_stats"}, {"message_ranges", QJsonObject()}}, "messages_stats_got");
        });
        step("send", [&] { return kept.send(2) != 0; });
        step("edit", [&] {
            return answers({{"action", "edit_message"}, {"chat_id", kept.chat}, {"id", first}, {"text", text()}}, "message_edited");
        });
        step("deletion for oneself", [&] {
            return answers({{"action", "delete_messages"}, {"for_everyone", false}, {"ids", QJsonArray{first}}},
                           "messages_deleted");
        });
    };
    QList<Cost> small;
    QList<Cost> large;
    measure(20, &small);
    measure(20000, &large);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(large.size(), small.size());
    QCOMPARE(small.first().step, QStringLiteral("reads"));
    for (const QList<Cost> *costs : {&small, &large}) {
        QCOMPARE(costs->first().written.saves, quint64(0));
        QCOMPARE(costs->first().written.records, quint64(0));
    }
    for (int i = 1; i < small.size(); ++i) {
        const StateFile::Writes &s = small.at(i).written;
        const StateFile::Writes &l = large.at(i).written;
        const QString where = QStringLiteral("%1: %2 records, %3 bytes against %4 records, %5 bytes")
                                  .arg(small.at(i).step).arg(l.records).arg(l.bytes).arg(s.records).arg(s.bytes);
        QVERIFY2(s.saves == 1 && l.saves == 1, qPrintable(where));
        QVERIFY2(s.records > 0 && l.records == s.records, qPrintable(where));
        QVERIFY2(l.bytes <= s.bytes + 64, qPrintable(where));
    }
}

// Requests that come back to back while a save is written (a slow disk here) are saved together
// by the next one, in place of a sync each; each is answered, in order, once its change is in
// the file.
void TestStateFile::aBurstSharesASave()
{
    Kept kept;
    QVERIFY(kept.start());
    QCOMPARE(kept.ada->request({{"action", "test_slow_saves"}, {"ms", 300}}).value("event").toString(),
             QStringLiteral("test_slow_saves_set"));
    WsTestClient burst;
    WsTestClient::Options options;
    options.caPath = TlsKit::certPath(TlsKit::Item::Ca);
    QVERIFY(burst.connectTo(kept.server->port(), options));
    QVERIFY(burst.sendJson({{"action", "authorize"}, {"protocol", 10}, {"session_key", kept.up.value("session_key")},
                            {"guid", ""}, {"request_id", 1}}));
    QCOMPARE(burst.readJson().value("event").toString(), QStringLiteral("authorized"));

    const StateFile::Writes before = kept.server->stateWrites();
    constexpr int sends = 20;
    for (int i = 0; i < sends; ++i) {
        QVERIFY(burst.sendJson({{"action", "send_message"}, {"client_message_id", 100 + i}, {"chat_id", kept.chat},
                                {"text", text()}, {"request_id", 10 + i}}));
    }
    QList<int> answered;
    while (answered.size() < sends) {
        const QJsonObject reply = burst.readJson(30000);
        QVERIFY(!reply.isEmpty());
        if (reply.contains("request_id")) {
            QCOMPARE(reply.value("event").toString(), QStringLiteral("message_sent"));
            answered << reply.value("request_id").toInt();
        }
    }
    for (int i = 0; i < sends; ++i)
        QCOMPARE(answered.at(i), 10 + i);
    const StateFile::Writes written = since(before, kept.server->stateWrites());
    QVERIFY2(written.saves >= 1 && written.saves <= sends / 2, qPrintable(QString::number(written.saves)));
    QCOMPARE(kept.server->laggingStateRecords(), QStringList());
}

// A file of the older form held a user's sent ids, hidden ids and a sender's current key of a
// chat (for all its devices) each in one record: it is read as it was meant, written again in
// today's form (one record each), and read the same after the next restart.
void TestStateFile::olderFilesAreReadAndRewritten()
{
    Kept kept;
    QVERIFY(kept.start());
    const qint64 first = kept.send(1, QJsonObject{{"0", "d3JhcA=="}});
    const qint64 second = kept.send(2);
    QVERIFY(first != 0 && second != 0);
    QCOMPARE(kept.ada->request({{"action", "delete_messages"}, {"for_everyone", false}, {"ids", QJsonArray{second}}})
                 .value("event")
                 .toString(),
             QStringLiteral("messages_deleted"));
    const qint64 key = qint64(kept.history().first().toObject().value("key_id").toDouble());
    QVERIFY(key != 0);
    kept.server.reset();

    const QString user = QString::number(kept.userId);
    const quint64 packed = (quint64(kept.chat) << 32) | quint64(kept.userId);
    const auto keysLike = [](QSqlDatabase &db, const QString &pattern) {
        QStringList keys;
        QSqlQuery query(db);
        query.prepare("SELECT key FROM messages WHERE key LIKE ? ORDER BY key");
        query.addBindValue(pattern);
        query.exec();
        while (query.next())
            keys << query.value(0).toString();
        return keys;
    };
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "older");
        db.setDatabaseName(QDir(kept.folder.path()).filePath("state.sqlite"));
        QVERIFY(db.open());
        const QString device = user + "/" + kept.up.value("device_id").toVariant().toString();
        QCOMPARE(keysLike(db, "sent/%"), (QStringList{"sent/" + device + "/1", "sent/" + device + "/2"}));
        QSqlQuery query(db);
        QVERIFY(query.exec("DELETE FROM messages WHERE key LIKE 'sent/%' OR key LIKE 'hidden/%' OR key LIKE 'key/%'"));
        const QByteArray sent = QJsonDocument(QJsonObject{{"1", first}, {"2", second}}).toJson(QJsonDocument::Compact);
        const QByteArray hidden = QJsonDocument(QJsonObject{{"ids", QJsonArray{second}}}).toJson(QJsonDocument::Compact);
        const QList<QPair<QString, QByteArray>> older{
            {"sent/" + user, sent}, {"hidden/" + user, hidden}, {"key/" + QString::number(packed), QByteArray::number(key)}};
        for (const auto &record : older) {
            QVERIFY(query.prepare("INSERT INTO messages (key, value) VALUES (?, ?)"));
            query.addBindValue(record.first);
            query.addBindValue(record.second);
            QVERIFY(query.exec());
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("older");

    for (int run = 0; run < 2; ++run) {
        QVERIFY(kept.start());
        QCOMPARE(kept.ada->request({{"action", "send_message"}, {"client_message_id", 2}, {"chat_id", kept.chat}, {"text", text()}})
                     .value("type")
                     .toString(),
                 QStringLiteral("invalid_request.message_already_sent"));
        const qint64 next = kept.send(3 + run);
        QVERIFY(next != 0);
        const QJsonArray history = kept.history();
        const QList<qint64> older = run == 0 ? QList<qint64>{first} : QList<qint64>{next - 1, first};
        QCOMPARE(idsOf(history).mid(1), older);
        // Sent from this device without "keys": under the key the older record gave every device.
        QCOMPARE(qint64(history.first().toObject().value("key_id").toDouble()), key);
        kept.server.reset();
    }
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "today");
    db.setDatabaseName(QDir(kept.folder.path()).filePath("state.sqlite"));
    QVERIFY(db.open());
    QCOMPARE(keysLike(db, "sent/%").size(), 4);
    QCOMPARE(keysLike(db, "hidden/%"), QStringList{QStringLiteral("hidden/%1/%2").arg(user).arg(second)});
    QCOMPARE(keysLike(db, "key/%"), QStringList{QStringLiteral("key/%1/%2/0").arg(kept.chat).arg(user)});
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("today");
}

QTEST_GUILESS_MAIN(TestStateFile)
#include "tst_statefile.moc"
