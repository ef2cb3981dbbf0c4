#include "core/Argon2i.h"

#include "core/LogSafe.h"
#include "core/Logging.h"
#include "core/SecretBytes.h"

#include <QDebug>
#include <QFile>

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

std::mutex helperMutex;
QString helperPath;

// The helpers running now, so that shut-down can end them; a pid leaves the set before it
// is reaped, so that no other process of that pid is ever signalled.
std::mutex runningMutex;
std::set<pid_t> runningHelpers;
bool shutting = false;

std::atomic<int> startTimeoutForTesting{0};
std::atomic<int> timeoutForTesting{0};

using Clock = std::chrono::steady_clock;

// The request as the helper reads it: this header, the salt, then the password.
struct RequestHeader
{
    char magic[4];
    std::uint32_t outLength;
    std::uint64_t opsLimit;
    std::uint64_t memLimit;
    std::uint32_t passwordLength;
    std::uint32_t reserved;
};
constexpr char requestMagic[4] = {'Z', 'A', '2', 'I'};
// The helper's first byte, once it has read a valid request; then the answer: answerOk
// and the output. Neither is text, so that no other program's output passes for them.
constexpr char helperStarted = '\xa5';
constexpr char answerOk = 1;

// Moves length bytes with step (one read or write call), across interruptions and short moves.
template <class Bytes, class Step>
bool moveAll(Bytes *at, size_t length, Step step)
{
    while (length > 0) {
        const ssize_t n = step(at, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        length -= size_t(n);
    }
    return true;
}

bool writeAll(int fd, const void *data, size_t length)
{
    return moveAll(static_cast<const char *>(data), length, [fd](const char *at, size_t left) {
        // A helper that died must not end this process with SIGPIPE.
        const ssize_t n = send(fd, at, left, MSG_NOSIGNAL);
        return n < 0 && errno == ENOTSOCK ? write(fd, at, left) : n;
    });
}

bool readAll(int fd, void *data, size_t length)
{
    return moveAll(static_cast<char *>(data), length, [fd](char *at, size_t left) { return read(fd, at, left); });
}

// Waits until fd is ready for events or the deadline has passed; false on the deadline.
bool readyBy(int fd, short events, Clock::time_point deadline, bool *timedOut)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            *timedOut = true;
            return false;
        }
        pollfd entry{fd, events, 0};
        const int n = poll(&entry, 1, int(std::min<long long>(left, INT_MAX)));
        if (n > 0)
            return true; // readable, writable, or hung up: the next call tells
        if (n < 0 && errno != EINTR)
            return false;
    }
}

// The moves of writeAll and readAll on a non-blocking descriptor, each waiting no later
// than the deadline.
bool sendBy(int fd, const char *data, size_t length, Clock::time_point deadline, bool *timedOut)
{
    return moveAll(data, length, [&](const char *at, size_t left) -> ssize_t {
        for (;;) {
            const ssize_t n = send(fd, at, left, MSG_NOSIGNAL);
            if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || !readyBy(fd, POLLOUT, deadline, timedOut))
                return n;
        }
    });
}

bool receiveBy(int fd, char *data, size_t length, Clock::time_point deadline, bool *timedOut)
{
    return moveAll(data, length, [&](char *at, size_t left) -> ssize_t {
        for (;;) {
            const ssize_t n = read(fd, at, left);
            if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || !readyBy(fd, POLLIN, deadline, timedOut))
                return n;
        }
    });
}

// Ends a helper and reaps it: the socket pair may already have closed while the process
// still runs (or hangs), and only a reaped child leaves nothing behind.
void endHelper(pid_t pid)
{
    {
        std::lock_guard<std::mutex> lock(runningMutex);
        runningHelpers.erase(pid);
    }
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

bool shuttingDown()
{
    std::lock_guard<std::mutex> lock(runningMutex);
    return shutting;
}

int startTimeoutMs()
{
    const int ms = startTimeoutForTesting.load();
    return ms ? ms : Argon2i::helperStartTimeoutMs;
}

bool parametersValid(size_t outLength, size_t passwordLength, unsigned long long opsLimit, size_t memLimit)
{
    return outLength >= crypto_pwhash_argon2i_BYTES_MIN && outLength <= Argon2i::maxOutputBytes
        && passwordLength <= Argon2i::maxPasswordBytes && opsLimit >= crypto_pwhash_argon2i_OPSLIMIT_MIN
        && opsLimit <= crypto_pwhash_argon2i_OPSLIMIT_MAX && memLimit >= crypto_pwhash_argon2i_MEMLIMIT_MIN
        && memLimit <= crypto_pwhash_argon2i_MEMLIMIT_MAX;
}

} // namespace

void Argon2i::setHelperProgram(const QString &path)
{
    std::lock_guard<std::mutex> lock(helperMutex);
    helperPath = path;
}

QString Argon2i::helperProgram()
{
    std::lock_guard<std::mutex> lock(helperMutex);
    return helperPath;
}

void Argon2i::shutDown()
{
    std::lock_guard<std::mutex> lock(runningMutex);
    shutting = true;
    // Their derivations see the socket close and give up; each reaps its own helper.
    for (const pid_t pid : runningHelpers)
        kill(pid, SIGKILL);
}

void Argon2i::restartForTesting()
{
    std::lock_guard<std::mutex> lock(runningMutex);
    shutting = false;
}

qint64 Argon2i::helperTimeoutMs(unsigned long long opsLimit, size_t memLimit)
{
    if (const int ms = timeoutForTesting.load())
        return ms;
    // One pass over a MiB takes about 1.3 ms of CPU here (the 512 MiB seed 6.8 s, the
    // 128 MiB passkey 0.5 s); a slow or busy machine gets fifteen times that, and half a
    // minute more for paging its memory in.
    constexpr qint64 startMs = 30000;
    constexpr qint64 msPerMiBPass = 20;
    const qint64 mib = qint64(memLimit >> 20) + 1;
    return startMs + mib * qint64(opsLimit) * msPerMiBPass; // in range: opsLimit < 2^32, memLimit < 2^42
}

void Argon2i::setHelperTimeoutsForTesting(int startMs, int workMs)
{
    startTimeoutForTesting = startMs;
    timeoutForTesting = workMs;
}

bool Argon2i::derive(unsigned char *out, size_t outLength, const void *password, size_t passwordLength,
                     const unsigned char salt[saltBytes], unsigned long long opsLimit, size_t memLimit)
{
    if (!parametersValid(outLength, passwordLength, opsLimit, memLimit) || (!password && passwordLength)) {
        qCWarning(lcCrypto) << "Argon2i: parameters out of range";
        return false;
    }
    const QString program = helperProgram();
    if (!program.isEmpty()) {
        switch (deriveInHelper(program, out, outLength, password, passwordLength, salt, opsLimit, memLimit)) {
        case HelperResult::Answered:
            return true;
        case HelperResult::Ended:
            break;
        case HelperResult::NotStarted:
            qCWarning(lcCrypto) << "Argon2i: the helper did not start within" << startTimeoutMs()
                                << "ms and was ended; deriving in this process";
            break;
        case HelperResult::TimedOut:
            qCWarning(lcCrypto) << "Argon2i: the helper did not answer within"
                                << helperTimeoutMs(opsLimit, memLimit) << "ms and was ended; deriving in this process";
            break;
        case HelperResult::Failed:
            qCWarning(lcCrypto) << "Argon2i: the helper" << LogSafe::file(program) << "failed; deriving in this process";
            break;
        }
    }
    if (shuttingDown()) {
        qCInfo(lcCrypto) << "Argon2i: shutting down, no derivation";
        return false;
    }
    return deriveHere(out, outLength, password, passwordLength, salt, opsLimit, memLimit);
}

bool Argon2i::deriveHere(unsigned char *out, size_t outLength, const void *password, size_t passwordLength,
                         const unsigned char salt[saltBytes], unsigned long long opsLimit, size_t memLimit)
{
    if (sodium_init() < 0) {
        qCWarning(lcCrypto) << "Argon2i: libsodium could not start";
        return false;
    }
    static const char empty = 0;
    if (crypto_pwhash(out, outLength, password ? static_cast<const char *>(password) : &empty, passwordLength,
                      salt, opsLimit, memLimit, crypto_pwhash_ALG_ARGON2I13)
        != 0) {
        qCWarning(lcCrypto) << "Argon2i: out of memory";
        return false;
    }
    return true;
}

Argon2i::HelperResult Argon2i::deriveInHelper(const QString &program, unsigned char *out, size_t outLength,
                                              const void *password, size_t passwordLength,
                                              const unsigned char salt[saltBytes], unsigned long long opsLimit,
                                              size_t memLimit)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        qCWarning(lcCrypto) << "Argon2i: no socket pair:" << std::strerror(errno);
        return HelperResult::Failed;
    }
    // This end waits with a bound; the helper's end stays blocking.
    if (fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK) != 0) {
        qCWarning(lcCrypto) << "Argon2i: cannot set up the socket pair:" << std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return HelperResult::Failed;
    }
    const QByteArray path = QFile::encodeName(program);
    const QByteArray parent = QByteArray::number(qint64(getpid()));
    char *const argv[] = {const_cast<char *>(path.constData()), const_cast<char *>(parent.constData()), nullptr};
    // The helper gets its socket as input and output and keeps standard error; every other
    // descriptor of this process (the server connection, the database) is closed in it.
    posix_spawn_file_actions_t actions;
    int spawned = posix_spawn_file_actions_init(&actions);
    if (spawned == 0)
        spawned = posix_spawn_file_actions_adddup2(&actions, fds[1], STDIN_FILENO);
    if (spawned == 0)
        spawned = posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (spawned == 0)
        spawned = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = 0;
    bool ended = false;
    {
        std::lock_guard<std::mutex> lock(runningMutex);
        ended = shutting;
        if (spawned == 0 && !ended)
            spawned = posix_spawn(&pid, path.constData(), &actions, nullptr, argv, environ);
        if (spawned == 0 && !ended)
            runningHelpers.insert(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (ended || spawned != 0) {
        if (!ended)
            qCWarning(lcCrypto) << "Argon2i: cannot start" << LogSafe::file(program) << std::strerror(spawned);
        close(fds[0]);
        return ended ? HelperResult::Ended : HelperResult::Failed;
    }
    // The helper runs its program now. Loading it and reading the request take milliseconds
    // (under a second on a core loaded five times over), so one that has not said it has the
    // request within seconds never will.
    const Clock::time_point startDeadline = Clock::now() + std::chrono::milliseconds(startTimeoutMs());

    RequestHeader header{};
    std::memcpy(header.magic, requestMagic, sizeof header.magic);
    header.outLength = std::uint32_t(outLength);
    header.opsLimit = opsLimit;
    header.memLimit = memLimit;
    header.passwordLength = std::uint32_t(passwordLength);
    SecretBytes request(sizeof header + saltBytes + passwordLength);
    std::memcpy(request.data(), &header, sizeof header);
    std::memcpy(request.data() + sizeof header, salt, saltBytes);
    if (passwordLength)
        std::memcpy(request.data() + sizeof header + saltBytes, password, passwordLength);

    bool timedOut = false;
    char started = 0;
    const bool didStart = sendBy(fds[0], request.constData(), request.size(), startDeadline, &timedOut)
        && receiveBy(fds[0], &started, 1, startDeadline, &timedOut) && started == helperStarted;
    request.clear();
    SecretBytes answer(1 + outLength);
    bool answered = false;
    if (didStart) {
        const auto workMs = std::chrono::milliseconds(helperTimeoutMs(opsLimit, memLimit));
        answered = receiveBy(fds[0], answer.data(), answer.size(), Clock::now() + workMs, &timedOut)
            && answer.constData()[0] == answerOk;
    }
    close(fds[0]);
    // Its answer is all it had to give: whatever it still does is cut short.
    endHelper(pid);
    if (!answered) {
        // One that the shut-down ended has not failed.
        if (shuttingDown())
            return HelperResult::Ended;
        if (!timedOut)
            return HelperResult::Failed;
        return didStart ? HelperResult::TimedOut : HelperResult::NotStarted;
    }
    std::memcpy(out, answer.constData() + 1, outLength);
    return HelperResult::Answered;
}

int Argon2i::serveRequest(int input, int output)
{
    RequestHeader header{};
    if (!readAll(input, &header, sizeof header) || std::memcmp(header.magic, requestMagic, sizeof header.magic) != 0
        || !parametersValid(header.outLength, header.passwordLength, header.opsLimit, size_t(header.memLimit))) {
        qCWarning(lcCrypto) << "Argon2i helper: not a request";
        return 2;
    }
    unsigned char salt[saltBytes];
    SecretBytes password(header.passwordLength);
    if (!readAll(input, salt, sizeof salt) || !readAll(input, password.data(), password.size())) {
        qCWarning(lcCrypto) << "Argon2i helper: the request is cut short";
        return 2;
    }
    if (!writeAll(output, &helperStarted, 1))
        return 1;
    SecretBytes answer(1 + size_t(header.outLength));
    if (!deriveHere(answer.udata() + 1, header.outLength, password.constData(), password.size(), salt,
                    header.opsLimit, size_t(header.memLimit)))
        return 1;
    password.clear();
    answer.data()[0] = answerOk;
    return writeAll(output, answer.constData(), answer.size()) ? 0 : 1;
}

bool Argon2i::followParent(long parentPid)
{
    // A client that dies (or whose deriving thread ends) takes its helper with it; one
    // that died before this line is no longer the parent.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    return parentPid == 0 || long(getppid()) == parentPid;
}
