#pragma once

#include <QString>

#include <cstddef>

// Argon2i (version 1.3, one lane) as libsodium computes it. The library maps and fills the
// whole working memory (up to 512 MiB) in one call that holds the process's address-space
// lock, so every other thread that maps memory meanwhile (the GUI thread showing a window)
// waits for it. With a helper program set, the derivation runs in that process instead
// and the address space here is never touched; without one, or when the helper fails, it
// runs here. Either way the result is the same.
//
// Any thread; blocks for the derivation.
class Argon2i
{
public:
    static constexpr size_t saltBytes = 16;
    static constexpr size_t maxOutputBytes = 64;
    static constexpr size_t maxPasswordBytes = 4096;

    // The program to run derivations in (the installed zelvo-argon2i); empty: in-process.
    static void setHelperProgram(const QString &path);
    static QString helperProgram();

    // Writes outLength bytes to out. False (out untouched) when the parameters are out of
    // range or the memory cannot be had.
    static bool derive(unsigned char *out, size_t outLength, const void *password, size_t passwordLength,
                       const unsigned char salt[saltBytes], unsigned long long opsLimit, size_t memLimit);

    // The helper's side: reads one request from the file descriptor input, writes the
    // answer to output. Returns the process's exit status.
    static int serveRequest(int input, int output);

private:
    static bool deriveHere(unsigned char *out, size_t outLength, const void *password, size_t passwordLength,
                           const unsigned char salt[saltBytes], unsigned long long opsLimit, size_t memLimit);
    static bool deriveInHelper(const QString &program, unsigned char *out, size_t outLength, const void *password,
                               size_t passwordLength, const unsigned char salt[saltBytes],
                               unsigned long long opsLimit, size_t memLimit);
};
