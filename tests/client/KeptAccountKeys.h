#pragma once

// The keys of the test program's accounts and devices made once and kept for the rest of the
// program: the first Argon2i derivation of given inputs runs as the client runs it, later ones
// of the same inputs take its result, and every device key is the program's one RSA key pair
// (TestKeys). For tests that need signed-up accounts, not the seconds of CPU each sign-up and
// sign-in spends on its keys (the 512 MiB seed about 7 s, an RSA-4096 key 1-3 s); the tests
// of the derivation and of the keys themselves do not install it.
class KeptAccountKeys
{
public:
    // Once per program, before its first sign-up. Any thread.
    static void install();
};
