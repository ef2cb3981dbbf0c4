// Log-in completion and the clean-ups of a connection's and an account's data.

#include "client/NetworkManager.h"

#include "client/CachedKey.h"
#include "core/ThreadCheck.h"
#include "core/User.h"
#include "store/SQLiteManager.h"

#include <openssl/err.h>

void NetworkManager::onloginComplete(bool success)
{
    if (!success)
        return;
    getContactList();
    getStickers();
    if (deviceInfoPending) {
        sendDeviceInfo(deviceName, deviceDescription, User::getMyDeviceId());
        // Once sent, a reconnection must not overwrite a name the user gave the device since.
        deviceInfoPending = false;
    }
}

void NetworkManager::clearSessionData()
{
    ZELVO_CHECK_THREAD(this);
    releaseSessionKeys();
    // Every log-in sets it again; no reason to keep the database key after the database.
    wipe(homeKey);
    if (!damagedDatabaseLogin.isEmpty()) {
        damagedDatabaseLogin = QJsonObject();
        releaseHeldPassword();
    }
    abortFileTransfers();
    if (SQLiteManager *store = SQLiteManager::instance())
        store->close();
    clearMessageKeyCache();
    clearUnreadTotal();
    User::clearMyDevices();
    ERR_clear_error();
}

void NetworkManager::clearAccountData()
{
    ZELVO_CHECK_THREAD(this);
    emit loggedout();
    knownUsers.clear();
    User::clearMyUser();
    knownChats.clear();
    releaseHeldPin();
    // A refused device or a failed sign-in must leave nothing to derive keys from later.
    releaseHeldPassword();
    manualDisconnect = false;
}

void NetworkManager::clearMessageKeyCache()
{
    qDeleteAll(messageKeyCache);
    messageKeyCache.clear();
}

void NetworkManager::releaseHeldPin()
{
    heldPin.clear();
}
