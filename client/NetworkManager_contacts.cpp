// Contacts, groups and chat events: replies and pushes that add, remove and change chats.

#include "client/NetworkManager.h"

#include "client/Chat.h"
#include "client/ContactFields.h"
#include "client/ProtocolFields.h"
#include "core/User.h"
#include "core/Utils.h"
#include "store/SQLiteManager.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// getEventString compares its type with these strings and also writes it into the event, so
// callers pass these constants and not a spelling of their own.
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

// A missing member, or one that is not an array, gives an empty list.
QList<QVariant> participantIdsOf(const QJsonObject &object)
{
    return object.value(QStringLiteral("chat_participant_ids")).toArray().toVariantList();
}

} // namespace

// Builds the JSON text that is stored as a system message in a group's history. Which of the two
// values is used depends on the type: the ids go with created, joined and left events, the
// lifetime with its own event. For user 7 leaving, the object has type "participants_left" and
// participant_ids with 7.
QString NetworkManager::getEventString(const QString &type, const QList<QVariant> &participantIds,
                                       const QVariant &lifetime)
{
    QJsonObject object{{QStringLiteral("type"), type}};
    if (type == createdType || type == joinedType || type == leftType) {
        object.insert(QStringLiteral("participant_ids"), QJsonArray::fromVariantList(participantIds));
    } else if (type == lifetimeType) {
        // A value that is not a number, including an empty QVariant, is written as null, so the
        // member is present in this kind of event in either case.
        const QJsonValue value = QJsonValue::fromVariant(lifetime);
        object.insert(QStringLiteral("messages_lifetime"), value.isDouble() ? value : QJsonValue());
    }
    return QString::fromUtf8(QJsonDocument(object).toJson());
}

void NetworkManager::clearUnreadTotal()
{
    Chat::clearUnread();
}

// Gives null both for an unknown id and for a chat that has since been destroyed, as knownChats
// does not keep chats alive. Callers must check the result.
QSharedPointer<Chat> NetworkManager::chatById(uint chatId) const
{
    return knownChats.value(chatId).toStrongRef();
}

// Applies one added chat, whether it is new or already known. Passing users saves parsing the
// reply again; an empty map means the entries are read from contact. The fields, members and
// status are set before the signals go out and the row is stored, so both reflect the finished
// chat.
void NetworkManager::onContactAdded(const QJsonObject &contact, const QHash<uint, QSharedPointer<User>> &users)
{
    if (ProtocolFields::isError(contact))
        return;
    const QHash<uint, QSharedPointer<User>> participants = users.isEmpty() ? parseParticipants(contact) : users;

    const uint chatId = idField(contact, "chat_id");
    QSharedPointer<Chat> chat = chatById(chatId);
    // Remembered because the chat is created right below, while the choice between announcing a
    // new chat and updating an old one comes at the end.
    const bool isNew = !chat;
    if (isNew) {
        chat = QSharedPointer<Chat>(new Chat(nullptr), Utils::deleteLaterDeleter);
        chat->setId(chatId);
        chat->setGroup(contact.value(QStringLiteral("is_group")).toBool());
        // Stores a weak pointer. The local shared pointer keeps the new chat alive until
        // contactAdded hands it on.
        knownChats.insert(chatId, chat);
    }
    chat->setLastActivity(QDateTime::currentMSecsSinceEpoch());

    // The contains checks leave a value alone when the reply does not mention it. Without them a
    // short reply about a known chat would reset its lifetime, counters and positions to 0.
    if (contact.contains(QStringLiteral("messages_lifetime")))
        chat->setMessagesLifetime(idField(contact, "messages_lifetime"));
    if (contact.contains(QStringLiteral("last_message_id")))
        chat->setNewestServerId(serverIdField(contact, "last_message_id"));
    // A negative count is raised to 0 before the conversion, since -1 as an unsigned number would
    // become 4294967295.
    if (contact.contains(QStringLiteral("unread_messages")))
        chat->setUnreadCound(uint(qMax(0, contact.value(QStringLiteral("unread_messages")).toInt())));
    if (contact.contains(QStringLiteral("last_message_event_id")))
        chat->setNewestMessageEventId(serverIdField(contact, "last_message_event_id"));

    const QList<QVariant> participantIds = participantIdsOf(contact);
    for (const QVariant &participantId : participantIds) {
        const uint userId = ProtocolFields::idOf(QJsonValue::fromVariant(participantId));
        // An id without a User is passed over here but stays in participantIds, so the system
        // message below can still name it.
        if (participants.contains(userId))
            chat->addParticipant(participants.value(userId));
    }
    chat->setStatus(ContactFields::statusOf(contact));

    if (chat->isGroup()) {
        chat->setChatName(contact.value(QStringLiteral("chat_name")).toString());
        // Replaces the status taken from the reply, because being added to a group needs no
        // acceptance.
        chat->setStatus(Chat::Active);
        const uint addedBy = idField(contact, "added_by_id");
        // The creator sees whom the group was made with; an invited member sees itself join.
        const QString text = addedBy == User::getMyId()
            ? getEventString(createdType, participantIds, QVariant())
            : getEventString(joinedType, {QVariant(User::getMyId())}, QVariant());
        chat->addSystemMessage(text.toUtf8(), serverIdField(contact, "chat_event_id"), addedBy);
    } else {
        // For a direct chat the peer is linked back to it, and dataChanged comes after the status
        // is set so that listeners read the new state.
        const QMap<uint, QSharedPointer<User>> members = chat->getParticipants();
        if (!members.isEmpty())
            members.first()->setMainChat(chat.toWeakRef());
        if (const QSharedPointer<User> peer = knownUsers.value(chat->getUserId()).toStrongRef())
            emit peer->dataChanged();
    }

    SQLiteManager *store = SQLiteManager::instance();
    if (isNew) {
        // The chat is announced before its missing events are requested. The request is made only
        // if the store is behind, for example at event 12 when the newest is 20.
        emit contactAdded(chat);
        chat->checkNewHistory();
        chat->setCurrentMessageEventId(store ? store->getLastMessagesEventId(chatId) : 0);
        if (chat->getCurrentMessageEventId() < chat->getNewestMessageEventId())
            getMessagesEvent(chatId, chat->getCurrentMessageEventId());
    } else {
        chat->updateData();
    }
    // Needs the members added above, because the peer id is what identifies the user's own chat.
    if (!chat->isGroup() && chat->getUserId() == User::getMyId())
        User::setMyChatId(chatId);
    if (store)
        store->addChat(chat->toChatRow());
}

// Handles a removal from either side. If the user did it, the chat goes from the list and the
// store; if the peer did it, the earlier status decides what the chat becomes. removedByMe is set
// for the reply to deleteContact, and otherwise removed_by_id is compared with the user's own id.
void NetworkManager::onContactDeleted(const QJsonObject &contact, bool removedByMe)
{
    if (ProtocolFields::isError(contact))
        return;
    const uint chatId = idField(contact, "chat_id");
    const QSharedPointer<Chat> chat = chatById(chatId);
    if (!chat)
        return;
    if (!chat->isGroup()) {
        if (const QSharedPointer<User> peer = knownUsers.value(chat->getUserId()).toStrongRef())
            emit peer->dataChanged();
    }
    const uint removedBy = idField(contact, "removed_by_id");
    if (removedByMe || removedBy == User::getMyId()) {
        // The local shared pointer keeps the chat valid after it leaves knownChats, so updateData
        // at the end can still announce the Removed status.
        chat->setStatus(Chat::Removed);
        knownChats.remove(chatId);
        if (SQLiteManager *store = SQLiteManager::instance())
            store->deleteChat(chatId);
    } else {
        switch (chat->getStatus()) {
        case Chat::Active:
            // The chat stays in knownChats with its history. In a group, the message records the
            // user's own departure and who caused it.
            chat->setStatus(Chat::RemovedByPeer);
            if (chat->isGroup()) {
                chat->addSystemMessage(getEventString(leftType, {QVariant(User::getMyId())}, QVariant()).toUtf8(),
                                       serverIdField(contact, "chat_event_id"), removedBy);
            }
            break;
        case Chat::OutgoingRequest:
            // The peer turned down a request of the user. The chat stays known, so the outcome can
            // be shown.
            chat->setStatus(Chat::Declined);
            break;
        default:
            // A request withdrawn by its sender: gone from the list, its history kept.
            chat->setStatus(Chat::Removed);
            knownChats.remove(chatId);
            break;
        }
    }
    chat->updateData();
}

// Serves the reply to addUsersToGroupChat as well as an event, which explains the error check and
// the optional users. An unknown or direct chat is ignored, and so is a case where no participant
// could be read.
void NetworkManager::onChatParticipantsJoined(const QJsonObject &event,
                                              const QHash<uint, QSharedPointer<User>> &users)
{
    if (ProtocolFields::isError(event))
        return;
    const QHash<uint, QSharedPointer<User>> participants = users.isEmpty() ? parseParticipants(event) : users;
    const QSharedPointer<Chat> chat = chatById(idField(event, "chat_id"));
    if (!chat || !chat->isGroup() || participants.isEmpty())
        return;
    const QList<QVariant> participantIds = participantIdsOf(event);
    for (const QVariant &participantId : participantIds) {
        const uint userId = ProtocolFields::idOf(QJsonValue::fromVariant(participantId));
        if (participants.contains(userId))
            chat->addParticipant(participants.value(userId));
    }
    // The message names all the ids of the event, including those for which no User was found.
    chat->addSystemMessage(getEventString(joinedType, participantIds, QVariant()).toUtf8(),
                           serverIdField(event, "chat_event_id"), idField(event, "added_by_id"));
    chat->updateData();
    // The next message gets a new key, wrapped for the new members' devices too.
    chat->clearKey();
}

// Needs just the ids, not User objects, so nothing is parsed from the event beyond them. An empty
// list returns early, which avoids a system message about nobody and a needless change of key.
void NetworkManager::onChatParticipantsLeft(const QJsonObject &event)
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
