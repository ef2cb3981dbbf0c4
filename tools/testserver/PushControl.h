#pragma once

class TestServer;

// A test control, not part of the service's protocol: any connection may have the server
// push an event that no action of the stand-in causes yet.
// - "test_push" {"event": {...}, "user_id": n} pushes the object under "event", as it
//   stands, to every connection of user n; with "connection_id" in place of "user_id", to
//   that one connection. Replies {"event":"test_pushed"}; an "event" that is not an object,
//   or neither target, gets "invalid_request.test_push".
void registerPushControl(TestServer &server);
