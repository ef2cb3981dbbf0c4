#pragma once

#include <QList>
#include <QtGlobal>

#include <utility>
#include <vector>

class NetworkContext;

// The contacts' delivery marks of sent messages ("messages_delivered"), stored together: the
// marks that arrive in one burst (a backlog's contact acknowledging each message) are written
// in one transaction on the next turn of the event loop, not one transaction each, after the
// send answers kept for that turn, so that a mark that came with its message's answer finds
// the row by its server id. Owned by HistorySync; worker thread.
class DeliveryMarks
{
public:
    explicit DeliveryMarks(NetworkContext &ctx);
    DeliveryMarks(const DeliveryMarks &) = delete;
    DeliveryMarks &operator=(const DeliveryMarks &) = delete;

    // Keeps the chat's marks for the next write; the first of a burst asks for that write.
    void add(quint32 chatId, const QList<quint64> &ids);
    // Raises the kept rows to Delivered (never lowering Read) in one transaction, then tells
    // each live chat which of its rows changed.
    void flush();

private:
    NetworkContext &ctx;
    // By chat, in the order they came.
    std::vector<std::pair<quint32, QList<quint64>>> kept;
    bool flushAsked = false;
};
