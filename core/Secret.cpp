/*
 * Hands secret buffers to the deleter and registers their types for queued signals.
 */
#include "core/Secret.h"

#include "core/Crypto.h"

#include <QMetaType>

void releaseSecret(char *data, std::size_t length)
{
    safe_deleter(reinterpret_cast<unsigned char *>(data), length);
}

void registerSecretMetaTypes()
{
    qRegisterMetaType<char *>("char*");
    qRegisterMetaType<std::size_t>("size_t");
}
