/*
 * Answers the contact-list actions: listing and searching users, direct contacts, groups and their
 * members, and the asker's own names, mutes, trust signatures and image settings. A handler takes
 * the asker from the connection's binding, checks the request, changes the registries and tells
 * those concerned. It either returns its answer, or sends it with context.reply before the pushes
 * and returns an empty object. pushTo leaves out the asking connection, so a loop over all
 * members, asker included, reaches the asker's other connections without repeating the reply.
 * Group changes also go into the history, under an id that the events carry.
 */
#include "tools/testserver/ContactActions.h"

#include "tools/testserver/AccountRegistry.h"
#include "tools/testserver/ConnectionRegistry.h"
#include "tools/testserver/ContactRegistry.h"
#include "tools/testserver/HistoryStore.h"
#include "tools/testserver/MessageEventLog.h"
#include "tools/testserver/MessageRegistry.h"
#include "tools/testserver/ServerClock.h"
#include "tools/testserver/ServiceAccount.h"
#include "tools/testserver/TestServer.h"
#include "tools/testserver/WireNumber.h"

#include <QJsonArray>
#include <QJsonValue>


namespace {

using Chat = ContactRegistry::Chat;

const QString notSignedIn = QStringLiteral("invalid_request.irrelevant_request");
const QString badChat = QStringLiteral("invalid_request.chat_id.invalid");
const QString badParticipants = QStringLiteral("invalid_request.participant_ids.invalid");

// A user id of an existing account: a whole JSON number from 1 to 2^32 - 1; 0 otherwise.
quint32 accountId(RequestContext &context, const QJsonValue &value)
{
    // 0 stands for "no such user" in these helpers, so callers have a single value to test.
    const quint32 id = WireNumber::orZero32(value);
    return id != 0 && context.state().part<AccountRegistry>().findByUserId(id) ? id : 0;
}

// The same for a user one can ask for a chat: anybody but the service account.
quint32 contactableId(RequestContext &context, const QJsonValue &value)
{
    const quint32 id = accountId(context, value);
    return id == ServiceAccount::userId ? 0 : id;
}

// 0 when nobody signed in on the connection; the actions below are registered with
// Access::SignedIn.
quint32 signedInUser(RequestContext &context)
{
    return context.state().part<ConnectionRegistry>().entry(context.connectionId()).userId;
}

// To every connection of the user but the asking one, which gets the reply instead.
void pushTo(RequestContext &context, quint32 userId, const QJsonObject &event)
{
    for (const quint64 connection : context.state().part<ConnectionRegistry>().connectionsOfUser(userId)) {
        if (connection != context.connectionId())
            context.server().push(connection, event);
    }
}

// Works on its own copy, and replaces an "event" member already there.
QJsonObject withEvent(QJsonObject object, const QString &event)
{
    object.insert(QStringLiteral("event"), event);
    return object;
}

// The accounts of "participant_ids" that pass keep, in order, without repeats.
template <class Keep>
QList<quint32> participantIds(RequestContext &context, const QJsonObject &request, Keep keep)
{
    QList<quint32> ids;
    // Ids that fail are dropped and do not fail the request, and a missing or non-array member
    // reads as an empty list. With users 7 and 9 known and accepted by keep, [7, 7, 1, 9] gives 7
    // and 9, as 1 is the service account.
    for (const QJsonValue &value : request.value(QStringLiteral("participant_ids")).toArray()) {
        const quint32 id = contactableId(context, value);
        if (id && !ids.contains(id) && keep(id))
            ids.append(id);
    }
    return ids;
}

// A change of a group's members: the asker, its group of "chat_id" and the ids to add (not
// members yet) or remove (members but the asker); error set when any of it is missing.
struct GroupChange {
    quint32 me = 0;
    // Points at the registry's own entry, so changes made through it last; stays null when the
    // chat is refused.
    Chat *chat = nullptr;
    QList<quint32> ids;
    QJsonObject error;
};

// Holds the checks shared by adding and removing. In a group of 2, 3 and 4 with 2 asking, adding
// [3, 5] leaves 5 and removing [2, 3] leaves 3; leaving a group oneself goes through
// removeContact.
GroupChange groupChange(RequestContext &context, const QJsonObject &request, bool adding)
{
    GroupChange change;
    change.me = signedInUser(context);
    Chat *chat = context.state().part<ContactRegistry>().find(
        WireNumber::orZero32(request.value(QStringLiteral("chat_id"))));
    // An unknown chat, a direct one and a group the asker is not in get the same error, so the
    // reply does not tell them apart.
    if (!chat || !chat->group || !chat->participants.contains(change.me)) {
        change.error = TestServer::errorReply(badChat);
        return change;
    }
    change.chat = chat;
    const quint32 me = change.me;
    change.ids = participantIds(context, request, [chat, me, adding](quint32 id) {
        return adding ? !chat->participants.contains(id) : id != me && chat->participants.contains(id);
    });
    // Only a request with no usable id fails; otherwise it goes on with the ids that are left.
    if (change.ids.isEmpty())
        change.error = TestServer::errorReply(badParticipants);
    return change;
}

QJsonArray jsonIds(const QList<quint32> &ids)
{
    QJsonArray array;
    // QJsonValue has no constructor for quint32, and the cast settles which one is meant.
    for (const quint32 id : ids)
        array.append(qint64(id));
    return array;
}

// A change of a group's members, kept in its history as the chat event of eventId, so that a
// device that was away reads it with the history. Returns eventId.
quint64 recordGroupEvent(RequestContext &context, const Chat &chat, quint64 eventId, const QString &type,
                         const QList<quint32> &ids, quint32 by)
{
    ServerState &state = context.state();
    // The time is in milliseconds here, while the account records count in seconds.
    return state.part<HistoryStore>().addEvent(state, chat.id,
                                               QJsonObject{{QStringLiteral("id"), qint64(eventId)},
                                                           {QStringLiteral("type"), type},
                                                           {QStringLiteral("participant_ids"), jsonIds(ids)},
                                                           {QStringLiteral("induced_by_id"), qint64(by)},
                                                           {QStringLiteral("time"), state.part<ServerClock>().nowMs()}});
}

// "contact_added" as the viewer sees the group, with who added and the event's id.
QJsonObject groupAdded(RequestContext &context, const Chat &chat, quint32 viewer, quint32 addedBy, quint64 eventId)
{
    // Built anew for each viewer, because contactObject takes the one who looks.
    QJsonObject contact = context.state().part<ContactRegistry>().contactObject(context.state(), chat, viewer);
    contact.insert(QStringLiteral("added_by_id"), qint64(addedBy));
    contact.insert(QStringLiteral("chat_event_id"), qint64(eventId));
    return withEvent(contact, QStringLiteral("contact_added"));
}

// Asking for a user both starts and accepts a direct chat. When 2 asks for 3, a chat with
// requester 2 is made, not yet accepted; when 3 then asks for 2 and that chat is found, the
// requester is not the asker, so it becomes accepted. Asking again as 2 changes nothing, but is
// answered and pushed all the same.
QJsonObject addContact(RequestContext &context, const QJsonObject &request)
{
    const quint32 me = signedInUser(context);
    const quint32 other = contactableId(context, request.value(QStringLiteral("user_id")));
    if (!other)
        return TestServer::errorReply(QStringLiteral("invalid_request.user_id.invalid"));
    ContactRegistry &contacts = context.state().part<ContactRegistry>();
    Chat *chat = contacts.findDirect(me, other);
    if (!chat) {
        chat = &contacts.create(context.state(), false);
        // A chat with oneself has a single participant, so the loop below pushes once, and it
        // counts as accepted because nobody else could accept it.
        chat->participants = me == other ? QList<quint32>{me} : QList<quint32>{me, other};
        chat->requester = me;
        chat->accepted = me == other;
    } else if (chat->requester != me) {
        chat->accepted = true;
    }
    const QString event = QStringLiteral("contact_added");
    context.reply(withEvent(contacts.contactObject(context.state(), *chat, me), event));
    // Both parties get the object from their own view, the asker on their other connections.
    for (const quint32 party : chat->participants)
        pushTo(context, party, withEvent(contacts.contactObject(context.state(), *chat, party), event));
    return QJsonObject();
}

// Leaving a group keeps the chat and tells the others; removing a direct contact deletes the chat
// for both sides.
QJsonObject removeContact(RequestContext &context, const QJsonObject &request)
{
    const quint32 me = signedInUser(context);
    ContactRegistry &contacts = context.state().part<ContactRegistry>();
    Chat *chat = contacts.find(WireNumber::orZero32(request.value(QStringLiteral("chat_id"))));
    if (!chat || !chat->participants.contains(me))
        return TestServer::errorReply(badChat);
    const QJsonObject removed{{QStringLiteral("event"), QStringLiteral("contact_removed")},
                              {QStringLiteral("chat_id"), qint64(chat->id)},
                              {QStringLiteral("removed_by_id"), qint64(me)}};
    context.reply(removed);
    pushTo(context, me, removed);
    if (chat->group) {
        // Moving the asker to former keeps the group in their contact list, where getContacts
        // marks it "removed".
        chat->participants.removeAll(me);
        chat->former.append(me);
        const QJsonObject left{{QStringLiteral("event"), QStringLiteral("group_chat_participants_left")},
                               {QStringLiteral("chat_id"), qint64(chat->id)},
                               {QStringLiteral("chat_participant_ids"), jsonIds({me})},
                               {QStringLiteral("removed_by_id"), qint64(me)},
                               {QStringLiteral("chat_event_id"),
                                qint64(recordGroupEvent(context, *chat, context.state().nextId(QStringLiteral("message")),
                                                        QStringLiteral("participants_left"), {me}, me))}};
        // The asker is already out of the list, so only those who stay get this event.
        for (const quint32 member : chat->participants)
            pushTo(context, member, left);
    } else {
        // The pushes come first, because chat points at the entry that remove() takes away.
        for (const quint32 party : chat->participants) {
            if (party != me)
                pushTo(context, party, removed);
        }
        contacts.remove(chat->id);
    }
    return QJsonObject();
}

QJsonObject createGroupChat(RequestContext &context, const QJsonObject &request)
{
    const quint32 me = signedInUser(context);
    // The asker is left out here and put first below, so listing oneself does not make a double
    // member; a group needs at least one other user.
    const QList<quint32> invited = participantIds(context, request, [me](quint32 id) { return id != me; });
    if (invited.isEmpty())
        return TestServer::errorReply(badParticipants);
    Chat &chat = context.state().part<ContactRegistry>().create(context.state(), true);
    chat.name = request.value(QStringLiteral("name")).toString();
    chat.participants = QList<quint32>{me} + invited;
    // The id comes from the "message" counter, as for the other group events, and is drawn before
    // the reply because the reply carries it.
    const quint64 eventId = recordGroupEvent(context, chat, context.state().nextId(QStringLiteral("message")),
                                             QStringLiteral("created"), chat.participants, me);
    context.reply(groupAdded(context, chat, me, me, eventId));
    // The list starts with the asker, whose other connections are reached by this loop.
    for (const quint32 member : chat.participants)
        pushTo(context, member, groupAdded(context, chat, member, me, eventId));
    return QJsonObject();
}

QJsonObject addParticipants(RequestContext &context, const QJsonObject &request)
{
    const GroupChange change = groupChange(context, request, true);
    if (!change.error.isEmpty())
        return change.error;
    const quint32 me = change.me;
    Chat *chat = change.chat;
    const QList<quint32> &added = change.ids;
    // Copied before the new ids go in, because old members get the joined event and new ones the
    // whole group. If 2 adds 5 to a group of 2 and 3, then 2 and 3 hear of [5], and 5 gets
    // "contact_added".
    const QList<quint32> members = chat->participants;
    chat->participants += added;
    // A returning member has to leave former, or getContacts would still mark the group as removed
    // for them.
    for (const quint32 id : added)
        chat->former.removeAll(id);
    const quint64 eventId = recordGroupEvent(context, *chat, context.state().nextId(QStringLiteral("message")),
                                             QStringLiteral("participants_joined"), added, me);
    const ContactRegistry &contacts = context.state().part<ContactRegistry>();
    // Made per viewer, as participantEntry takes the one who looks; the ids and the event id are
    // the same for everyone.
    const auto joined = [&](quint32 viewer) {
        QJsonObject entries;
        for (const quint32 id : added)
            entries.insert(QString::number(id), contacts.participantEntry(context.state(), viewer, id));
        return QJsonObject{{QStringLiteral("event"), QStringLiteral("group_chat_participants_joined")},
                           {QStringLiteral("chat_id"), qint64(chat->id)},
                           {QStringLiteral("chat_participant_ids"), jsonIds(added)},
                           {QStringLiteral("chat_participants"), entries},
                           {QStringLiteral("added_by_id"), qint64(me)},
                           {QStringLiteral("chat_event_id"), qint64(eventId)}};
    };
    context.reply(joined(me));
    // The copy holds the asker as well, whose other connections get the event here.
    for (const quint32 member : members)
        pushTo(context, member, joined(member));
    for (const quint32 id : added)
        pushTo(context, id, groupAdded(context, *chat, id, me, eventId));
    return QJsonObject();
}

// Two events go out under one event id: those who stay learn who left, and those removed learn
// that the chat is gone for them.
QJsonObject removeParticipants(RequestContext &context, const QJsonObject &request)
{
    const GroupChange change = groupChange(context, request, false);
    if (!change.error.isEmpty())
        return change.error;
    const quint32 me = change.me;
    Chat *chat = change.chat;
    const QList<quint32> &removed = change.ids;
    // The asker cannot be among these, as groupChange filters it out, so the group keeps at least
    // one member. former gets no repeats this way, because addParticipants takes a rejoining
    // member out of it.
    for (const quint32 id : removed) {
        chat->participants.removeAll(id);
        chat->former.append(id);
    }
    const qint64 eventId = qint64(recordGroupEvent(context, *chat, context.state().nextId(QStringLiteral("message")),
                                                   QStringLiteral("participants_left"), removed, me));
    const QJsonObject left{{QStringLiteral("event"), QStringLiteral("group_chat_participants_left")},
                           {QStringLiteral("chat_id"), qint64(chat->id)},
                           {QStringLiteral("chat_participant_ids"), jsonIds(removed)},
                           {QStringLiteral("removed_by_id"), qint64(me)},
                           {QStringLiteral("chat_event_id"), eventId}};
    context.reply(left);
    // The removed ids are out of the list by now, so no user gets both events.
    for (const quint32 member : chat->participants)
        pushTo(context, member, left);
    const QJsonObject gone{{QStringLiteral("event"), QStringLiteral("contact_removed")},
                           {QStringLiteral("chat_id"), qint64(chat->id)},
                           {QStringLiteral("removed_by_id"), qint64(me)},
                           {QStringLiteral("chat_event_id"), eventId}};
    for (const quint32 id : removed)
        pushTo(context, id, gone);
    return QJsonObject();
}

// The reply to the asker is the event itself; the asker's other connections get it pushed.
QJsonObject toOwnConnections(RequestContext &context, quint32 me, const QJsonObject &event)
{
    context.reply(event);
    pushTo(context, me, event);
    return QJsonObject();
}

// The asker's chat of "chat_id"; null when the asker is not in it.
const Chat *ownChat(RequestContext &context, quint32 me, const QJsonObject &request)
{
    const Chat *chat = context.state().part<ContactRegistry>().find(
        WireNumber::orZero32(request.value(QStringLiteral("chat_id"))));
    // Former members do not pass, so a group one has left can be neither given a name nor muted.
    return chat && chat->participants.contains(me) ? chat : nullptr;
}

// What the contact list tells of a chat's history as the viewer sees it: the newest message
// id and message event id, the viewer's unread messages and the time of the last activity
// (0 when there is none).
void addHistoryMarks(ServerState &state, quint32 chatId, quint32 viewer, QJsonObject &entry)
{
    const HistoryStore &history = state.part<HistoryStore>();
    // One set of ids serves both newestId and lastActivity, so the two marks rest on the same
    // moment; the event id and the unread count are asked for by viewer instead.
    const QSet<quint64> gone = state.part<MessageRegistry>().goneFor(viewer, state.part<ServerClock>().nowMs());
    entry.insert(QStringLiteral("last_message_id"), qint64(history.newestId(chatId, gone)));
    entry.insert(QStringLiteral("last_message_event_id"), qint64(state.part<MessageEventLog>().lastEventIdFor(chatId, viewer)));
    entry.insert(QStringLiteral("unread_messages"), qint64(state.part<MessageRegistry>().unreadCount(chatId, viewer)));
    entry.insert(QStringLiteral("last_active"), history.lastActivity(chatId, gone));
}

// Sends the chats the asker is in and the groups they left, with the people of all those chats
// gathered in one shared map. The list of people starts with the asker, who is thus looked up even
// without a chat.
QJsonObject getContacts(RequestContext &context, const QJsonObject &request)
{
    const quint32 me = signedInUser(context);
    ServerState &state = context.state();
    const ContactRegistry &contacts = state.part<ContactRegistry>();
    QJsonObject chats;
    QList<quint32> users{me};
    for (const Chat &chat : contacts.chats()) {
        // Only a group can be listed after leaving it; a direct chat is deleted on removal.
        const bool left = chat.group && chat.former.contains(me);
        if (!chat.participants.contains(me) && !left)
            continue;
        QJsonObject entry = contacts.contactObject(state, chat, me);
        // The people are dropped from each chat because the shared "chat_participants" map carries
        // them: a user in three chats is sent once, not three times.
        entry.remove(QStringLiteral("chat_participants"));
        entry.insert(QStringLiteral("removed"), left);
        QList<quint32> former = chat.former;
        // The asker's own absence is told by "removed", so they are not listed as a former
        // participant.
        former.removeAll(me);
        entry.insert(QStringLiteral("chat_former_participant_ids"), jsonIds(former));
        // This is the asker's own name for the chat; value() gives an empty one when none is set,
        // and adds no entry to the tables.
        entry.insert(QStringLiteral("name"), contacts.customNames.value(me).value(chat.id));
        entry.insert(QStringLiteral("muted"), contacts.muted.value(me).contains(chat.id));
        addHistoryMarks(state, chat.id, me, entry);
        chats.insert(QString::number(chat.id), entry);
        // Former participants are gathered too, because the ids listed above refer to them.
        for (const quint32 id : chat.participants + chat.former) {
            if (!users.contains(id))
                users.append(id);
        }
    }
    // Users whose key hash the client sent and still holds come without their keys.
    const QJsonObject hashes = request.value(QStringLiteral("devices_hashes")).toObject();
    QJsonObject participants;
    for (const quint32 id : users) {
        QJsonObject entry = contacts.participantEntry(state, me, id);
        if (entry.isEmpty())
            continue;
        if (hashes.value(QString::number(id)).toString() == ContactRegistry::deviceKeyHash(state, id)) {
            entry.remove(QStringLiteral("public_keys"));
            entry.remove(QStringLiteral("public_key_signatures"));
        }
        participants.insert(QString::number(id), entry);
    }
    return QJsonObject{{QStringLiteral("event"), QStringLiteral("contacts_got")},
                       {QStringLiteral("contacts"), chats},
                       {QStringLiteral("chat_participants"), participants}};
}

QJsonObject searchUsers(RequestContext &context, const QJsonObject &request)
{
    const quint32 me = signedInUser(context);
    const QString query = request.value(QStringLiteral("query")).toString();
    const ConnectionRegistry &connections = context.state().part<ConnectionRegistry>();
    QJsonArray users;
    for (const AccountRegistry::Account &account : context.state().part<AccountRegistry>().accounts()) {
        // Any part of the login or nickname matches, whatever the case: "est" finds "tester" and
        // "GUEST".
        const bool match = account.login.contains(query, Qt::CaseInsensitive)
            || account.nickname.contains(query, Qt::CaseInsensitive);
        // contains() is true for an empty query, so without this test it would list every other
        // user.
        if (query.isEmpty() || account.userId == me || account.service || !match)
            continue;
        users.append(QJsonObject{{QStringLiteral("id"), qint64(account.userId)},
                                 {QStringLiteral("login"), account.login},
                                 {QStringLiteral("nickname"), account.nickname},
                                 {QStringLiteral("online"), !connections.connectionsOfUser(account.userId).isEmpty()}});
    }
    return QJsonObject{{QStringLiteral("event"), QStringLiteral("users_found")}, {QStringLiteral("users"), users}};
}

QJsonObject setNickname(RequestContext &context, const QJsonObject &request)
{
    const quint32 me = signedInUser(context);
    // The non-const look-up touches the account, whose record includes the nickname changed below.
    AccountRegistry::Account *account = context.state().part<AccountRegistry>().findByUserId(me);
    if (!account)
        return TestServer::errorReply(notSignedIn);
    account->nickname = request.value(QStringLiteral("nickname")).toString();
    const QJsonObject event{{QStringLiteral("event"), QStringLiteral("nickname_set")},
                            {QStringLiteral("user_id"), qint64(me)},
                            {QStringLiteral("nickname"), account->nickname}};
    // Everyone who shares a chat with the user sees the new name.
    for (const quint32 id : context.state().part<ContactRegistry>().peersOf(me))
        pushTo(context, id, event);
    return toOwnConnections(context, me, event);
}

QJsonObject setContactName(RequestContext &context, const QJsonObject &request)
{
    const quint32 me = signedInUser(context);
    const Chat *chat = ownChat(context, me, request);
    if (!chat)
        return TestServer::errorReply(badChat);
    const QString name = request.value(QStringLiteral("name")).toString();
    // operator[] makes the asker's table on first use. The names are the asker's alone, so only
    // their own connections are told.
    QHash<quint32, QString> &names = context.state().part<ContactRegistry>().customNames[me];
    // An empty name takes the custom one away, and getContacts then sends an empty name.
    if (name.isEmpty())
        names.remove(chat->id);
    else
        names.insert(chat->id, name);
    return toOwnConnections(context, me,
                            QJsonObject{{QStringLiteral("event"), QStringLiteral("contact_name_set")},
                                        {QStringLiteral("chat_id"), qint64(chat->id)},
                                        {QStringLiteral("name"), name}});
}

QJsonObject setMuted(RequestContext &context, const QJsonObject &request, bool mute)
{
    const quint32 me = signedInUser(context);
    const Chat *chat = ownChat(context, me, request);
    if (!chat)
        return TestServer::errorReply(badChat);
    // This is a set, so muting twice, or unmuting a chat that is not muted, changes nothing and is
    // answered alike.
    QSet<quint32> &muted = context.state().part<ContactRegistry>().muted[me];
    if (mute)
        muted.insert(chat->id);
    else
        muted.remove(chat->id);
    return toOwnConnections(
        context, me,
        QJsonObject{{QStringLiteral("event"), mute ? QStringLiteral("contact_muted") : QStringLiteral("contact_unmuted")},
                    {QStringLiteral("chat_id"), qint64(chat->id)}});
}

QJsonObject trustUser(RequestContext &context, const QJsonObject &request)
{
    const quint32 me = signedInUser(context);
    // Uses accountId and not contactableId, so the service account can be trusted too.
    const quint32 user = accountId(context, request.value(QStringLiteral("user_id")));
    if (!user)
        return TestServer::errorReply(QStringLiteral("invalid_request.user_id.invalid"));
    const QString signature = request.value(QStringLiteral("trust_signature")).toString();
    // fromBase64 skips characters outside its alphabet by default, so the test is on the decoded
    // size: 64 bytes, which padded base64 writes as 88 characters.
    if (QByteArray::fromBase64(signature.toLatin1()).size() != 64)
        return TestServer::errorReply(QStringLiteral("malformed_request.trust_signature.malformed"));
    // A new signature for the same user replaces the asker's earlier one.
    context.state().part<ContactRegistry>().trustSignatures[me].insert(user, signature);
    return toOwnConnections(context, me,
                            QJsonObject{{QStringLiteral("event"), QStringLiteral("user_trusted")},
                                        {QStringLiteral("user_id"), qint64(user)},
                                        {QStringLiteral("trust_signature"), signature}});
}

// The list sent replaces the earlier one as a whole, so an empty or missing "user_ids" clears it.
// Unknown ids and repeats are dropped, and the event returns the list as it was kept.
QJsonObject setImageUsers(RequestContext &context, const QJsonObject &request)
{
    const quint32 me = signedInUser(context);
    QList<quint32> ids;
    for (const QJsonValue &value : request.value(QStringLiteral("user_ids")).toArray()) {
        const quint32 id = accountId(context, value);
        if (id && !ids.contains(id))
            ids.append(id);
    }
    context.state().part<ContactRegistry>().allowedImages.insert(me, ids);
    return toOwnConnections(context, me,
                            QJsonObject{{QStringLiteral("event"), QStringLiteral("users_allowed_to_display_images_from_set")},
                                        {QStringLiteral("user_ids"), jsonIds(ids)}});
}

} // namespace

// Ties each action name to its handler, all with signed-in access, as the handlers take the asker
// from the connection's binding. Muting and unmuting share setMuted, with the lambda fixing the
// flag.
void registerContactActions(TestServer &server)
{
    server.registerAction(QStringLiteral("get_contacts"), TestServer::Access::SignedIn, getContacts);
    server.registerAction(QStringLiteral("search_users"), TestServer::Access::SignedIn, searchUsers);
    server.registerAction(QStringLiteral("set_nickname"), TestServer::Access::SignedIn, setNickname);
    server.registerAction(QStringLiteral("set_contact_name"), TestServer::Access::SignedIn, setContactName);
    server.registerAction(QStringLiteral("mute_contact"), TestServer::Access::SignedIn,
                          [](RequestContext &context, const QJsonObject &request) { return setMuted(context, request, true); });
    server.registerAction(QStringLiteral("unmute_contact"), TestServer::Access::SignedIn,
                          [](RequestContext &context, const QJsonObject &request) { return setMuted(context, request, false); });
    server.registerAction(QStringLiteral("trust_user"), TestServer::Access::SignedIn, trustUser);
    server.registerAction(QStringLiteral("set_users_allowed_to_display_images_from"), TestServer::Access::SignedIn, setImageUsers);
    server.registerAction(QStringLiteral("add_contact"), TestServer::Access::SignedIn, addContact);
    server.registerAction(QStringLiteral("remove_contact"), TestServer::Access::SignedIn, removeContact);
    server.registerAction(QStringLiteral("create_group_chat"), TestServer::Access::SignedIn, createGroupChat);
    server.registerAction(QStringLiteral("add_participants_to_group_chat"), TestServer::Access::SignedIn, addParticipants);
    server.registerAction(QStringLiteral("remove_participants_from_group_chat"), TestServer::Access::SignedIn, removeParticipants);
}
