#pragma once

#include <QByteArray>
#include <QString>

// Who and where the program runs, read once at start-up: the host's 16-byte
// identity (the machine id here), the host name, the login name and the system.
//
// Any thread; nothing is cached.
class HostIdentity
{
public:
    enum class UuidResult { Ok, UnknownError, Timeout };

    HostIdentity() = delete;

    // The machine id file: 32 hex digits, optionally followed by a line end.
    static QString machineIdPath();
    // Tests only: reads the identity from another file; an empty path goes back.
    static void setMachineIdPathForTests(const QString &path);

    // Reads the 16-byte host identity into *uuid (left zeroed on failure). A
    // missing, unreadable or malformed file is UnknownError; a read that does not
    // finish within timeoutMs (a file that blocks) is Timeout.
    static UuidResult readHostUuid(QByteArray *uuid, int timeoutMs = 5000);
    // The text written to standard error for a failed read, without a line end.
    static QByteArray failureText(UuidResult result);

    // The uuid twice (32 bytes) and its SHA-256 digest.
    static QByteArray deviceId(const QByteArray &uuid);
    static QByteArray deviceGuid(const QByteArray &deviceId);

    static QString hostName();
    // The login of the session, else the USER variable, else "unknown".
    static QString loginName();
    // The kernel's system name and version, as "Linux #1 SMP ...".
    static QString osText();
    // "User name: ...\nComputer name: ...\nOS: ..." with no line end after the last line.
    static QString hardwareDescription(const QString &login, const QString &host, const QString &os);
};
