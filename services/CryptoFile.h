#pragma once

#include "core/SecretBytes.h"

#include <QIODevice>
#include <QString>

class QFile;

// One plain file seen as its encrypted attachment stream (AES-256-CBC over the whole
// file, PKCS#7 padding only at the very end). Reading yields ciphertext chunk by chunk;
// writing takes ciphertext chunks (multiples of 16 bytes), decrypts them and appends
// the plain bytes. The CBC chain value carries over from chunk to chunk and can be read
// with getLastIv, so a transfer can be cut at any multiple of 16 and resumed.
//
// One thread only (the file transfer's worker thread). The key and the chain value are
// wiped when the device is destroyed.
class CryptoFile : public QIODevice
{
    Q_OBJECT
public:
    enum Error { NoError = 0, FileModified = 1 };

    explicit CryptoFile(const QString &fileName, QObject *parent = nullptr);
    ~CryptoFile() override;

    bool isSequential() const override;
    // Append implies read-write. Records the plain file's size and modification time:
    // a read after either changed fails with "File was modified".
    bool open(OpenMode mode) override;
    void close() override;
    // Length of the complete ciphertext: 0 for an empty file, else (n / 16 + 1) * 16.
    qint64 size() const override;
    // pos is a ciphertext position, a multiple of 16; the chain value stays as it is, so
    // the caller sets the one belonging to pos (setKey). The exception: a seek back to
    // where the stream started (an HTTP stack resending the body) takes up the chain
    // value given with setKey again.
    bool seek(qint64 pos) override;
    bool atEnd() const override;

    // 32 key bytes and the 16-byte chain value to start from; before open.
    void setKey(const unsigned char *key, const unsigned char *iv);
    // The plain size of a file being written: the chunk reaching past it is the last one,
    // the only one whose padding is removed.
    void setFilesize(qint64 size);
    // The chain value after the last chunk read or written (16 bytes).
    QByteArray getLastIv() const;
    int getError() const { return errorCode; }

    // Wipes key and chain value and closes the file.
    void clear();
    static bool lockFile(QFile *file);
    static bool unlockFile(QFile *file);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    bool plainFileChanged() const;
    void wipeSecrets();

    QFile *file;
    QString fileName;
    qint64 sizeAtOpen = 0;
    qint64 modifiedAtOpen = 0;
    qint64 expectedSize = 0;
    static constexpr size_t keySize = 32;
    static constexpr size_t chainSize = 16;
    SecretBytes chain{chainSize};
    SecretBytes key{keySize};
    // The chain value given with setKey and the position it belongs to (-1: not known
    // until the first seek or read).
    SecretBytes startChain{chainSize};
    qint64 startPos = -1;
    int errorCode = NoError;
};
