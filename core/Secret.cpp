#include "core/Secret.h"

#include "core/SecretBytes.h"

#include <QMetaType>

void releaseSecret(char *data, std::size_t length)
{
    // The temporary owner wipes and frees the buffer as it goes.
    SecretBytes::adopt(data, length);
}

void registerSecretMetaTypes()
{
    qRegisterMetaType<char *>("char*");
    qRegisterMetaType<std::size_t>("size_t");
}
