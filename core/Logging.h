#pragma once

#include <QLoggingCategory>

// One logging category per area: failures at warning level, traces at debug.
Q_DECLARE_LOGGING_CATEGORY(lcStore)     // zelvo.store: the account database and session file
Q_DECLARE_LOGGING_CATEGORY(lcTransport) // zelvo.transport: TLS WebSocket, proxy, HTTP
Q_DECLARE_LOGGING_CATEGORY(lcProtocol)  // zelvo.protocol: requests, replies, pushed events
Q_DECLARE_LOGGING_CATEGORY(lcCrypto)    // zelvo.crypto: keys, ciphers, the secret store
Q_DECLARE_LOGGING_CATEGORY(lcUi)        // zelvo.ui: windows and dialogs
