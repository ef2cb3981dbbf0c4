#include "client/NetworkManager.h"

#include "core/Singleton.h"

NetworkManager *NetworkManager::instance()
{
    return Singleton<NetworkManager>::instance([] { return new NetworkManager; });
}

NetworkManager::NetworkManager(QObject *parent)
    : QObject(parent)
{
}

NetworkManager::~NetworkManager()
{
    releaseAccountKeys();
}
