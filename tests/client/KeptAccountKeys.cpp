/*
 * Gives Argon2i a lookup and a store function over one mutex-guarded hash that lives as long as
 * the process, so a result stored for some input bytes is copied out again when the same bytes are
 * asked for.
 */
#include "tests/client/KeptAccountKeys.h"

#include "client/AccountKeys.h"
#include "core/Argon2i.h"
#include "tests/testsupport/TestKeys.h"

#include <QHash>

#include <cstring>
#include <mutex>

namespace {

std::mutex keptMutex;
QHash<QByteArray, QByteArray> kept;

bool recall(const QByteArray &inputs, unsigned char *out, size_t outLength)
{
    std::lock_guard<std::mutex> lock(keptMutex);
    const auto found = kept.constFind(inputs);
    // A result kept at another length counts as a miss, so the copy below fills exactly outLength
    // bytes.
    if (found == kept.constEnd() || size_t(found->size()) != outLength)
        return false;
    std::memcpy(out, found->constData(), outLength);
    return true;
}

void keep(const QByteArray &inputs, const unsigned char *out, size_t outLength)
{
    std::lock_guard<std::mutex> lock(keptMutex);
    kept.insert(inputs, QByteArray(reinterpret_cast<const char *>(out), int(outLength)));
}

} // namespace

void KeptAccountKeys::install()
{
    Argon2i::setResultMemoForTesting(recall, keep);
    AccountKeys::setDeviceKeySourceForTesting(TestSupport::rsaPrivateKey);
}
