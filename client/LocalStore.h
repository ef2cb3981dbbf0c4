#pragma once

#include <QString>

#include <functional>

class QObject;

// What the windows ask of the account database, so that no window reaches the store itself.
// Every call returns at once: the work runs on the store's thread, and an answer comes back on
// the thread of the context given with it. Without a store a call does nothing and says so.
//
// Any thread.
class LocalStore
{
public:
    LocalStore() = delete;

    // Whether the process has its account database.
    static bool isOpen();

    // The image previews a message shows (number: which link's; 0 for a file message).
    static void updateMessageImageCache(quint64 localId, const QString &hash, int number = 0);

    // answer(the newest server id the chat stores) on context's thread. False without a store.
    static bool askMaxServerId(uint chatId, QObject *context, std::function<void(quint64)> answer);

    // The history file, on the thread of store (the account database as the entry point hands it
    // to the windows' wiring; anything else is ignored). The outcome goes to the handlers that
    // whenImported/whenExported gave, queued to their context.
    static void importHistory(QObject *store, const QString &path, const QString &passphrase);
    static void exportHistory(QObject *store, const QString &path, const QString &passphrase);
    static bool whenImported(QObject *context, std::function<void(int totalCount, int count, QString error)> done);
    // added(chat id, lowest, highest server id of the messages a history file added to that chat),
    // on context's thread, once per chat and before whenImported's handlers run.
    static bool whenHistoryImported(QObject *context,
                                    std::function<void(uint chatId, quint64 lowest, quint64 highest)> added);
    static bool whenExported(QObject *context, std::function<void(int count, QString error)> done);
    // told(the store's text) on context's thread when store finds the disk full.
    static bool whenStorageFull(QObject *store, QObject *context, std::function<void(QString text)> told);
};
