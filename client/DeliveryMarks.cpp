/*
 * Collects delivery marks per chat and writes them to the message store in one batch, then tells
 * the live chats. add() only queues the marks; flush() does the work on a later event-loop turn of
 * the same thread.
 */
#include "client/DeliveryMarks.h"

#include "client/Chat.h"
#include "client/ContactDirectory.h"
#include "client/MessageExchange.h"
#include "client/NetworkContext.h"
#include "client/SentConfirmations.h"
#include "core/Message.h"
#include "core/RunOnThread.h"
#include "core/ThreadCheck.h"
#include "store/SQLiteManager.h"

#include <QMap>

DeliveryMarks::DeliveryMarks(NetworkContext &ctx)
    : ctx(ctx)
{
}

void DeliveryMarks::add(quint32 chatId, const QList<quint64> &ids)
{
    ZELVO_CHECK_THREAD(&ctx.front);
    kept.emplace_back(chatId, ids);
    if (std::exchange(flushAsked, true))
        return;
    // After the marks and answers already queued: they join this write.
    queueOnThreadOf(&ctx.front, [this] { flush(); });
}

void DeliveryMarks::flush()
{
    ZELVO_CHECK_THREAD(&ctx.front);
    // Cleared before the work, so a mark added from here on asks for a flush of its own.
    flushAsked = false;
    const auto batch = std::exchange(kept, {});
    if (batch.empty())
        return;
    // A mark of a message whose answer waits for this turn's write would find no row yet.
    ctx.messages->confirmations->flush();
    SQLiteManager *store = SQLiteManager::instance();
    if (!store)
        return;
    QMap<quint32, QMap<quint64, Message::Status>> changed;
    store->beginTransaction();
    for (const auto &[chatId, ids] : batch) {
        for (const quint64 id : ids) {
            // Only rows the store reports as changed are passed on; a chat with none gets no entry
            // and no call.
            if (store->updateMessageStatus(id, Message::Delivered))
                changed[chatId].insert(id, Message::Delivered);
        }
    }
    store->endTransaction();
    // Chats hear of the change only after the transaction has ended.
    for (auto it = changed.constBegin(); it != changed.constEnd(); ++it) {
        if (const QSharedPointer<Chat> chat = ctx.contacts->chatById(it.key()))
            chat->updateMessageStatus(it.value());
    }
}
