#pragma once

class TestServer;

// Accounts: "sign_up", "sign_in", "authorize", "update_keys", "log_out",
// "check_login_availability" and "get_time_difference", with their
// state in AccountRegistry.
// - "sign_up": a new account and device; {"event":"signed_up","user_id","device_id",
//   "session_key","time_difference"}; an existing login gives "malformed_request.login.invalid".
// - "sign_in" and "authorize" answer with the log-in members: "user_id", "device_id" (0 for a
//   device the account does not know yet), "session_key" (known devices), "nickname",
//   "time_difference", "new_devices_allowed", "pin_set", "destruction_pin_set", "device_locale",
//   "signing_key", "home_key", "client_message_id", "public_key_hash", "public_key_signed" and,
//   while the account's flag is set, "signing_key_updated". Errors: an old "protocol"
//   ("request_no_longer_supported.unsupported_protocol"), unknown login
//   ("invalid_request.login.invalid"), wrong passkey ("invalid_request.passkey.invalid"),
//   blocked ("too_many_requests.sign_in_blocked" with "unblocked_at"), locked device
//   ("invalid.device_locked"), PIN missing ("malformed_request.pin.missing"), wrong PIN
//   ("invalid_request.pin.invalid" with "attempts_left"; the device locks at 0) and, for
//   "authorize", an unknown session key, guid or "device_id" ("invalid_request.session_key.unknown").
// "time_difference" is the client's "client_time" minus the server's clock (ServerClock).
//   The destructive PIN is taken like the PIN, but the account's home key is forgotten.
//   "sign_in" with "new_guid" moves the device of "guid" to the new guid.
// - "update_keys" stores what it is given for the connection's account and device (its own and
//   the other devices' key signatures, the trust signatures) and answers
//   {"event":"keys_updated","device_id","session_key"}, the session key only for a device that
//   had none; a connection nobody signed in on gets "invalid_request.irrelevant_request".
//   Everyone who shares a chat with the account, and the account's other connections, get
//   "signing_key_updated" {"user_id","signing_key"} for a new signing key, then
//   "device_updated" {"user_id","device_id","public_key","public_key_signature","ip",
//   "time_created","time_last_authorized"} for each device key or signature that changed.
//   "reset_client_message_id" restarts the device's message numbering (see updateKeys).
// "client_message_id" of the log-in replies is the highest one the device sent (0 for a device
// the account does not know yet). Numbered per account (MessageRegistry's test knob), it is
// the account's highest, and only the first home key restarts it. The service
// account (user 1) cannot sign in: "sign_in" does not know its login.
// - "log_out" ends the device's session: {"event":"logged_out"}.
// - "check_login_availability": {"event":"login_availability_checked","available"}.
// - "get_time_difference" {"client_time"}: {"event":"time_difference","time_difference"}.
void registerAccountActions(TestServer &server);
