#pragma once

class TestServer;

// Contacts and group chats, with their state in ContactRegistry. Replies go to the asking
// connection; the same change is pushed to every other connection of every party.
// - "add_contact" {"user_id"}: a request to the user (the chat with oneself for the own id,
//   active at once), or the acceptance of the user's request. Reply and pushes:
//   "contact_added" with the chat as each party sees it ("outgoing_request",
//   "incoming_request" or "active"). Unknown user: "invalid_request.user_id.invalid".
// - "remove_contact" {"chat_id"}: ends a one-to-one chat or request, or leaves a group.
//   Reply and pushes: "contact_removed" {"chat_id","removed_by_id"}; a group's remaining
//   members get "group_chat_participants_left".
// - "create_group_chat" {"participant_ids","name"?}: "contact_added" with "added_by_id" and
//   "chat_event_id" to every member.
// - "add_participants_to_group_chat" {"chat_id","participant_ids"}: the members get
//   "group_chat_participants_joined" (new ids, their entries, "added_by_id",
//   "chat_event_id"), the new members "contact_added".
// - "remove_participants_from_group_chat" {"chat_id","participant_ids"}: the remaining
//   members get "group_chat_participants_left", the removed ones "contact_removed".
// - "get_contacts" {"devices_hashes"}: "contacts" (chat id to the chat as the asker sees it, with
//   "name", "muted", "removed" for a group the asker left, "chat_former_participant_ids",
//   "last_message_id", "last_message_event_id", "unread_messages" and "last_active") and
//   "chat_participants" (the asker and everyone in those chats); a user whose key hash matches
//   the asker's comes without "public_keys" and "public_key_signatures".
// - "search_users" {"query"}: "users" whose login or nickname holds the query (not the asker,
//   never the service account).
// - "set_nickname" {"nickname"}: "nickname_set" {"user_id","nickname"}, also to everyone who
//   shares a chat with the asker.
// - The asker's own settings, answered and pushed to the asker's other connections:
//   "set_contact_name" {"chat_id","name"} -> "contact_name_set"; "mute_contact" /
//   "unmute_contact" {"chat_id"} -> "contact_muted" / "contact_unmuted"; "trust_user"
//   {"user_id","trust_signature"} -> "user_trusted"; "set_users_allowed_to_display_images_from"
//   {"user_ids"} -> "users_allowed_to_display_images_from_set".
// The service account (user 1) is nobody's contact or group member: "add_contact" with it is
// "invalid_request.user_id.invalid", and it is no usable participant id.
// A chat the asker is not in: "invalid_request.chat_id.invalid"; no usable participant id:
// "invalid_request.participant_ids.invalid"; a connection nobody signed in on:
// "invalid_request.irrelevant_request". Chat events take their ids from the message sequence;
// the group events ("created", "participants_joined", "participants_left") are kept in the
// group's history under those ids, with "participant_ids", "induced_by_id" and "time".
void registerContactActions(TestServer &server);
