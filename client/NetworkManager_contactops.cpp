// Contact, group and image-list operations of the user interface, and the user search. The
// local state changes when the replies and events come back.

#include "client/NetworkManager.h"

#include "client/Chat.h"
#include "client/ProtocolFields.h"
#include "core/Logging.h"
#include "core/User.h"
#include "core/Utils.h"

#include <QDebug>
#include <QJsonArray>
#include <QSet>

namespace {

QJsonValue textOrNull(const QString &text)
{
    // A default QJsonValue is JSON null, so an empty text is sent as null and not as "".
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

// The cast to qint64 gives QJsonValue an integer type it accepts and keeps large unsigned ids
// positive: 4294967295 stays 4294967295.
template<typename Id>
QJsonArray idArray(const QList<Id> &ids)
{
    QJsonArray array;
    for (const Id id : ids)
        array.append(qint64(id));
    return array;
}

} // namespace

void NetworkManager::search(QString s)
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("search_users")}, {QStringLiteral("query"), s}};
    sendRequest(request, [this](const QJsonObject &reply) { onSearch(reply); });
}

// Builds the result list from the reply, leaving out people the user already has a chat with.
// After a refusal nothing is emitted, whereas a search without matches emits an empty list.
void NetworkManager::onSearch(const QJsonObject &reply)
{
    qCDebug(lcProtocol) << "User search reply";
    if (ProtocolFields::isError(reply))
        return;
    QList<QSharedPointer<User>> found;
    for (const QJsonValue &value : reply.value(QStringLiteral("users")).toArray()) {
        const QJsonObject element = value.toObject();
        const uint id = ProtocolFields::idOf(element.value(QStringLiteral("id")));
        if (const QSharedPointer<User> known = knownUsers.value(id).toStrongRef()) {
            // Already a contact; a removed or never accepted chat lists the user again.
            const QSharedPointer<Chat> chat = known->getMainChat().toStrongRef();
            // The user is left out only if the chat still exists and has a status other than these
            // two. Active and Declined are left out, for example, while a known group member
            // without a direct chat stays in the results.
            if (chat && chat->getStatus() != Chat::Initial && chat->getStatus() != Chat::Removed)
                continue;
        }
        // The result is a separate object even for a known user and is not entered into
        // knownUsers, so a search does not alter the contacts.
        QSharedPointer<User> user(new User(nullptr), Utils::deleteLaterDeleter);
        user->setId(id);
        user->setlogin(element.value(QStringLiteral("login")).toString());
        user->setNickname(element.value(QStringLiteral("nickname")).toString());
        user->setActivity(element.value(QStringLiteral("online")).toBool());
        found.append(user);
    }
    qRegisterMetaType<QList<QSharedPointer<User>>>("QList<QSharedPointer<User>>");
    emit searchComplete(found);
}

// The empty map makes onContactAdded read the participants from the reply itself.
void NetworkManager::addContact(uint id)
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("add_contact")},
                        {QStringLiteral("user_id"), qint64(id)}};
    sendRequest(request, [this](const QJsonObject &reply) { onContactAdded(reply, {}); });
}

// The id is that of a chat, although addContact takes a user id. The true passed on marks the
// removal as the user's own, so onContactDeleted does not depend on the reply naming who removed
// the chat.
void NetworkManager::deleteContact(uint id)
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("remove_contact")},
                        {QStringLiteral("chat_id"), qint64(id)}};
    sendRequest(request, [this](const QJsonObject &reply) { onContactDeleted(reply, true); });
}

// An empty name is sent as null. The chat itself is not touched here.
void NetworkManager::sendCustomNickname(qlonglong chatId, QString name)
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("set_contact_name")},
                        {QStringLiteral("chat_id"), chatId},
                        {QStringLiteral("name"), textOrNull(name)}};
    sendRequest(request);
}

void NetworkManager::setNickname(QString name)
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("set_nickname")},
                        {QStringLiteral("nickname"), textOrNull(name)}};
    sendRequest(request);
}

void NetworkManager::changeMute(uint chatId, bool newMuteState)
{
    QJsonObject request{
        {QStringLiteral("action"), newMuteState ? QStringLiteral("mute_contact") : QStringLiteral("unmute_contact")},
        {QStringLiteral("chat_id"), qint64(chatId)}};
    sendRequest(request);
}

// Returns strong references to those of the given users who are still alive. The callers keep them
// in the reply handler, so these users cannot disappear while the request is under way. An id
// whose user is gone is also dropped from knownUsers, and a repeated id gives one entry.
QHash<uint, QSharedPointer<User>> NetworkManager::knownParticipants(const QList<quint32> &ids)
{
    QHash<uint, QSharedPointer<User>> known;
    for (const quint32 id : ids) {
        if (const QSharedPointer<User> user = knownUsers.value(id).toStrongRef())
            known.insert(id, user);
        else
            knownUsers.remove(id);
    }
    return known;
}

// Decides which users a group reply is applied with. An empty known is returned as it is, since
// the reply handlers then parse the reply themselves, and parsing is also skipped when known is
// complete or the reply is an error. With 3 chosen and 2 known, the reply is parsed to supply the
// third.
QHash<uint, QSharedPointer<User>> NetworkManager::groupReplyParticipants(
    const QJsonObject &reply, const QHash<uint, QSharedPointer<User>> &known, int chosen)
{
    // Without the reply's entries, chosen users who are gone would never become members, and
    // chat keys would not reach their devices.
    if (known.isEmpty() || known.size() >= chosen || ProtocolFields::isError(reply))
        return known;
    QHash<uint, QSharedPointer<User>> participants = parseParticipants(reply);
    // The known users are inserted last and so win over parsed ones with the same id. The group
    // then shares the User objects that were held when the request was sent.
    for (auto it = known.cbegin(); it != known.cend(); ++it)
        participants.insert(it.key(), it.value());
    return participants;
}

void NetworkManager::createGroupChat(QList<quint32> ids, QString name)
{
    const QHash<uint, QSharedPointer<User>> known = knownParticipants(ids);
    // Counts distinct ids, because known cannot hold duplicates. For 4, 4 and 7 this gives 2.
    // Comparing with the list length of 3 would make a complete map look short.
    const int chosen = QSet<quint32>(ids.cbegin(), ids.cend()).size();
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("create_group_chat")},
                        {QStringLiteral("participant_ids"), idArray(ids)}};
    // Without a name the member is left out of the request altogether, unlike the null that
    // textOrNull sends.
    if (!name.isEmpty())
        request.insert(QStringLiteral("name"), name);
    // known and chosen are captured by value, because the handler runs after this method has
    // returned.
    sendRequest(request, [this, known, chosen](const QJsonObject &reply) {
        onContactAdded(reply, groupReplyParticipants(reply, known, chosen));
    });
}

void NetworkManager::createGroupChat(QList<quint32> ids)
{
    createGroupChat(ids, QString());
}

// Works like createGroupChat, but the reply goes to onChatParticipantsJoined, which adds the
// members to an existing group and clears its key.
void NetworkManager::addUsersToGroupChat(QList<quint32> ids, uint chatId)
{
    const QHash<uint, QSharedPointer<User>> known = knownParticipants(ids);
    const int chosen = QSet<quint32>(ids.cbegin(), ids.cend()).size();
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("add_participants_to_group_chat")},
                        {QStringLiteral("chat_id"), qint64(chatId)},
                        {QStringLiteral("participant_ids"), idArray(ids)}};
    sendRequest(request, [this, known, chosen](const QJsonObject &reply) {
        onChatParticipantsJoined(reply, groupReplyParticipants(reply, known, chosen));
    });
}

// Only asks the server. The members are taken out of the chat, and its key is cleared, in
// onChatParticipantsLeft.
void NetworkManager::deleteUsersFromChat(QList<qint64> ids, qlonglong chatId)
{
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("remove_participants_from_group_chat")},
                        {QStringLiteral("chat_id"), chatId},
                        {QStringLiteral("participant_ids"), idArray(ids)}};
    sendRequest(request);
}

// Sends the complete list of users whose images may load, not just a change to it. Users who are
// no longer alive drop out, and if nobody qualifies an empty array is sent.
void NetworkManager::setUsersForbiddenToDisplayImagesFrom()
{
    QJsonArray allowed;
    for (auto it = knownUsers.cbegin(); it != knownUsers.cend(); ++it) {
        const QSharedPointer<User> user = it.value().toStrongRef();
        if (user && user->getAllowAutoloadImageFromUrl())
            allowed.append(qint64(it.key()));
    }
    QJsonObject request{{QStringLiteral("action"), QStringLiteral("set_users_allowed_to_display_images_from")},
                        {QStringLiteral("user_ids"), allowed}};
    sendRequest(request);
}

// Hands out weak pointers, so a receiver has to promote each one and be prepared for a user who is
// gone by then. The registration is needed for receivers in another thread.
void NetworkManager::getUserListAsync()
{
    qRegisterMetaType<QHash<quint32, QWeakPointer<User>>>("QHash<quint32,QWeakPointer<User>>");
    emit replyUserList(knownUsers);
}
