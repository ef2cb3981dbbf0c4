/*
 * Keeps the state's records in SQLite by writing differences. m_saved holds what the file will
 * hold once the keys in m_pending are written, so a touched record is compared in memory and the
 * file is not read again after load. A change passes through collect, which compares, take, which
 * pairs the pending keys with their values, and write, which puts the batch into the file in one
 * transaction. A batch that fails must go back through giveBack, or its changes are lost to later
 * saves. open comes first, then load, which fills m_saved for the comparisons to start from.
 */
#include "tools/testserver/StateFile.h"

#include "tools/testserver/AccountRegistry.h"
#include "tools/testserver/ContactRegistry.h"
#include "tools/testserver/DeviceRegistry.h"
#include "tools/testserver/FileStore.h"
#include "tools/testserver/HistoryStore.h"
#include "tools/testserver/MessageEventLog.h"
#include "tools/testserver/MessageRegistry.h"
#include "tools/testserver/StickerSite.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdio>

namespace {

// The parts that last, each in a table of its own.
struct Table {
    const char *name;
    // Gets the part out of whichever state is passed in, so one constant list serves load, collect
    // and lagging.
    ServerState::Part &(*part)(ServerState &);
};

// open, load, collect and lagging all walk this list, so a new lasting part needs just a line
// here. The names are those of the tables in the file: under a changed name a new, empty table is
// made and the records in the old one are no longer read.
const Table tables[] = {
    {"accounts", [](ServerState &s) -> ServerState::Part & { return s.part<AccountRegistry>(); }},
    {"devices", [](ServerState &s) -> ServerState::Part & { return s.part<DeviceRegistry>(); }},
    {"contacts", [](ServerState &s) -> ServerState::Part & { return s.part<ContactRegistry>(); }},
    {"history", [](ServerState &s) -> ServerState::Part & { return s.part<HistoryStore>(); }},
    {"message_events", [](ServerState &s) -> ServerState::Part & { return s.part<MessageEventLog>(); }},
    {"messages", [](ServerState &s) -> ServerState::Part & { return s.part<MessageRegistry>(); }},
    {"files", [](ServerState &s) -> ServerState::Part & { return s.part<FileStore>(); }},
    {"stickers", [](ServerState &s) -> ServerState::Part & { return s.part<StickerSite>(); }},
};

// The id sequences are no ServerState::Part, so their table stands outside the list and each
// method handles it on its own.
const char *const sequencesTable = "sequences";

QString failure(const QString &step, const QSqlError &error)
{
    return QStringLiteral("%1: %2").arg(step, error.text());
}

} // namespace

// Qt keeps connections by name for the whole process; the object's address in the name keeps two
// StateFile objects alive at once from sharing one. Nothing is opened yet.
StateFile::StateFile(const QString &folder)
    : m_folder(folder)
    , m_connection(QStringLiteral("zelvo-testserver-state-%1").arg(quintptr(this)))
{
}

StateFile::~StateFile()
{
    // Closing does not save: keys still pending are dropped with the object.
    close();
}

quint16 StateFile::savedPort() const
{
    QFile file(QDir(m_folder).filePath(QStringLiteral("port")));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const uint port = file.readAll().trimmed().toUInt(&ok);
    // A number too large for a port counts as none: 70000 parses as a uint, but would be cut to
    // 4464 by the cast.
    return ok && port <= 65535 ? quint16(port) : 0;
}

void StateFile::savePort(quint16 port)
{
    // QSaveFile replaces the old file only on commit, so a failed write leaves the port kept
    // before. The folder must exist by now; open is what makes it.
    QSaveFile file(QDir(m_folder).filePath(QStringLiteral("port")));
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(port) + '\n') < 0 || !file.commit())
        std::fprintf(stderr, "zelvo-testserver: cannot keep the port in %s\n", qPrintable(m_folder));
}

bool StateFile::open(QString *error)
{
    // The steps below take an empty error for "no failure so far", so text left by the caller must
    // go first.
    error->clear();
    if (m_open)
        return true;
    if (!QDir().mkpath(m_folder)) {
        *error = QStringLiteral("cannot make the state folder %1").arg(m_folder);
        return false;
    }
    {
        // The inner block ends the life of db and query before close() runs below, since
        // removeDatabase wants no handle or query still using the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(QDir(m_folder).filePath(QStringLiteral("state.sqlite")));
        if (!db.open()) {
            *error = failure(QStringLiteral("cannot open the state file"), db.lastError());
            // Drops this handle so that the connection can be removed. close() would not do it
            // here, as it returns at once while m_open is false.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connection);
            return false;
        }
        // Set before the tables are made, so that close() really closes the file when a later step
        // fails.
        m_open = true;
        QSqlQuery query(db);
        // A save is one append to the write-ahead log and one sync: done when it returns.
        for (const char *pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL"}) {
            if (!query.exec(QLatin1String(pragma))) {
                *error = failure(QStringLiteral("cannot set up the state file (%1)").arg(QLatin1String(pragma)),
                                 query.lastError());
                break;
            }
        }
        QStringList names{QLatin1String(sequencesTable)};
        for (const Table &table : tables)
            names << QLatin1String(table.name);
        for (const QString &name : qAsConst(names)) {
            if (!error->isEmpty())
                break;
            // The names are this file's own, never outside input.
            if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (key TEXT PRIMARY KEY NOT NULL, value BLOB)")
                                .arg(name))) {
                *error = failure(QStringLiteral("cannot make the table %1 of the state file").arg(name), query.lastError());
                break;
            }
        }
    }
    if (!error->isEmpty()) {
        close();
        return false;
    }
    return true;
}

bool StateFile::load(ServerState &state, QString *error)
{
    // The false keeps Qt from opening the connection by itself; only open() does that.
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // Reads one table twice over: into the records handed to the part, and into m_saved as the
    // base for later comparisons. Without the second, every touched record would look new.
    const auto read = [&](const QString &name, ServerState::Records *records) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT key, value FROM %1").arg(name))) {
            *error = failure(QStringLiteral("cannot read the table %1 of the state file").arg(name), query.lastError());
            return false;
        }
        QHash<QString, QByteArray> &saved = m_saved[name];
        while (query.next()) {
            const QString key = query.value(0).toString();
            const QByteArray value = query.value(1).toByteArray();
            records->insert(key, value);
            saved.insert(key, value);
        }
        return true;
    };
    ServerState::Records sequences;
    if (!read(QLatin1String(sequencesTable), &sequences))
        return false;
    // Starts from the state's own sequences, so one that has no row in the file keeps its starting
    // value.
    QHash<QString, quint64> ids = state.sequences();
    for (auto it = sequences.constBegin(); it != sequences.constEnd(); ++it)
        ids.insert(it.key(), it.value().toULongLong());
    state.setSequences(ids);
    for (const Table &table : tables) {
        ServerState::Records records;
        // A failure here leaves the sequences and the parts of the tables before this one already
        // loaded.
        if (!read(QLatin1String(table.name), &records))
            return false;
        table.part(state).load(records);
    }
    // Records kept in an older form are written in today's at once; should that fail, the
    // next save tries again.
    if (collect(state))
        save();
    return true;
}

bool StateFile::collect(ServerState &state)
{
    // After a clear every saved key becomes pending and leaves m_saved, which marks it for
    // removal. This must come before the notes below, which put back the records that exist again:
    // with "a" and "b" saved, a clear and then a new "a" lead to "a" written and "b" removed.
    if (state.takeCleared()) {
        for (auto table = m_saved.begin(); table != m_saved.end(); ++table) {
            QSet<QString> &pending = m_pending[table.key()];
            for (auto it = table->constBegin(); it != table->constEnd(); ++it)
                pending.insert(it.key());
            table->clear();
        }
    }
    // Compares one record with m_saved and marks its key pending only if they differ. An equal
    // value, or a missing record that was not saved either, costs nothing. m_saved takes the new
    // value now, before any write, so the next collect compares with what is due to be written.
    const auto note = [this](const QString &table, const QString &key, bool present, const QByteArray &value) {
        QHash<QString, QByteArray> &saved = m_saved[table];
        const auto old = saved.find(key);
        if (present) {
            if (old != saved.end() && old.value() == value)
                return;
            saved.insert(key, value);
        } else {
            if (old == saved.end())
                return;
            saved.erase(old);
        }
        m_pending[table].insert(key);
    };
    const QHash<QString, quint64> ids = state.sequences();
    // A moved sequence that the state no longer has is noted as absent, so its row is removed; the
    // 0 that value() gives for it is not used.
    for (const QString &name : state.takeMovedSequences())
        note(QLatin1String(sequencesTable), name, ids.contains(name), QByteArray::number(ids.value(name)));
    for (const Table &table : tables) {
        ServerState::Part &part = table.part(state);
        for (const QString &key : part.takeTouched()) {
            QByteArray value;
            // False means that the part no longer has the record, which note turns into a removal.
            const bool present = part.record(key, &value);
            note(QLatin1String(table.name), key, present, value);
        }
    }
    return unsaved();
}

StateFile::Batch StateFile::take()
{
    Batch batch;
    for (auto table = m_pending.constBegin(); table != m_pending.constEnd(); ++table) {
        const QHash<QString, QByteArray> &saved = m_saved[table.key()];
        QHash<QString, std::optional<QByteArray>> &records = batch[table.key()];
        for (const QString &key : table.value()) {
            const auto value = saved.constFind(key);
            // A pending key without a saved value stands for a row to delete. The values go into
            // the batch here, so write needs neither m_saved nor m_pending.
            records.insert(key, value == saved.constEnd() ? std::nullopt : std::optional<QByteArray>(value.value()));
        }
    }
    // Emptied before the outcome of the write is known. After a failure only giveBack brings the
    // keys back: m_saved already has the new values, so collect would see no difference.
    m_pending.clear();
    return batch;
}

void StateFile::giveBack(const Batch &batch)
{
    for (auto table = batch.constBegin(); table != batch.constEnd(); ++table) {
        // Only the keys return, not the values. If "a" failed with value 1 and collect has since
        // taken in 2, the next take gives 2; if "a" is gone by then, it gives a removal.
        QSet<QString> &pending = m_pending[table.key()];
        for (auto key = table->constBegin(); key != table->constEnd(); ++key)
            pending.insert(key.key());
    }
}

bool StateFile::save()
{
    // Checked before take, so that the pending keys stay where they are while the file is closed.
    if (!m_open)
        return false;
    const Batch batch = take();
    if (write(batch))
        return true;
    giveBack(batch);
    return false;
}

bool StateFile::write(const Batch &batch)
{
    if (!m_open)
        return false;
    // A batch without tables needs no transaction and is not counted as a save.
    if (batch.isEmpty())
        return true;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.transaction()) {
        std::fprintf(stderr, "zelvo-testserver: %s\n", qPrintable(failure(QStringLiteral("cannot save the state"), db.lastError())));
        return false;
    }
    QSqlQuery write(db);
    QSqlQuery remove(db);
    // Points to the statement that failed, which holds the reason and stops both loops. Null at
    // the end means that an error can only come from the commit, so it is read from db.
    QSqlQuery *failed = nullptr;
    Writes done;
    for (auto table = batch.constBegin(); !failed && table != batch.constEnd(); ++table) {
        // The names are this file's own, never outside input.
        if (!write.prepare(QStringLiteral("INSERT OR REPLACE INTO %1 (key, value) VALUES (?, ?)").arg(table.key())))
            failed = &write;
        else if (!remove.prepare(QStringLiteral("DELETE FROM %1 WHERE key = ?").arg(table.key())))
            failed = &remove;
        for (auto record = table->constBegin(); !failed && record != table->constEnd(); ++record) {
            const std::optional<QByteArray> &value = record.value();
            // Both statements are prepared once per table and run again for each record. The key
            // is the first placeholder in both; only the insert has a second.
            QSqlQuery &query = value ? write : remove;
            query.bindValue(0, record.key());
            if (value) {
                query.bindValue(1, *value);
                done.bytes += quint64(value->size());
            }
            if (!query.exec())
                failed = &query;
            ++done.records;
            // Removals count by their key alone: "user/7" with a value of 20 bytes adds 26, its
            // removal adds 6.
            done.bytes += quint64(record.key().size());
        }
    }
    // The whole batch goes in or none of it; a failed statement skips the commit.
    if (failed || !db.commit()) {
        std::fprintf(stderr, "zelvo-testserver: %s\n",
                     qPrintable(failure(QStringLiteral("cannot save the state"), failed ? failed->lastError() : db.lastError())));
        // Comes after the message, since a rollback that fails would replace the error db reports.
        db.rollback();
        return false;
    }
    // The counts are added only after the commit, and under the lock because writes() may be
    // called from another thread.
    QMutexLocker lock(&m_writesMutex);
    ++m_writes.saves;
    m_writes.records += done.records;
    m_writes.bytes += done.bytes;
    return true;
}

StateFile::Writes StateFile::writes() const
{
    QMutexLocker lock(&m_writesMutex);
    return m_writes;
}

QStringList StateFile::lagging(ServerState &state) const
{
    QStringList lagging;
    const QHash<QString, QByteArray> savedIds = m_saved.value(QLatin1String(sequencesTable));
    // A sequence that has not moved has no row, so it is compared with the value a fresh state
    // gives it: starting at 1 with no row, it is in step at 1 and lags at 2.
    const QHash<QString, quint64> initial = ServerState().sequences();
    const QHash<QString, quint64> ids = state.sequences();
    for (auto it = ids.constBegin(); it != ids.constEnd(); ++it) {
        const bool kept = savedIds.contains(it.key()) ? savedIds.value(it.key()).toULongLong() == it.value()
                                                      : initial.value(it.key()) == it.value();
        if (!kept)
            lagging << QLatin1String(sequencesTable) + QLatin1Char('/') + it.key();
    }
    for (const Table &table : tables) {
        const ServerState::Part &part = table.part(state);
        // A copy to strike keys from: what is left after the loop is kept for the file but gone
        // from the state.
        QHash<QString, QByteArray> saved = m_saved.value(QLatin1String(table.name));
        const QString prefix = QLatin1String(table.name) + QLatin1Char('/');
        for (const QString &key : part.keys()) {
            QByteArray value;
            part.record(key, &value);
            const auto kept = saved.constFind(key);
            if (kept == saved.constEnd() || kept.value() != value)
                lagging << prefix + key;
            saved.remove(key);
        }
        for (auto it = saved.constBegin(); it != saved.constEnd(); ++it)
            lagging << prefix + it.key();
    }
    return lagging;
}

void StateFile::close()
{
    if (!m_open)
        return;
    m_open = false;
    {
        // The handle must be gone before the connection is removed, hence the block.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}
