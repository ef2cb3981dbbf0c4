// The chat object: construction and wiring, plain data, names, trust, unread counts, the key.

#include "client/Chat.h"

#include "client/NetworkManager.h"
#include "core/Logging.h"
#include "core/Message.h"
#include "core/SecretBytes.h"
#include "core/User.h"
#include "store/SQLiteManager.h"

#include <QDebug>
#include <QMutexLocker>


#include <limits>

std::atomic<int> Chat::globalUnreadCount{0};
std::atomic<quint32> Chat::globalUnreadRound{1};

namespace {
// Users and messages sit in the library below this one: whatever program has chats hands
// them, before its first user, the readers of a chat and the wiring to the connection.
[[maybe_unused]] const bool modelHooksInstalled = [] {
    User::setChatNameReader([](const Chat *chat) { return chat->getCustomName(); });
    User::setNewUserHook([](User *user) {
        // Every user goes offline when the connection to the server drops.
        if (NetworkManager *manager = NetworkManager::instance())
            QObject::connect(manager, &NetworkManager::disconnected, user, &User::setOffline,
                             Qt::QueuedConnection);
    });
    Message::setChatUserNameReader([](const Chat *chat, uint userId) { return chat->getUserName(userId); });
    return true;
}();
} // namespace

Chat::Chat(QObject *parent)
    : QObject(parent)
{
    connectSignals();
}

Chat::Chat(const QSharedPointer<User> &user, QObject *parent)
    : QObject(parent)
{
    if (user && user->getId() != User::getMyId())
        participants.insert(user->getId(), user);
    connectSignals();
}

Chat::~Chat()
{
    dropUnreadFromTotal(unreadCount.load());
    clearKey();
}

void Chat::connectSignals()
{
    connectFileTransfers();
    // The message and history connections join these with their receivers.
    NetworkManager *manager = NetworkManager::instance();
    if (!manager)
        return;
    connect(manager, &NetworkManager::myKeysUpdated, this, &Chat::clearKey, Qt::QueuedConnection);
    connect(manager, &NetworkManager::connected, this, &Chat::reconnect, Qt::QueuedConnection);
    connect(this, &Chat::loadHistory, manager, &NetworkManager::getHistory, Qt::QueuedConnection);
    // Direct for a chat on the worker thread, so the question goes out with the removal.
    connect(this, &Chat::updateLastMessage, manager, &NetworkManager::updateLastMessage);
    // Queued: the next chat's download starts after this chat's page handling has returned.
    connect(this, &Chat::allHistoryDownloaded, manager, QOverload<>::of(&NetworkManager::downloadAllHistory),
            Qt::QueuedConnection);
    registerMessageTypes();
    // Direct on the manager's thread: a message takes its place in the outbox as it is made.
    connect(this, &Chat::messageCreated, manager, &NetworkManager::sendMessage);
    connect(this, &Chat::messageEdited, manager, &NetworkManager::editMessage);
    connect(this, &Chat::messageWithdrawn, manager, &NetworkManager::withdrawMessage);
    connect(this, &Chat::msgStatusRequest, manager, &NetworkManager::getMessagesStatus, Qt::QueuedConnection);
    if (SQLiteManager *store = SQLiteManager::existingInstance())
        connect(store, &SQLiteManager::storageAvailable, this, &Chat::fetchMissedMessages, Qt::QueuedConnection);
}

void Chat::setMute(bool value)
{
    if (mute.exchange(value) != value)
        emit dataUpdated();
}

QString Chat::getChatName() const
{
    QMutexLocker locker(&mutex);
    return chatName;
}

void Chat::setChatName(const QString &value)
{
    QMutexLocker locker(&mutex);
    chatName = value;
}

ChatRow Chat::toChatRow() const
{
    ChatRow row;
    row.id = getId();
    row.status = int(getStatus());
    row.messagesLifetime = getMessagesLifetime();
    row.mute = isMute();
    row.oldestSyncMessageId = getOldestSyncMessageId();
    row.name = getChatName();
    row.customName = getCustomName();
    row.lastActivity = getLastActivity();
    row.group = isGroup();
    row.currentMessageEventId = getCurrentMessageEventId();
    return row;
}

QString Chat::getCustomName() const
{
    QMutexLocker locker(&mutex);
    return customName;
}

void Chat::setCustomName(const QString &value)
{
    QMutexLocker locker(&mutex);
    customName = value;
}

void Chat::updateData()
{
    emit dataUpdated();
}

// --- Unread messages ---

void Chat::addToGlobalUnread(qint64 delta)
{
    int current = globalUnreadCount.load();
    int next;
    do {
        next = int(qBound<qint64>(0, qint64(current) + delta, std::numeric_limits<int>::max()));
    } while (!globalUnreadCount.compare_exchange_weak(current, next));
}

void Chat::dropUnreadFromTotal(uint count)
{
    if (unreadRound.load() == globalUnreadRound.load())
        addToGlobalUnread(-qint64(count));
}

void Chat::setUnreadCound(const uint &value)
{
    // The old count is replaced, so the total changes by the difference only: adding the new
    // count on top of the old one would count the same messages twice. After clearUnread the
    // total holds none of the old count, and the whole new count goes in.
    const quint32 round = globalUnreadRound.load();
    const uint old = unreadCount.exchange(value);
    const bool inTotal = unreadRound.exchange(round) == round;
    addToGlobalUnread(qint64(value) - (inTotal ? qint64(old) : 0));
    emit dataUpdated();
}

int Chat::getGlobalUnreadCount()
{
    return globalUnreadCount.load();
}

void Chat::clearUnread()
{
    globalUnreadRound.fetch_add(1);
    globalUnreadCount.exchange(0);
}

void Chat::clearUnreadMessages()
{
    qCDebug(lcChat) << "Unread messages cleared in chat" << getId() << "- there were" << unreadCount.load();
    dropUnreadFromTotal(unreadCount.exchange(0));
    qCDebug(lcChat) << "Unread messages left in all chats:" << globalUnreadCount.load();
    emit clearReadAlert();
    emit dataUpdated();
}

// --- Key ---

void Chat::clearKey()
{
    QMutexLocker locker(&mutex);
    key.clear();
    unconfirmedWraps.clear();
}

// --- Participants ---

void Chat::addParticipant(const QSharedPointer<User> &user)
{
    if (!user)
        return;
    {
        QMutexLocker locker(&mutex);
        participants.insert(user->getId(), user);
    }
    connect(user.data(), &User::keysChanged, this, &Chat::clearKey, Qt::UniqueConnection);
}

void Chat::addRemovedParticipant(const QSharedPointer<User> &user)
{
    if (!user)
        return;
    QMutexLocker locker(&mutex);
    formerParticipants.insert(user->getId(), user);
}

QSharedPointer<User> Chat::removeParticipant(uint userId)
{
    QSharedPointer<User> user;
    {
        QMutexLocker locker(&mutex);
        user = participants.take(userId);
        if (user)
            formerParticipants.insert(userId, user);
    }
    if (user)
        disconnect(user.data(), &User::keysChanged, this, &Chat::clearKey);
    return user;
}

QSharedPointer<User> Chat::getParticipant(uint userId) const
{
    QMutexLocker locker(&mutex);
    if (participants.contains(userId))
        return participants.value(userId);
    return formerParticipants.value(userId);
}

QMap<uint, QSharedPointer<User>> Chat::getParticipants() const
{
    QMutexLocker locker(&mutex);
    return participants;
}

QMap<uint, QSharedPointer<User>> Chat::getFormerParticipants() const
{
    QMutexLocker locker(&mutex);
    return formerParticipants;
}

QSharedPointer<User> Chat::firstParticipant() const
{
    QMutexLocker locker(&mutex);
    return participants.isEmpty() ? QSharedPointer<User>() : participants.first();
}

// --- Derived from participants ---

QString Chat::getName() const
{
    {
        QMutexLocker locker(&mutex);
        if (!customName.isEmpty())
            return customName;
        if (!chatName.isEmpty())
            return chatName;
    }
    // The user's name is read outside the lock: it asks its main chat (maybe this one) for
    // the custom name.
    const QSharedPointer<User> first = firstParticipant();
    if (!first)
        return User::getMyName();
    if (isGroup())
        return tr("Group chat %0").arg(getId() % 9999 + 1, 4, 10, QLatin1Char('0'));
    return first->getName();
}

QString Chat::getUserName(uint userId) const
{
    const QSharedPointer<User> user = getParticipant(userId);
    if (user)
        return user->getName();
    return tr("User%0").arg(userId);
}

uint Chat::getUserId() const
{
    if (isGroup())
        return 0;
    const QSharedPointer<User> first = firstParticipant();
    return first ? first->getId() : User::getMyId();
}

bool Chat::isActive() const
{
    const QSharedPointer<User> first = firstParticipant();
    if (!first) {
        const NetworkManager *manager = NetworkManager::instance();
        return manager && manager->isConnected();
    }
    if (isGroup())
        return true;
    return first->getActivity();
}

bool Chat::trusted() const
{
    for (const QSharedPointer<User> &user : getParticipants()) {
        // A participant without a signing key has nothing to vouch for.
        if (!user->getTrusted() && !user->getSigningKey().isEmpty())
            return false;
    }
    return true;
}
