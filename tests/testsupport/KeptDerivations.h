#pragma once

// Argon2i results kept for the rest of the test program: the first derivation of given inputs
// runs as the client runs it, later ones of the same inputs take its result. For tests that
// need a signed-up account, not the seconds of CPU each of its sign-ups and sign-ins spends on
// the account's keys (the 512 MiB seed alone is about 7 s); the tests of the derivation itself
// do not install it.
class KeptDerivations
{
public:
    // Once per program, before its first derivation. Any thread.
    static void install();
};
