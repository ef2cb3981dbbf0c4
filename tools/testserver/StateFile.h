#pragma once

#include "tools/testserver/ServerState.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The server's lasting data in an SQLite file, FOLDER/state.sqlite, so that a stopped and
// restarted server knows its accounts, devices, contacts, chats, history, message events,
// files and stickers again: one table per part that lasts (key, value: the part's records)
// and one of the id sequences. Only the records the parts touched are looked at, and only
// those that differ from the file's are written, so a save costs what changed, not what is
// kept. The port the server listened on is kept beside it (FOLDER/port), so that a restarted
// server comes back where its clients reconnect.
// The file's connection belongs to the thread that opens it: open, load, write, save and close
// run there. What the state touched is taken in (collect, take, giveBack, lagging) on the
// server thread, which owns the state; the two do not run at once but for write, which takes
// only its batch. savedPort, savePort and writes: any thread.
class StateFile
{
public:
    explicit StateFile(const QString &folder);
    ~StateFile();
    StateFile(const StateFile &) = delete;
    StateFile &operator=(const StateFile &) = delete;

    // The port kept by the last run; 0 when none.
    quint16 savedPort() const;
    void savePort(quint16 port);

    // Opens the file, made with its tables when new; false with a reason.
    bool open(QString *error);
    // Fills the state's parts and sequences from the file; false with a reason. Records kept
    // in an older form are written again in today's.
    bool load(ServerState &state, QString *error);
    // Takes in what the state touched since the last call; true while some of it, now or
    // from a failed save, differs from what the file holds.
    bool collect(ServerState &state);
    bool unsaved() const { return !m_pending.isEmpty(); }
    // What collect found, by table and key: the value to write, or none for a record to remove.
    using Batch = QHash<QString, QHash<QString, std::optional<QByteArray>>>;
    // Takes what collect found out for a write: unsaved() is false until the next change.
    Batch take();
    // Writes a batch, durably (on disk when it returns); false when it failed, which is written
    // to standard error.
    bool write(const Batch &batch);
    // A batch that could not be written: its records go with the next one, as they are then.
    void giveBack(const Batch &batch);
    // take, write and, should that fail, giveBack, on the file's thread.
    bool save();
    void close();

    // What the saves so far wrote: saves that wrote anything, records written or removed,
    // and the bytes of their keys and values.
    struct Writes {
        quint64 saves = 0;
        quint64 records = 0;
        quint64 bytes = 0;
    };
    Writes writes() const;
    // For checks: the records ("table/key") the file holds otherwise than the state now, once
    // what collect found is written. Empty when every change was taken in.
    QStringList lagging(ServerState &state) const;

private:
    QString m_folder;
    QString m_connection;
    bool m_open = false;
    // By table: what the file holds once the pending keys are written, and those keys (written
    // when m_saved has them, removed when not).
    QHash<QString, QHash<QString, QByteArray>> m_saved;
    QHash<QString, QSet<QString>> m_pending;
    mutable QMutex m_writesMutex;
    Writes m_writes;
};
