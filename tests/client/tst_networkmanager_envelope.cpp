/*
 * Checks the JSON layer between NetworkManager and the server: how requests are numbered, how
 * replies find their handler, what is dropped, and which values are masked in the log. A request
 * gets its request_id when it is sent; a reply with that id goes to the request's handler, and one
 * without a handler goes to the event dispatcher. Most cases push hand-made frames from the server
 * and read the result from the handlers, the probe or the captured log lines. The last tests cover
 * JsonRequestWriter, which builds the request text directly instead of through a QJsonObject.
 */
#include "client/JsonRequestWriter.h"
#include "client/NetworkManager.h"
#include "client/NetworkContext.h"
#include "tests/client/NetworkManagerProbe.h"
#include "tests/client/ProtocolTestBed.h"
#include "tests/testsupport/LogCapture.h"
#include "tests/testsupport/TestSupport.h"
#include "transport/WebSocket.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

namespace {

// A typing error in the literal gives an empty object rather than a failure, which is why
// masking() checks that its input is not empty.
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// The payload comes back in the reply, so a test can tell which request was answered.
QJsonObject echo(const QString &payload)
{
    return QJsonObject{{QStringLiteral("action"), QStringLiteral("echo")}, {QStringLiteral("payload"), payload}};
}

// Goes through QVariant to get the full 64 bits. A missing id gives 0, which none of the expected
// ids equals.
qint64 idOf(const QJsonObject &object)
{
    return object.value(QStringLiteral("request_id")).toVariant().toLongLong();
}

} // namespace

class TestNetworkManagerEnvelope : public QObject
{
    Q_OBJECT
private slots:
    void idsStartAtTwoAndKeepRisingAcrossReconnects();
    void lateReplyAfterDisconnectIsIgnored();
    void replyRouting();
    void nonJsonIsDropped();
    void tooLargeReplyFailsItsRequest_data();
    void tooLargeReplyFailsItsRequest();
    void masking_data();
    void masking();
    void logIsMaskedWireIsNot();
    void writtenRequest_data();
    void writtenRequest();
    void writtenRequestIsSentAndLoggedMasked();
};

// Ids must not start over on a new connection; otherwise a reply meant for an old request could
// match a new one.
void TestNetworkManagerEnvelope::idsStartAtTwoAndKeepRisingAcrossReconnects()
{
    ProtocolTestBed bed;
    QVERIFY(bed.connectManager());

    QStringList payloads;
    auto collect = [&](const QJsonObject &reply) { payloads << reply.value("payload").toString(); };
    QCOMPARE(idOf(bed.sendAndWait(echo("a"), collect)), 2);
    QCOMPARE(idOf(bed.sendAndWait(echo("b"), collect)), 3);
    // The order is checked as well: "a" was sent first and must be answered first.
    QTRY_COMPARE(payloads, QStringList({"a", "b"}));

    QSignalSpy disconnected(&bed.manager(), &NetworkManager::disconnected);
    bed.server().dropAll();
    // At least one, not exactly one, since a single loss may be reported more than once.
    QTRY_VERIFY_WITH_TIMEOUT(disconnected.count() >= 1, 10000);
    // Connects right away instead of waiting for the reconnect timer to fire.
    bed.manager().reconnectToServer();
    QVERIFY(bed.waitConnected());

    // The requests before the loss had 2 and 3, so the first one on the new connection carries 4.
    QCOMPARE(idOf(bed.sendAndWait(echo("c"), collect)), 4);
    QTRY_COMPARE(payloads.size(), 3);
}

void TestNetworkManagerEnvelope::lateReplyAfterDisconnectIsIgnored()
{
    ProtocolTestBed bed;
    QVERIFY(bed.connectManager());
    int calls = 0;
    int events = 0;
    // With a listener for "late" in place, a reply that wrongly fell through to the dispatcher
    // would be counted.
    NetworkManagerProbe::onEvent(bed.manager(), "late", [&](const QJsonObject &) { ++events; });

    // sendAndWait() comes back although this request gets no reply, which leaves its handler
    // pending.
    const qint64 heldId = idOf(bed.sendAndWait(QJsonObject{{"action", "hold"}}, [&](const QJsonObject &) { ++calls; }));
    QCOMPARE(NetworkManagerProbe::pendingReplies(bed.manager()), 1);

    QSignalSpy disconnected(&bed.manager(), &NetworkManager::disconnected);
    bed.server().dropAll();
    QTRY_VERIFY_WITH_TIMEOUT(disconnected.count() >= 1, 10000);
    // The loss itself discards the handler without calling it, as the final check of calls
    // confirms.
    QCOMPARE(NetworkManagerProbe::pendingReplies(bed.manager()), 0);
    bed.manager().reconnectToServer();
    QVERIFY(bed.waitConnected());

    // Sends the old id over the new connection, with an event name the dispatcher knows, so that
    // both wrong paths would show.
    bed.server().push(bed.lastConnectionId(), QJsonObject{{"request_id", heldId}, {"event", "late"}});
    // Waits until the frame is known to have arrived; before that, the counts of 0 would hold for
    // the wrong reason.
    QTRY_VERIFY(!LogCapture::linesStartingWith("Received:").filter("late").isEmpty());
    QTest::qWait(TestSupport::quietMs);
    QCOMPARE(calls, 0);
    QCOMPARE(events, 0);
}

void TestNetworkManagerEnvelope::replyRouting()
{
    ProtocolTestBed bed;
    // Two replies to one request: the handler still runs once.
    bed.server().registerAction("twice", [](RequestContext &context, const QJsonObject &) {
        // The first answer goes out here and the returned object makes the second, both for the
        // same request.
        context.reply(QJsonObject{{"n", 1}});
        return QJsonObject{{"n", 2}};
    });
    bed.server().registerAction("probe_reply",
                                [](RequestContext &, const QJsonObject &) { return QJsonObject{{"event", "probe"}}; });
    QVERIFY(bed.connectManager());
    QList<QJsonObject> probes;
    NetworkManagerProbe::onEvent(bed.manager(), "probe", [&](const QJsonObject &event) { probes << event; });

    // Keeps the values and not just a count, so that the check below also shows which of the two
    // replies was taken.
    QList<int> twice;
    bed.sendAndWait(QJsonObject{{"action", "twice"}}, [&](const QJsonObject &reply) { twice << reply.value("n").toInt(); });
    // Without a handler of its own the reply goes to the event dispatcher, request id and all.
    const qint64 probeId = idOf(bed.sendAndWait(QJsonObject{{"action", "probe_reply"}}));
    QTRY_COMPARE(probes.size(), 1);
    QCOMPARE(idOf(probes.first()), probeId);

    // An unknown id does not reach the dispatcher even with an event name it knows;
    // without an id the same object does.
    const quint64 connection = bed.lastConnectionId();
    bed.server().push(connection, QJsonObject{{"request_id", 999}, {"event", "probe"}});
    // An id given as text counts as unknown too: the frame must be dropped and not passed on as an
    // event.
    bed.server().push(connection, QJsonObject{{"request_id", "2"}, {"event", "probe"}});
    // Sent last and marked. Frames arrive in order, so if the second probe carries the marker, the
    // two frames before it were not dispatched.
    bed.server().push(connection, QJsonObject{{"event", "probe"}, {"marker", true}});
    QTRY_COMPARE(probes.size(), 2);
    QVERIFY(probes.last().value("marker").toBool());
    QTest::qWait(TestSupport::quietMs);
    QCOMPARE(probes.size(), 2);
    // Only n = 1 got through; by the time n = 2 arrived, the handler had been used up.
    QCOMPARE(twice, QList<int>{1});
    QCOMPARE(NetworkManagerProbe::pendingReplies(bed.manager()), 0);
    // An error reply to a request without a handler changes nothing.
    bed.server().push(connection, QJsonObject{{"event", "error"}, {"type", "probe"}});
    QTest::qWait(TestSupport::quietMs);
    QCOMPARE(probes.size(), 2);
}

void TestNetworkManagerEnvelope::nonJsonIsDropped()
{
    ProtocolTestBed bed;
    QVERIFY(bed.connectManager());
    const quint64 connection = bed.lastConnectionId();
    // Two texts are not valid JSON, while the array and the string are valid but not objects. All
    // four must be refused in the same way, hence the four log lines below.
    for (const QByteArray &text : {QByteArray("not json"), QByteArray("[1,2]"), QByteArray("\"text\""), QByteArray("{")})
        bed.server().sendText(connection, text);
    QTRY_COMPARE(LogCapture::linesStartingWith("Json parse error:").size(), 4);
    // The text must be refused before it is logged as received, so it does not show up as a frame.
    QVERIFY(LogCapture::linesStartingWith("Received:").isEmpty());

    // The connection goes on.
    QString payload;
    // Sent after the bad texts, so its reply shows that they neither closed the connection nor
    // upset the frames that follow.
    bed.sendAndWait(echo("still here"), [&](const QJsonObject &reply) { payload = reply.value("payload").toString(); });
    QTRY_COMPARE(payload, QStringLiteral("still here"));
    QVERIFY(bed.manager().isConnected());
}

void TestNetworkManagerEnvelope::tooLargeReplyFailsItsRequest_data()
{
    // The shape is a template for the raw text. The second column tells whether the id can be
    // found in it, and so whether the request fails or stays pending.
    QTest::addColumn<QByteArray>("shape");
    QTest::addColumn<bool>("answered");

    // ID stands for the held request's id, BIG for a text over the limit.
    QTest::newRow("id last") << QByteArray(R"({"event": "held", "payload": "BIG", "request_id": ID})") << true;
    // Starts with a blank, has no space after the colon and names no event: finding the id must
    // not depend on layout or position.
    QTest::newRow("id first") << QByteArray(R"( {"request_id":ID,"payload":"BIG"})") << true;
    // An id inside a nested object belongs to that object and must not be taken for the frame's
    // own.
    QTest::newRow("id only nested") << QByteArray(R"({"payload": "BIG", "inner": {"request_id": ID}})") << false;
    // Here the id is only part of a string, behind escaped quotes, so a plain text search would be
    // misled.
    QTest::newRow("id in a text") << QByteArray(R"({"payload": "BIG \"request_id\": ID}"})") << false;
    // A pushed event answers no request, so nothing may fail because of it.
    QTest::newRow("pushed event") << QByteArray(R"({"event": "message_sent", "text": "BIG"})") << false;
}

// A reply over the transport's limit fails its own request with "message too large"; the
// connection goes on, so nothing reconnects.
void TestNetworkManagerEnvelope::tooLargeReplyFailsItsRequest()
{
    QFETCH(QByteArray, shape);
    QFETCH(bool, answered);
    // Set before the bed connects. The payload of 100 * 1024 = 102400 bytes is well over the limit
    // of 65536.
    WebSocket::setMessageLimitForTesting(64 * 1024);
    ProtocolTestBed bed;
    QVERIFY(bed.connectManager());
    QSignalSpy disconnected(&bed.manager(), &NetworkManager::disconnected);
    QList<QJsonObject> replies;
    const qint64 id = idOf(bed.sendAndWait(QJsonObject{{"action", "hold"}},
                                           [&](const QJsonObject &reply) { replies << reply; }));
    QByteArray text = shape;
    // The replacement is case-sensitive, so "request_id" is left alone, and the id goes in before
    // the long filler so that the filler need not be searched for it.
    text.replace("ID", QByteArray::number(id));
    text.replace("BIG", QByteArray(100 * 1024, 'x'));
    bed.server().sendText(bed.lastConnectionId(), text);

    QString payload;
    // Sent after the oversized frame: once this is answered, that frame has been dealt with and
    // replies can be checked without another wait.
    bed.sendAndWait(echo("after"), [&](const QJsonObject &reply) { payload = reply.value("payload").toString(); });
    QTRY_COMPARE(payload, QStringLiteral("after"));
    // The limit is process-wide, so it is reset ahead of the checks below; a failing one would
    // leave the function at once.
    WebSocket::setMessageLimitForTesting(0);
    if (answered) {
        QCOMPARE(replies.size(), 1);
        QCOMPARE(replies.first().value("event").toString(), QStringLiteral("error"));
        QCOMPARE(replies.first().value("type").toString(), QStringLiteral("message too large"));
    } else {
        QCOMPARE(replies.size(), 0);
    }
    // Where no id was found, the held request has to stay pending, not be failed by guesswork.
    QCOMPARE(NetworkManagerProbe::pendingReplies(bed.manager()), answered ? 0 : 1);
    QVERIFY(bed.manager().isConnected());
    QCOMPARE(disconnected.count(), 0);
    // Still the first TCP connection, which rules out a quick reconnect that the signal count
    // might have missed.
    QCOMPARE(bed.server().tcpConnectionsAccepted(), 1);
}

// Each row pairs an object with what must be left of it after masking. Names and structure stay;
// only the values of private names are replaced.
void TestNetworkManagerEnvelope::masking_data()
{
    QTest::addColumn<QJsonObject>("input");
    QTest::addColumn<QJsonObject>("expected");

    // Numbers, arrays, null and booleans all become the same text, so not even the type shows. An
    // object under a private name is replaced whole, not searched for private members.
    QTest::newRow("every private key, any value type")
        << parse(R"({"home_key":"aa","session_key":"bb","pin":1234,"destruction_pin":"9","guid":["x"],
                    "new_guid":"g","passkey":"p","old_passkey":"o","new_passkey":"n","login":"l",
                    "nickname":null,"chat_name":true,"name":{"login":"inner"},"other":"stays","count":3})")
        << parse(R"({"home_key":"<hidden>","session_key":"<hidden>","pin":"<hidden>","destruction_pin":"<hidden>",
                    "guid":"<hidden>","new_guid":"<hidden>","passkey":"<hidden>","old_passkey":"<hidden>",
                    "new_passkey":"<hidden>","login":"<hidden>","nickname":"<hidden>","chat_name":"<hidden>",
                    "name":"<hidden>","other":"stays","count":3})");
    // Masking goes by member name only: "name", "login" and "pin" as plain array elements are
    // values and stay, while members are found at any depth.
    QTest::newRow("objects in arrays in objects")
        << parse(R"({"chat":{"participants":[{"name":"bob","id":3},"name","login",[{"nickname":"n"},["pin"]]]}})")
        << parse(R"({"chat":{"participants":[{"name":"<hidden>","id":3},"name","login",
                    [{"nickname":"<hidden>"},["pin"]]]}})");
    // Names must match exactly. A different case or a longer name such as "name_of" is left alone,
    // even inside nested objects.
    QTest::newRow("names are case-sensitive")
        << parse(R"({"Login":"a","NAME":"b","name_of":"c","devices":{"Pin":1}})")
        << parse(R"({"Login":"a","NAME":"b","name_of":"c","devices":{"Pin":1}})");
    // A file message's text, the key wraps and the search text; the rest of a message stays readable.
    QTest::newRow("message content")
        << parse(R"({"action":"send_message","chat_id":7,"text":"ZmlsZQ==","signature":"c2ln",
                    "keys":{"21":"d3JhcA=="},"messages":[{"id":5,"text":"dA==","key":"aw==","key_id":2}],
                    "query":"bob"})")
        << parse(R"({"action":"send_message","chat_id":7,"text":"<hidden>","signature":"<hidden>",
                    "keys":"<hidden>","messages":[{"id":5,"text":"<hidden>","key":"<hidden>","key_id":2}],
                    "query":"<hidden>"})");
    // The device description names the computer's user and the computer.
    QTest::newRow("device facts")
        << parse(R"({"action":"update_keys","device_name":"annas-pc","device_description":"User name: anna",
                    "devices":[{"device_id":4,"description":"User name: anna","ip":"x"}]})")
        << parse(R"({"action":"update_keys","device_name":"<hidden>","device_description":"<hidden>",
                    "devices":[{"device_id":4,"description":"<hidden>","ip":"x"}]})");
    // Public keys name the account and the device as well as a login does.
    QTest::newRow("public keys")
        << parse(R"({"user":{"id":3,"public_keys":{"1":"-----BEGIN RSA PUBLIC KEY-----"},"signing_key":"f512",
                    "public_key_signatures":{"1":"c2ln"}},"public_key":"PEM","public_key_hash":"d00b",
                    "public_key_signature":"c2ln","public_key_signed":true,"devices_hashes":{"2":"ccee"}})")
        << parse(R"({"user":{"id":3,"public_keys":"<hidden>","signing_key":"<hidden>",
                    "public_key_signatures":"<hidden>"},"public_key":"<hidden>","public_key_hash":"<hidden>",
                    "public_key_signature":"<hidden>","public_key_signed":true,"devices_hashes":"<hidden>"})");
    // Trust signatures, sent and received, name the accounts they trust as the key signatures do.
    QTest::newRow("trust signatures")
        << parse(R"({"action":"update_keys","trust_signatures":{"5":"dHJ1c3Q="},
                    "contacts":[{"user_id":5,"trust_signature":"dHJ1c3Q="}],"trust_signature":"dHJ1c3Q="})")
        << parse(R"({"action":"update_keys","trust_signatures":"<hidden>",
                    "contacts":[{"user_id":5,"trust_signature":"<hidden>"}],"trust_signature":"<hidden>"})");
    // Guards against masking too much: numbers in arrays and an empty object come back unchanged.
    QTest::newRow("nothing private") << parse(R"({"action":"echo","ids":[1,2,3],"e":{}})")
                                     << parse(R"({"action":"echo","ids":[1,2,3],"e":{}})");
}

void TestNetworkManagerEnvelope::masking()
{
    QFETCH(QJsonObject, input);
    QFETCH(QJsonObject, expected);
    QVERIFY(!input.isEmpty());
    // Works in place, so input itself is what gets compared with the expected object.
    NetworkManagerProbe::hideString(input);
    QCOMPARE(input, expected);
}

void TestNetworkManagerEnvelope::logIsMaskedWireIsNot()
{
    ProtocolTestBed bed;
    QVERIFY(bed.connectManager());

    // Three private values, one of them inside an array, and one harmless payload that must stay
    // readable.
    QJsonObject request = parse(R"({"action":"echo","login":"alice","passkey":"0011",
                                   "payload":"plain","devices":[{"name":"laptop"}]})");
    QJsonObject reply;
    bed.manager().sendRequest(request, [&](const QJsonObject &answer) { reply = answer; });
    QTRY_VERIFY(!reply.isEmpty());
    // value(0) gives an empty object if nothing was logged, so the comparisons fail instead of
    // reading past the end.
    const QJsonObject sent = bed.server().log().requests("echo").value(0);

    // The caller's object gains the id and keeps its values.
    QCOMPARE(request.value("login").toString(), QStringLiteral("alice"));
    // The id is written into the caller's object, so masking has to work on a copy or the caller
    // would lose its values.
    QCOMPARE(idOf(request), 2);
    QCOMPARE(sent.value("login").toString(), QStringLiteral("alice"));
    QCOMPARE(sent.value("passkey").toString(), QStringLiteral("0011"));
    QCOMPARE(sent.value("devices").toArray().first().toObject().value("name").toString(), QStringLiteral("laptop"));

    const QStringList sentLines = LogCapture::linesStartingWith("Sent:");
    // One line is enough for the whole test, since connecting without a stored session sends no
    // request.
    QCOMPARE(sentLines.size(), 1);
    const QString line = sentLines.first();
    QVERIFY2(!line.contains("alice") && !line.contains("0011") && !line.contains("laptop"), qPrintable(line));
    // One each for login, passkey and the nested name; a fourth would mean that a harmless value
    // was masked.
    QCOMPARE(line.count("<hidden>"), 3);
    QVERIFY(line.contains("\"payload\": \"plain\""));
    QVERIFY(line.contains("\"request_id\": 2"));
    // Waited for, because the reply is logged separately from the request.
    QTRY_COMPARE(LogCapture::linesStartingWith("Received:").size(), 1);
    // One line a frame, ending with its closing brace: nothing blank after it.
    for (const QString &frame : {line, LogCapture::linesStartingWith("Received:").first()})
        QVERIFY2(frame.endsWith(QLatin1String("\n}")), qPrintable(frame));
}

// The values cover what a JSON string has to escape, and text outside ASCII that has to survive
// the conversion to UTF-8.
void TestNetworkManagerEnvelope::writtenRequest_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("empty") << QString();
    QTest::newRow("plain ASCII") << QStringLiteral("Base64+/= and spaces");
    QTest::newRow("quotes and backslashes") << QStringLiteral("say \"hi\" \\ \\\" end");
    QTest::newRow("named control characters") << QStringLiteral("a\bb\fc\nd\re\tf");
    // The length is given because the text contains a NUL, which would otherwise end it after two
    // characters. Counted with it, there are five: 1, 1f, 0, x and 7f.
    QTest::newRow("other control characters") << QString::fromUtf16(u"\u0001\u001f\u0000x\u007f", 5);
    QTest::newRow("non-ASCII between ASCII") << QString::fromUtf16(u"caf\u00e9 \u043f\u0440\u0438 \u4e2d!");
    // Each emoji takes two UTF-16 units, which must be encoded together as one character; two
    // neighbours show that the pairs are split correctly.
    QTest::newRow("surrogate pairs") << QString::fromUtf16(u"\U0001F600\U0001F4CE x \U0001F600");
    // Nothing precedes the first escape and nothing follows the last, which tests the ends of any
    // copying done in runs.
    QTest::newRow("starts and ends with an escape") << QStringLiteral("\"\n\"");
}

// Whatever a member holds, the server reads back exactly that value.
void TestNetworkManagerEnvelope::writtenRequest()
{
    QFETCH(QString, value);
    JsonRequestWriter writer(QLatin1String("probe"));
    writer.add(QLatin1String("value"), value);
    // Uses the value as a member name too, since names need the same escaping. In the first row
    // this makes an empty name.
    writer.add(value, value);
    // (2^63 - 1) / 1024 is 2^53 - 1, a large number that a double still holds exactly, so it
    // survives a parser that keeps numbers as doubles.
    writer.add(QLatin1String("big"), std::numeric_limits<qint64>::max() / 1024);
    writer.add(QLatin1String("negative"), qint64(-7));
    writer.beginObject(QLatin1String("keys"));
    writer.add(QStringLiteral("12"), value);
    // An empty object followed by another member: the separator has to be right both after the
    // opening brace and after the closing one.
    writer.beginObject(QStringLiteral("inner"));
    writer.endObject();
    writer.add(QStringLiteral("13"), QStringLiteral("w"));
    writer.endObject();
    writer.add(QLatin1String("after"), qint64(0));
    // Left open on purpose: finish() has to close it, or the text would not parse.
    writer.beginObject(QLatin1String("open"));
    const QByteArray text = writer.finish();

    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(text, &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString() + ": " + text));
    QCOMPARE(object.value("action").toString(), QStringLiteral("probe"));
    QCOMPARE(object.value("value").toString(), value);
    QCOMPARE(object.value(value).toString(), value);
    QCOMPARE(object.value("big").toVariant().toLongLong(), std::numeric_limits<qint64>::max() / 1024);
    QCOMPARE(object.value("negative").toInt(), -7);
    const QJsonObject keys = object.value("keys").toObject();
    // The members "12", "inner" and "13"; a lost separator or a brace in the wrong place would
    // change this.
    QCOMPARE(keys.size(), 3);
    QCOMPARE(keys.value("12").toString(), value);
    QCOMPARE(keys.value("inner").toObject(), QJsonObject());
    // The default of -1 tells a missing member from a written 0.
    QCOMPARE(object.value("after").toInt(-1), 0);
    QCOMPARE(object.value("open").toObject(), QJsonObject());
    // action, value, the member named by the value, big, negative, keys, after and open make
    // eight, so nothing was added or merged.
    QCOMPARE(object.size(), 8);
}

// A request built as text takes another way in than a QJsonObject does, so numbering and masking
// are checked again for it.
void TestNetworkManagerEnvelope::writtenRequestIsSentAndLoggedMasked()
{
    ProtocolTestBed bed;
    QVERIFY(bed.connectManager());

    JsonRequestWriter request(QLatin1String("echo"));
    request.add(QLatin1String("login"), QStringLiteral("alice"));
    request.add(QLatin1String("payload"), QStringLiteral("plain"));
    QJsonObject reply;
    // The writer is handed over without a call to finish(), since the request_id still has to be
    // added.
    bed.manager().context().sendRequest(request, [&](const QJsonObject &answer) { reply = answer; });
    QTRY_VERIFY(!reply.isEmpty());
    QCOMPARE(reply.value("payload").toString(), QStringLiteral("plain"));
    const QJsonObject sent = bed.server().log().requests("echo").value(0);
    QCOMPARE(sent.value("login").toString(), QStringLiteral("alice"));
    // Read from what the server received, which shows that the id is part of the sent text. It is
    // 2 here as well, so both kinds of request start at the same number.
    QCOMPARE(idOf(sent), 2);

    const QStringList sentLines = LogCapture::linesStartingWith("Sent:");
    QCOMPARE(sentLines.size(), 1);
    // The server got "alice" in plain text, so masking must touch only the logged form.
    QVERIFY2(!sentLines.first().contains("alice"), qPrintable(sentLines.first()));
    QVERIFY(sentLines.first().contains("\"request_id\": 2"));
}

QTEST_MAIN(TestNetworkManagerEnvelope)
#include "tst_networkmanager_envelope.moc"
