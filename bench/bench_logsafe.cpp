#include "bench/BenchSupport.h"
#include "core/LogSafe.h"
#include "tests/testsupport/TestSupport.h"

#include <benchmark/benchmark.h>

#include <QString>

using BenchSupport::threadCpuSeconds;
using TestSupport::repeatedTo;

namespace {

const int lineSize = 64 * 1024;

// Text of sentences (their full stops make the scrubber read it): a line with no address,
// which every kept line costs at least.
const char plainUnit[] = "The quick brown fox jumps over the lazy dog. ";

// The scrubber on a 64 KB line of one shape and on a 64 KB plain line, alternating which goes
// first; "ratio" is the shape's CPU time over the plain line's (the thread's CPU time: what the
// logging thread pays, whatever else the machine runs).
void scrubAgainstPlain(benchmark::State &state, const QString &line,
                       QString (*scrub)(const QString &) = &LogSafe::withoutAddresses)
{
    const QString plain = repeatedTo(QString::fromLatin1(plainUnit), lineSize);
    double lineTime = 0;
    double plainTime = 0;
    bool lineFirst = true;
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            const bool runLine = (pass == 0) == lineFirst;
            const double start = threadCpuSeconds();
            benchmark::DoNotOptimize(scrub(runLine ? line : plain));
            (runLine ? lineTime : plainTime) += threadCpuSeconds() - start;
        }
        lineFirst = !lineFirst;
    }
    const double runs = double(state.iterations());
    state.counters["line_ms"] = lineTime / runs * 1e3;
    state.counters["plain_ms"] = plainTime / runs * 1e3;
    state.counters["ratio"] = lineTime / plainTime;
}

// "a.a.a...": every dot once looked like the start of a host name.
void BM_ScrubDottedVsPlain_64KB(benchmark::State &state)
{
    scrubAgainstPlain(state, repeatedTo(QStringLiteral("a."), lineSize));
}

// Distinct mail addresses back to back: each one becomes a tag.
void BM_ScrubAddressesVsPlain_64KB(benchmark::State &state)
{
    QString line;
    for (int i = 0; line.size() < lineSize; ++i)
        line += QStringLiteral("u%1@h.io ").arg(i);
    line.truncate(lineSize);
    scrubAgainstPlain(state, line);
}

// A line of Qt's: quoted links with a blank in them, each written whole as a tag.
void BM_ScrubQuotedVsPlain_64KB(benchmark::State &state)
{
    scrubAgainstPlain(state, repeatedTo(QStringLiteral("launch 'https://h.example/a b?t=1' "), lineSize),
                      &LogSafe::foreignWithoutAddresses);
}

} // namespace

BENCHMARK(BM_ScrubDottedVsPlain_64KB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrubAddressesVsPlain_64KB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrubQuotedVsPlain_64KB)->Unit(benchmark::kMillisecond);
