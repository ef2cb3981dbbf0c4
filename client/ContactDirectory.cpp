/*
 * Keeps the client's contacts, groups and users in step with the server: requests go out through
 * ctx.sendRequest, and replies and pushed events update the Chat and User objects, the SQLite
 * store and the signals of nm. ctx.knownChats and ctx.knownUsers hold weak pointers, so a lookup
 * must take a strong one and cope with null. A full load runs getContactList, onContactsGot,
 * parseContactParticipants, applyContactEntry and contactListFollowUps in turn, with listTimer
 * asking again after silence or a refusal. Device keys arriving from the server are taken only
 * with a valid Ed25519 signature, and a change of group members clears the chat key.
 */
#include "client/ContactDirectory.h"

#include "ServiceSigningKeyData.h"
#include "client/AccountKeys.h"
#include "client/Chat.h"
#include "client/ContactFields.h"
#include "client/HistorySync.h"
#include "client/MessageExchange.h"
#include "client/NetworkContext.h"
#include "client/NetworkManager.h"
#include "client/Outbox.h"
#include "client/ProtocolFields.h"
#include "client/StickerSync.h"
#include "core/Device.h"
#include "core/Ed25519.h"
#include "core/Logging.h"
#include "core/Message.h"
#include "core/RunOnThread.h"
#include "core/ThreadCheck.h"
#include "core/User.h"
#include "core/Utils.h"
#include "services/FileTransferer.h"
#include "store/SQLiteManager.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <algorithm>

// Contacts, groups and chat events: replies and pushes that add, remove and change chats.

ContactDirectory::ContactDirectory(NetworkContext &ctx)
    : ctx(ctx)
    , nm(ctx.front)
    , listTimer(new QTimer(&nm))
{
    // One timer serves two waits: the time limit of an unanswered request, started in
    // getContactList, and the pause before a retry, started in onListAnswered. Starting it again
    // replaces the wait under way, so the two never run side by side.
    listTimer->setSingleShot(true);
    // With nm as the context object the lambda runs on nm's thread, the one onContactsGot insists
    // on.
    QObject::connect(listTimer, &QTimer::timeout, &nm, [this] {
        // A connection that ended asks for its own list when its next log-in completes.
        if (!this->ctx.isSignedIn())
            return;
        qCInfo(lcProtocol) << "No usable contact list yet; asking again";
        getContactList();
    });
}

ContactDirectory::~ContactDirectory() = default;

namespace {

// getEventString compares against these names to choose the member that goes with the type, so a
// new event type needs a branch there as well as a name here.
const QString createdType = QStringLiteral("created");
const QString joinedType = QStringLiteral("participants_joined");
const QString leftType = QStringLiteral("participants_left");
const QString lifetimeType = QStringLiteral("messages_lifetime_updated");

quint32 idField(const QJsonObject &object, const char *name)
{
    return ProtocolFields::idOf(object.value(QLatin1String(name)));
}

quint64 serverIdField(const QJsonObject &object, const char *name)
{
    return ProtocolFields::serverIdOf(object.value(QLatin1String(name)));
}

QList<QVariant> participantIdsOf(const QJsonObject &object)
{
    return object.value(QStringLiteral("chat_participant_ids")).toArray().toVariantList();
}

} // namespace

// Builds the JSON text that the callers hand to addSystemMessage. The joined type with ids 7 and 9
// gives "type" and "participant_ids": [7, 9], and the lifetime argument is ignored. A type outside
// the four names gives an object with "type" alone.
QString ContactDirectory::getEventString(const QString &type, const QList<QVariant> &participantIds,
                                       const QVariant &lifetime)
{
    QJsonObject object{{QStringLiteral("type"), type}};
    if (type == createdType || type == joinedType || type == leftType) {
        object.insert(QStringLiteral("participant_ids"), QJsonArray::fromVariantList(participantIds));
    } else if (type == lifetimeType) {
        const QJsonValue value = QJsonValue::fromVariant(lifetime);
        // The member is written even without a usable number: a lifetime of 30 gives 30, an empty
        // QVariant gives JSON null.
        object.insert(QStringLiteral("messages_lifetime"), value.isDouble() ? value : QJsonValue());
    }
    return QString::fromUtf8(QJsonDocument(object).toJson());
}

void ContactDirectory::clearUnreadTotal()
{
    Chat::clearUnread();
}

// Null both for an id never seen and for a chat that nobody holds any more, since the map does not
// keep its chats alive. Callers must test the result.
QSharedPointer<Chat> ContactDirectory::chatById(uint chatId) const
{
    return ctx.knownChats.value(chatId).toStrongRef();
}

// Handles a new contact or group as well as news about a known one; isNew separates the two. A new
// chat is announced with contactAdded and then checks its history, a known one only refreshes. The
// reply to addContact and the reply to createGroupChat both end here.
void ContactDirectory::onContactAdded(const QJsonObject &contact, const QHash<uint, QSharedPointer<User>> &users)
{
    if (ProtocolFields::isError(contact))
        return;
    // An empty hash means the caller resolved nobody, so the users are read from the contact
    // object itself. createGroupChat passes a filled one when it already holds some of the chosen
    // users.
    const QHash<uint, QSharedPointer<User>> participants = users.isEmpty() ? parseParticipants(contact) : users;

    const uint chatId = idField(contact, "chat_id");
    QSharedPointer<Chat> chat = chatById(chatId);
    const bool isNew = !chat;
    if (isNew) {
        chat = QSharedPointer<Chat>(new Chat(nullptr), Utils::deleteLaterDeleter);
        chat->setId(chatId);
        chat->setGroup(contact.value(QStringLiteral("is_group")).toBool());
        ctx.knownChats.insert(chatId, chat);
    }
    chat->setLastActivity(QDateTime::currentMSecsSinceEpoch());

    // The contains() tests matter for a chat that already exists: a member the server left out
    // must not overwrite the value the chat holds.
    if (contact.contains(QStringLiteral("messages_lifetime")))
        chat->setMessagesLifetime(idField(contact, "messages_lifetime"));
    if (contact.contains(QStringLiteral("last_message_id")))
        chat->setNewestServerId(serverIdField(contact, "last_message_id"));
    // Clamped before the cast: -3 becomes 0, where a bare conversion to uint would give
    // 4294967293. Text or a fraction reads as 0 through toInt().
    if (contact.contains(QStringLiteral("unread_messages")))
        chat->setUnreadCound(uint(qMax(0, contact.value(QStringLiteral("unread_messages")).toInt())));
    if (contact.contains(QStringLiteral("last_message_event_id")))
        chat->setNewestMessageEventId(serverIdField(contact, "last_message_event_id"));

    const QList<QVariant> participantIds = participantIdsOf(contact);
    for (const QVariant &participantId : participantIds) {
        const uint userId = ProtocolFields::idOf(QJsonValue::fromVariant(participantId));
        // An id without a User object is passed over here, yet it still appears in the system
        // message below, which is built from the full id list.
        if (participants.contains(userId))
            chat->addParticipant(participants.value(userId));
    }
    chat->setStatus(ContactFields::statusOf(contact));

    if (chat->isGroup()) {
        chat->setChatName(contact.value(QStringLiteral("chat_name")).toString());
        // Replaces the status set a few steps above: a group that arrives through this method is
        // active whatever statusOf made of the contact.
        chat->setStatus(Chat::Active);
        const uint addedBy = idField(contact, "added_by_id");
        // The creator sees whom the group was made with; an invited member sees itself join.
        const QString text = addedBy == User::getMyId()
            ? getEventString(createdType, participantIds, QVariant())
            : getEventString(joinedType, {QVariant(User::getMyId())}, QVariant());
        chat->addSystemMessage(text.toUtf8(), serverIdField(contact, "chat_event_id"), addedBy);
    } else {
        const QMap<uint, QSharedPointer<User>> members = chat->getParticipants();
        // In a one-to-one chat the first member is the peer, who gets a link back to this chat.
        // The link is weak, so the user does not keep the chat alive.
        if (!members.isEmpty())
            members.first()->setMainChat(chat.toWeakRef());
        if (const QSharedPointer<User> peer = ctx.knownUsers.value(chat->getUserId()).toStrongRef())
            emit peer->dataChanged();
    }

    SQLiteManager *store = SQLiteManager::instance();
    if (isNew) {
        emit nm.contactAdded(chat);
        chat->checkNewHistory();
        chat->setCurrentMessageEventId(store ? store->getLastMessagesEventId(chatId) : 0);
        // Catches up on message events missed so far. With 40 stored and 45 reported by the
        // server, the history is asked with 40 as the starting point; with equal numbers nothing
        // is sent. Without a store the start is 0.
        if (chat->getCurrentMessageEventId() < chat->getNewestMessageEventId())
            ctx.history->getMessagesEvent(chatId, chat->getCurrentMessageEventId());
    } else {
        chat->updateData();
    }
    // The chat whose peer is the account itself is remembered as the user's own chat.
    if (!chat->isGroup() && chat->getUserId() == User::getMyId())
        User::setMyChatId(chatId);
    // Written last, so that the row holds the status, members and event ids set by the steps
    // above.
    if (store)
        store->addChat(chat->toChatRow());
}

// Decides by who removed whom. Removal by this account, told by the flag or by removed_by_id,
// drops the chat and its stored data. Otherwise the old status chooses: an active chat becomes
// RemovedByPeer and an unanswered request Declined, both staying in knownChats, and any other
// status ends as Removed.
void ContactDirectory::onContactDeleted(const QJsonObject &contact, bool removedByMe)
{
    if (ProtocolFields::isError(contact))
        return;
    const uint chatId = idField(contact, "chat_id");
    // This strong pointer keeps the chat alive through updateData() at the end, even after its
    // entry has left knownChats.
    const QSharedPointer<Chat> chat = chatById(chatId);
    if (!chat)
        return;
    if (!chat->isGroup()) {
        if (const QSharedPointer<User> peer = ctx.knownUsers.value(chat->getUserId()).toStrongRef())
            emit peer->dataChanged();
    }
    const uint removedBy = idField(contact, "removed_by_id");
    // deleteContact passes true for its own reply, so that path does not depend on removed_by_id.
    // A pushed event has to name this account to count as its own removal.
    if (removedByMe || removedBy == User::getMyId()) {
        chat->setStatus(Chat::Removed);
        ctx.knownChats.remove(chatId);
        if (SQLiteManager *store = SQLiteManager::instance())
            store->deleteChat(chatId);
    } else {
        switch (chat->getStatus()) {
        case Chat::Active:
            chat->setStatus(Chat::RemovedByPeer);
            if (chat->isGroup()) {
                // The message names this account as the one who left, with removedBy as the member
                // who did it.
                chat->addSystemMessage(getEventString(leftType, {QVariant(User::getMyId())}, QVariant()).toUtf8(),
                                       serverIdField(contact, "chat_event_id"), removedBy);
            }
            break;
        case Chat::OutgoingRequest:
            chat->setStatus(Chat::Declined);
            break;
        default:
            // A request withdrawn by its sender: gone from the list, its history kept.
            chat->setStatus(Chat::Removed);
            ctx.knownChats.remove(chatId);
            break;
        }
    }
    chat->updateData();
}

// Serves pushed events and the reply to addUsersToGroupChat. Nothing changes for an unknown chat,
// a one-to-one chat or an event from which no user could be read.
void ContactDirectory::onChatParticipantsJoined(const QJsonObject &event,
                                              const QHash<uint, QSharedPointer<User>> &users)
{
    if (ProtocolFields::isError(event))
        return;
    const QHash<uint, QSharedPointer<User>> participants = users.isEmpty() ? parseParticipants(event) : users;
    const QSharedPointer<Chat> chat = chatById(idField(event, "chat_id"));
    if (!chat || !chat->isGroup() || participants.isEmpty())
        return;
    const QList<QVariant> participantIds = participantIdsOf(event);
    // Members go in before the key is cleared: Chat::takeKey wraps a new key for keyRecipients,
    // which reads the participants of that moment. A key made earlier would miss the new devices.
    for (const QVariant &participantId : participantIds) {
        const uint userId = ProtocolFields::idOf(QJsonValue::fromVariant(participantId));
        if (participants.contains(userId))
            chat->addParticipant(participants.value(userId));
    }
    chat->addSystemMessage(getEventString(joinedType, participantIds, QVariant()).toUtf8(),
                           serverIdField(event, "chat_event_id"), idField(event, "added_by_id"));
    chat->updateData();
    // The next message gets a new key, wrapped for the new members' devices too.
    chat->clearKey();
}

// Takes the named members out, records the event and drops the chat key. An event that names
// nobody is ignored, so it does not cost the chat its key. The removal has to come before the key
// is cleared, because the next key is wrapped for whoever is a participant then.
void ContactDirectory::onChatParticipantsLeft(const QJsonObject &event)
{
    const QSharedPointer<Chat> chat = chatById(idField(event, "chat_id"));
    const QList<QVariant> participantIds = participantIdsOf(event);
    if (!chat || !chat->isGroup() || participantIds.isEmpty())
        return;
    for (const QVariant &participantId : participantIds)
        chat->removeParticipant(ProtocolFields::idOf(QJsonValue::fromVariant(participantId)));
    chat->addSystemMessage(getEventString(leftType, participantIds, QVariant()).toUtf8(),
                           serverIdField(event, "chat_event_id"), idField(event, "removed_by_id"));
    // The next message gets a new key that the departed members cannot unwrap.
    chat->clearKey();
    chat->updateData();
}

// The contact list: "get_contacts", its users with their trust and checked device keys, its
// chats, and the requests that follow a load.

namespace {

// A member name read as an unsigned decimal number; anything else is 0.
quint32 idOfName(const QString &name)
{
    // "12" gives 12, while "abc", "-1" and "4294967296" all give 0, the last because it does not
    // fit 32 bits. Callers treat 0 as no usable id.
    return name.toUInt();
}

// Applies the number of the member with setter; a number out of range is logged by the
// reader and left unapplied.
template<typename T, typename Setter>
void applyNumber(const QJsonObject &entry, const char *member, Setter setter)
{
    T value = 0;
    if (ProtocolFields::integerOf(entry.value(QLatin1String(member)), &value, member))
        setter(value);
}

} // namespace

// Asks for the whole list and sends the stored hash of each user's device keys along, so the
// server can leave out keys that have not changed. The users whose hashes went out are remembered
// for the reply, where those no longer listed are sorted out.
void ContactDirectory::getContactList()
{
    SQLiteManager *store = SQLiteManager::instance();
    const QHash<quint32, QString> hashes = store ? store->getContactsKeyHashes() : QHash<quint32, QString>();
    QJsonObject hashObject;
    QList<quint32> hashedUsers;
    for (auto it = hashes.cbegin(); it != hashes.cend(); ++it) {
        // A user without a hash is neither sent nor remembered, so the clean-up after the reply
        // does not touch it either.
        if (it.value().isEmpty())
            continue;
        hashObject.insert(QString::number(it.key()), it.value());
        hashedUsers.append(it.key());
    }
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("get_contacts")},
                        {QStringLiteral("include_last_message_details"), false},
                        {QStringLiteral("devices_hashes_include_signatures"), true},
                        {QStringLiteral("devices_hashes"), hashObject}};
    // Each request takes its own generation number. A late reply to an earlier request is still
    // applied, but only the reply to the newest one may stop or restart the timer; otherwise an
    // old refusal would cut short the wait for the request under way.
    ctx.sendRequest(request, [this, hashedUsers, generation = ++listGeneration](const QJsonObject &reply) {
        const bool applied = onContactsGot(reply, hashedUsers);
        if (generation == listGeneration)
            onListAnswered(applied);
    });
    // From here the timer is the time limit of this request. If no answer comes, its timeout calls
    // this method again, leaving the retry delay in listRetryMs unchanged.
    listTimer->start(listTimeLimitMs);
}

// Ends the waiting after a usable list, or plans the next attempt after one that was not applied.
void ContactDirectory::onListAnswered(bool applied)
{
    if (applied) {
        listTimer->stop();
        listRetryMs = 0;
        return;
    }
    // The pause doubles up to a ceiling. If the first were 1000 and the ceiling 5000, refusals in
    // a row would wait 1000, 2000, 4000, 5000 and then 5000 each time. Success sets it back to 0,
    // so the next trouble starts from the first pause.
    listRetryMs = listRetryMs == 0 ? listRetryFirstMs : qMin(2 * listRetryMs, listRetryMaxMs);
    listTimer->start(listRetryMs);
}

// Applies a list to memory and store, users before chats because applyContactEntry looks the
// members up among them. False means nothing was applied and makes onListAnswered plan a retry.
// hashedUsers comes by value, as parsing shortens it.
bool ContactDirectory::onContactsGot(const QJsonObject &reply, QList<quint32> hashedUsers)
{
    ZELVO_CHECK_THREAD(&nm);
    if (ProtocolFields::isError(reply)) {
        qCWarning(lcProtocol) << "The contact list was refused:" << reply.value(QStringLiteral("type")).toString();
        return false;
    }
    // A list without either half would mark every chat removed or delete the stored users
    // with their trust: such a reply is not applied at all.
    const QJsonValue participants = reply.value(QStringLiteral("chat_participants"));
    const QJsonValue contacts = reply.value(QStringLiteral("contacts"));
    if (!participants.isObject() || !contacts.isObject()) {
        qCWarning(lcProtocol) << "Malformed contact list: \"contacts\" or \"chat_participants\" is missing";
        return false;
    }

    QElapsedTimer timer;
    timer.start();
    // Has to run before the entries are applied: it acts on all chats at once and would otherwise
    // wipe the counts this list brings.
    clearUnreadTotal();
    const QHash<quint32, QSharedPointer<User>> users =
        parseContactParticipants(participants.toObject(), hashedUsers);

    SQLiteManager *store = SQLiteManager::instance();
    // Begun only after parseContactParticipants has ended its own transaction, so the two follow
    // each other and are not nested. One transaction for all chats also spares a separate commit
    // per row.
    if (store)
        store->beginTransaction();
    // Holds strong pointers, which keeps newly made chats alive until the signal has handed them
    // on; knownChats alone would let them go.
    QHash<quint32, QSharedPointer<Chat>> listed;
    const QJsonObject chats = contacts.toObject();
    for (auto it = chats.constBegin(); it != chats.constEnd(); ++it) {
        const quint32 id = idOfName(it.key());
        if (id == 0) {
            // No chat has id 0: such an entry would be stored and listed as a chat of its own.
            // Its name is the server's text: not logged, the report may go anywhere.
            qCWarning(lcProtocol) << "Malformed contact list: a chat without a usable id is skipped";
            continue;
        }
        QSharedPointer<Chat> chat = chatById(id);
        const bool reused = !chat.isNull();
        if (!reused)
            chat = QSharedPointer<Chat>(new Chat(nullptr), Utils::deleteLaterDeleter);
        chat->setId(id);
        applyContactEntry(chat, it.value().toObject(), users, reused);
        listed.insert(id, chat);
        ctx.knownChats.insert(id, chat);
        // A chat made just now needs no refresh, as it first becomes known through
        // contatListRecived below.
        if (reused)
            chat->updateData();
        chat->checkNewHistory();
        chat->setCurrentMessageEventId(store ? store->getLastMessagesEventId(id) : 0);
        // The same catch-up as in onContactAdded: asked only where the server's newest message
        // event is ahead of the stored one.
        if (chat->getCurrentMessageEventId() < chat->getNewestMessageEventId())
            ctx.history->getMessagesEvent(id, chat->getCurrentMessageEventId());
    }

    // Goes over all known chats, not just those in the reply. One the server no longer lists is
    // marked Removed and joins listed, so that receivers of the signal learn of it too. Expired
    // entries are skipped.
    for (auto it = ctx.knownChats.cbegin(); it != ctx.knownChats.cend(); ++it) {
        const QSharedPointer<Chat> chat = it.value().toStrongRef();
        if (!chat)
            continue;
        if (!listed.contains(it.key())) {
            chat->setStatus(Chat::Removed);
            listed.insert(it.key(), chat);
        }
        if (chat->getUserId() == User::getMyId())
            User::setMyChatId(chat->getId());
        if (store)
            store->addChat(chat->toChatRow());
    }
    if (store && !store->endTransaction()) {
        // The new-history checks' gaps went with the transaction: live messages must not be
        // stored above the stretch they were to mark.
        for (const QSharedPointer<Chat> &chat : qAsConst(listed))
            chat->forgetNewHistoryCheck();
    }

    // Qt can carry a custom type through a queued connection only once it is registered, so this
    // stands before the emit.
    qRegisterMetaType<QList<QSharedPointer<Chat>>>("QList<QSharedPointer<Chat>>");
    emit nm.contatListRecived(listed.values());
    qCDebug(lcProtocol) << "Parse contact list time:" << timer.elapsed();
    contactListFollowUps();
    // Only a transferer that already exists is used; none is created for this. The login is read
    // here and copied into the lambda, which runs later on the transferer's own thread.
    if (FileTransferer *transferer = FileTransferer::existing()) {
        const QString login = User::getMyLogin();
        queueOnThreadOf(transferer, [transferer, login] { transferer->sendCrushDump(login); });
    }
    return true;
}

// Carries one list entry over to its chat. A number the reader does not accept leaves the old
// value standing, while text and flags are overwritten even when absent. One-to-one chats finish
// at the main-chat link; groups go on to compare members and may lose their key.
void ContactDirectory::applyContactEntry(const QSharedPointer<Chat> &chat, const QJsonObject &entry,
                                       const QHash<quint32, QSharedPointer<User>> &users, bool reused)
{
    chat->setGroup(entry.value(QStringLiteral("is_group")).toBool());
    chat->setCustomName(entry.value(QStringLiteral("name")).toString());
    applyNumber<quint64>(entry, "last_message_id", [&](quint64 v) { chat->setNewestServerId(v); });
    // Read as a signed 64-bit number and held between 0 and INT_MAX: -1 becomes 0 and 3000000000
    // becomes 2147483647.
    applyNumber<qint64>(entry, "unread_messages",
                        [&](qint64 v) { chat->setUnreadCound(uint(qBound<qint64>(0, v, INT_MAX))); });
    applyNumber<qint64>(entry, "last_active", [&](qint64 v) { chat->setLastActivity(v); });
    applyNumber<quint32>(entry, "messages_lifetime", [&](quint32 v) { chat->setMessagesLifetime(v); });
    applyNumber<quint64>(entry, "last_message_event_id", [&](quint64 v) { chat->setNewestMessageEventId(v); });
    chat->setMute(entry.value(QStringLiteral("muted")).toBool());

    QSet<uint> current;
    bool membersChanged = false;
    // A copy from before the additions below. It shows who is new and, further down, who has left.
    const QMap<uint, QSharedPointer<User>> before = chat->getParticipants();
    for (const QJsonValue &value : entry.value(QStringLiteral("chat_participant_ids")).toArray()) {
        const uint userId = ProtocolFields::idOf(value);
        // Recorded even when no User was parsed for the id. A member the server still lists, but
        // without details, is then not taken for one who left.
        current.insert(userId);
        if (!users.contains(userId))
            continue;
        // With members 3 and 5 before and 3, 5 and 8 listed, only 8 sets the flag, and the key is
        // cleared so that the next one is wrapped for 8 as well.
        membersChanged = membersChanged || !before.contains(userId);
        chat->addParticipant(users.value(userId));
    }
    for (const QJsonValue &value : entry.value(QStringLiteral("chat_former_participant_ids")).toArray()) {
        const uint userId = ProtocolFields::idOf(value);
        if (users.contains(userId))
            chat->addRemovedParticipant(users.value(userId));
    }
    chat->setStatus(ContactFields::statusOf(entry));

    if (!chat->isGroup()) {
        const QMap<uint, QSharedPointer<User>> members = chat->getParticipants();
        if (!members.isEmpty())
            members.first()->setMainChat(chat.toWeakRef());
        return;
    }
    chat->setChatName(entry.value(QStringLiteral("chat_name")).toString());
    // For a group the "removed" flag decides the status and replaces what statusOf set above.
    chat->setStatus(entry.value(QStringLiteral("removed")).toBool() ? Chat::RemovedByPeer : Chat::Active);
    // A chat made for this list has no earlier members to compare with.
    if (!reused)
        return;
    // Members who left while this client was away must not get the next chat key.
    for (const uint userId : before.keys()) {
        if (!current.contains(userId)) {
            chat->removeParticipant(userId);
            membersChanged = true;
        }
    }
    // Cleared once, after additions and removals are both done, so a key made afterwards fits the
    // final members. An unchanged group keeps its key, and a reload alone does not force a new
    // one.
    if (membersChanged)
        chat->clearKey();
}

// Sends what had to wait for the list: delivery receipts, interrupted uploads, file messages left
// pending and, last, the outbox. It runs after the chats are in knownChats, since it finds them
// there. Without a store it does nothing, and the account is then not marked as taken up either.
void ContactDirectory::contactListFollowUps()
{
    SQLiteManager *store = SQLiteManager::instance();
    if (!store)
        return;
    bool takeUpPendingFiles = false;
    // Pending file messages are taken up once per account in the life of this object. Later lists,
    // such as those after a reconnect, skip them, while the receipts and cut uploads are handled
    // each time.
    if (!pendingFilesTakenUp.contains(User::getMyId())) {
        pendingFilesTakenUp.insert(User::getMyId());
        takeUpPendingFiles = true;
    }
    for (auto it = ctx.knownChats.cbegin(); it != ctx.knownChats.cend(); ++it) {
        const QSharedPointer<Chat> chat = it.value().toStrongRef();
        if (!chat)
            continue;
        const QList<quint64> undelivered = store->getUndeliveredIds(chat->getId());
        if (!undelivered.isEmpty())
            ctx.messages->setMessagesDelivered(chat->getId(), undelivered);
        // Uploads the lost connection cut go on, after every log-in: before the stored rows,
        // which then find the very messages under way.
        chat->resumeInterruptedUploads();
        if (!takeUpPendingFiles)
            continue;
        // File messages an ended process left pending: sent, resumed or shown failed. Those of
        // this run wait in the outbox once uploaded.
        for (const QSharedPointer<Message> &message : store->getPendingHistory(chat->getId())) {
            // Messages from others are passed over, and so are those the outbox holds, which would
            // otherwise be taken up twice.
            if (message->IsFromMe() && !ctx.outbox->holds(message->getUniqueId()))
                chat->resumePendingFile(message);
        }
    }
    // The messages still unsent go, in the order they were made.
    ctx.outbox->takeUpStored();
}

// Turns the list's participants into users with profile, trust and checked device keys, and stores
// the result. Each id found is struck from hashedUsers, so what remains are users whose hash was
// sent but who are no longer listed. Signatures are checked as a batch first and the verdicts
// looked up in the loop.
QHash<quint32, QSharedPointer<User>> ContactDirectory::parseContactParticipants(const QJsonObject &participants,
                                                                               QList<quint32> &hashedUsers)
{
    ZELVO_CHECK_THREAD(&nm);
    SQLiteManager *store = SQLiteManager::instance();
    if (store) {
        store->beginTransaction();
        store->reserveKeyHashes(participants.size());
    }
    const QByteArray myKey = Ed25519::keyFromHex(User::getMyPublicEddsaKey());
    QHash<quint32, QSharedPointer<User>> users;
    const QHash<QByteArray, bool> checked = checkDeviceSignatures(participants);

    for (auto it = participants.constBegin(); it != participants.constEnd(); ++it) {
        const quint32 userId = idOfName(it.key());
        const bool own = userId == User::getMyId();
        hashedUsers.removeOne(userId);
        QSharedPointer<User> user = ctx.knownUsers.value(userId).toStrongRef();
        // Known users are reused, so chats and views that hold the object see the new data.
        if (!user)
            user = QSharedPointer<User>(new User(nullptr), Utils::deleteLaterDeleter);
        user->setId(userId);
        // Has to happen before trustServiceAccount below, because trustUser finds the user through
        // this map. The own account is not entered here.
        if (!own)
            ctx.knownUsers.insert(userId, user);

        const QJsonObject entry = it.value().toObject();
        applyProfile(*user, entry);
        const QString signingKeyText = entry.value(QStringLiteral("signing_key")).toString();
        user->setSigningKey(signingKeyText);
        const QByteArray signingKey = Ed25519::keyFromHex(signingKeyText);
        // Trust is decided afresh by every list that carries the user.
        user->setTrusted(acceptTrustSignature(userId, entry, signingKey, myKey));
        // Needs the signing key and the trust flag set just above, as it reads both.
        trustServiceAccount(*user);

        QJsonObject keys = entry.value(QStringLiteral("public_keys")).toObject();
        if (keys.isEmpty()) {
            // The server left the keys out: the stored ones are still current.
            user->setKeys(store ? store->getUserKeys(userId) : QHash<quint32, QString>());
        } else {
            QJsonObject signatures = entry.value(QStringLiteral("public_key_signatures")).toObject();
            // The old keys go first, so a device that is no longer listed, or whose signature
            // fails, gets no further chat keys: keyRecipients reads these keys.
            user->setKeys({});
            if (own) {
                const QString myDevice = QString::number(User::getMyDeviceId());
                // This device's key and signature come from local data and replace whatever the
                // list says about it, so the own entry covers this device even if the server left
                // it out.
                keys.insert(myDevice, User::getMyPublicKey());
                signatures.insert(myDevice, User::getMyPublicKeySign());
            }
            const QByteArray verificationKey = own ? myKey : signingKey;
            // The sort is stable, so names that are not numbers, which all count as 0, keep the
            // order they had in the object.
            QStringList devices = keys.keys();
            // As numbers: "9" before "10"; the server hashes in the same order.
            std::stable_sort(devices.begin(), devices.end(),
                             [](const QString &a, const QString &b) { return idOfName(a) < idOfName(b); });
            // Collects name, PEM and signature per device: for 9 and 10 it is "9", its PEM, its
            // signature, then "10" and its two. Keys are added before they are checked, so the
            // hash describes what the list held, including keys that were then refused. Leaving
            // those out would change the hash sent with the next request.
            QByteArray hashInput;
            for (const QString &device : qAsConst(devices)) {
                const QString pem = keys.value(device).toString();
                hashInput += device.toUtf8();
                hashInput += pem.toUtf8();
                if (!signatures.contains(device))
                    continue;
                if (verificationKey.isEmpty()) {
                    qCDebug(lcCrypto) << "signature missing" << userId << device;
                    continue;
                }
                const QByteArray signature =
                    QByteArray::fromBase64(signatures.value(device).toString().toLatin1());
                hashInput += signature;
                bool numeric = false;
                const quint32 deviceId = device.toUInt(&numeric);
                const QByteArray pemBytes = pem.toUtf8();
                const QByteArray checkKey = signatureCheckKey(signature, pemBytes, verificationKey);
                // The verdict from the batch is used if there is one. The batch skips the own
                // account and signatures or keys of the wrong length, so those are verified on the
                // spot.
                const auto known = checkKey.isEmpty() ? checked.cend() : checked.constFind(checkKey);
                // The name must be a number as well: toUInt() gives 0 for "abc", and without the
                // flag such a key would be filed under device 0.
                if (numeric
                    && (known != checked.cend() ? known.value()
                                                : Ed25519::verify(signature, pemBytes, verificationKey))) {
                    user->addKey(deviceId, pem);
                    qCDebug(lcCrypto) << "valid signature" << userId << device;
                } else {
                    qCDebug(lcCrypto) << "incorrect key signature" << userId << device;
                }
            }
            if (store)
                store->setUserKeys(userId, user->getKeys(), hashInput);
        }
        users.insert(userId, user);
        // The account's other devices become recipients as well: Chat::keyRecipients adds
        // getMyKeys() to every chat key it wraps for.
        if (own)
            User::setMyKeys(user->getKeys());
    }

    if (store) {
        // What is left in hashedUsers was sent but not answered, so those hashes are dropped. The
        // calculation starts after the loop, when the hash input of every user in this list has
        // been handed over.
        store->removeFromConstatsKeyHashes(hashedUsers);
        store->startHashCalculation();
        store->endTransaction();
    }
    return users;
}

QByteArray ContactDirectory::signatureCheckKey(const QByteArray &signature, const QByteArray &message,
                                              const QByteArray &publicKey)
{
    // Only exact lengths: the key then splits one way into its three parts, so no other
    // signature, key and message can make it. Anything else fails the check anyway.
    if (signature.size() != Ed25519::signatureLength || publicKey.size() != Ed25519::publicKeyLength)
        return QByteArray();
    // The first 64 bytes are the signature, the next 32 the public key and the rest the message.
    return signature + publicKey + message;
}

// Checks the device signatures of all other users in one batch and returns the verdicts by
// signatureCheckKey. It takes in only what has a signing key, a signature and proper lengths;
// parseContactParticipants deals with the rest itself.
QHash<QByteArray, bool> ContactDirectory::checkDeviceSignatures(const QJsonObject &participants)
{
    std::vector<Ed25519::Check> checks;
    std::vector<QByteArray> checkKeys; // checks[i] is looked up by checkKeys[i]
    for (auto it = participants.constBegin(); it != participants.constEnd(); ++it) {
        // The own devices are checked against the account key, not against the signing_key in the
        // list, so a verdict from here would be for the wrong key.
        if (idOfName(it.key()) == User::getMyId())
            continue;
        const QJsonObject entry = it.value().toObject();
        const QByteArray signingKey =
            Ed25519::keyFromHex(entry.value(QStringLiteral("signing_key")).toString());
        if (signingKey.isEmpty())
            continue;
        const QJsonObject keys = entry.value(QStringLiteral("public_keys")).toObject();
        const QJsonObject signatures = entry.value(QStringLiteral("public_key_signatures")).toObject();
        for (auto key = keys.constBegin(); key != keys.constEnd(); ++key) {
            if (!signatures.contains(key.key()))
                continue;
            Ed25519::Check check;
            check.signature = QByteArray::fromBase64(signatures.value(key.key()).toString().toLatin1());
            check.message = key.value().toString().toUtf8();
            check.publicKey = signingKey;
            QByteArray checkKey = signatureCheckKey(check.signature, check.message, check.publicKey);
            if (checkKey.isEmpty())
                continue;
            // Both vectors grow together, and only after the length test, which keeps their
            // indexes matched for the loop below. The lookup key is built first because check is
            // moved away here.
            checks.push_back(std::move(check));
            checkKeys.push_back(std::move(checkKey));
        }
    }
    Ed25519::verifyAll(checks);
    QHash<QByteArray, bool> checked;
    checked.reserve(int(checks.size()));
    // Identical entries share one lookup key. They also share the verdict, so overwriting does no
    // harm.
    for (size_t i = 0; i < checks.size(); ++i)
        checked.insert(checkKeys[i], checks[i].valid);
    return checked;
}

// Contact, group and image-list operations of the user interface, and the user search. The
// local state changes when the replies and events come back.

namespace {

// An empty name is sent as JSON null, which keeps it apart from a name of zero characters.
QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

// The cast picks one QJsonValue constructor: a quint32 would fit several of them equally well and
// not compile.
template<typename Id>
QJsonArray idArray(const QList<Id> &ids)
{
    QJsonArray array;
    for (const Id id : ids)
        array.append(qint64(id));
    return array;
}

} // namespace

void ContactDirectory::search(QString s)
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("search_users")}, {QStringLiteral("query"), s}};
    ctx.sendRequest(request, [this](const QJsonObject &reply) { onSearch(reply); });
}

// Lists the users found, leaving out those who already are contacts. A known user stays in the
// result if there is no main chat or its status is Initial or Removed.
void ContactDirectory::onSearch(const QJsonObject &reply)
{
    qCDebug(lcProtocol) << "User search reply";
    if (ProtocolFields::isError(reply))
        return;
    QList<QSharedPointer<User>> found;
    for (const QJsonValue &value : reply.value(QStringLiteral("users")).toArray()) {
        const QJsonObject element = value.toObject();
        const uint id = ProtocolFields::idOf(element.value(QStringLiteral("id")));
        if (const QSharedPointer<User> known = ctx.knownUsers.value(id).toStrongRef()) {
            // Already a contact; a removed or never accepted chat lists the user again.
            const QSharedPointer<Chat> chat = known->getMainChat().toStrongRef();
            if (chat && chat->getStatus() != Chat::Initial && chat->getStatus() != Chat::Removed)
                continue;
        }
        // A separate object, not entered in knownUsers, even for a user known already. It lives
        // only as long as a receiver of searchComplete keeps it.
        QSharedPointer<User> user(new User(nullptr), Utils::deleteLaterDeleter);
        user->setId(id);
        user->setlogin(element.value(QStringLiteral("login")).toString());
        user->setNickname(element.value(QStringLiteral("nickname")).toString());
        user->setActivity(element.value(QStringLiteral("online")).toBool());
        found.append(user);
    }
    qRegisterMetaType<QList<QSharedPointer<User>>>("QList<QSharedPointer<User>>");
    emit nm.searchComplete(found);
}

// The empty hash makes onContactAdded read the participants from the reply. Until that reply
// comes, nothing changes locally.
void ContactDirectory::addContact(uint id)
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("add_contact")},
                        {QStringLiteral("user_id"), qint64(id)}};
    ctx.sendRequest(request, [this](const QJsonObject &reply) { onContactAdded(reply, {}); });
}

// The argument is a chat id, not a user id. The chat goes only when the server has agreed: an
// error reply leaves it as it is.
void ContactDirectory::deleteContact(uint id)
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("remove_contact")},
                        {QStringLiteral("chat_id"), qint64(id)}};
    ctx.sendRequest(request, [this](const QJsonObject &reply) { onContactDeleted(reply, true); });
}

void ContactDirectory::sendCustomNickname(qlonglong chatId, QString name)
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("set_contact_name")},
                        {QStringLiteral("chat_id"), chatId},
                        {QStringLiteral("name"), textOrNull(name)}};
    ctx.sendRequest(request);
}

void ContactDirectory::setNickname(QString name)
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("set_nickname")},
                        {QStringLiteral("nickname"), textOrNull(name)}};
    ctx.sendRequest(request);
}

void ContactDirectory::changeMute(uint chatId, bool newMuteState)
{
    QJsonObject request{
        {QStringLiteral("action"), newMuteState ? QStringLiteral("mute_contact") : QStringLiteral("unmute_contact")},
        {QStringLiteral("chat_id"), qint64(chatId)}};
    ctx.sendRequest(request);
}

// Returns the users that are still alive and removes expired entries on the way. The strong
// pointers are captured by the reply handlers, so these users cannot vanish while a request is
// under way.
QHash<uint, QSharedPointer<User>> ContactDirectory::knownParticipants(const QList<quint32> &ids)
{
    QHash<uint, QSharedPointer<User>> known;
    for (const quint32 id : ids) {
        if (const QSharedPointer<User> user = ctx.knownUsers.value(id).toStrongRef())
            known.insert(id, user);
        else
            ctx.knownUsers.remove(id);
    }
    return known;
}

// Chooses the users handed to the reply handler. With 4, 7 and 9 chosen and 9 already gone, two of
// three are known, so the reply is parsed to supply 9. An empty result is fine, as the handler
// then parses the reply itself.
QHash<uint, QSharedPointer<User>> ContactDirectory::groupReplyParticipants(
    const QJsonObject &reply, const QHash<uint, QSharedPointer<User>> &known, int chosen)
{
    // Without the reply's entries, chosen users who are gone would never become members, and
    // chat keys would not reach their devices.
    if (known.isEmpty() || known.size() >= chosen || ProtocolFields::isError(reply))
        return known;
    QHash<uint, QSharedPointer<User>> participants = parseParticipants(reply);
    // The captured objects take precedence over the parsed ones with the same id.
    for (auto it = known.cbegin(); it != known.cend(); ++it)
        participants.insert(it.key(), it.value());
    return participants;
}

void ContactDirectory::createGroupChat(QList<quint32> ids, QString name)
{
    const QHash<uint, QSharedPointer<User>> known = knownParticipants(ids);
    // Counted without repeats, as knownParticipants also holds each id once. For 4, 4 and 7 both
    // sides give 2; a plain list size of 3 would make the set look incomplete.
    const int chosen = QSet<quint32>(ids.cbegin(), ids.cend()).size();
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("create_group_chat")},
                        {QStringLiteral("participant_ids"), idArray(ids)}};
    if (!name.isEmpty())
        request.insert(QStringLiteral("name"), name);
    ctx.sendRequest(request, [this, known, chosen](const QJsonObject &reply) {
        onContactAdded(reply, groupReplyParticipants(reply, known, chosen));
    });
}

void ContactDirectory::addUsersToGroupChat(QList<quint32> ids, uint chatId)
{
    const QHash<uint, QSharedPointer<User>> known = knownParticipants(ids);
    // Distinct ids again, to match the size of known when the reply comes.
    const int chosen = QSet<quint32>(ids.cbegin(), ids.cend()).size();
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("add_participants_to_group_chat")},
                        {QStringLiteral("chat_id"), qint64(chatId)},
                        {QStringLiteral("participant_ids"), idArray(ids)}};
    ctx.sendRequest(request, [this, known, chosen](const QJsonObject &reply) {
        onChatParticipantsJoined(reply, groupReplyParticipants(reply, known, chosen));
    });
}

void ContactDirectory::deleteUsersFromChat(QList<qint64> ids, qlonglong chatId)
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("remove_participants_from_group_chat")},
                        {QStringLiteral("chat_id"), chatId},
                        {QStringLiteral("participant_ids"), idArray(ids)}};
    ctx.sendRequest(request);
}

// Sends the full list of users whose images may load, not a change to it. Users who are no longer
// alive drop out, and with nobody allowed the array goes out empty.
void ContactDirectory::setUsersForbiddenToDisplayImagesFrom()
{
    QJsonArray allowed;
    for (auto it = ctx.knownUsers.cbegin(); it != ctx.knownUsers.cend(); ++it) {
        const QSharedPointer<User> user = it.value().toStrongRef();
        if (user && user->getAllowAutoloadImageFromUrl())
            allowed.append(qint64(it.key()));
    }
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("set_users_allowed_to_display_images_from")},
                        {QStringLiteral("user_ids"), allowed}};
    ctx.sendRequest(request);
}

void ContactDirectory::getUserListAsync()
{
    qRegisterMetaType<QHash<quint32, QWeakPointer<User>>>("QHash<quint32,QWeakPointer<User>>");
    // The receiver gets weak pointers and has to take a strong one from each before use.
    emit nm.replyUserList(ctx.knownUsers);
}

// Pushed events about device keys, users, trust and the image-autoload list.

using namespace ProtocolFields;

namespace {

quint32 userIdOf(const QJsonObject &event)
{
    return idOf(event.value(QStringLiteral("user_id")));
}

QByteArray base64Of(const QJsonObject &event, const QString &member)
{
    return QByteArray::fromBase64(event.value(member).toString().toLatin1());
}

} // namespace

// Takes a new device key only if its signature fits: a contact's against the signing key held for
// that user, an own one against the account key. Events without a signature are dropped at once.
// Chat keys wrapped from then on include the device, since Chat::keyRecipients reads these key
// lists.
void ContactDirectory::onDeviceKeyUpdated(const QJsonObject &event)
{
    const QString pem = event.value(QStringLiteral("public_key")).toString();
    const QString signatureText = event.value(QStringLiteral("public_key_signature")).toString();
    if (signatureText.isEmpty())
        return;
    const QByteArray signature = QByteArray::fromBase64(signatureText.toLatin1());
    const quint32 deviceId = idOf(event.value(QStringLiteral("device_id")));
    const quint32 userId = userIdOf(event);

    if (userId != User::getMyId()) {
        const QSharedPointer<User> user = ctx.knownUsers.value(userId).toStrongRef();
        if (!user || !Ed25519::verify(signature, pem.toUtf8(), Ed25519::keyFromHex(user->getSigningKey())))
            return;
        user->addKey(deviceId, pem);
        return;
    }

    // The own devices are signed with the account key, whatever the event claims.
    if (!Ed25519::verify(signature, pem.toUtf8(), Ed25519::keyFromHex(User::getMyPublicEddsaKey())))
        return;
    User::addMyKey(deviceId, pem);
    emit nm.myKeysUpdated();
    // A device already listed needs only its key updated. The rest builds the entry for one seen
    // for the first time.
    if (User::getMyDevices().contains(deviceId))
        return;
    QSharedPointer<Device> device(new Device, &Utils::deleteLaterDeleter);
    device->setId(deviceId);
    device->setOnline(true);
    device->setLoggedIn(true);
    device->setLocked(false);
    device->setIp(event.value(QStringLiteral("ip")).toString());
    device->setCreationTime(idOf(event.value(QStringLiteral("time_created"))));
    qint64 lastAuthorized = 0;
    // A time the reader does not accept leaves the device's default in place.
    if (integerOf(event.value(QStringLiteral("time_last_authorized")), &lastAuthorized, "time_last_authorized"))
        device->setLastAuthorizeTime(quint32(lastAuthorized));
    User::addMyDevice(device);
    emit nm.devicesUpdated();
}

void ContactDirectory::onNicknameSet(const QJsonObject &event)
{
    const quint32 userId = userIdOf(event);
    const QString nickname = event.value(QStringLiteral("nickname")).toString();
    if (userId == User::getMyId()) {
        User::setMyNickname(nickname);
        emit nm.nicknameUpdated();
        return;
    }
    if (const QSharedPointer<User> user = ctx.knownUsers.value(userId).toStrongRef())
        user->setNickname(nickname);
    else
        ctx.knownUsers.remove(userId);
}

void ContactDirectory::onUserActivity(const QJsonObject &event, bool online)
{
    const quint32 userId = userIdOf(event);
    const QSharedPointer<User> user = ctx.knownUsers.value(userId).toStrongRef();
    if (!user) {
        ctx.knownUsers.remove(userId);
        return;
    }
    user->setActivity(online);
    // Only a one-to-one chat shows the user's presence.
    if (user->getMainChat())
        emit nm.activityChanged();
}

// Replaces a contact's signing key and ends the trust given to the former one, in memory and in
// the store. The flag falls before the new key is set, so the new key never appears as trusted on
// the strength of the old one.
void ContactDirectory::onSigningKeyUpdated(const QJsonObject &event)
{
    const quint32 userId = userIdOf(event);
    const QSharedPointer<User> user = ctx.knownUsers.value(userId).toStrongRef();
    if (!user)
        return;
    // Trust belonged to the old key.
    user->setTrusted(false);
    if (SQLiteManager *store = SQLiteManager::instance())
        store->saveSigningKey(userId, QByteArray(), QByteArray());
    user->setSigningKey(event.value(QStringLiteral("signing_key")).toString());
}

// Marks a user trusted once the signature is shown to be the account's own over the signing key
// held now. A signature made for an earlier key fails here, so an event that arrives late cannot
// vouch for a newer key.
void ContactDirectory::onUserTrusted(const QJsonObject &event)
{
    const quint32 userId = userIdOf(event);
    const QSharedPointer<User> user = ctx.knownUsers.value(userId).toStrongRef();
    if (!user)
        return;
    const QByteArray signingKey = Ed25519::keyFromHex(user->getSigningKey());
    const QByteArray signature = base64Of(event, QStringLiteral("trust_signature"));
    if (!Ed25519::verifyTrust(signature, signingKey, Ed25519::keyFromHex(User::getMyPublicEddsaKey())))
        return;
    user->setTrusted(true);
    if (SQLiteManager *store = SQLiteManager::instance())
        store->saveSigningKey(userId, signingKey, signature);
}

void ContactDirectory::onImageUsersSet(const QJsonObject &event)
{
    QSet<quint32> allowed;
    const QJsonArray ids = event.value(QStringLiteral("user_ids")).toArray();
    for (const QJsonValue &id : ids)
        allowed.insert(idOf(id));
    for (auto it = ctx.knownUsers.constBegin(); it != ctx.knownUsers.constEnd(); ++it) {
        if (!allowed.contains(it.key()))
            continue;
        // Ids without a known, living user are passed over.
        if (const QSharedPointer<User> user = it.value().toStrongRef())
            user->setAllowAutoloadImageFromUrl(true);
    }
    emit nm.replyUserList(ctx.knownUsers);
}

// Participants of contact and chat objects, with the trust and device-key checks.

QString ContactDirectory::builtInServiceSigningKey()
{
    return QString::fromLatin1(ServiceSigningKeyData::hex);
}

// Reads the users of a single contact or group event. Unlike a full list it adds to what is known:
// devices missing from an entry keep their keys, and trust stays unless the signing key changes.
// An id without an entry still yields its user with the data held so far.
QHash<uint, QSharedPointer<User>> ContactDirectory::parseParticipants(const QJsonObject &contact)
{
    // knownUsers and the Users made here belong to the worker thread.
    ZELVO_CHECK_THREAD(&nm);
    const QJsonArray ids = contact.value(QStringLiteral("chat_participant_ids")).toArray();
    const QJsonObject entries = contact.value(QStringLiteral("chat_participants")).toObject();
    const QByteArray myKey = Ed25519::keyFromHex(User::getMyPublicEddsaKey());
    QHash<uint, QSharedPointer<User>> result;

    for (const QJsonValue &idValue : ids) {
        const quint64 wideId = ProtocolFields::serverIdOf(idValue);
        const uint userId = quint32(wideId);
        QSharedPointer<User> user = ctx.knownUsers.value(userId).toStrongRef();
        if (!user) {
            user = QSharedPointer<User>(new User(nullptr), Utils::deleteLaterDeleter);
            user->setId(userId);
            ctx.knownUsers.insert(userId, user);
        }
        const QJsonObject entry = entries.value(QString::number(wideId)).toObject();
        if (entry.isEmpty()) {
            result.insert(userId, user);
            continue;
        }
        applyProfile(*user, entry);

        const QString signingKey = entry.value(QStringLiteral("signing_key")).toString();
        // An event without a signing key leaves both the key and the trust as they were.
        if (!signingKey.isEmpty()) {
            // Trust belongs to one signing key.
            if (signingKey != user->getSigningKey())
                user->setTrusted(false);
            user->setSigningKey(signingKey);
            // Runs after the reset above, so a changed key is trusted again only if the entry
            // brings a valid signature for that very key.
            if (acceptTrustSignature(userId, entry, Ed25519::keyFromHex(signingKey), myKey))
                user->setTrusted(true);
        }
        trustServiceAccount(*user);

        // The own devices are signed with the account key, whatever the entry claims.
        const QByteArray signer = userId == User::getMyId() ? myKey : Ed25519::keyFromHex(user->getSigningKey());
        const QJsonObject publicKeys = entry.value(QStringLiteral("public_keys")).toObject();
        const QJsonObject signatures = entry.value(QStringLiteral("public_key_signatures")).toObject();
        for (auto it = publicKeys.constBegin(); it != publicKeys.constEnd(); ++it) {
            const QString pem = it.value().toString();
            const QString signature = signatures.value(it.key()).toString();
            bool numeric = false;
            const quint32 deviceId = it.key().toUInt(&numeric);
            // One bad key costs only its own device; the others in the entry are still taken.
            // Names that are not numbers are refused before any signature work.
            if (!numeric || !Ed25519::verify(QByteArray::fromBase64(signature.toLatin1()), pem.toUtf8(), signer)) {
                qCDebug(lcCrypto) << "incorrect or missing signature" << it.key() << (signature.isEmpty() ? "missing" : "");
                continue;
            }
            user->addKey(deviceId, pem);
        }
        result.insert(userId, user);
    }
    return result;
}

// Overwrites all four values, so the entry has to be a complete one: a missing "login" empties the
// login and a missing "allow_images" switches autoload off. parseParticipants skips empty entries
// for this reason.
void ContactDirectory::applyProfile(User &user, const QJsonObject &entry)
{
    user.setlogin(entry.value(QStringLiteral("login")).toString());
    user.setNickname(entry.value(QStringLiteral("nickname")).toString());
    user.setActivity(entry.value(QStringLiteral("online")).toBool());
    user.setAllowAutoloadImageFromUrl(entry.value(QStringLiteral("allow_images")).toBool());
}

// True if the entry carries the account's valid signature over this signing key, which is then
// saved with it. The user's flag is left to the callers: the full list sets it either way, a
// single event only raises it.
bool ContactDirectory::acceptTrustSignature(uint userId, const QJsonObject &entry, const QByteArray &signingKey,
                                          const QByteArray &myKey)
{
    if (!entry.contains(QStringLiteral("trust_signature")))
        return false;
    const QByteArray signature =
        QByteArray::fromBase64(entry.value(QStringLiteral("trust_signature")).toString().toLatin1());
    if (!Ed25519::verifyTrust(signature, signingKey, myKey))
        return false;
    if (SQLiteManager *store = SQLiteManager::instance())
        store->saveSigningKey(userId, signingKey, signature);
    return true;
}

// Requests trust for user 1 without being asked, provided its signing key equals the configured
// one. An empty configured key switches this off; otherwise it would match a user without a
// signing key.
void ContactDirectory::trustServiceAccount(const User &user)
{
    if (user.getId() == 1 && !user.getTrusted() && !serviceSigningKey.isEmpty()
        && user.getSigningKey() == serviceSigningKey)
        trustUser(1);
}

// Signs the user's raw signing key with the account's secret key and sends the signature. The
// trusted flag is not touched here; onUserTrusted sets it after checking the signature in the
// event. Nothing is sent without the secret key, without a living known user or with a signing key
// that does not decode.
void ContactDirectory::trustUser(uint userId)
{
    if (ctx.eddsaSecretKey.isNull())
        return;
    const QSharedPointer<User> user = ctx.knownUsers.value(userId).toStrongRef();
    if (!user)
        return;
    const QByteArray signingKey = Ed25519::keyFromHex(user->getSigningKey());
    if (signingKey.isEmpty())
        return;
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("trust_user")},
                        {QStringLiteral("user_id"), qint64(userId)},
                        {QStringLiteral("trust_signature"), AccountKeys::signatureOf(signingKey, ctx.eddsaSecretKey.uconstData())}};
    ctx.sendRequest(request);
}
