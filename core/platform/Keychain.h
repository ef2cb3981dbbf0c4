#pragma once

#include <QString>

// The keychain items of the client, kept in the per-user secret store:
// the outer key of the session file and the proxy password.
//
// Any thread: the store calls getPassword on the worker thread, the settings
// call the proxy functions on the GUI thread; calls are serialised.
class Keychain
{
public:
    // Service and account names of the items.
    static const char serviceName[];        // "app.zelvo.zelvo"
    static const char accountName[];        // "app.zelvo.user": the session-file key
    static const char proxyAccountName[];   // "app.zelvo.proxy": the proxy password

    // The session file's outer key: 32 random bytes made on first use and
    // returned unchanged afterwards. Returns the number of bytes and sets *out
    // to a malloc()ed copy the caller owns (release it with freePassword).
    // Returns 0 with *out null when there is no usable key: the store cannot be
    // read, or a new key could not be drawn or stored. An item of another
    // length is returned with that length; callers accept exactly 32 only.
    static int getPassword(void **out);

    // Wipes and frees a buffer from getPassword; null is fine.
    static void freePassword(void *data, int length);

    // Proxy password. A missing item reads as the empty text. false on failure (logged).
    static bool getProxyPassword(QString *password);
    // An empty password removes the item.
    static bool setProxyPassword(const QString &password);
};
