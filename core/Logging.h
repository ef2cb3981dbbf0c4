#pragma once

#include <QLoggingCategory>

// One logging category per area: failures at warning level, traces at debug.
Q_DECLARE_LOGGING_CATEGORY(lcStore)     // zelvo.store: the account database and session file
Q_DECLARE_LOGGING_CATEGORY(lcTransport) // zelvo.transport: TLS WebSocket, proxy, HTTP
Q_DECLARE_LOGGING_CATEGORY(lcProtocol)  // zelvo.protocol: requests, replies, pushed events
Q_DECLARE_LOGGING_CATEGORY(lcCrypto)    // zelvo.crypto: keys, ciphers, the secret store
Q_DECLARE_LOGGING_CATEGORY(lcUi)        // zelvo.ui: windows and dialogs
Q_DECLARE_LOGGING_CATEGORY(lcApp)       // zelvo.app: start-up, settings, one-copy lock, desktop hooks, thread checks
Q_DECLARE_LOGGING_CATEGORY(lcChat)      // zelvo.chat: chats, users and messages in memory: history, gaps, sending
Q_DECLARE_LOGGING_CATEGORY(lcFiles)     // zelvo.files: uploads, downloads, images and stickers over HTTP
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)    // zelvo.update: looking for, fetching and installing updates
