/*
 * Points Qt's PulseAudio variable at a socket path inside its own temporary directory, then
 * restores the old value.
 */
#include "tests/testsupport/NoSoundServer.h"

#include <QFile>

namespace {
const char *const serverVariable = "QT_PULSE_SERVER_STRING";
} // namespace

NoSoundServer::NoSoundServer()
    : before(qgetenv(serverVariable))
{
    qputenv(serverVariable, "unix:" + QFile::encodeName(dir.filePath(QStringLiteral("no-server"))));
}

NoSoundServer::~NoSoundServer()
{
    // Null means the variable was unset, not empty.
    if (before.isNull())
        qunsetenv(serverVariable);
    else
        qputenv(serverVariable, before);
}
