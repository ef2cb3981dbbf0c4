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
    ServerState::Part &(*part)(ServerState &);
};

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

const char *const sequencesTable = "sequences";

QString failure(const QString &step, const QSqlError &error)
{
    return QStringLiteral("%1: %2").arg(step, error.text());
}

} // namespace

StateFile::StateFile(const QString &folder)
    : m_folder(folder)
    , m_connection(QStringLiteral("zelvo-testserver-state-%1").arg(quintptr(this)))
{
}

StateFile::~StateFile()
{
    close();
}

quint16 StateFile::savedPort() const
{
    QFile file(QDir(m_folder).filePath(QStringLiteral("port")));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const uint port = file.readAll().trimmed().toUInt(&ok);
    return ok && port <= 65535 ? quint16(port) : 0;
}

void StateFile::savePort(quint16 port)
{
    QSaveFile file(QDir(m_folder).filePath(QStringLiteral("port")));
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(port) + '\n') < 0 || !file.commit())
        std::fprintf(stderr, "zelvo-testserver: cannot keep the port in %s\n", qPrintable(m_folder));
}

bool StateFile::open(QString *error)
{
    error->clear();
    if (m_open)
        return true;
    if (!QDir().mkpath(m_folder)) {
        *error = QStringLiteral("cannot make the state folder %1").arg(m_folder);
        return false;
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(QDir(m_folder).filePath(QStringLiteral("state.sqlite")));
        if (!db.open()) {
            *error = failure(QStringLiteral("cannot open the state file"), db.lastError());
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connection);
            return false;
        }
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
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const auto read = [&](const QString &name, ServerState::Records *records) {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("SELECT key, value FROM %1").arg(name))) {
            *error = failure(QStringLiteral("cannot read the table %1 of the state file").arg(name), query.lastError());
            return false;
        }
        while (query.next())
            records->insert(query.value(0).toString(), query.value(1).toByteArray());
        return true;
    };
    ServerState::Records sequences;
    if (!read(QLatin1String(sequencesTable), &sequences))
        return false;
    QHash<QString, quint64> ids = state.sequences();
    for (auto it = sequences.constBegin(); it != sequences.constEnd(); ++it)
        ids.insert(it.key(), it.value().toULongLong());
    state.setSequences(ids);
    m_saved.insert(QLatin1String(sequencesTable), sequences);
    for (const Table &table : tables) {
        ServerState::Records records;
        if (!read(QLatin1String(table.name), &records))
            return false;
        table.part(state).restore(records);
        m_saved.insert(QLatin1String(table.name), records);
    }
    return true;
}

bool StateFile::save(ServerState &state)
{
    if (!m_open)
        return false;
    QHash<QString, ServerState::Records> now;
    ServerState::Records sequences;
    const QHash<QString, quint64> ids = state.sequences();
    for (auto it = ids.constBegin(); it != ids.constEnd(); ++it)
        sequences.insert(it.key(), QByteArray::number(it.value()));
    now.insert(QLatin1String(sequencesTable), sequences);
    for (const Table &table : tables)
        now.insert(QLatin1String(table.name), table.part(state).records());

    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.transaction()) {
        std::fprintf(stderr, "zelvo-testserver: %s\n", qPrintable(failure(QStringLiteral("cannot save the state"), db.lastError())));
        return false;
    }
    QSqlQuery query(db);
    bool ok = true;
    for (auto table = now.constBegin(); ok && table != now.constEnd(); ++table) {
        const ServerState::Records &saved = m_saved.value(table.key());
        for (auto it = table->constBegin(); ok && it != table->constEnd(); ++it) {
            const auto old = saved.constFind(it.key());
            if (old != saved.constEnd() && old.value() == it.value())
                continue;
            ok = query.prepare(QStringLiteral("INSERT OR REPLACE INTO %1 (key, value) VALUES (?, ?)").arg(table.key()));
            query.addBindValue(it.key());
            query.addBindValue(it.value());
            ok = ok && query.exec();
        }
        for (auto it = saved.constBegin(); ok && it != saved.constEnd(); ++it) {
            if (table->contains(it.key()))
                continue;
            ok = query.prepare(QStringLiteral("DELETE FROM %1 WHERE key = ?").arg(table.key()));
            query.addBindValue(it.key());
            ok = ok && query.exec();
        }
    }
    if (!ok || !db.commit()) {
        std::fprintf(stderr, "zelvo-testserver: %s\n",
                     qPrintable(failure(QStringLiteral("cannot save the state"), ok ? db.lastError() : query.lastError())));
        db.rollback();
        return false;
    }
    m_saved = now;
    return true;
}

void StateFile::close()
{
    if (!m_open)
        return;
    m_open = false;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}
