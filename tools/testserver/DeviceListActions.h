#pragma once

class TestServer;

// The account's devices as its devices window sees them; a connection nobody signed in on
// gets "invalid_request.irrelevant_request", a device of another account
// "invalid_request.device_id".
// - "get_devices_list": {"event":"devices_list","devices":{"<id>":{"ip","name","description",
//   "online","logged_in","locked","time_created","time_last_authorized"}}}.
// - "log_device_out", "unlock_device" {"device_id"}; "lock_device", "delete_device"
//   {"device_id","passkey"}; "disallow_new_devices" {"passkey"}; "allow_new_devices"
//   (a "passkey", when given, is checked). A wrong passkey: "invalid_request.passkey.invalid".
//   Replies, also pushed to the account's other connections: "device_logged_out",
//   "device_unlocked", "device_locked", "device_deleted" (each with "device_id", the last
//   also with the owner's "user_id"), "new_devices_disallowed", "new_devices_allowed".
//   A device logged out, locked or deleted loses its session, and its open connections get {"event":"logged_out"}.
void registerDeviceListActions(TestServer &server);
