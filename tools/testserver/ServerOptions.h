#pragma once

#include <QString>

#include <cstddef>

// Start-up settings of the stand-in server. The knobs can also be changed while it runs.
struct ServerOptions {
    quint16 port = 0;                       // 0: the port kept in stateDir, else a free one
    QString certPath;                       // PEM server certificate (chain)
    QString keyPath;                        // PEM private key of that certificate
    QString logPath;                        // JSON lines of every received frame; empty: memory only
    bool keepLogInMemory = true;            // off for long runs of the program: the file only
    int maxConnections = 64;                // TCP connections held at once; more are closed at once
    std::size_t maxMessageSize = 16 * 1024 * 1024;  // larger incoming messages fail the connection
    bool deflate = true;                    // accept permessage-deflate when offered
    bool stopReading = false;               // read nothing after the upgrade
    bool stallTls = false;                  // hold new TCP connections without starting TLS
    QString stateDir;                       // keeps the data here (StateFile); empty: memory only
    QString serviceKeyPath;                 // PEM Ed25519 key of the service account; empty: one made at start
};
