#pragma once

#include "tests/testsupport/TlsKit.h"

#include <QString>
#include <QStringList>

#include <memory>

// A small TLS WebSocket server on 127.0.0.1 with its own thread. It echoes every
// message; "stop-reading" makes that session stop reading (no pongs, no answer to a
// close), "send-binary" makes it answer with a binary frame.
class MiniServer
{
public:
    explicit MiniServer(TlsKit::Item cert = TlsKit::Item::Server, bool deflate = true);
    ~MiniServer();

    QString port() const;
    int accepted() const;
    QStringList received() const;
    // The Sec-WebSocket-Extensions header of the last upgrade request.
    QString lastOffer() const;

    struct Private; // opaque: Beast stays in the .cpp

private:
    std::unique_ptr<Private> d;
};
