/*
 * Passes the test certificate on to the override in BuiltInCa::Private.
 */
#include "tests/testsupport/BuiltInCaTesting.h"

#include "core/BuiltInCa_p.h"

namespace BuiltInCa {

void setPemForTesting(const QByteArray &pem)
{
    Private::setOverride(pem);
}

} // namespace BuiltInCa
