#pragma once

#include <QJsonObject>
#include <QJsonValue>

class RequestContext;
class TestServer;

// The error reply for a chat the connection may not read the history of; empty when it may.
QJsonObject historyAccessError(RequestContext &context, quint32 chatId);

// "get_history": pages of the messages and chat events kept in HistoryStore, each message
// with its "status" ("sent", "delivered", "read") from MessageRegistry.
void registerHistoryActions(TestServer &server);
