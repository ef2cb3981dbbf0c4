#pragma once

#include <QByteArray>

namespace BuiltInCa {

// Test programs only: makes BuiltInCa::pem() return this certificate, so a test can
// trust its own CA. An empty pem restores the built-in CA.
void setPemForTesting(const QByteArray &pem);

} // namespace BuiltInCa
