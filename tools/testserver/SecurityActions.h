#pragma once

class TestServer;

// The account's PINs and password, each confirmed with the account's passkey
// (wrong: "invalid_request.passkey.invalid"); a connection nobody signed in on gets
// "invalid_request.irrelevant_request".
// - "set_pin" {"passkey","pin"} and "set_destruction_pin" {"passkey","destruction_pin"}:
//   the two PINs must differ ("invalid_request.pin.invalid"); {"event":"pin_set"} and
//   {"event":"destruction_pin_set"}.
// - "delete_pin" (removes the destructive PIN too) and "delete_destruction_pin":
//   {"event":"pin_deleted"} and {"event":"destruction_pin_deleted"}.
// - "change_passkey" {"old_passkey","new_passkey"}: {"event":"passkey_changed"}.
// Every success is also pushed to the account's other connections.
void registerSecurityActions(TestServer &server);
