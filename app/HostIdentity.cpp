/*
 * Turns the machine id file into a 16-byte identity, derives the device id and its digest from it,
 * and gathers the host, login and system texts. The file is read on a detached thread so that the
 * caller waits no longer than its time-out. The path override is the one piece of shared state.
 */
#include "app/HostIdentity.h"

#include <QCryptographicHash>
#include <QFile>

#include <cctype>
#include <future>
#include <memory>
#include <thread>

#include <sys/utsname.h>
#include <unistd.h>

namespace {

const int uuidBytes = 16;

// Returned by reference so that the setter and machineIdPath() share one string. No lock guards
// it, so set it before other threads read.
QString &machineIdOverride()
{
    static QString path;
    return path;
}

// Parses "<32 hex digits>" with an optional line end; empty on anything else.
QByteArray parseMachineId(const QByteArray &text)
{
    // Only one '\n' is dropped: 33 bytes become 32 and pass, while "\r\n" leaves 33 and is
    // refused.
    QByteArray hex = text;
    if (hex.endsWith('\n'))
        hex.chop(1);
    if (hex.size() != uuidBytes * 2)
        return {};
    // QByteArray::fromHex() skips characters that are not hex digits, so without this check a bad
    // file would give a short identity instead of none.
    for (const char c : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return {};
    }
    return QByteArray::fromHex(hex);
}

} // namespace

QString HostIdentity::machineIdPath()
{
    const QString &path = machineIdOverride();
    return path.isEmpty() ? QStringLiteral("/etc/machine-id") : path;
}

void HostIdentity::setMachineIdPathForTests(const QString &path)
{
    machineIdOverride() = path;
}

HostIdentity::UuidResult HostIdentity::readHostUuid(QByteArray *uuid, int timeoutMs)
{
    *uuid = QByteArray(uuidBytes, '\0');
    // Opening a FIFO or a stale network file can block for good: read on a thread of
    // its own and give up after the time-out (the process then ends anyway).
    auto promise = std::make_shared<std::promise<QByteArray>>();
    // The thread shares ownership of the promise because it may outlive this call; a late result
    // then goes unread. Unlike one from std::async, this future does not block when destroyed.
    std::future<QByteArray> result = promise->get_future();
    // The path is copied on the calling thread, so the detached one never touches the override.
    std::thread([promise, path = machineIdPath()] {
        QFile file(path);
        // Stays empty when the file does not open, which ends as UnknownError. The limit of 34
        // bytes is one past 32 digits and a line end, so longer content fails the size check
        // instead of being cut to a valid id.
        QByteArray text;
        // More than a machine id holds is malformed anyway.
        if (file.open(QIODevice::ReadOnly))
            text = file.read(uuidBytes * 2 + 2);
        promise->set_value(parseMachineId(text));
    }).detach();
    if (result.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready)
        return UuidResult::Timeout;
    const QByteArray bytes = result.get();
    if (bytes.isEmpty())
        return UuidResult::UnknownError;
    *uuid = bytes;
    return UuidResult::Ok;
}

QByteArray HostIdentity::failureText(UuidResult result)
{
    switch (result) {
    case UuidResult::Timeout:
        return QByteArrayLiteral("Failed to get system UUID: timeout expired");
    case UuidResult::UnknownError:
        return QByteArrayLiteral("Failed to get system UUID: unknown error");
    case UuidResult::Ok:
        break;
    }
    return {};
}

QByteArray HostIdentity::deviceId(const QByteArray &uuid)
{
    return uuid + uuid;
}

QByteArray HostIdentity::deviceGuid(const QByteArray &deviceId)
{
    return QCryptographicHash::hash(deviceId, QCryptographicHash::Sha256);
}

QString HostIdentity::hostName()
{
    // Zeroed and one byte longer than the size passed, so the name ends in a null even if it is
    // truncated.
    char name[256] = {};
    if (gethostname(name, 255) != 0)
        return {};
    return QString::fromUtf8(name);
}

QString HostIdentity::loginName()
{
    // getlogin() gives null when the session has no login name.
    if (const char *login = getlogin(); login && *login)
        return QString::fromUtf8(login);
    const QString user = qEnvironmentVariable("USER");
    return user.isEmpty() ? QStringLiteral("unknown") : user;
}

QString HostIdentity::osText()
{
    struct utsname names = {};
    if (uname(&names) != 0)
        return {};
    return QString::fromUtf8(names.sysname) + QLatin1Char(' ') + QString::fromUtf8(names.version);
}

QString HostIdentity::hardwareDescription(const QString &login, const QString &host, const QString &os)
{
    return QStringLiteral("User name: ") + login + QStringLiteral("\nComputer name: ") + host
           + QStringLiteral("\nOS: ") + os;
}
