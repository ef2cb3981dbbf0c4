#include "bench/BenchSupport.h"
#include "client/Chat.h"
#include "client/NetworkManager.h"
#include "core/Crypto.h"
#include "core/Message.h"
#include "core/User.h"
#include "core/ThreadPool.h"
#include "tests/client/NetworkManagerProbe.h"
#include "tests/testsupport/TestKeys.h"

#include <benchmark/benchmark.h>

#include <QLoggingCategory>

#include <algorithm>
#include <ctime>
#include <future>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sodium.h>

// The outgoing side: wrapping a new chat key for a group on the thread pool against the same
// wraps done one after another, and sending one text under a cached key against the AES and
// Ed25519 operations it is made of.

using namespace BenchSupport;

namespace {

constexpr int groupDevices = 20 * 2;

// count devices; the same two public keys serve them, a wrap costs the same either way.
QMap<quint32, QByteArray> groupKeys(int count)
{
    static const QByteArray second = [] {
        EVP_PKEY *key = generateRSAKeys();
        const QByteArray pem = TestSupport::rsaPublicPem(key);
        EVP_PKEY_free(key);
        return pem;
    }();
    QMap<quint32, QByteArray> pems;
    for (int i = 0; i < count; ++i)
        pems.insert(quint32(100 + i), i % 2 ? second : TestSupport::rsaKeyPair().publicPem);
    return pems;
}

// One batch of wraps timed three ways: with all the pool's threads, alone, and as
// encryptKeys chooses. The order turns with each batch: on a loaded machine whichever runs
// last tends to meet the end of its time slice, which is not the code's doing. False when a
// wrap is missing.
struct WrapTimes {
    std::vector<double> pooled;
    std::vector<double> serial;
    std::vector<double> chosen;
    int turn = 0;

    bool measure(const unsigned char *key, const QMap<quint32, QByteArray> &pems, size_t allHelpers,
                 size_t chosenHelpers)
    {
        const size_t helpers[3] = {allHelpers, 0, chosenHelpers};
        std::vector<double> *times[3] = {&pooled, &serial, &chosen};
        bool complete = true;
        for (int k = 0; k < 3; ++k) {
            const int way = (turn + k) % 3;
            const Clock::time_point start = Clock::now();
            complete = Chat::wrapForDevices(key, pems, helpers[way]).size() == pems.size() && complete;
            times[way]->push_back(secondsSince(start));
        }
        ++turn;
        return complete;
    }
};

} // namespace

// The kept pool with all its threads against the same wraps one after another, what
// encryptKeys chooses (chosen_ms, with helpers of the pool's threads), and, for reference, a
// pool started for the one batch (as it was done before). Loaded: the same beside one busy
// thread per core, where the choice must still not lose to serial.
static void BM_EncryptKeysGroup(benchmark::State &state)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    const QMap<quint32, QByteArray> pems = groupKeys(groupDevices);
    unsigned char key[Chat::keyLength];
    RAND_bytes(key, sizeof key);
    const size_t workers = ThreadPool::defaultWorkerCount();
    const size_t allHelpers = workers - 1;
    const size_t chosenHelpers = Chat::wrapHelpers(size_t(pems.size()), workers);
    // The kept pool's threads are up before the first message of a session.
    Chat::wrapForDevices(key, pems, allHelpers);
    const MachineLoad load(state.range(0) != 0);
    WrapTimes times;
    std::vector<double> fresh;
    for (auto _ : state) {
        if (!times.measure(key, pems, allHelpers, chosenHelpers))
            state.SkipWithError("a wrap failed");

        const Clock::time_point start = Clock::now();
        {
            ThreadPool pool(workers);
            std::vector<std::future<void>> done;
            for (auto it = pems.constBegin(); it != pems.constEnd(); ++it) {
                const QByteArray pem = it.value();
                done.push_back(pool.enqueue([&key, pem] {
                    unsigned char out[512];
                    int length = 0;
                    encryptKey(key, pem.constData(), pem.size(), out, length);
                }));
            }
            for (std::future<void> &f : done)
                f.wait();
        }
        fresh.push_back(secondsSince(start));
    }
    const double pooledMs = median(times.pooled) * 1000.0;
    const double serialMs = median(times.serial) * 1000.0;
    state.counters["workers"] = double(workers);
    state.counters["pool_ms"] = pooledMs;
    state.counters["serial_ms"] = serialMs;
    state.counters["fresh_pool_ms"] = median(fresh) * 1000.0;
    state.counters["speedup"] = pooledMs > 0 ? serialMs / pooledMs : 0.0;
    state.counters["chosen_ms"] = median(times.chosen) * 1000.0;
    state.counters["helpers"] = double(chosenHelpers);
}
BENCHMARK(BM_EncryptKeysGroup)->Unit(benchmark::kMillisecond)->Iterations(15)->ArgName("loaded")->Arg(0)->Arg(1);

// Where the pool starts to pay: the same wraps serial and with all the pool's threads, by
// batch size, quiet and loaded; chosen_ms and helpers are what encryptKeys does at that size.
// pool_speedup above 1 is where the pool wins.
static void BM_EncryptKeysBySize(benchmark::State &state)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    const int devices = int(state.range(0));
    const QMap<quint32, QByteArray> pems = groupKeys(devices);
    unsigned char key[Chat::keyLength];
    RAND_bytes(key, sizeof key);
    const size_t workers = ThreadPool::defaultWorkerCount();
    const size_t allHelpers = workers - 1;
    const size_t chosenHelpers = Chat::wrapHelpers(size_t(devices), workers);
    Chat::wrapForDevices(key, pems, allHelpers);
    const MachineLoad load(state.range(1) != 0);
    WrapTimes times;
    for (auto _ : state) {
        if (!times.measure(key, pems, allHelpers, chosenHelpers))
            state.SkipWithError("a wrap failed");
    }
    const double pooledMs = median(times.pooled) * 1000.0;
    const double serialMs = median(times.serial) * 1000.0;
    const double chosenMs = median(times.chosen) * 1000.0;
    state.counters["pool_ms"] = pooledMs;
    state.counters["serial_ms"] = serialMs;
    state.counters["chosen_ms"] = chosenMs;
    state.counters["helpers"] = double(chosenHelpers);
    state.counters["pool_speedup"] = pooledMs > 0 ? serialMs / pooledMs : 0.0;
    state.counters["chosen_speedup"] = chosenMs > 0 ? serialMs / chosenMs : 0.0;
}
BENCHMARK(BM_EncryptKeysBySize)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(11)
    ->ArgNames({"devices", "loaded"})
    ->ArgsProduct({{8, 16, 40, 80, 140, 160, 320, 640}, {0, 1}});

static void BM_SendTextCachedKey(benchmark::State &state)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    NetworkManager::resetForTesting();
    NetworkManager *manager = NetworkManager::instance();
    const TestSupport::SigningAccount account;
    NetworkManagerProbe::setAccountSecretKey(*manager, account.secretKey);
    // A chat makes no key without this device's id and key.
    User::setMyDeviceId(1);
    User::setMyPublicKey(QString::fromUtf8(TestSupport::rsaKeyPair().publicPem));
    {
        Chat chat;
        chat.setId(5);
        QSharedPointer<Message> m(new Message(1));
        m->setChatId(5);
        m->setText(QByteArray("A short chat line, as people type them: a few words and a question?"));
        chat.encryptForSending(m); // makes the key, wrapped for this device alone
        // As the server's reply confirms them: the messages below go without wraps.
        chat.keyWrapsTaken(m->getEncryptedKeys());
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
            // What the outbox does for a message that goes: encrypt, sign, send.
            for (int i = 0; i < batch; ++i) {
                chat.encryptForSending(m);
                manager->context().messages->sendMessage(m, {});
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
    User::clearMyUser();
}
BENCHMARK(BM_SendTextCachedKey)->Unit(benchmark::kMicrosecond);
