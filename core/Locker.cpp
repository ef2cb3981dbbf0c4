#include "core/Locker.h"

#include "core/LogSafe.h"
#include "core/Logging.h"
#include "core/PrivateFiles.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {
// sun_path holds 107 bytes and a zero. With socket options set, the server first
// binds in a temporary folder named after the path plus "XXXXXX", as ".../s".
const int maxSocketPathBytes = 107 - 8;
const int minNameLength = 8;
} // namespace

Locker::Locker(const QString &lockFilePath, QObject *parent)
    : QObject(parent)
    , lockFile(lockFilePath)
    , lockFilePath(lockFilePath)
{
    connect(&localServer, &QLocalServer::newConnection, this, &Locker::ativate, Qt::QueuedConnection);
    connect(&localServer, &QLocalServer::newConnection, this, &Locker::acceptConnection, Qt::QueuedConnection);
}

Locker::~Locker()
{
    lockFile.unlock();
}

QString Locker::serverNameFor(const QString &applicationFilePath)
{
    const QString name = QString::fromLatin1(
        QCryptographicHash::hash(applicationFilePath.toUtf8(), QCryptographicHash::Md4).toHex());
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) {
        qCWarning(lcApp) << "Locker: no runtime folder, the local socket goes to the temporary folder";
        return name;
    }
    const int room = maxSocketPathBytes - (dir.toUtf8().size() + 1);
    if (room < name.size())
        qCWarning(lcApp) << "Locker: runtime folder path is long, shortening the socket name";
    return dir + QLatin1Char('/') + name.left(qMax(room, minNameLength));
}

bool Locker::tryLock(int timeout)
{
    if (!lockFile.tryLock(timeout))
        return false;
    // It holds the process id, the host name and the machine id; each lock writes it anew
    // with the umask's mode.
    PrivateFiles::restrictFile(lockFilePath);
    return true;
}

void Locker::unlock()
{
    lockFile.unlock();
}

void Locker::release()
{
    localServer.close();
    lockFile.unlock();
}

QString Locker::getServerName() const
{
    return serverName;
}

void Locker::setServerName(const QString &name)
{
    serverName = name;
}

void Locker::listen()
{
    // A socket file left by a crashed copy would make listen() fail. Only the
    // holder of the lock may remove it: no other copy can be listening then.
    if (lockFile.isLocked())
        QLocalServer::removeServer(serverName);
    localServer.setSocketOptions(QLocalServer::UserAccessOption);
    if (!localServer.listen(serverName))
        qCWarning(lcApp) << "Locker: cannot listen on" << LogSafe::file(serverName) << localServer.errorString();
}

void Locker::acceptConnection()
{
    if (localServer.hasPendingConnections()) {
        QLocalSocket *socket = localServer.nextPendingConnection();
        connect(socket, &QLocalSocket::readyRead, this, &Locker::readData);
    }
    emit ativate();
}

void Locker::readData()
{
    auto *socket = qobject_cast<QLocalSocket *>(sender());
    if (!socket)
        return;
    QByteArray bytes = socket->readAll();
    const int end = bytes.indexOf('\0');
    if (end >= 0)
        bytes.truncate(end);
    emit newData(QString::fromUtf8(bytes));
}
