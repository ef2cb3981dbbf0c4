#include "store/SQLiteManager.h"

#include "core/Crypto.h"
#include "core/Logging.h"
#include "core/SecretBytes.h"
#include "core/ThreadCheck.h"
#include "core/platform/Keychain.h"
#include "store/KeyHashCalculator_p.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <openssl/rand.h>

#include <array>

// Session file: the session password wrapped twice with AES-256-CBC, inside under
// the device guid and outside under the keychain secret.

namespace {
constexpr int passLength = 32;
constexpr int ivLength = 16;
constexpr int fileLength = 2 * ivLength + passLength;
constexpr int minFileSize = 48;
constexpr int maxFileSize = 1024;

// The cipher wants room for one block more than its input, even without padding.
using Block = std::array<unsigned char, passLength + ivLength>;

// The keychain secret; null unless it has the right length.
SecretBytes keychainSecret()
{
    void *data = nullptr;
    const int length = Keychain::getPassword(&data);
    SecretBytes secret;
    if (data && length == passLength)
        secret = SecretBytes(data, size_t(length));
    Keychain::freePassword(data, length);
    return secret;
}

// Replaces the file's content; only the owner may read it. Permissions are set
// before anything is written, so no secret byte sits in a more open file.
void writeSessionFile(const QString &path, const char *data, int length)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(data, length) != length) {
        qCWarning(lcStore) << "session file not written:" << file.errorString();
    }
}

const unsigned char *bytesOf(const QByteArray &array, int offset = 0)
{
    return reinterpret_cast<const unsigned char *>(array.constData()) + offset;
}
} // namespace

void SQLiteManager::saveSessionPass(QByteArray key)
{
    ZELVO_CHECK_THREAD(this);
    if (key.size() != passLength || guid.size() != passLength)
        return;

    unsigned char innerIv[ivLength];
    unsigned char outerIv[ivLength];
    SecretBytes inner(sizeof(Block));
    Block outer{};
    if (RAND_bytes(innerIv, ivLength) != 1 || RAND_bytes(outerIv, ivLength) != 1) {
        qCWarning(lcStore) << "saveSessionPass: no random bytes";
        return;
    }
    if (encrypt(bytesOf(key), passLength, bytesOf(guid), innerIv, inner.udata(), false) != passLength)
        return;

    const SecretBytes secret = keychainSecret();
    const bool ok = !secret.isNull()
        && encrypt(inner.uconstData(), passLength, secret.uconstData(), outerIv, outer.data(), false)
            == passLength;
    inner.clear();
    if (!ok)
        return;

    QByteArray content;
    content.reserve(fileLength);
    content.append(reinterpret_cast<const char *>(outerIv), ivLength);
    content.append(reinterpret_cast<const char *>(innerIv), ivLength);
    content.append(reinterpret_cast<const char *>(outer.data()), passLength);
    writeSessionFile(dataLocation + QStringLiteral("/session"), content.constData(), content.size());
}

QString SQLiteManager::getSessionPass()
{
    ZELVO_CHECK_THREAD(this);
    const QString path = dataLocation + QStringLiteral("/session");
    const qint64 size = QFileInfo(path).size();
    if (size < minFileSize || size > maxFileSize)
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray content = file.readAll();
    if (content.size() != fileLength)
        return QString();

    const SecretBytes secret = keychainSecret();
    if (secret.isNull() || guid.size() != passLength)
        return QString();

    SecretBytes inner(sizeof(Block));
    SecretBytes pass(sizeof(Block));
    const bool ok =
        decrypt(bytesOf(content, 2 * ivLength), passLength, secret.uconstData(), bytesOf(content),
                inner.udata(), false) == passLength
        && decrypt(inner.uconstData(), passLength, bytesOf(guid), bytesOf(content, ivLength), pass.udata(),
                   false) == passLength;
    if (!ok)
        return QString();
    const SecretBytes hex(QByteArray::fromRawData(pass.constData(), passLength).toHex());
    return QString::fromLatin1(hex.constData(), int(hex.size()));
}

bool SQLiteManager::hasStoredSession() const
{
    // Stored at every sign-in of a known device and at a sign-up, before the database is
    // opened, and kept while the account stays signed in here; a log-out blanks it.
    QFile file(dataLocation + QStringLiteral("/session"));
    if (QFileInfo(file).size() != fileLength || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = file.readAll();
    return content.size() == fileLength && content.count('\0') != content.size();
}

void SQLiteManager::closeSession()
{
    ZELVO_CHECK_THREAD(this);
    if (keyHashCalculator) {
        keyHashCalculator->stop();
        // A stopped run hands back what it did not reach; that belongs to this account.
        keyHashThread.wait();
        keyHashCalculator->clearKeyMap();
    }
    close();
    const QByteArray blank(passLength, '\0');
    writeSessionFile(dataLocation + QStringLiteral("/session"), blank.constData(), blank.size());
}
