// Downloaded ciphertext written through CryptoFile: any bytes, cut into any chunks, under any
// announced plain size. The first nine bytes steer: eight of plain size, one of chunk length.

#include "services/CryptoFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 9)
        return 0;
    static const QString path = QDir::temp().filePath(QStringLiteral("zelvo-fuzz-cryptofile-%1")
                                                          .arg(::getpid()));
    qint64 plainSize = 0;
    std::memcpy(&plainSize, data, sizeof plainSize);
    // The chunk length as a transfer hands it over: whole blocks, one to sixteen of them.
    const int chunk = 16 * (1 + data[8] % 16);
    const QByteArray cipher(reinterpret_cast<const char *>(data + 9), static_cast<int>(size - 9));

    QFile::remove(path);
    const unsigned char key[32] = {7};
    const unsigned char iv[16] = {9};
    CryptoFile file(path);
    file.setKey(key, iv);
    file.setFilesize(plainSize);
    if (!file.open(QIODevice::WriteOnly))
        return 0;
    for (int at = 0; at < cipher.size(); at += chunk)
        (void)file.write(cipher.constData() + at, qMin(chunk, cipher.size() - at));
    (void)file.getLastIv();
    file.close();
    return 0;
}
