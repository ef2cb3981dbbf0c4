#include "client/NetworkContext.h"

#include "client/ContactDirectory.h"
#include "client/HistorySync.h"
#include "client/JsonRequestWriter.h"
#include "client/MessageExchange.h"
#include "client/NetworkManager.h"
#include "client/Outbox.h"
#include "client/StickerSync.h"
#include "core/Logging.h"
#include "core/ThreadCheck.h"
#include "transport/WebSocket.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

// The request envelope, the reply road and the masked protocol log.

const QSet<QString> NetworkContext::privateJSONKeys{
    QStringLiteral("home_key"),    QStringLiteral("session_key"), QStringLiteral("pin"),
    QStringLiteral("destruction_pin"), QStringLiteral("guid"),    QStringLiteral("new_guid"),
    QStringLiteral("passkey"),     QStringLiteral("old_passkey"), QStringLiteral("new_passkey"),
    QStringLiteral("login"),       QStringLiteral("nickname"),    QStringLiteral("chat_name"),
    QStringLiteral("name"),
    // A message's text (a file message's holds the file's id, key and IV), the chat key's
    // wraps and the signature over the text: the log goes out with a problem report.
    QStringLiteral("text"),        QStringLiteral("key"),         QStringLiteral("keys"),
    QStringLiteral("signature"),
    // What the user typed into the user search.
    QStringLiteral("query"),
    // This computer's name and the description that names its user ("User name: ..."),
    // and those of the account's other devices.
    QStringLiteral("device_name"), QStringLiteral("device_description"), QStringLiteral("description"),
    // Public keys and what is made of them: no secret, but each names its account and device
    // wherever the log goes, and a PEM block is many lines of the ring.
    QStringLiteral("public_key"), QStringLiteral("public_keys"), QStringLiteral("signing_key"),
    QStringLiteral("public_key_signature"), QStringLiteral("public_key_signatures"), QStringLiteral("public_key_hash"),
    QStringLiteral("devices_hashes"),
    // The own signatures over contacts' signing keys: each names the account it trusts.
    QStringLiteral("trust_signature"), QStringLiteral("trust_signatures"),
};

NetworkContext::NetworkContext(NetworkManager &front)
    : front(front)
{
}

NetworkContext::~NetworkContext() = default;

void NetworkContext::setLoginState(LoginState state)
{
    ZELVO_CHECK_THREAD(&front);
    const LoginState before = loginState.exchange(state);
    if (before == LoginState::SignedIn && state != LoginState::SignedIn && outbox)
        outbox->hold();
}

namespace {
const QString requestIdKey = QStringLiteral("request_id");
}

quint64 NetworkContext::takeRequestId(ReplyCallback callback)
{
    ZELVO_CHECK_THREAD(&front);
    if (!socket)
        return 0;
    ++requestCounter;
    if (!callback)
        callback = [this](const QJsonObject &reply) { dispatch(reply); };
    // Stored before sending, so the reply always finds it.
    pendingReplies.insert(requestCounter, std::move(callback));
    return requestCounter;
}

quint64 NetworkContext::sendRequest(QJsonObject &request, ReplyCallback callback)
{
    const quint64 id = takeRequestId(std::move(callback));
    if (id == 0) {
        qCWarning(lcProtocol) << "Request not sent: the connection is closed" << request.value("action").toString();
        return 0;
    }
    request.insert(requestIdKey, qint64(id));
    // Compact: the server reads JSON, and indenting every request only costs time and bytes.
    socket->sendTextMessage(QJsonDocument(request).toJson(QJsonDocument::Compact));
    secureLog(request, QStringLiteral("Sent:"));
    return id;
}

quint64 NetworkContext::sendRequest(JsonRequestWriter &request, ReplyCallback callback)
{
    const quint64 id = takeRequestId(std::move(callback));
    if (id == 0) {
        qCWarning(lcProtocol) << "Request not sent: the connection is closed" << request.action();
        return 0;
    }
    request.add(QLatin1String("request_id"), qint64(id));
    const QByteArray text = request.finish();
    socket->sendTextMessage(text);
    if (lcProtocol().isDebugEnabled())
        secureLog(QJsonDocument::fromJson(text).object(), QStringLiteral("Sent:"));
    return id;
}

void NetworkContext::replyReceived(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (!document.isObject()) {
        qCInfo(lcProtocol) << "Json parse error:" << error.errorString() << error.offset;
        return;
    }
    processServerReply(document.object());
}

void NetworkContext::processServerReply(const QJsonObject &reply)
{
    secureLog(reply, QStringLiteral("Received:"));
    if (!reply.contains(requestIdKey)) {
        dispatch(reply);
        return;
    }
    if (const ReplyCallback callback = takeReplyCallback(reply.value(requestIdKey)))
        callback(reply);
}

NetworkContext::ReplyCallback NetworkContext::takeReplyCallback(const QJsonValue &requestId)
{
    // Ids handed out are whole numbers from 2 up; anything else matches no request.
    const double number = requestId.toDouble(-1);
    if (!requestId.isDouble() || number < 0 || number > 9007199254740992.0 || number != qint64(number))
        return {};
    const auto found = pendingReplies.find(quint64(number));
    if (found == pendingReplies.end())
        return {};
    // Taken out first: the callback may send requests of its own.
    ReplyCallback callback = found.value();
    pendingReplies.erase(found);
    return callback;
}

void NetworkContext::onMessageTooLarge(const QByteArray &head, const QByteArray &tail, qint64 size)
{
    // Only the object's own first or last member can be told from the ends: there it is
    // no nested value and no text inside one.
    static const QRegularExpression first(QStringLiteral(R"(^\s*\{\s*"request_id"\s*:\s*(\d{1,16})\s*[,}])"));
    static const QRegularExpression last(QStringLiteral(R"([{,]\s*"request_id"\s*:\s*(\d{1,16})\s*\}\s*$)"));
    QRegularExpressionMatch match = first.match(QString::fromLatin1(head));
    if (!match.hasMatch())
        match = last.match(QString::fromLatin1(tail));
    qCWarning(lcProtocol) << "A message of" << size << "bytes was too large to read"
                          << (match.hasMatch() ? "for request" : "") << match.captured(1);
    if (!match.hasMatch())
        return;
    const QJsonValue id(double(match.captured(1).toLongLong()));
    if (const ReplyCallback callback = takeReplyCallback(id)) {
        callback(QJsonObject{{QStringLiteral("event"), QStringLiteral("error")},
                             {QStringLiteral("type"), QStringLiteral("message too large")},
                             {requestIdKey, id}});
    }
}

void NetworkContext::secureLog(QJsonObject object, const QString &prefix)
{
    // Masking copies the whole request: not worth it when nobody reads the trace.
    if (!lcProtocol().isDebugEnabled())
        return;
    hideString(object);
    QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Indented);
    // The ring ends every line itself: a line break here would only leave blank lines.
    if (json.endsWith('\n'))
        json.chop(1);
    qCDebug(lcProtocol).noquote() << prefix << QString::fromUtf8(json);
}

void NetworkContext::hideString(QJsonObject &object)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (privateJSONKeys.contains(it.key())) {
            it.value() = QStringLiteral("<hidden>");
        } else if (it.value().isObject()) {
            QJsonObject inner = it.value().toObject();
            hideString(inner);
            it.value() = inner;
        } else if (it.value().isArray()) {
            QJsonArray inner = it.value().toArray();
            hideString(inner);
            it.value() = inner;
        }
    }
}

void NetworkContext::hideString(QJsonArray &array)
{
    for (auto it = array.begin(); it != array.end(); ++it) {
        const QJsonValue value = *it;
        if (value.isObject()) {
            QJsonObject inner = value.toObject();
            hideString(inner);
            *it = inner;
        } else if (value.isArray()) {
            QJsonArray inner = value.toArray();
            hideString(inner);
            *it = inner;
        }
    }
}
