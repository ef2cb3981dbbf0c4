#pragma once

#include <QByteArray>

#include <cstddef>

class QString;

// Secret bytes (keys, passwords, PINs) owned here and wiped whenever they are let go: on
// destruction, clear(), assignment and when moved from. Not copyable. The char* + length
// interfaces convert at their edge with adopt() and release().
class SecretBytes
{
public:
    SecretBytes() = default;
    // size bytes, all zero.
    explicit SecretBytes(size_t size);
    // A copy of the bytes; the source stays the caller's to wipe.
    SecretBytes(const void *data, size_t size);
    // Takes the bytes of an array over: holds a copy and wipes and empties the array. Meant
    // for the only holder (a shared array detaches first, and its copy is what gets wiped).
    explicit SecretBytes(QByteArray &&array);
    // Takes over a new[]-allocated buffer of size bytes; a buffer of size 0 is held too
    // (not null), so that an empty password still counts as one.
    static SecretBytes adopt(char *buffer, size_t size);
    // Hands the new[]-allocated buffer of size() bytes to a char* + length interface, whose
    // receiver wipes it (or adopts it back); null after.
    char *release();
    ~SecretBytes();
    SecretBytes(SecretBytes &&other) noexcept;
    SecretBytes &operator=(SecretBytes &&other) noexcept;
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;

    // Wipes and frees the bytes; null after.
    void clear();
    bool isNull() const { return bytes == nullptr; }
    size_t size() const { return length; }
    char *data() { return bytes; }
    const char *constData() const { return bytes; }
    unsigned char *udata() { return reinterpret_cast<unsigned char *>(bytes); }
    const unsigned char *uconstData() const { return reinterpret_cast<const unsigned char *>(bytes); }
    // The bytes in place, for a call that reads them while this holds them and keeps no copy.
    QByteArray view() const { return QByteArray::fromRawData(bytes, int(length)); }

    // Secret bytes this type cannot hold: a buffer handed in at a char* + length interface,
    // an array bound into a query or carried by a signal, text Qt hands over. Overwrites
    // them with zeros; the arrays are emptied too. Meant for the only holder: writing to a
    // shared array copies it first, and the copy is what gets wiped.
    static void wipe(void *data, size_t length);
    static void wipe(QByteArray &bytes);
    static void wipe(QString &text);

private:
    char *bytes = nullptr;
    size_t length = 0;
};

// The same as SecretBytes::wipe, for callers not moved to the secret type yet.
void wipe(QByteArray &bytes);
void wipe(void *data, size_t length);
