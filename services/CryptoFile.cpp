#include "services/CryptoFile.h"

#include "core/Crypto.h"
#include "core/Logging.h"
#include "core/LogSafe.h"
#include "core/SecretBytes.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <openssl/err.h>

#include <cstring>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

constexpr qint64 blockSize = 16;

// Size and last modification (ms since the epoch) of a file; size -1 when it is gone.
// Checked before every chunk, so it must be cheap: QFileInfo's times go through a local
// time conversion that costs as much as encrypting the chunk.
struct FileStamp
{
    qint64 size = -1;
    qint64 modified = 0;
};

FileStamp stampOf(const QString &fileName)
{
    FileStamp stamp;
#ifdef Q_OS_UNIX
    struct stat status;
    if (::stat(QFile::encodeName(fileName).constData(), &status) != 0)
        return stamp;
    stamp.size = status.st_size;
#ifdef Q_OS_DARWIN
    const struct timespec &time = status.st_mtimespec;
#else
    const struct timespec &time = status.st_mtim;
#endif
    stamp.modified = qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
#else
    const QFileInfo info(fileName);
    if (!info.exists())
        return stamp;
    stamp.size = info.size();
    stamp.modified = info.lastModified().toMSecsSinceEpoch();
#endif
    return stamp;
}

} // namespace

CryptoFile::CryptoFile(const QString &fileName, QObject *parent)
    : QIODevice(parent)
    , file(new QFile(fileName, this))
    , fileName(fileName)
{
}

CryptoFile::~CryptoFile()
{
    file->close();
}

bool CryptoFile::isSequential() const
{
    return file->isSequential();
}

bool CryptoFile::open(OpenMode mode)
{
    const FileStamp stamp = stampOf(fileName);
    sizeAtOpen = stamp.size;
    modifiedAtOpen = stamp.modified;
    errorCode = NoError;
    setErrorString(QString());

    if (isOpen())
        return false;
    if (mode & Append)
        mode |= ReadWrite;
    if (!file->open(mode))
        return false;
    // No buffer of our own: every read must pass the modification check and keep the
    // file position and the chain value in step.
    if (!QIODevice::open(mode | Unbuffered))
        return false;
    // In append mode the base class would start at size(), the ciphertext length, and
    // seek there before the first write: start where the plain file ends instead.
    QIODevice::seek(file->pos());
    return true;
}

void CryptoFile::close()
{
    if (!isOpen())
        return;
    if (openMode() & (WriteOnly | Append))
        file->flush();
    seek(0);
    file->close();
    QIODevice::close();
}

qint64 CryptoFile::size() const
{
    const qint64 plain = file->size();
    return plain == 0 ? 0 : (plain / blockSize + 1) * blockSize;
}

bool CryptoFile::seek(qint64 pos)
{
    if (startPos < 0)
        startPos = pos;
    else if (pos == startPos)
        std::memcpy(chain.data(), startChain.constData(), chainSize);
    file->seek(pos);
    QIODevice::seek(pos);
    return true;
}

bool CryptoFile::atEnd() const
{
    return file->atEnd();
}

void CryptoFile::setKey(const unsigned char *newKey, const unsigned char *iv)
{
    std::memcpy(key.data(), newKey, keySize);
    std::memcpy(chain.data(), iv, chainSize);
    std::memcpy(startChain.data(), iv, chainSize);
    startPos = -1;
}

void CryptoFile::setFilesize(qint64 size)
{
    expectedSize = size;
}

QByteArray CryptoFile::getLastIv() const
{
    return QByteArray(chain.constData(), int(chainSize));
}

void CryptoFile::clear()
{
    wipeSecrets();
    file->close();
}

bool CryptoFile::lockFile(QFile *)
{
    return true;
}

bool CryptoFile::unlockFile(QFile *)
{
    return true;
}

bool CryptoFile::plainFileChanged() const
{
    const FileStamp now = stampOf(fileName);
    return now.size != sizeAtOpen || now.modified != modifiedAtOpen;
}

void CryptoFile::wipeSecrets()
{
    // Each assignment wipes the bytes it replaces.
    key = SecretBytes(keySize);
    chain = SecretBytes(chainSize);
    startChain = SecretBytes(chainSize);
}

qint64 CryptoFile::readData(char *data, qint64 maxSize)
{
    if (plainFileChanged()) {
        qCWarning(lcCrypto) << "The file changed while being read:" << LogSafe::file(fileName);
        file->close();
        errorCode = FileModified;
        setErrorString(QStringLiteral("File was modified"));
        return -1;
    }

    const qint64 start = file->pos();
    if (startPos < 0)
        startPos = start;
    const qint64 room = maxSize - maxSize % blockSize;
    qint64 length = room > 0 ? file->read(data, room) : 0;
    if (length < 0)
        return -1;
    // The last block leaves only together with the padding, which needs room of its own.
    if (room > 0 && length == room && file->atEnd()) {
        length -= blockSize;
        file->seek(file->pos() - blockSize);
    }
    if (length == 0)
        return 0;

    const bool padding = length % blockSize != 0 || file->atEnd();
    auto *buffer = reinterpret_cast<unsigned char *>(data);
    // In place: CBC reads each plain block before writing its ciphertext there.
    const int produced =
        encrypt(buffer, static_cast<int>(length), key.uconstData(), chain.uconstData(), buffer, padding);
    if (produced <= 0)
        return 0;
    std::memcpy(chain.data(), buffer + produced - blockSize, blockSize);
    return produced;
}

qint64 CryptoFile::writeData(const char *data, qint64 size)
{
    const qint64 start = file->pos();
    const bool last = expectedSize < start + size;
    SecretBytes plain(static_cast<size_t>(size));
    const auto *cipher = reinterpret_cast<const unsigned char *>(data);
    const int length =
        decrypt(cipher, static_cast<int>(size), key.uconstData(), chain.uconstData(), plain.udata(), last);
    qint64 written = -1;
    if (length < 0)
        qCWarning(lcCrypto) << "A file chunk does not decrypt: at" << start << "size" << size;
    else
        written = file->write(plain.constData(), length);
    plain.clear();
    ERR_clear_error();
    if (size >= blockSize)
        std::memcpy(chain.data(), cipher + size - blockSize, blockSize);
    return written;
}
