#pragma once

#include <cstddef>

// Secrets the user types (passwords, PINs) leave the widgets as a new[] buffer plus
// its length, without a terminating zero; ownership travels with the signal, and a
// null buffer with length 0 means "no secret".

// Wipes a secret buffer over its length and frees it; a null buffer is ignored.
// Every receiver of a secret releases it through this one function.
void releaseSecret(char *data, std::size_t length);

// Registers "char*" and "size_t" for queued connections. Without it a queued secret
// is dropped with "Cannot queue arguments" and never wiped. Called once at start-up
// by the entry point and by the test mains; repeated calls are harmless.
void registerSecretMetaTypes();
