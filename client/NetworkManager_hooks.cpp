// Steps that the connection and log-in roads take into parts of the client that
// do not exist yet. Each stays empty until its part is written; the callers are final.

#include "client/NetworkManager.h"

// Session resume with the stored session password ("authorize").
void NetworkManager::authorize2(const QString &sessionPass, const char *pin, int pinLength)
{
    Q_UNUSED(sessionPass)
    Q_UNUSED(pin)
    Q_UNUSED(pinLength)
}

// Log-in reply members: database, keys, completion.
void NetworkManager::completeAuthorization(const QJsonObject &reply, bool newDevice)
{
    Q_UNUSED(reply)
    Q_UNUSED(newDevice)
}

// "update_keys".
void NetworkManager::updateKeys(QString key, QString pubkey, bool resetMsgId, bool sendEddsa,
                                bool sendDeviceInfo)
{
    Q_UNUSED(key)
    Q_UNUSED(pubkey)
    Q_UNUSED(resetMsgId)
    Q_UNUSED(sendEddsa)
    Q_UNUSED(sendDeviceInfo)
}

// "get_contacts" after a completed log-in.
void NetworkManager::getContactList()
{
}

// "get_stickers" after a completed log-in.
void NetworkManager::getStickers()
{
}

// Construction: the sticker manager's two configuration signals.
void NetworkManager::connectStickerManager()
{
}

// Session clean-up: FileTransferer::close.
void NetworkManager::abortFileTransfers()
{
}

// Session clean-up: Chat::clearUnread.
void NetworkManager::clearUnreadTotal()
{
}
