#include "bench/BenchSupport.h"
#include "client/Chat.h"
#include "client/NetworkManager.h"
#include "core/Crypto.h"
#include "core/Message.h"
#include "core/ThreadPool.h"
#include "tests/client/NetworkManagerProbe.h"
#include "tests/testsupport/TestKeys.h"

#include <benchmark/benchmark.h>

#include <QLoggingCategory>

#include <ctime>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sodium.h>

// The outgoing side: wrapping a new chat key for a group on the thread pool against the same
// wraps done one after another, and sending one text under a cached key against the AES and
// Ed25519 operations it is made of.

using namespace BenchSupport;

namespace {

constexpr int groupDevices = 20 * 2;

// This thread's CPU time in seconds: the send path runs on one thread, and CPU time keeps the
// ratio steady on a machine busy with other work.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// 40 devices; the same two public keys serve them, a wrap costs the same either way.
QMap<quint32, QByteArray> groupKeys()
{
    static const QByteArray second = [] {
        EVP_PKEY *key = generateRSAKeys();
        const QByteArray pem = TestSupport::rsaPublicPem(key);
        EVP_PKEY_free(key);
        return pem;
    }();
    QMap<quint32, QByteArray> pems;
    for (int i = 0; i < groupDevices; ++i)
        pems.insert(quint32(100 + i), i % 2 ? second : TestSupport::rsaKeyPair().publicPem);
    return pems;
}

} // namespace

static void BM_EncryptKeysGroup(benchmark::State &state)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    const QMap<quint32, QByteArray> pems = groupKeys();
    unsigned char key[Chat::keyLength];
    RAND_bytes(key, sizeof key);
    const size_t workers = ThreadPool::defaultWorkerCount();
    double pooled = 0;
    double serial = 0;
    double startup = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        const QMap<quint32, QString> a = Chat::wrapForDevices(key, pems, workers);
        pooled += secondsSince(start);
        start = Clock::now();
        const QMap<quint32, QString> b = Chat::wrapForDevices(key, pems, 1);
        serial += secondsSince(start);
        if (a.size() != groupDevices || b.size() != groupDevices)
            state.SkipWithError("a wrap failed");

        // What a fresh pool costs before any wrap: its threads start, and OpenSSL sets up
        // its per-thread state (random generators included) on each thread's first use.
        start = Clock::now();
        {
            ThreadPool pool(workers);
            std::vector<std::future<void>> done;
            for (size_t i = 0; i < workers; ++i)
                done.push_back(pool.enqueue([] {
                    unsigned char byte;
                    RAND_bytes(&byte, 1);
                }));
            for (std::future<void> &f : done)
                f.wait();
        }
        startup += secondsSince(start);
    }
    const double iterations = double(state.iterations());
    state.counters["workers"] = double(workers);
    state.counters["pool_ms"] = pooled * 1000.0 / iterations;
    state.counters["serial_ms"] = serial * 1000.0 / iterations;
    state.counters["speedup"] = pooled > 0 ? serial / pooled : 0.0;
    state.counters["pool_start_ms"] = startup * 1000.0 / iterations;
}
BENCHMARK(BM_EncryptKeysGroup)->Unit(benchmark::kMillisecond)->Iterations(10);

static void BM_SendTextCachedKey(benchmark::State &state)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    NetworkManager::resetForTesting();
    NetworkManager *manager = NetworkManager::instance();
    const TestSupport::SigningAccount account;
    NetworkManagerProbe::setAccountSecretKey(*manager, account.secretKey);
    {
        Chat chat;
        chat.setId(5);
        // The chat's own sends reach the manager below, not through the event loop.
        QObject::disconnect(&chat, &Chat::messageCreated, nullptr, nullptr);
        QSharedPointer<Message> m(new Message(1));
        m->setChatId(5);
        m->setText(QByteArray("A short chat line, as people type them: a few words and a question?"));
        chat.sendMessage(m); // makes the key (no device takes it here)
        m->setEncryptedKeys({});

        unsigned char key[Chat::keyLength];
        RAND_bytes(key, sizeof key);
        const QByteArray plain = m->getText();
        // Timed in batches: the thread clock is a system call here and would weigh on both sides.
        constexpr int batch = 32;
        double sending = 0;
        double raw = 0;
        for (auto _ : state) {
            double start = threadCpuSeconds();
            for (int i = 0; i < batch; ++i) {
                chat.sendMessage(m);
                manager->sendMessage(m);
            }
            sending += threadCpuSeconds() - start;
            // No server answers here: forget the waiting replies, as their answers would.
            NetworkManagerProbe::dropPendingReplies(*manager);

            // The primitives: a fresh IV, AES-256-CBC, Ed25519 over IV and ciphertext.
            start = threadCpuSeconds();
            for (int i = 0; i < batch; ++i) {
                unsigned char buffer[16 + 256];
                RAND_bytes(buffer, 16);
                const int length = encrypt(reinterpret_cast<const unsigned char *>(plain.constData()), plain.size(),
                                           key, buffer, buffer + 16, true);
                unsigned char signature[crypto_sign_BYTES];
                crypto_sign_detached(signature, nullptr, buffer, 16 + length,
                                     reinterpret_cast<const unsigned char *>(account.secretKey.constData()));
                benchmark::DoNotOptimize(signature);
            }
            raw += threadCpuSeconds() - start;
        }
        const double iterations = double(state.iterations()) * batch;
        state.counters["send_us"] = sending * 1e6 / iterations;
        state.counters["raw_us"] = raw * 1e6 / iterations;
        state.counters["ratio"] = raw > 0 ? sending / raw : 0.0;
    }
    NetworkManager::resetForTesting();
}
BENCHMARK(BM_SendTextCachedKey)->Unit(benchmark::kMicrosecond);
