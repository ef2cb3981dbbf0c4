#pragma once

#include "core/Message.h"
#include "store/MessageData.h"
#include "store/SQLiteManager.h"
#include "store/SqlCipherDriver.h"

#include <benchmark/benchmark.h>
#include <sqlcipher/sqlite3.h>

#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QVector>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include <time.h>

// What the store benchmarks share: a fresh account database, the raw SQLCipher statements
// the store is measured against, and the timing of one part of an iteration.
namespace BenchSupport {

const char insertSql[] =
    "INSERT INTO messages (chat_id, date, status, server_msg_id, virtual_server_msg_id, from_id, "
    "file_progress, lifetime, timestamp, is_file, text, upper_text, file_path, is_system, "
    "is_edited, is_verified) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time of a clock in seconds: a loaded machine moves it far less than the wall time.
inline double cpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// This thread's: work measured on one thread.
inline double threadCpuSeconds()
{
    return cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}

// The whole process's, every thread.
inline double processCpuSeconds()
{
    return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

// A process's bytes written to storage (write_bytes: the pages it dirtied, so what the disk
// writes) and handed to write calls (wchar), from /proc/PID/io; "self" for this process.
struct WrittenBytes
{
    double storage = 0;
    double calls = 0;

    static WrittenBytes of(const QString &process)
    {
        QFile file(QStringLiteral("/proc/%1/io").arg(process));
        WrittenBytes written;
        if (!file.open(QIODevice::ReadOnly))
            return written;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith("write_bytes:"))
                written.storage = line.mid(12).trimmed().toDouble();
            else if (line.startsWith("wchar:"))
                written.calls = line.mid(6).trimmed().toDouble();
        }
        return written;
    }
    static WrittenBytes now() { return of(QStringLiteral("self")); }
};

// The middle value (the upper one of an even count); 0 for none.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A text typed behind a backlog against the same with none, turn by turn (bench_backlog*.cpp),
// and their medians as the benchmark's counters: the typed text's times until its chat shows it
// and until the peer's device has it, their ratio, the backlog's time until its last answer, and
// per message of the backlog the bytes written to storage and handed to write calls.
struct TypedTextTurns
{
    std::vector<double> emptyPeerMs, emptyShownMs, backlogPeerMs, backlogShownMs, confirmedMs, writeKb, wcharKb;

    void report(benchmark::State &state, int backlog) const
    {
        const double emptyMs = median(emptyPeerMs);
        state.counters["backlog"] = backlog;
        state.counters["empty_peer_ms"] = emptyMs;
        state.counters["empty_shown_ms"] = median(emptyShownMs);
        state.counters["backlog_peer_ms"] = median(backlogPeerMs);
        state.counters["backlog_shown_ms"] = median(backlogShownMs);
        state.counters["ratio"] = emptyMs > 0 ? median(backlogPeerMs) / emptyMs : 0.0;
        state.counters["backlog_confirmed_ms"] = median(confirmedMs);
        state.counters["write_kb_per_message"] = median(writeKb);
        state.counters["wchar_kb_per_message"] = median(wcharKb);
    }
};

// One busy thread per core while it lives, as other programs load a machine. Benchmarks
// that take it run with ->ArgName("loaded")->Arg(0)->Arg(1).
class MachineLoad
{
public:
    explicit MachineLoad(bool on)
    {
        if (!on)
            return;
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i)
            m_threads.emplace_back([this] {
                std::uint64_t n = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    benchmark::DoNotOptimize(++n);
            });
    }
    ~MachineLoad()
    {
        m_stop = true;
        for (std::thread &thread : m_threads)
            thread.join();
    }
    MachineLoad(const MachineLoad &) = delete;
    MachineLoad &operator=(const MachineLoad &) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// A fresh account database in a temporary data folder, with the debug log off.
class BenchStore
{
public:
    BenchStore()
    {
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
        SQLiteManager::resetForTesting();
        store = SQLiteManager::instance();
        store->init();
        std::array<char, 32> homeKey;
        homeKey.fill(42);
        bool isNew = false;
        if (!store->initDatabase(QString(), homeKey.data(), isNew))
            return;
        auto *driver = qobject_cast<SqlCipherDriver *>(QSqlDatabase::database().driver());
        handle = driver ? driver->connection() : nullptr;
    }
    ~BenchStore() { SQLiteManager::resetForTesting(); }

    QTemporaryDir dataHome;
    SQLiteManager *store = nullptr;
    sqlite3 *handle = nullptr;
};

// Rows with their column values already made.
struct RawRow
{
    MessageData data;
    QByteArray text;
    QByteArray upper;
};

inline QVector<RawRow> rawRows(const QVector<MessageData> &page)
{
    QVector<RawRow> rows;
    for (const MessageData &data : page)
        rows.append({data, data.text.toBase64(), QString::fromUtf8(data.text).toUpper().toUtf8()});
    return rows;
}

// The rows in one transaction with the prepared insertSql statement.
inline bool rawInsert(sqlite3 *db, sqlite3_stmt *stmt, const QVector<RawRow> &rows, qint64 serverIdShift)
{
    bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const RawRow &row : rows) {
        const MessageData &d = row.data;
        const qint64 serverId = qint64(d.serverId) + serverIdShift;
        sqlite3_bind_int64(stmt, 1, qint64(d.chatId));
        sqlite3_bind_int64(stmt, 2, d.date);
        sqlite3_bind_int64(stmt, 3, d.status);
        sqlite3_bind_int64(stmt, 4, serverId);
        sqlite3_bind_int64(stmt, 5, serverId);
        sqlite3_bind_int64(stmt, 6, d.fromId);
        sqlite3_bind_int64(stmt, 7, 0);
        sqlite3_bind_int64(stmt, 8, d.lifetime);
        sqlite3_bind_int64(stmt, 9, now);
        sqlite3_bind_int64(stmt, 10, 0);
        sqlite3_bind_text(stmt, 11, row.text.constData(), row.text.size(), SQLITE_STATIC);
        sqlite3_bind_text(stmt, 12, row.upper.constData(), row.upper.size(), SQLITE_STATIC);
        sqlite3_bind_null(stmt, 13);
        sqlite3_bind_int64(stmt, 14, d.system);
        sqlite3_bind_int64(stmt, 15, d.edited);
        sqlite3_bind_int64(stmt, 16, d.verified);
        ok = sqlite3_step(stmt) == SQLITE_DONE && ok;
        sqlite3_reset(stmt);
    }
    return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
}

struct StatementDeleter
{
    void operator()(sqlite3_stmt *stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// The raw statement on the store's connection; null (and the benchmark skipped) without one.
inline Statement prepare(benchmark::State &state, sqlite3 *db, const char *sql)
{
    sqlite3_stmt *stmt = nullptr;
    if (!db || sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open the database");
        return Statement();
    }
    return Statement(stmt);
}

} // namespace BenchSupport
