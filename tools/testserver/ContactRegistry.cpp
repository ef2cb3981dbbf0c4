#include "tools/testserver/ContactRegistry.h"

#include "tools/testserver/AccountRegistry.h"
#include "tools/testserver/ConnectionRegistry.h"

#include <QCryptographicHash>
#include <QJsonArray>

#include <algorithm>

ContactRegistry::Chat *ContactRegistry::find(quint32 chatId)
{
    auto it = m_chats.find(chatId);
    return it == m_chats.end() ? nullptr : &it.value();
}

ContactRegistry::Chat *ContactRegistry::findDirect(quint32 userA, quint32 userB)
{
    for (Chat &chat : m_chats) {
        if (chat.group)
            continue;
        const bool self = userA == userB && chat.participants == QList<quint32>{userA};
        const bool pair = userA != userB && chat.participants.size() == 2 && chat.participants.contains(userA)
            && chat.participants.contains(userB);
        if (self || pair)
            return &chat;
    }
    return nullptr;
}

ContactRegistry::Chat &ContactRegistry::create(ServerState &state, bool group)
{
    const quint32 id = quint32(state.nextId(QStringLiteral("chat")));
    Chat &chat = m_chats[id];
    chat.id = id;
    chat.group = group;
    return chat;
}

void ContactRegistry::remove(quint32 chatId)
{
    m_chats.remove(chatId);
}

QJsonObject ContactRegistry::participantEntry(ServerState &state, quint32 viewer, quint32 userId) const
{
    const AccountRegistry::Account *account = state.part<AccountRegistry>().findByUserId(userId);
    if (!account)
        return QJsonObject();
    QJsonObject keys;
    QJsonObject signatures;
    for (const AccountRegistry::Device &device : account->devices) {
        if (device.publicKey.isEmpty())
            continue;
        keys.insert(QString::number(device.id), device.publicKey);
        signatures.insert(QString::number(device.id), device.publicKeySignature);
    }
    QJsonObject entry{
        {QStringLiteral("login"), account->login},
        {QStringLiteral("nickname"), account->nickname},
        {QStringLiteral("online"), !state.part<ConnectionRegistry>().connectionsOfUser(userId).isEmpty()},
        {QStringLiteral("allow_images"), allowedImages.value(viewer).contains(userId)},
        {QStringLiteral("signing_key"), account->signingKey},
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
    QString status = QStringLiteral("active");
    if (!chat.group && !chat.accepted)
        status = chat.requester == viewer ? QStringLiteral("outgoing_request") : QStringLiteral("incoming_request");
    QJsonArray ids;
    QJsonObject entries;
    for (const quint32 userId : chat.participants) {
        if (userId == viewer)
            continue;
        ids.append(qint64(userId));
        entries.insert(QString::number(userId), participantEntry(state, viewer, userId));
    }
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
    const AccountRegistry::Account *account = state.part<AccountRegistry>().findByUserId(userId);
    if (!account)
        return QString();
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
    return QString::fromLatin1(hash.result().toHex());
}
