#pragma once

#include <QByteArray>

#include <cstddef>

// Secret bytes (keys, passwords, PINs) owned here and wiped whenever they are let go: on
// destruction, clear(), assignment and when moved from. Not copyable. The char* + length
// interfaces convert at their edge with adopt().
class SecretBytes
{
public:
    SecretBytes() = default;
    // size bytes, all zero.
    explicit SecretBytes(size_t size);
    // A copy of the bytes; the source stays the caller's to wipe.
    SecretBytes(const void *data, size_t size);
    // Takes over a new[]-allocated buffer of size bytes; a buffer of size 0 is held too
    // (not null), so that an empty password still counts as one.
    static SecretBytes adopt(char *buffer, size_t size);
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

private:
    char *bytes = nullptr;
    size_t length = 0;
};

// Overwrites the bytes with zeros and empties the array. Meant for the only holder of the
// bytes: writing to a shared array copies it first, and the copy is what gets wiped.
void wipe(QByteArray &bytes);
// Overwrites length bytes at data with zeros (stack buffers, buffers the caller owns).
void wipe(void *data, size_t length);
