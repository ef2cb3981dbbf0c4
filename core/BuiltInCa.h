#pragma once

#include <QByteArray>
#include <QString>

// The CA certificate the client trusts and the host of the service's server, both fixed
// when the program is built (CMake settings ZELVO_CA_PEM and ZELVO_SERVER_HOST).
// Any thread.
namespace BuiltInCa {

// The CA certificate in PEM form.
QByteArray pem();

// The server's host name, without scheme or port.
QString serverHost();

} // namespace BuiltInCa
