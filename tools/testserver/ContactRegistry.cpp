/*
 * Holds the chats in one hash and each viewer's own settings in four more, builds the JSON a given
 * viewer reads from them, and turns both into keyed records and back. Chats handed out for a
 * change pass through touched(), which marks the chat's key before the caller edits the object in
 * place. record() later looks a key up in the current data, so a key whose chat has gone yields no
 * record. The kinds of key in record(), keys() and restore() must stay in step: a kind missing
 * from one of them is not saved or not read back.
 */
#include "tools/testserver/ContactRegistry.h"

#include "tools/testserver/AccountRegistry.h"
#include "tools/testserver/ConnectionRegistry.h"
#include "tools/testserver/ServiceAccount.h"

#include <QCryptographicHash>
#include <QJsonArray>

#include <algorithm>

namespace {

QString chatKey(quint32 chatId)
{
    return QStringLiteral("chat/%1").arg(chatId);
}

} // namespace

// Null passes through, so lookups can wrap their result directly. The pointer leads into m_chats
// and must not be used after remove() of that chat.
ContactRegistry::Chat *ContactRegistry::touched(Chat *chat)
{
    if (chat)
        touch(chatKey(chat->id));
    return chat;
}

ContactRegistry::Chat *ContactRegistry::find(quint32 chatId)
{
    // Even a caller that only reads marks the chat here; chats() gives read access without that.
    auto it = m_chats.find(chatId);
    return touched(it == m_chats.end() ? nullptr : &it.value());
}

ContactRegistry::Chat *ContactRegistry::findDirect(quint32 userA, quint32 userB)
{
    // A linear scan over all chats that touches just the match. Groups are skipped first, because
    // a group with two members would otherwise pass the pair test.
    for (Chat &chat : m_chats) {
        if (chat.group)
            continue;
        // The two cases exclude each other: users 7 and 7 match only the list [7], while 7 and 9
        // match [7, 9] or [9, 7].
        const bool self = userA == userB && chat.participants == QList<quint32>{userA};
        const bool pair = userA != userB && chat.participants.size() == 2 && chat.participants.contains(userA)
            && chat.participants.contains(userB);
        if (self || pair)
            return touched(&chat);
    }
    return nullptr;
}

// The id comes from the state's "chat" counter. Apart from id and group the chat has its defaults,
// so the caller still has to fill in participants, requester and accepted.
ContactRegistry::Chat &ContactRegistry::create(ServerState &state, bool group)
{
    const quint32 id = quint32(state.nextId(QStringLiteral("chat")));
    Chat &chat = m_chats[id];
    chat.id = id;
    chat.group = group;
    return *touched(&chat);
}

void ContactRegistry::remove(quint32 chatId)
{
    // The key is marked although the chat goes: record() then returns false for it, which tells a
    // removed chat from a changed one.
    touch(chatKey(chatId));
    m_chats.remove(chatId);
}

// Former members don't count. With chats [7, 9] and [7, 9, 12], user 7 gets 9 once and 12 once;
// the order follows the hash and is not stable.
QList<quint32> ContactRegistry::peersOf(quint32 userId) const
{
    QList<quint32> peers;
    for (const Chat &chat : m_chats) {
        if (!chat.participants.contains(userId))
            continue;
        for (const quint32 id : chat.participants) {
            if (id != userId && !peers.contains(id))
                peers.append(id);
        }
    }
    return peers;
}

QJsonObject ContactRegistry::participantEntry(ServerState &state, quint32 viewer, quint32 userId) const
{
    // An unknown user gives an empty object, not an error, and contactObject() inserts it as it
    // is.
    const AccountRegistry::Account *account = qAsConst(state.part<AccountRegistry>()).findByUserId(userId);
    if (!account)
        return QJsonObject();
    QJsonObject keys;
    QJsonObject signatures;
    for (const AccountRegistry::Device &device : account->devices) {
        // A device without a public key is left out of both objects, so they hold the same device
        // ids. deviceKeyHash() skips the same devices.
        if (device.publicKey.isEmpty())
            continue;
        keys.insert(QString::number(device.id), device.publicKey);
        signatures.insert(QString::number(device.id), device.publicKeySignature);
    }
    // "online" means at least one open connection of the user. The service account's signing key
    // is taken from the ServiceAccount part, not from its account entry.
    QJsonObject entry{
        {QStringLiteral("login"), account->login},
        {QStringLiteral("nickname"), account->nickname},
        {QStringLiteral("online"), !state.part<ConnectionRegistry>().connectionsOfUser(userId).isEmpty()},
        {QStringLiteral("allow_images"), allowedImages.value(viewer).contains(userId)},
        {QStringLiteral("signing_key"),
         account->service ? state.part<ServiceAccount>().signingKey() : account->signingKey},
        {QStringLiteral("public_keys"), keys},
        {QStringLiteral("public_key_signatures"), signatures},
    };
    const QString trust = trustSignatures.value(viewer).value(userId);
    if (!trust.isEmpty())
        entry.insert(QStringLiteral("trust_signature"), trust);
    return entry;
}

QJsonObject ContactRegistry::contactObject(ServerState &state, const Chat &chat, quint32 viewer) const
{
    // Groups are "active" whatever accepted says. For an unaccepted chat requested by 7, viewer 7
    // reads "outgoing_request" and viewer 9 "incoming_request".
    QString status = QStringLiteral("active");
    if (!chat.group && !chat.accepted)
        status = chat.requester == viewer ? QStringLiteral("outgoing_request") : QStringLiteral("incoming_request");
    // The array keeps the member order, the object is keyed by the decimal id. Since the viewer is
    // left out, both are empty for the chat with oneself.
    QJsonArray ids;
    QJsonObject entries;
    for (const quint32 userId : chat.participants) {
        if (userId == viewer)
            continue;
        ids.append(qint64(userId));
        entries.insert(QString::number(userId), participantEntry(state, viewer, userId));
    }
    // The qint64 casts are needed because QJsonValue has no unsigned constructor and a quint32
    // would be ambiguous.
    QJsonObject contact{
        {QStringLiteral("chat_id"), qint64(chat.id)},
        {QStringLiteral("is_group"), chat.group},
        {QStringLiteral("status"), status},
        {QStringLiteral("removed"), false},
        {QStringLiteral("messages_lifetime"), qint64(chat.messagesLifetime)},
        {QStringLiteral("chat_participant_ids"), ids},
        {QStringLiteral("chat_participants"), entries},
    };
    if (chat.group)
        contact.insert(QStringLiteral("chat_name"), chat.name);
    return contact;
}

QString ContactRegistry::deviceKeyHash(ServerState &state, quint32 userId)
{
    const AccountRegistry::Account *account = qAsConst(state.part<AccountRegistry>()).findByUserId(userId);
    if (!account)
        return QString();
    // QHash returns its keys in no fixed order, so without the sort equal device sets could hash
    // differently. The sort is numeric: device 9 goes in before device 10.
    QList<quint32> ids = account->devices.keys();
    std::sort(ids.begin(), ids.end());
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const quint32 id : ids) {
        const AccountRegistry::Device &device = account->devices.value(id);
        if (device.publicKey.isEmpty())
            continue;
        hash.addData(QByteArray::number(id));
        hash.addData(device.publicKey.toUtf8());
        hash.addData(QByteArray::fromBase64(device.publicKeySignature.toLatin1()));
    }
    // A known user without any device key still gets 40 hex digits, the SHA-1 of no input; only an
    // unknown user gives an empty string.
    return QString::fromLatin1(hash.result().toHex());
}

namespace {

QJsonArray idArray(const QList<quint32> &ids)
{
    QJsonArray array;
    for (const quint32 id : ids)
        array.append(qint64(id));
    return array;
}

// Reads through double because toInt() would give 0 for ids above 2147483647, while a double holds
// every 32-bit id exactly. A value that is no array gives an empty list.
QList<quint32> idList(const QJsonValue &value)
{
    QList<quint32> ids;
    for (const QJsonValue &id : value.toArray())
        ids.append(quint32(id.toDouble()));
    return ids;
}

// JSON object keys are text, so ids are written in decimal and restore() parses them back; write
// turns each value into its JSON form.
template <class Value, class Write>
QJsonObject byId(const QHash<quint32, Value> &hash, Write write)
{
    QJsonObject object;
    for (auto it = hash.constBegin(); it != hash.constEnd(); ++it)
        object.insert(QString::number(it.key()), write(it.value()));
    return object;
}

} // namespace

bool ContactRegistry::record(const QString &key, QByteArray *value) const
{
    // "muted/7" splits into kind "muted" and id 7. Everything after the first slash must be a
    // number, so "chat/1/2" is refused. On false, *value is left alone.
    const QString kind = key.section(QLatin1Char('/'), 0, 0);
    bool ok = false;
    const quint32 id = key.section(QLatin1Char('/'), 1).toUInt(&ok);
    if (!ok)
        return false;
    if (kind == QLatin1String("chat")) {
        const auto chat = m_chats.constFind(id);
        if (chat == m_chats.constEnd())
            return false;
        *value = ServerState::record(QJsonObject{{"group", chat->group},
                                                 {"name", chat->name},
                                                 {"participants", idArray(chat->participants)},
                                                 {"former", idArray(chat->former)},
                                                 {"requester", qint64(chat->requester)},
                                                 {"accepted", chat->accepted},
                                                 {"messages_lifetime", qint64(chat->messagesLifetime)}});
        return true;
    }
    const auto text = [](const QString &value) { return QJsonValue(value); };
    if (kind == QLatin1String("trust") || kind == QLatin1String("names")) {
        // Both branches are const lvalues of one type, so nothing is copied, and the const find()
        // doesn't touch the entry. A viewer with an empty hash still has a record.
        const QHash<quint32, QString> *texts = (kind == QLatin1String("trust") ? trustSignatures : customNames).find(id);
        if (texts)
            *value = ServerState::record(byId(*texts, text));
        return texts != nullptr;
    }
    if (kind == QLatin1String("images")) {
        const QList<quint32> *ids = allowedImages.find(id);
        if (ids)
            *value = ServerState::record(QJsonObject{{"ids", idArray(*ids)}});
        return ids != nullptr;
    }
    if (kind == QLatin1String("muted")) {
        const QSet<quint32> *ids = muted.find(id);
        if (ids) {
            // A QSet has no fixed order; sorting makes equal sets give the same record.
            QList<quint32> sorted = ids->values();
            std::sort(sorted.begin(), sorted.end());
            *value = ServerState::record(QJsonObject{{"ids", idArray(sorted)}});
        }
        return ids != nullptr;
    }
    return false;
}

QStringList ContactRegistry::keys() const
{
    QStringList keys;
    for (auto it = m_chats.constBegin(); it != m_chats.constEnd(); ++it)
        keys << chatKey(it.key());
    // ByViewer::keys() already returns full keys such as "names/7", so they join the chat keys
    // unchanged.
    keys << trustSignatures.keys() << customNames.keys() << allowedImages.keys() << muted.keys();
    return keys;
}

void ContactRegistry::restore(const ServerState::Records &records)
{
    // Records are added to what is already held; nothing is cleared first. Missing fields read as
    // false, 0 or empty, and unknown kinds are passed over.
    for (auto it = records.constBegin(); it != records.constEnd(); ++it) {
        const QString kind = it.key().section(QLatin1Char('/'), 0, 0);
        const quint32 id = it.key().section(QLatin1Char('/'), 1).toUInt();
        const QJsonObject o = ServerState::recordObject(it.value());
        if (kind == QLatin1String("chat")) {
            Chat &chat = m_chats[id];
            chat.id = id;
            chat.group = o.value("group").toBool();
            chat.name = o.value("name").toString();
            chat.participants = idList(o.value("participants"));
            chat.former = idList(o.value("former"));
            chat.requester = quint32(o.value("requester").toDouble());
            chat.accepted = o.value("accepted").toBool();
            chat.messagesLifetime = quint32(o.value("messages_lifetime").toDouble());
        } else if (kind == QLatin1String("trust") || kind == QLatin1String("names")) {
            // operator[] creates the viewer's entry even when the record is an empty object, so
            // the key exists again after a restore.
            QHash<quint32, QString> &texts = kind == QLatin1String("trust") ? trustSignatures[id] : customNames[id];
            for (auto entry = o.constBegin(); entry != o.constEnd(); ++entry)
                texts.insert(entry.key().toUInt(), entry.value().toString());
        } else if (kind == QLatin1String("images")) {
            allowedImages.insert(id, idList(o.value("ids")));
        } else if (kind == QLatin1String("muted")) {
            // The list needs a name, since both iterators must come from the same container.
            const QList<quint32> chats = idList(o.value("ids"));
            muted.insert(id, QSet<quint32>(chats.begin(), chats.end()));
        }
    }
}
