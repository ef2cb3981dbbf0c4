/*
 * Keeps each secret as one file in a private folder. A write goes to a temporary file in that
 * folder, is flushed to disk, and only then gets the item's name, so a reader finds a complete
 * item or none. Reads check the opened file's type and size before taking its contents. Missing
 * and already existing items have their own results, apart from Failed, because callers such as
 * Keychain act on the difference.
 */
#include "core/platform/SecretStore.h"

#include "core/LogSafe.h"
#include "core/Logging.h"
#include "core/PrivateFiles.h"
#include "core/SecretBytes.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Guards directoryOverride, where an empty string means that no override is set.
QBasicMutex overrideMutex;
QString directoryOverride;

// Items are a few dozen bytes; anything much larger is not ours.
const qint64 maxItemSize = 64 * 1024;

// Reads errno, so call it before another system call can overwrite the value.
QString lastError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool writeAll(int fd, const unsigned char *data, int length)
{
    int done = 0;
    while (done < length) {
        // write may accept fewer bytes than asked: if 20 of 32 are taken, the next round sends the
        // remaining 12 from offset 20. EINTR means a signal interrupted the call before anything
        // was written, so it is repeated.
        const ssize_t n = ::write(fd, data + done, size_t(length - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += int(n);
    }
    return true;
}

// Flushing a file does not flush its name in the folder; this does. It is best effort: the item is
// already in place, so errors are ignored.
void syncDirectory(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
} // namespace

// Only builds the path; write creates the folder through ensureDirectory.
QString SecretStore::directory()
{
    {
        QMutexLocker locker(&overrideMutex);
        if (!directoryOverride.isEmpty())
            return directoryOverride;
    }
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/secrets");
}

void SecretStore::setDirectoryOverride(const QString &path)
{
    QMutexLocker locker(&overrideMutex);
    directoryOverride = path;
}

bool SecretStore::isValidItemName(const QString &item)
{
    // There is no slash, so a name cannot point into another folder, and no leading dot, which
    // rules out ".." and the temporary files made by write. An empty name fails because the first
    // character is required.
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_@-][A-Za-z0-9._@-]*$"));
    return allowed.match(item).hasMatch();
}

bool SecretStore::ensureDirectory(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const QString parent = QFileInfo(path).absolutePath();
    // mkdir creates a single level, so the parent has to exist first.
    if (!PrivateFiles::makeFolder(parent)) {
        qCWarning(lcCrypto) << "SecretStore: cannot create" << LogSafe::file(parent);
        return false;
    }
    // The mode is given at creation, so the folder never exists with wider access. EEXIST is
    // accepted here and examined next, since it is also reported for a plain file.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        qCWarning(lcCrypto) << "SecretStore: cannot create" << LogSafe::file(path) << lastError();
        return false;
    }
    struct stat st;
    // lstat does not follow links, so a symbolic link to a folder is refused as well.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        qCWarning(lcCrypto) << "SecretStore:" << LogSafe::file(path) << "is not a folder";
        return false;
    }
    // An existing folder may have been made with looser modes.
    if ((st.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0) {
        qCWarning(lcCrypto) << "SecretStore: cannot restrict" << LogSafe::file(path) << lastError();
        return false;
    }
    return true;
}

// On Ok the caller owns a malloc buffer, to be wiped and freed; an empty file gives Ok with a null
// buffer and length 0. NotFound means that the path does not exist.
SecretStore::Result SecretStore::read(const QString &item, unsigned char **data, int *length)
{
    *data = nullptr;
    *length = 0;
    if (!isValidItemName(item)) {
        qCWarning(lcCrypto) << "SecretStore: bad item name";
        return Result::Failed;
    }
    const QString path = directory() + QLatin1Char('/') + item;
    // O_NOFOLLOW makes the open fail when the item is a symbolic link, and O_CLOEXEC keeps the
    // descriptor out of programs started meanwhile.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return Result::NotFound;
        qCWarning(lcCrypto) << "SecretStore: cannot open" << LogSafe::file(path) << lastError();
        return Result::Failed;
    }

    struct stat st;
    // Checking the open descriptor rather than the path ensures that the file examined is the file
    // read. The size limit of 65536 bytes also makes the conversion to int below lossless.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxItemSize) {
        qCWarning(lcCrypto) << "SecretStore:" << LogSafe::file(path) << "is not a secret item";
        ::close(fd);
        return Result::Failed;
    }

    const int size = int(st.st_size);
    unsigned char *buffer = size > 0 ? static_cast<unsigned char *>(std::malloc(size_t(size))) : nullptr;
    if (size > 0 && !buffer) {
        ::close(fd);
        return Result::Failed;
    }
    int done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 means the file ended before its reported size; the check after the loop
        // turns that into a failure.
        if (n <= 0)
            break;
        done += int(n);
    }
    ::close(fd);
    if (done != size) {
        qCWarning(lcCrypto) << "SecretStore: short read of" << LogSafe::file(path);
        // Part of the secret may already be in the buffer, so it is wiped before being freed.
        SecretBytes::wipe(buffer, size_t(size));
        std::free(buffer);
        return Result::Failed;
    }
    *data = buffer;
    *length = size;
    return Result::Ok;
}

// With replace set, an existing item is overwritten; without it, the item is left alone and Exists
// is returned.
SecretStore::Result SecretStore::write(const QString &item, const unsigned char *data, int length, bool replace)
{
    if (!isValidItemName(item) || length < 0 || (length > 0 && !data)) {
        qCWarning(lcCrypto) << "SecretStore: bad item";
        return Result::Failed;
    }
    const QString dir = directory();
    if (!ensureDirectory(dir))
        return Result::Failed;

    const QByteArray target = QFile::encodeName(dir + QLatin1Char('/') + item);
    // mkstemp creates the file exclusively with mode 0600, before any byte is written.
    QByteArray temp = QFile::encodeName(dir + QLatin1String("/.") + item + QLatin1String(".XXXXXX"));
    // mkstemp fills in the X characters within temp itself, so temp names the real file from here
    // on. It lies in the target's folder because rename and link cannot cross file systems.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        qCWarning(lcCrypto) << "SecretStore: cannot create a file in" << LogSafe::file(dir) << lastError();
        return Result::Failed;
    }
    // The contents must reach the disk before the file gets its final name, or a crash could leave
    // an incomplete item under that name.
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, data, length) && ::fsync(fd) == 0;
    // close stands first so that it runs even after an earlier step failed; its own error counts
    // too.
    ok = ::close(fd) == 0 && ok;

    Result result = Result::Failed;
    if (ok) {
        // rename replaces the target in one step. link fails with EEXIST if the name is taken, so
        // test and creation cannot be separated by another process.
        if (replace) {
            if (::rename(temp.constData(), target.constData()) == 0)
                result = Result::Ok;
        } else if (::link(temp.constData(), target.constData()) == 0) {
            result = Result::Ok;
        } else if (errno == EEXIST) {
            result = Result::Exists;
        }
    }
    if (result == Result::Failed)
        qCWarning(lcCrypto) << "SecretStore: cannot store item" << item << "in" << LogSafe::file(dir) << lastError();
    // A successful rename has used up the temporary name. After link the file has two names and
    // the temporary one goes; after a failure it is just a leftover.
    if (result != Result::Ok || !replace)
        ::unlink(temp.constData());
    if (result == Result::Ok)
        syncDirectory(QFile::encodeName(dir));
    return result;
}

SecretStore::Result SecretStore::remove(const QString &item)
{
    if (!isValidItemName(item))
        return Result::Failed;
    const QString path = directory() + QLatin1Char('/') + item;
    if (::unlink(QFile::encodeName(path).constData()) == 0)
        return Result::Ok;
    // Reported apart from Failed, so that a caller can accept an item that was already gone.
    if (errno == ENOENT)
        return Result::NotFound;
    qCWarning(lcCrypto) << "SecretStore: cannot remove" << LogSafe::file(path) << lastError();
    return Result::Failed;
}
