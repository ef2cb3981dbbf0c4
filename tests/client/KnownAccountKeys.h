#pragma once

// The keys of the key vectors' accounts and of the client drivers' accounts
// (tests/data/key_vectors.json) known in advance: a client signing one of them up or in takes
// the known passkey and account key seed instead of deriving them, and with DeviceKeys::Shared
// every device key is the program's one RSA key pair (TestKeys). For tests that need signed-up
// accounts, not the CPU each sign-up and sign-in spends on its keys (the 512 MiB seed about 7 s
// quiet, minutes beside a loaded machine's other derivations, an RSA-4096 key 1-3 s). Other
// logins and passwords are derived as ever. The tests of the derivation and of the keys
// themselves do not install it.
class KnownAccountKeys
{
public:
    // Own: each device makes its RSA key, for tests whose devices must hold different keys.
    enum class DeviceKeys { Shared, Own };
    // Once per program, before its first sign-up. Any thread.
    static void install(DeviceKeys deviceKeys = DeviceKeys::Shared);
};
