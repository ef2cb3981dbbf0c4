/*
 * Times how long an already created, encrypted account database takes to open again, with debug
 * logging off and the data directory in a temporary folder. A first untimed open creates the file,
 * so the timed loop only meets an existing one.
 */
#include "store/SQLiteManager.h"

#include <benchmark/benchmark.h>

#include <QLoggingCategory>
#include <QTemporaryDir>

#include <array>

// Opening an existing account database: dominated by SQLCipher's key derivation.
static void BM_StoreKeyedOpen(benchmark::State &state)
{
    QTemporaryDir dataHome;
    qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    SQLiteManager::resetForTesting();
    SQLiteManager *store = SQLiteManager::instance();
    store->init();

    std::array<char, 32> homeKey{};
    auto open = [&] {
        homeKey.fill(42); // initDatabase wipes the key it was given
        bool isNew = false;
        return store->initDatabase(QString(), homeKey.data(), isNew);
    };
    if (!open()) {
        state.SkipWithError("cannot create the database");
        return;
    }
    store->close();
    for (auto _ : state) {
        if (!open()) {
            state.SkipWithError("cannot open the database");
            break;
        }
        // The close that has to come between two opens is kept off the clock.
        state.PauseTiming();
        store->close();
        state.ResumeTiming();
    }
    SQLiteManager::resetForTesting();
}
BENCHMARK(BM_StoreKeyedOpen)->Unit(benchmark::kMillisecond);
