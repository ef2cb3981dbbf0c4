// The contact list: "get_contacts", its users with their trust and checked device keys, its
// chats, and the requests that follow a load.

#include "client/NetworkManager.h"

#include "client/Chat.h"
#include "client/ContactFields.h"
#include "client/ProtocolFields.h"
#include "core/Ed25519.h"
#include "core/Logging.h"
#include "core/Message.h"
#include "core/ThreadCheck.h"
#include "core/User.h"
#include "core/Utils.h"
#include "services/FileTransferer.h"
#include "store/SQLiteManager.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QSet>
#include <QThread>

#include <algorithm>

namespace {

// A member name read as an unsigned decimal number; anything else is 0.
quint32 idOfName(const QString &name)
{
    return name.toUInt();
}

// Applies the number of the member with setter; a number out of range is logged by the
// reader and left unapplied.
template<typename T, typename Setter>
void applyNumber(const QJsonObject &entry, const char *member, Setter setter)
{
    // integerOf reports whether the member could be used. When it returns false, setter is not
    // called and the chat keeps the number it had, so a bad field does not reset a chat that is
    // being refreshed to 0.
    T value = 0;
    if (ProtocolFields::integerOf(entry.value(QLatin1String(member)), &value, member))
        setter(value);
}

} // namespace

// Sends the hashes of the stored device keys, so that the reply can leave out the keys that have
// not changed. The same user ids travel in the closure to onContactsGot, and
// parseContactParticipants then uses them to find stored users that the list no longer names.
void NetworkManager::getContactList()
{
    SQLiteManager *store = SQLiteManager::instance();
    const QHash<quint32, QString> hashes = store ? store->getContactsKeyHashes() : QHash<quint32, QString>();
    QJsonObject hashObject;
    QList<quint32> hashedUsers;
    for (auto it = hashes.cbegin(); it != hashes.cend(); ++it) {
        // A user without a hash goes into neither collection. The server therefore gets nothing to
        // compare for that user, and the user is not counted among the hashes to be dropped after
        // the reply.
        if (it.value().isEmpty())
            continue;
        hashObject.insert(QString::number(it.key()), it.value());
        hashedUsers.append(it.key());
    }
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("get_contacts")},
                        {QStringLiteral("include_last_message_details"), false},
                        {QStringLiteral("devices_hashes_include_signatures"), true},
                        {QStringLiteral("devices_hashes"), hashObject}};
    sendRequest(request, [this, hashedUsers](const QJsonObject &reply) { onContactsGot(reply, hashedUsers); });
}

// Applies a whole list in a fixed order: users first, then the listed chats, then the known chats
// the list left out, then the signal, and last the requests that follow. Both checks come before
// anything is changed, so a refused or malformed reply leaves the unread total, the chats and the
// store as they were.
void NetworkManager::onContactsGot(const QJsonObject &reply, QList<quint32> hashedUsers)
{
    ZELVO_CHECK_THREAD(this);
    if (ProtocolFields::isError(reply)) {
        qCWarning(lcProtocol) << "The contact list was refused:" << reply.value(QStringLiteral("type")).toString();
        return;
    }
    // A list without either half would mark every chat removed or delete the stored users
    // with their trust: such a reply is not applied at all.
    const QJsonValue participants = reply.value(QStringLiteral("chat_participants"));
    const QJsonValue contacts = reply.value(QStringLiteral("contacts"));
    if (!participants.isObject() || !contacts.isObject()) {
        qCWarning(lcProtocol) << "Malformed contact list: \"contacts\" or \"chat_participants\" is missing";
        return;
    }

    QElapsedTimer timer;
    timer.start();
    // The total is cleared before applyContactEntry sets the count of each chat again.
    clearUnreadTotal();
    // The users must exist before the chats, because applyContactEntry can add only members it
    // finds in this map. The call also opens and closes its own store transaction, which is why
    // the one for the chats begins after it.
    const QHash<quint32, QSharedPointer<User>> users =
        parseContactParticipants(participants.toObject(), hashedUsers);

    SQLiteManager *store = SQLiteManager::instance();
    if (store)
        store->beginTransaction();
    // Holds strong references. knownChats has only weak ones, so without this hash a chat created
    // in the loop would be destroyed at the end of its iteration.
    QHash<quint32, QSharedPointer<Chat>> listed;
    const QJsonObject chats = contacts.toObject();
    for (auto it = chats.constBegin(); it != chats.constEnd(); ++it) {
        const quint32 id = idOfName(it.key());
        if (id == 0) {
            // No chat has id 0: such an entry would be stored and listed as a chat of its own.
            qCWarning(lcProtocol) << "Malformed contact list: a chat named" << it.key().left(32) << "is skipped";
            continue;
        }
        QSharedPointer<Chat> chat = chatById(id);
        // A chat that is already known is refreshed in place, so whoever holds it keeps the same
        // object. The flag also tells applyContactEntry whether there are earlier members to
        // compare with.
        const bool reused = !chat.isNull();
        if (!reused)
            chat = QSharedPointer<Chat>(new Chat(nullptr), Utils::deleteLaterDeleter);
        chat->setId(id);
        applyContactEntry(chat, it.value().toObject(), users, reused);
        listed.insert(id, chat);
        knownChats.insert(id, chat);
        if (reused)
            chat->updateData();
        chat->checkNewHistory();
        // The position comes from the store, or is 0 without one. If the store ends at event 40
        // and the list reports 45 as the newest, 40 is below 45 and the events are requested
        // starting from 40. When both are equal, no request is made.
        chat->setCurrentMessageEventId(store ? store->getLastMessagesEventId(id) : 0);
        if (chat->getCurrentMessageEventId() < chat->getNewestMessageEventId())
            getMessagesEvent(id, chat->getCurrentMessageEventId());
    }

    // This pass covers the chats just listed as well as older ones. It changes listed but not
    // knownChats, so the iterator stays valid. Entries whose chat has been destroyed are skipped.
    for (auto it = knownChats.cbegin(); it != knownChats.cend(); ++it) {
        const QSharedPointer<Chat> chat = it.value().toStrongRef();
        if (!chat)
            continue;
        // A known chat missing from the reply is marked Removed, yet still added to listed. The
        // receivers of the signal and the store thus learn its new status instead of just not
        // seeing it.
        if (!listed.contains(it.key())) {
            chat->setStatus(Chat::Removed);
            listed.insert(it.key(), chat);
        }
        // The chat with the user's own account is recognised by its peer id being the user's own
        // id.
        if (chat->getUserId() == User::getMyId())
            User::setMyChatId(chat->getId());
        // Written here and not in the first loop, so that one place stores both the listed chats
        // and those just marked Removed, with their final status.
        if (store)
            store->addChat(chat->toChatRow());
    }
    if (store)
        store->endTransaction();

    // Qt needs the type registered under this name to carry the argument over a queued connection
    // to another thread.
    qRegisterMetaType<QList<QSharedPointer<Chat>>>("QList<QSharedPointer<Chat>>");
    emit contatListRecived(listed.values());
    qCDebug(lcProtocol) << "Parse contact list time:" << timer.elapsed();
    // Runs after the signal, so the list has been announced before undelivered and unsent messages
    // are handled.
    contactListFollowUps();
    if (FileTransferer *transferer = FileTransferer::existing()) {
        // The login is read here and copied into the lambda, which the queued call runs later in
        // the thread of the transferer.
        const QString login = User::getMyLogin();
        QMetaObject::invokeMethod(transferer, [transferer, login] { transferer->sendCrushDump(login); },
                                  Qt::QueuedConnection);
    }
}

// Copies one list entry into chat and brings its members in line with it. Flags and names are
// overwritten even when the entry lacks them, while a number that cannot be read keeps its old
// value. For a reused group, any difference in membership ends with the chat key being cleared.
void NetworkManager::applyContactEntry(const QSharedPointer<Chat> &chat, const QJsonObject &entry,
                                       const QHash<quint32, QSharedPointer<User>> &users, bool reused)
{
    chat->setGroup(entry.value(QStringLiteral("is_group")).toBool());
    chat->setCustomName(entry.value(QStringLiteral("name")).toString());
    applyNumber<quint64>(entry, "last_message_id", [&](quint64 v) { chat->setNewestServerId(v); });
    // Read as signed 64-bit and then limited to the range of an int: -3 becomes 0, and 5000000000
    // becomes 2147483647.
    applyNumber<qint64>(entry, "unread_messages",
                        [&](qint64 v) { chat->setUnreadCound(uint(qBound<qint64>(0, v, INT_MAX))); });
    applyNumber<qint64>(entry, "last_active", [&](qint64 v) { chat->setLastActivity(v); });
    applyNumber<quint32>(entry, "messages_lifetime", [&](quint32 v) { chat->setMessagesLifetime(v); });
    applyNumber<quint64>(entry, "last_message_event_id", [&](quint64 v) { chat->setNewestMessageEventId(v); });
    chat->setMute(entry.value(QStringLiteral("muted")).toBool());

    QSet<uint> current;
    bool membersChanged = false;
    // A copy taken before the loop below adds members. It is what newcomers and departed members
    // are measured against.
    const QMap<uint, QSharedPointer<User>> before = chat->getParticipants();
    for (const QJsonValue &value : entry.value(QStringLiteral("chat_participant_ids")).toArray()) {
        const uint userId = ProtocolFields::idOf(value);
        // The id is recorded even if the reply has no entry for that user. Otherwise the pass over
        // earlier members would take a listed but undescribed member for one who left.
        current.insert(userId);
        if (!users.contains(userId))
            continue;
        membersChanged = membersChanged || !before.contains(userId);
        chat->addParticipant(users.value(userId));
    }
    for (const QJsonValue &value : entry.value(QStringLiteral("chat_former_participant_ids")).toArray()) {
        const uint userId = ProtocolFields::idOf(value);
        if (users.contains(userId))
            chat->addRemovedParticipant(users.value(userId));
    }
    // This status stands for direct chats. For a group it is replaced below, according to the
    // "removed" member.
    chat->setStatus(ContactFields::statusOf(entry));

    if (!chat->isGroup()) {
        const QMap<uint, QSharedPointer<User>> members = chat->getParticipants();
        // The peer points back to the chat through a weak pointer, so the two do not keep each
        // other alive. The check matters because first() must not be called on an empty map.
        if (!members.isEmpty())
            members.first()->setMainChat(chat.toWeakRef());
        return;
    }
    chat->setChatName(entry.value(QStringLiteral("chat_name")).toString());
    chat->setStatus(entry.value(QStringLiteral("removed")).toBool() ? Chat::RemovedByPeer : Chat::Active);
    // A new chat has no earlier members to compare and no key from before this list that would
    // need clearing.
    if (!reused)
        return;
    // Members who left while this client was away must not get the next chat key.
    for (const uint userId : before.keys()) {
        // With 3, 5 and 8 before and 3, 8 and 9 now, 5 is removed here, while 9 was already noted
        // as new in the loop above. Either change alone is enough to clear the key.
        if (!current.contains(userId)) {
            chat->removeParticipant(userId);
            membersChanged = true;
        }
    }
    if (membersChanged)
        chat->clearKey();
}

// Goes through the live chats after a load, confirming delivery of messages the store still has as
// undelivered and handing unsent ones back to their chat. Both lists come from the store, so
// without it there is nothing to do.
void NetworkManager::contactListFollowUps()
{
    SQLiteManager *store = SQLiteManager::instance();
    if (!store)
        return;
    for (auto it = knownChats.cbegin(); it != knownChats.cend(); ++it) {
        const QSharedPointer<Chat> chat = it.value().toStrongRef();
        if (!chat)
            continue;
        const QList<quint64> undelivered = store->getUndeliveredIds(chat->getId());
        // The confirmation is one call for the whole chat, and is left out when there is nothing
        // to confirm.
        if (!undelivered.isEmpty())
            setMessagesDelivered(chat->getId(), undelivered);
        for (const QSharedPointer<Message> &message : store->getNonSendingHistory(chat->getId())) {
            // The chat encrypts and sends it again under its current key.
            chat->sendMessage(message);
        }
    }
}

// Turns the participants of the reply into User objects, with keys either verified here or taken
// from the store. hashedUsers is passed by reference: each user found is taken out of it, and the
// ids left at the end are stored users absent from this list.
QHash<quint32, QSharedPointer<User>> NetworkManager::parseContactParticipants(const QJsonObject &participants,
                                                                               QList<quint32> &hashedUsers)
{
    ZELVO_CHECK_THREAD(this);
    SQLiteManager *store = SQLiteManager::instance();
    if (store) {
        store->beginTransaction();
        store->reserveKeyHashes(participants.size());
    }
    const QByteArray myKey = Ed25519::keyFromHex(User::getMyPublicEddsaKey());
    QHash<quint32, QSharedPointer<User>> users;

    for (auto it = participants.constBegin(); it != participants.constEnd(); ++it) {
        const quint32 userId = idOfName(it.key());
        // The user's own entry is treated differently in three places: it is not put into
        // knownUsers, its keys are checked with the local signing key, and the result becomes the
        // account's own key set.
        const bool own = userId == User::getMyId();
        hashedUsers.removeOne(userId);
        // A user still held elsewhere is updated in place, so the chats that share the object see
        // the new profile and keys.
        QSharedPointer<User> user = knownUsers.value(userId).toStrongRef();
        if (!user)
            user = QSharedPointer<User>(new User(nullptr), Utils::deleteLaterDeleter);
        user->setId(userId);
        if (!own)
            knownUsers.insert(userId, user);

        const QJsonObject entry = it.value().toObject();
        applyProfile(*user, entry);
        const QString signingKeyText = entry.value(QStringLiteral("signing_key")).toString();
        user->setSigningKey(signingKeyText);
        const QByteArray signingKey = Ed25519::keyFromHex(signingKeyText);
        // Trust is decided afresh by every list that carries the user.
        user->setTrusted(acceptTrustSignature(userId, entry, signingKey, myKey));
        // Must come after setTrusted, which would otherwise overwrite what this call decides.
        trustServiceAccount(*user);

        QJsonObject keys = entry.value(QStringLiteral("public_keys")).toObject();
        if (keys.isEmpty()) {
            // The server left the keys out: the stored ones are still current.
            user->setKeys(store ? store->getUserKeys(userId) : QHash<quint32, QString>());
        } else {
            QJsonObject signatures = entry.value(QStringLiteral("public_key_signatures")).toObject();
            // Emptied first, so that a device missing from this reply, or one whose signature
            // fails, does not keep a key from an earlier list.
            user->setKeys({});
            if (own) {
                // For this very device the local key and signature replace whatever the server
                // sent. They still pass through the verification below like those of the other
                // devices.
                const QString myDevice = QString::number(User::getMyDeviceId());
                keys.insert(myDevice, User::getMyPublicKey());
                signatures.insert(myDevice, User::getMyPublicKeySign());
            }
            const QByteArray verificationKey = own ? myKey : signingKey;
            QStringList devices = keys.keys();
            // As numbers: "9" before "10"; the server hashes in the same order.
            std::stable_sort(devices.begin(), devices.end(),
                             [](const QString &a, const QString &b) { return idOfName(a) < idOfName(b); });
            // Collects the device id, the key text and the decoded signature bytes, device after
            // device. For devices 9 and 10, both signed, that is "9", key, signature, "10", key,
            // signature. A change in the order or in the encoding would change the hash and no
            // longer match the server's.
            QByteArray hashInput;
            for (const QString &device : qAsConst(devices)) {
                const QString pem = keys.value(device).toString();
                hashInput += device.toUtf8();
                hashInput += pem.toUtf8();
                // An unsigned device still counts in the hash input with its id and key text, but
                // its key is not added to the user.
                if (!signatures.contains(device))
                    continue;
                if (verificationKey.isEmpty()) {
                    qCDebug(lcCrypto) << "signature missing" << userId << device;
                    continue;
                }
                const QByteArray signature =
                    QByteArray::fromBase64(signatures.value(device).toString().toLatin1());
                // Appended before the check, so a key with a wrong signature is part of the hash
                // input although the user does not get it.
                hashInput += signature;
                bool numeric = false;
                const quint32 deviceId = device.toUInt(&numeric);
                // The numeric test is needed because toUInt gives 0 for a name such as "abc", and
                // the key would then be filed under device 0. The signature covers the exact text
                // of the key as UTF-8.
                if (numeric && Ed25519::verify(signature, pem.toUtf8(), verificationKey)) {
                    user->addKey(deviceId, pem);
                    qCDebug(lcCrypto) << "valid signature" << userId << device;
                } else {
                    qCDebug(lcCrypto) << "incorrect key signature" << userId << device << device << verificationKey.toHex();
                }
            }
            // Stores the verified keys together with the input for their hash. This is skipped
            // when the server left the keys out, since the stored ones were just read back.
            if (store)
                store->setUserKeys(userId, user->getKeys(), hashInput);
        }
        users.insert(userId, user);
        if (own)
            User::setMyKeys(user->getKeys());
    }

    if (store) {
        // By now hashedUsers holds only users whose hash was sent but who are not in the reply.
        // With 3, 5 and 8 sent and 3 and 8 returned, 5 is left.
        store->removeFromConstatsKeyHashes(hashedUsers);
        store->startHashCalculation();
        store->endTransaction();
    }
    return users;
}
