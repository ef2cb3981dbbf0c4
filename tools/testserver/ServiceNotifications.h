#pragma once

class TestServer;

// A test control, not part of the service's protocol: the server sends a service notification
// as the real service's notification account does, so clients meet user 1 the way users do.
// - "test_service_notification" {"user_id": n, "text": "..."}: the chat of user n with the
//   service account (ServiceAccount), made active when there is none yet and announced to n's
//   connections with "contact_added"; then the text, encrypted under a new chat key wrapped for
//   each of n's device keys and signed with the service key, goes into the chat's history and
//   to n's connections as "message_sent". Replies {"event":"test_service_notification_sent",
//   "chat_id","id"}; no such user, the service account itself, or an empty text:
//   "invalid_request.test_service_notification".
void registerServiceNotifications(TestServer &server);
