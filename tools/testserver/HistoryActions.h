#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QSet>

class RequestContext;
class TestServer;

// The error reply for a chat the connection may not read the history of; empty when it may.
QJsonObject historyAccessError(RequestContext &context, quint32 chatId);
// The messages the connection's user no longer has in its history: deleted for that user
// alone, or past their lifetime (MessageRegistry::goneFor).
QSet<quint64> goneFromHistory(RequestContext &context);

// "get_history": pages of the messages and chat events kept in HistoryStore, each message
// with its "status" ("sent", "delivered", "read") from MessageRegistry; what is gone from
// the reader's history is left out.
void registerHistoryActions(TestServer &server);
