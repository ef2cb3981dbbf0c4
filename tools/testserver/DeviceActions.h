#pragma once

class TestServer;

// "set_device_info" and "set_device_locale". A connection that a log-in bound to a user
// may only name that user's devices; one not bound yet may name any device.
// Replies: {"event":"device_info_set","device_id","name","description"} (also pushed to
// the user's other connections) and {"event":"device_locale_set","locale"}; errors
// "invalid_request.<member>" and "access_denied.device".
void registerDeviceActions(TestServer &server);
