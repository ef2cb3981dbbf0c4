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
// The helper gets nothing of this process but its end of a socket pair (and standard
// error) and dies with the thread that started it. Once it has the request it says so
// with one byte: one that has not said so within seconds of its start, or says anything
// else, has failed; one that has is waited for as long as the derivation can take on a
// slow machine. A helper that fails or does not answer is ended, and the derivation runs
// here.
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

    // Shut-down (any thread): ends every running helper at once and starts none after;
    // every derivation waiting on one, and every one asked for later, fails at once.
    static void shutDown();
    // How long a helper may take from its start to saying it has the request, in ms.
    static constexpr int helperStartTimeoutMs = 5000;
    // How long a derivation may take in a helper that has said so before it counts as
    // hung, in ms.
    static qint64 helperTimeoutMs(unsigned long long opsLimit, size_t memLimit);
    // 0: helperStartTimeoutMs and helperTimeoutMs; otherwise that bound for every derivation.
    static void setHelperTimeoutsForTesting(int startMs, int workMs);
    // Undoes shutDown.
    static void restartForTesting();

    // Writes outLength bytes to out. False (out untouched) when the parameters are out of
    // range or the memory cannot be had.
    static bool derive(unsigned char *out, size_t outLength, const void *password, size_t passwordLength,
                       const unsigned char salt[saltBytes], unsigned long long opsLimit, size_t memLimit);

    // The helper's side: reads one request from the file descriptor input, says on output
    // that it has it, then writes the answer there. Returns the process's exit status.
    static int serveRequest(int input, int output);
    // The helper's start: dies with the thread of parentPid that started it (already gone:
    // false, and the helper ends). parentPid 0: no parent is checked.
    static bool followParent(long parentPid);

private:
    static bool deriveHere(unsigned char *out, size_t outLength, const void *password, size_t passwordLength,
                           const unsigned char salt[saltBytes], unsigned long long opsLimit, size_t memLimit);
    enum class HelperResult { Answered, Failed, NotStarted, TimedOut, Ended };
    static HelperResult deriveInHelper(const QString &program, unsigned char *out, size_t outLength, const void *password,
                               size_t passwordLength, const unsigned char salt[saltBytes],
                               unsigned long long opsLimit, size_t memLimit);
};
