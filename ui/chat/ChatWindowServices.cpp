/*
 * Chooses the services object windows get: the test's while one is set, else a single client
 * object built on the first call that needs it.
 */
#include "ui/chat/ChatWindowServices.h"

#include "ui/chat/ClientChatWindowServices.h"

namespace {
ChatWindowServices *testServices = nullptr;
}

ChatWindowServices::~ChatWindowServices() = default;

ChatWindowServices *ChatWindowServices::instance()
{
    if (testServices)
        return testServices;
    static ClientChatWindowServices client;
    return &client;
}

void ChatWindowServices::setInstanceForTesting(ChatWindowServices *services)
{
    testServices = services;
}
