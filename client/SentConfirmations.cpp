#include "client/SentConfirmations.h"

#include "client/Chat.h"
#include "client/MessageExchange.h"
#include "client/NetworkContext.h"
#include "core/Logging.h"
#include "core/Message.h"
#include "core/RunOnThread.h"
#include "core/ThreadCheck.h"
#include "core/User.h"
#include "store/SQLiteManager.h"

#include <QDebug>

#include <algorithm>
#include <utility>

SentConfirmations::SentConfirmations(NetworkContext &ctx)
    : ctx(ctx)
{
}

void SentConfirmations::add(Confirmation confirmation)
{
    ZELVO_CHECK_THREAD(&ctx.front);
    kept.push_back(std::move(confirmation));
    if (std::exchange(flushAsked, true))
        return;
    // After the answers already queued: they join this write.
    queueOnThreadOf(&ctx.front, [this] { flush(); });
}

void SentConfirmations::flush()
{
    ZELVO_CHECK_THREAD(&ctx.front);
    flushAsked = false;
    std::vector<Confirmation> batch = std::exchange(kept, {});
    if (batch.empty())
        return;
    SQLiteManager *store = SQLiteManager::instance();
    std::vector<bool> stored(batch.size());
    if (store)
        store->beginTransaction();
    for (size_t i = 0; i < batch.size(); ++i)
        stored[i] = write(batch[i], store);
    if (store && !store->endTransaction()) {
        qCWarning(lcProtocol) << "The server ids of" << batch.size() << "messages could not be stored together; stored one by one";
        // The gaps the writes marked went with the transaction: the chats mark them again.
        for (const Confirmation &confirmation : batch) {
            if (confirmation.chat)
                confirmation.chat->forgetNewHistoryCheck();
        }
        for (size_t i = 0; i < batch.size(); ++i)
            stored[i] = write(batch[i], store);
    }
    for (size_t i = 0; i < batch.size(); ++i) {
        if (stored[i])
            show(batch[i]);
    }
}

bool SentConfirmations::write(Confirmation &confirmation, SQLiteManager *store)
{
    if (!store)
        return true;
    const QSharedPointer<Message> &message = confirmation.message;
    const quint64 serverId = confirmation.serverId;
    if (store->holdsMessage(serverId) && store->isUnsent(message->getUniqueId())) {
        // A history page that came before this write stored the server's copy as a row of its
        // own: it gives way to the row the user wrote, which keeps its place and the status
        // the page gave the copy.
        confirmation.status = std::max(confirmation.status, store->messageStatus(serverId));
        store->removeMessageByServerId(serverId);
        if (confirmation.chat)
            confirmation.chat->removeMessages({serverId});
    }
    if (!MessageExchange::storeLive(confirmation.chat, message->getContactId(), serverId, [&] {
            return store->setMessageServerId(message->getUniqueId(), serverId);
        })) {
        // Its id is a gap now, which brings the server's copy back. A row left at Sending (the
        // write failed) goes again at the next log-in and is refused as sent already.
        qCWarning(lcProtocol) << "The server id of message" << message->getUniqueId() << "could not be stored";
        return false;
    }
    if (!confirmation.chat)
        return true;
    if (confirmation.chat->getId() == User::getMyChatId())
        store->updateMessageStatus(serverId, Message::Read);
    else if (confirmation.status > Message::Sent)
        store->updateMessageStatus(serverId, confirmation.status);
    if (confirmation.lifetimeGiven && confirmation.lifetime != message->getDeathTime())
        store->updateMessageLifetime(serverId, confirmation.lifetime);
    return true;
}

void SentConfirmations::show(const Confirmation &confirmation)
{
    const QSharedPointer<Chat> &chat = confirmation.chat;
    if (!chat)
        return;
    const QSharedPointer<Message> &message = confirmation.message;
    if (!message->getEncryptedKeys().isEmpty())
        chat->keyWrapsTaken(message->getEncryptedKeys());
    chat->setServerMsgId(message->getUniqueId(), confirmation.serverId);
    if (confirmation.status > Message::Sent && chat->getId() != User::getMyChatId())
        chat->updateMessageStatus({{confirmation.serverId, confirmation.status}});
    const quint32 lifetime = confirmation.lifetime;
    if (confirmation.lifetimeGiven && lifetime != message->getDeathTime()) {
        // The timers belong to the message's thread; a later read status queues behind this.
        runOnThreadOf(message.data(), [message, lifetime] { message->setDeathTime(lifetime); });
    }
}
