#include "core/Argon2i.h"

#include "core/Logging.h"
#include "core/SecretBytes.h"

#include <QDebug>
#include <QFile>

#include <sodium.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

std::mutex helperMutex;
QString helperPath;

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

bool Argon2i::derive(unsigned char *out, size_t outLength, const void *password, size_t passwordLength,
                     const unsigned char salt[saltBytes], unsigned long long opsLimit, size_t memLimit)
{
    if (!parametersValid(outLength, passwordLength, opsLimit, memLimit) || (!password && passwordLength)) {
        qCWarning(lcCrypto) << "Argon2i: parameters out of range";
        return false;
    }
    const QString program = helperProgram();
    if (!program.isEmpty()) {
        if (deriveInHelper(program, out, outLength, password, passwordLength, salt, opsLimit, memLimit))
            return true;
        qCWarning(lcCrypto) << "Argon2i: the helper" << program << "failed; deriving in this process";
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

bool Argon2i::deriveInHelper(const QString &program, unsigned char *out, size_t outLength, const void *password,
                             size_t passwordLength, const unsigned char salt[saltBytes],
                             unsigned long long opsLimit, size_t memLimit)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        qCWarning(lcCrypto) << "Argon2i: no socket pair:" << std::strerror(errno);
        return false;
    }
    const QByteArray path = QFile::encodeName(program);
    char *const argv[] = {const_cast<char *>(path.constData()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        qCWarning(lcCrypto) << "Argon2i: cannot start" << program << std::strerror(spawned);
        close(fds[0]);
        return false;
    }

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

    SecretBytes answer(1 + outLength);
    const bool answered = writeAll(fds[0], request.constData(), request.size())
        && readAll(fds[0], answer.data(), answer.size()) && answer.constData()[0] == answerOk;
    request.clear();
    close(fds[0]);
    int status = 0;
    pid_t waited;
    do
        waited = waitpid(pid, &status, 0); // blocks; again only when a signal cut it short
    while (waited < 0 && errno == EINTR);
    if (!answered || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    std::memcpy(out, answer.constData() + 1, outLength);
    return true;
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
    SecretBytes answer(1 + size_t(header.outLength));
    if (!deriveHere(answer.udata() + 1, header.outLength, password.constData(), password.size(), salt,
                    header.opsLimit, size_t(header.memLimit)))
        return 1;
    password.clear();
    answer.data()[0] = answerOk;
    return writeAll(output, answer.constData(), answer.size()) ? 0 : 1;
}
