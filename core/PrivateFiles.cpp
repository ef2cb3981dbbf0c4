/*
 * Creates or tightens files and folders with POSIX calls, so that group and others get no access.
 * Callers pass restrictEntry() the stat result they took, and it calls chmod only when the mode
 * differs from the wanted one. Whether a link is followed is decided by each caller: makeFolder()
 * follows it, while restrictFile() and restrictTree() use lstat and turn it away. Failures are
 * logged and, except in restrictTree(), returned as false.
 */
#include "core/PrivateFiles.h"

#include "core/LogSafe.h"
#include "core/Logging.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;

// Takes group and other bits away; the owner keeps what it had, and folders stay usable.
bool restrictEntry(const QByteArray &native, const struct stat &st)
{
    const mode_t bits = st.st_mode & 07777;
    // A file at 0644 becomes 0600, one at 0755 becomes 0700, and a read-only 0400 stays. The
    // set-id and sticky bits are in the comparison too, so they are dropped.
    const mode_t wanted = S_ISDIR(st.st_mode) ? folderMode : (bits & 0700);
    if (bits == wanted || ::chmod(native.constData(), wanted) == 0)
        return true;
    qCWarning(lcStore) << "Cannot restrict" << LogSafe::file(QFile::decodeName(native)) << std::strerror(errno);
    return false;
}

} // namespace

QStringList PrivateFiles::applicationFolders()
{
    QStringList folders;
    for (const auto location : {QStandardPaths::AppLocalDataLocation, QStandardPaths::AppDataLocation,
                                QStandardPaths::AppConfigLocation}) {
        const QString path = QStandardPaths::writableLocation(location);
        if (!path.isEmpty() && !folders.contains(path))
            folders << path;
    }
    return folders;
}

bool PrivateFiles::makeFolder(const QString &path)
{
    if (path.isEmpty() || !QDir().mkpath(path)) {
        qCWarning(lcStore) << "Cannot create the folder" << LogSafe::file(path);
        return false;
    }
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    // The folder itself may be a link the user made to another disk: its target is meant.
    if (::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        qCWarning(lcStore) << LogSafe::file(path) << "is not a folder";
        return false;
    }
    return restrictEntry(native, st);
}

bool PrivateFiles::makeFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // Without O_TRUNC an existing file keeps its content, and O_NOFOLLOW makes the open fail when
    // the last part of the path is a link.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, fileMode);
    if (fd < 0) {
        qCWarning(lcStore) << "Cannot create" << LogSafe::file(path) << std::strerror(errno);
        return false;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // The mode passed to open() counts only for a new file, so an existing one is narrowed here:
    // 0640 becomes 0600.
    if (ok && (st.st_mode & 077) != 0)
        ok = ::fchmod(fd, (st.st_mode & 0700) | fileMode) == 0;
    if (!ok)
        qCWarning(lcStore) << "Cannot restrict" << LogSafe::file(path) << std::strerror(errno);
    ::close(fd);
    return ok;
}

bool PrivateFiles::restrictFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        qCWarning(lcStore) << "Cannot restrict" << LogSafe::file(path) << "- not a file";
        return false;
    }
    return restrictEntry(native, st);
}

mode_t PrivateFiles::userFileMode()
{
    // Worked out once, on the first call; later umask changes do not alter the result.
    static const mode_t mode = [] {
        // Read where it can be, without setting it: another thread may be creating files.
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n')) {
                bool ok = false;
                // The value is octal: "0022" parses to 022, which gives 0666 & ~022 = 0644.
                const uint mask = line.startsWith("Umask:") ? line.mid(6).trimmed().toUInt(&ok, 8) : 0;
                if (ok)
                    return mode_t(0666 & ~mask);
            }
        }
        // umask() can only be read by setting it, so the second call puts the old value back at
        // once.
        const mode_t mask = ::umask(022);
        ::umask(mask);
        return mode_t(0666 & ~mask);
    }();
    return mode;
}

void PrivateFiles::restrictTree(const QString &root)
{
    if (!makeFolder(root))
        return;
    QDirIterator entries(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QByteArray native = QFile::encodeName(entries.next());
        struct stat st;
        // chmod follows links, so restricting one would change its target, perhaps outside root.
        if (::lstat(native.constData(), &st) != 0 || S_ISLNK(st.st_mode))
            continue;
        // The result is ignored so that one failing entry does not stop the rest.
        restrictEntry(native, st);
    }
}
