/*
 * Checks a passphrase by deriving a key from it and the salt at the start of the file, a second
 * key from the first, and comparing the HMAC-SHA1 codes of up to 32 pages with that one. A single
 * matching page is enough. The page size and iteration counts must be those the file was written
 * with, or no page matches.
 */
#include "store/SqlCipherKeyCheck.h"

#include "core/SecretBytes.h"

#include <QFile>

#include <openssl/evp.h>

namespace {
constexpr int saltSize = 16;
constexpr int keySize = 32;
constexpr int ivSize = 16;
constexpr int macSize = 20; // HMAC-SHA1
constexpr int blockSize = 16;
// Each page ends with its IV and code, in room rounded up to whole cipher blocks.
constexpr int reserveSize = (ivSize + macSize + blockSize - 1) / blockSize * blockSize;
// The first pages hold the schema: enough to find one intact page of a damaged file.
constexpr int pagesChecked = 32;

bool pbkdf2(const char *secret, int secretLength, const QByteArray &salt, int iterations, SecretBytes *out)
{
    *out = SecretBytes(keySize);
    return PKCS5_PBKDF2_HMAC(secret, secretLength, reinterpret_cast<const unsigned char *>(salt.constData()),
                             salt.size(), iterations, EVP_sha1(), keySize, out->udata())
        == 1;
}

bool pageFits(const QByteArray &page, quint32 number, const SecretBytes &macKey)
{
    // The first page begins with the salt, which its code does not cover.
    const int offset = number == 1 ? saltSize : 0;
    // The code covers the IV and follows it directly. The reserve is 16 + 20 = 36 bytes rounded up
    // to 48, so in a page of 4096 bytes the covered part ends at 4064 and the code fills 4064 to
    // 4083.
    const int signedEnd = page.size() - reserveSize + ivSize;
    QByteArray input = page.mid(offset, signedEnd - offset);
    // Lowest byte first on any machine: page 258 gives 2, 1, 0, 0. With the number in the input, a
    // page copied to another place does not match.
    const char pageNumber[4] = {char(number & 0xff), char((number >> 8) & 0xff),
                                char((number >> 16) & 0xff), char((number >> 24) & 0xff)};
    input.append(pageNumber, 4);
    unsigned char mac[EVP_MAX_MD_SIZE];
    size_t length = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, macKey.constData(), macKey.size(),
                   reinterpret_cast<const unsigned char *>(input.constData()), size_t(input.size()),
                   mac, sizeof mac, &length)
        || length != macSize)
        return false;
    return CRYPTO_memcmp(mac, page.constData() + signedEnd, macSize) == 0;
}
} // namespace

bool SqlCipherKeyCheck::keyFits(const QString &path, const QByteArray &passphrase, const Settings &settings)
{
    // A page must have room for more than salt and reserve, which also keeps the offsets in
    // pageFits positive.
    if (settings.pageSize <= reserveSize + saltSize || settings.kdfIterations <= 0
        || settings.fastKdfIterations <= 0)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray salt = file.read(saltSize);
    // Back to the start, because the first page is read whole, salt included.
    if (salt.size() != saltSize || !file.seek(0))
        return false;

    SecretBytes key;
    SecretBytes macKey;
    QByteArray macSalt = salt;
    for (char &c : macSalt)
        c = char(c ^ 0x3a);
    const bool derived = pbkdf2(passphrase.constData(), passphrase.size(), salt, settings.kdfIterations, &key)
        && pbkdf2(key.constData(), int(key.size()), macSalt, settings.fastKdfIterations, &macKey);
    key.clear();
    bool fits = false;
    for (quint32 number = 1; derived && !fits && number <= pagesChecked; ++number) {
        const QByteArray page = file.read(settings.pageSize);
        // A file shorter than 32 pages ends the search here, as does a cut-off last page.
        if (page.size() != settings.pageSize)
            break;
        fits = pageFits(page, number, macKey);
    }
    return fits;
}
