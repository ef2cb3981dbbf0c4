/*
 * Passes the windows' requests to SQLiteManager and its signals back to them. Requests are packed
 * into lambdas that carry their arguments by value and are handed to the store's thread; signals
 * come back through queued connections. Most calls look the store up through
 * SQLiteManager::instance() each time, while the history file calls and whenStorageFull work on
 * the object they are given. Nothing is kept here between calls.
 */
#include "client/LocalStore.h"

#include "core/RunOnThread.h"
#include "store/SQLiteManager.h"

#include <utility>

namespace {

// handler on context's thread each time the account database emits signal; false without one.
template <typename Signal, typename Handler>
bool whenStoreSays(QObject *context, Signal signal, Handler handler)
{
    SQLiteManager *store = SQLiteManager::instance();
    if (!store)
        return false;
    // Queued even if context shares the store's thread, so a handler never runs inside the store's
    // emit. The connection ends when context is destroyed; registering twice runs the handler
    // twice.
    QObject::connect(store, signal, context, std::move(handler), Qt::QueuedConnection);
    return true;
}

} // namespace

bool LocalStore::isOpen()
{
    return SQLiteManager::instance() != nullptr;
}

void LocalStore::updateMessageImageCache(quint64 localId, const QString &hash, int number)
{
    // hash is captured by copy because the caller's reference may be gone when the lambda runs.
    if (SQLiteManager *store = SQLiteManager::instance())
        runOnThreadOf(store, [store, localId, hash, number] { store->updateMessageImageCache(localId, hash, number); });
}

bool LocalStore::askMaxServerId(uint chatId, QObject *context, std::function<void(quint64)> answer)
{
    SQLiteManager *store = SQLiteManager::instance();
    if (!store)
        return false;
    askOnThreadOf(
        store, [store, chatId] { return store->getMaxServerId(chatId); }, context,
        [answer = std::move(answer)](quint64 serverId) { answer(serverId); });
    return true;
}

void LocalStore::importHistory(QObject *store, const QString &path, const QString &passphrase)
{
    // The cast yields null for a null store as well as for another type, so both are silently
    // ignored.
    if (auto *database = qobject_cast<SQLiteManager *>(store))
        runOnThreadOf(database, [database, path, passphrase] { database->importHistory(path, passphrase); });
}

void LocalStore::exportHistory(QObject *store, const QString &path, const QString &passphrase)
{
    if (auto *database = qobject_cast<SQLiteManager *>(store))
        runOnThreadOf(database, [database, path, passphrase] { database->exportHistory(path, passphrase); });
}

bool LocalStore::whenImported(QObject *context, std::function<void(int, int, QString)> done)
{
    return whenStoreSays(context, &SQLiteManager::importFinished, std::move(done));
}

bool LocalStore::whenHistoryImported(QObject *context, std::function<void(uint, quint64, quint64)> added)
{
    return whenStoreSays(context, &SQLiteManager::historyImported, std::move(added));
}

bool LocalStore::whenExported(QObject *context, std::function<void(int, QString)> done)
{
    return whenStoreSays(context, &SQLiteManager::exportFinished, std::move(done));
}

bool LocalStore::whenStorageFull(QObject *store, QObject *context, std::function<void(QString)> told)
{
    // Listens to the object given, not to instance(), so false here also means an object of
    // another type.
    auto *database = qobject_cast<SQLiteManager *>(store);
    if (!database)
        return false;
    QObject::connect(database, &SQLiteManager::storageFull, context, std::move(told), Qt::QueuedConnection);
    return true;
}
