#include "bench/BenchSupport.h"
#include "core/Message.h"
#include "store/MessageData.h"
#include "store/SQLiteManager.h"
#include "store/SqlCipherDriver.h"

#include <benchmark/benchmark.h>
#include <sqlcipher/sqlite3.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QTemporaryDir>

#include <array>
#include <chrono>
#include <memory>

// Message rows through the store against the same work done with raw SQLCipher calls
// on the same connection, interleaved in each iteration so both see the same table.

using namespace BenchSupport;

namespace {
constexpr int pageSize = 150;
constexpr uint writeChat = 1;
constexpr uint rawWriteChat = 2;
constexpr uint readChat = 3;

const char pageSql[] = "SELECT * FROM messages WHERE chat_id = ? AND virtual_server_msg_id < ? "
                       "AND status IS NOT 2 ORDER BY virtual_server_msg_id DESC, id DESC LIMIT ?";

// One history page as the protocol decodes it: ordinary chat lines of other users.
QVector<MessageData> makePage(uint chatId, quint64 firstServerId)
{
    QVector<MessageData> page;
    for (int i = 0; i < pageSize; ++i) {
        MessageData data;
        data.chatId = chatId;
        data.text = "Message " + QByteArray::number(i) + " of the page, with a few words in it.";
        data.date = 1600000000000 + i * 1000;
        data.status = Message::Delivered;
        data.serverId = firstServerId + quint64(i);
        data.fromId = 2 + i % 3;
        data.verified = true;
        page.append(data);
    }
    return page;
}

// Reads every column of every row of the page; the number of rows read.
__attribute__((noinline)) int rawPage(sqlite3_stmt *stmt, uint chatId, qint64 belowId, qint64 *sink)
{
    sqlite3_bind_int64(stmt, 1, chatId);
    sqlite3_bind_int64(stmt, 2, belowId);
    sqlite3_bind_int64(stmt, 3, pageSize);
    int rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int column = 0; column < sqlite3_column_count(stmt); ++column) {
            switch (sqlite3_column_type(stmt, column)) {
            case SQLITE_INTEGER:
                *sink += sqlite3_column_int64(stmt, column);
                break;
            case SQLITE_TEXT:
            case SQLITE_BLOB:
                *sink += QByteArray(static_cast<const char *>(sqlite3_column_blob(stmt, column)),
                                    sqlite3_column_bytes(stmt, column))
                             .size();
                break;
            default:
                break;
            }
        }
        ++rows;
    }
    sqlite3_reset(stmt);
    return rows;
}

void reportRatio(benchmark::State &state, double storeSeconds, double rawSeconds)
{
    const double iterations = double(state.iterations());
    state.counters["store_ms"] = storeSeconds * 1000.0 / iterations;
    state.counters["raw_ms"] = rawSeconds * 1000.0 / iterations;
    state.counters["ratio"] = rawSeconds > 0 ? storeSeconds / rawSeconds : 0.0;
}
} // namespace

// writeMessageData of one history page in one transaction, as the page handler stores it.
static void BM_MessagesWritePage(benchmark::State &state)
{
    BenchStore bench;
    const Statement insert = prepare(state, bench.handle, insertSql);
    if (!insert)
        return;
    const QVector<MessageData> page = makePage(writeChat, 1);
    const QVector<RawRow> raw = rawRows(makePage(rawWriteChat, 1));
    double storeSeconds = 0;
    double rawSeconds = 0;
    qint64 shift = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        bench.store->beginTransaction();
        bool ok = true;
        for (MessageData data : page) {
            data.serverId += quint64(shift);
            ok = bench.store->writeMessageData(data) && ok;
        }
        bench.store->endTransaction();
        storeSeconds += secondsSince(start);

        start = Clock::now();
        ok = rawInsert(bench.handle, insert.get(), raw, shift + 1000000000) && ok;
        rawSeconds += secondsSince(start);
        shift += pageSize;
        if (!ok) {
            state.SkipWithError("a page was not stored");
            break;
        }
    }
    reportRatio(state, storeSeconds, rawSeconds);
}
BENCHMARK(BM_MessagesWritePage)->Unit(benchmark::kMillisecond);

// One 150-message page read back with getHistory against the raw SELECT of the same rows.
static void BM_MessagesReadPage(benchmark::State &state)
{
    BenchStore bench;
    const Statement select = prepare(state, bench.handle, pageSql);
    if (!select)
        return;
    bench.store->beginTransaction();
    for (const MessageData &data : makePage(readChat, 1))
        bench.store->writeMessageData(data);
    bench.store->endTransaction();
    const qint64 below = pageSize + 1;

    double storeSeconds = 0;
    double rawSeconds = 0;
    qint64 sink = 0;
    for (auto _ : state) {
        QList<QSharedPointer<Message>> messages;
        Clock::time_point start = Clock::now();
        // By name: the page reader is part of the history pages.
        const bool invoked = QMetaObject::invokeMethod(
            bench.store, "getHistory", Qt::DirectConnection,
            Q_RETURN_ARG(QList<QSharedPointer<Message>>, messages), Q_ARG(quint64, readChat),
            Q_ARG(quint64, quint64(below)), Q_ARG(bool, true), Q_ARG(uint, uint(pageSize)));
        storeSeconds += secondsSince(start);
        if (!invoked) {
            state.SkipWithError("getHistory is not part of this build");
            return;
        }

        start = Clock::now();
        const int rows = rawPage(select.get(), readChat, below, &sink);
        rawSeconds += secondsSince(start);
        if (messages.size() != pageSize || rows != pageSize) {
            state.SkipWithError("a page came back short");
            return;
        }
        // The client's event loop deletes a page's messages once they are shown; without it
        // each page would take fresh memory.
        state.PauseTiming();
        messages.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(sink);
    reportRatio(state, storeSeconds, rawSeconds);
}
// The median of five runs: "ratio_median" is the figure.
BENCHMARK(BM_MessagesReadPage)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly(true);
