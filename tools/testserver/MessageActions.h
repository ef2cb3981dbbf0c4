#pragma once

#include "tools/testserver/ContactRegistry.h"
#include "tools/testserver/HistoryStore.h"

class RequestContext;
class TestServer;

// Messages between signed-in users, kept in HistoryStore (so "get_history" serves them) and
// MessageRegistry, timed by ServerClock. Replies go to the asking connection; pushes reach
// every other connection of the users named.
// - "send_message" {"client_message_id","chat_id","text","signature"?,"keys"?}: reply
//   {"event":"message_sent","id","chat_id","time","lifetime"} (the chat's lifetime); every
//   other device of every participant, the sender's included, gets the pushed "message_sent"
//   {"chat_id","id","from_id","text","signature","time","lifetime","edited","key"} with the
//   wrap for that device of the sending device's current chat key ("keys" makes a new one;
//   each device of a user has its own). A client message id the sending device sent before
//   (any of the account's devices while numbered per account): "invalid_request.message_already_sent".
// - "edit_message" {"chat_id","id","text","signature"?,"keys"?}: the sender's own message,
//   recorded in the chat's event log (MessageEventLog) and kept under the key of its "keys",
//   else the editing device's current key; reply {"event":"message_edited",
//   "message_event_id"}; push "message_edited" {"chat_id","id","from_id","text","signature",
//   "key","message_event_id"}.
// - "set_messages_delivered" {"ids"}: reply "messages_delivered_set"; the senders of messages
//   that were only sent get "messages_delivered" {"chat_id","ids"}.
// - "set_messages_read" {"ids"}: per chat the reply (first chat) and pushes to every
//   participant: "messages_read" {"chat_id","ids","by_id"}; the lifetime runs from here, and
//   once it has run out the message is gone from every member's history.
// - "get_messages_statuses" {"ids"}: {"event":"messages_statuses","statuses":{id:"sent"|
//   "delivered"|"read"},"lifetimes":{id: seconds left}}; a message with a lifetime that ran
//   out or that is gone gets 0 and no status; one without a lifetime is left out of "lifetimes".
// - "delete_messages" {"for_everyone","ids"}: "messages_deleted" {"chat_id","ids",
//   "message_event_id"} as the reply and to the deleter's other devices, and with for_everyone
//   (own messages only, recorded in the chat's event log) to every participant; without it
//   the messages are gone from the deleter's history alone.
// - "set_messages_lifetime" {"chat_id","messages_lifetime" (null: none)}: "messages_lifetime_set"
//   {"chat_id","messages_lifetime","by_id","chat_event_id"} as the reply and to every
//   participant's devices; the chat event is kept in the history.
// Nobody but the service account writes to a chat with it (user 1).
// Errors: no user signed in on the connection "invalid_request.irrelevant_request"; a chat the
// user is not in (or not active) "invalid_request.chat_id.invalid"; malformed members
// "malformed_request.<member>"; an edit of an unknown or foreign message "invalid_request.id.invalid".
void registerMessageActions(TestServer &server);

// Stores a message of the chat under the current chat key of the device on senderConnection
// (0: none, the server's own message) and pushes "message_sent" to every connection of the
// chat's members but that one, each with its device's wrap of that key. Returns the message's id. Server thread.
quint64 postMessage(RequestContext &context, const ContactRegistry::Chat &chat, HistoryStore::Message message,
                    quint64 senderConnection);
