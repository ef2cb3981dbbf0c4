/*
 * Keeps one heap buffer per object and overwrites it with zeros before freeing it, be it in
 * clear(), the destructor or a move assignment. Moves and release() pass the pointer on and leave
 * null with length 0 behind, so a buffer has one owner at a time. The wipe() overloads end in
 * sodium_memzero, which the compiler does not optimise away.
 */
#include "core/SecretBytes.h"

#include <QString>

#include <sodium.h>

#include <cstring>
#include <utility>

SecretBytes::SecretBytes(size_t size)
    : bytes(new char[size]())
    , length(size)
{
}

SecretBytes::SecretBytes(const void *data, size_t size)
    : bytes(new char[size])
    , length(size)
{
    if (size)
        std::memcpy(bytes, data, size);
}

SecretBytes::SecretBytes(QByteArray &&array)
    : SecretBytes(array.constData(), size_t(array.size()))
{
    wipe(array);
}

SecretBytes SecretBytes::adopt(char *buffer, size_t size)
{
    SecretBytes secret;
    secret.bytes = buffer;
    secret.length = buffer ? size : 0;
    return secret;
}

char *SecretBytes::release()
{
    length = 0;
    return std::exchange(bytes, nullptr);
}

SecretBytes::~SecretBytes()
{
    clear();
}

SecretBytes::SecretBytes(SecretBytes &&other) noexcept
    : bytes(std::exchange(other.bytes, nullptr))
    , length(std::exchange(other.length, 0))
{
}

SecretBytes &SecretBytes::operator=(SecretBytes &&other) noexcept
{
    // Without this test, assigning an object to itself would wipe its bytes and leave it null.
    if (this != &other) {
        clear();
        bytes = std::exchange(other.bytes, nullptr);
        length = std::exchange(other.length, 0);
    }
    return *this;
}

void SecretBytes::clear()
{
    if (bytes) {
        wipe(bytes, length);
        delete[] bytes;
    }
    bytes = nullptr;
    length = 0;
}

void SecretBytes::wipe(void *data, size_t length)
{
    if (data && length)
        sodium_memzero(data, length);
}

void SecretBytes::wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        wipe(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

void SecretBytes::wipe(QString &text)
{
    // The size is in bytes: 8 characters take 16.
    if (!text.isEmpty())
        wipe(text.data(), size_t(text.size()) * sizeof(QChar));
    text.clear();
}

void wipe(QByteArray &bytes)
{
    SecretBytes::wipe(bytes);
}

void wipe(void *data, size_t length)
{
    SecretBytes::wipe(data, length);
}
