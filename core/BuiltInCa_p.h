#pragma once

#include <QByteArray>

// Hook for test programs only (tests/testsupport/BuiltInCaTesting.h). The shipped program
// never calls it, so the built-in CA cannot be replaced at run time outside tests.
namespace BuiltInCa {
namespace Private {

// A non-empty pem makes BuiltInCa::pem() return it; an empty one restores the built-in CA.
void setOverride(const QByteArray &pem);

} // namespace Private
} // namespace BuiltInCa
