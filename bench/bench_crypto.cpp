/*
 * Times the project's AES-256-CBC and RSA key wrapping on data held in memory. The AES runs put
 * encrypt and decrypt next to the same work done through OpenSSL's EVP calls; both sides read the
 * same AesBuffers and write to its one output buffer. The ciphertext has to exist before a decrypt
 * run, so the AesBuffers constructor makes it. The RSA runs have no baseline: they time wrapping
 * or unwrapping a 32-byte key and check the result inside the loop.
 */
#include "core/Crypto.h"
#include "tests/testsupport/TestKeys.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <chrono>
#include <vector>

namespace {

const int bufferSize = 1024 * 1024;

struct AesBuffers
{
    std::vector<unsigned char> key = std::vector<unsigned char>(32, 0x42);
    std::vector<unsigned char> iv = std::vector<unsigned char>(16, 0x24);
    std::vector<unsigned char> plain = std::vector<unsigned char>(bufferSize, 0x5a);
    // 1 MiB is a multiple of 16, so padding adds a whole block: 1048576 bytes of plain text become
    // 1048592.
    std::vector<unsigned char> cipher = std::vector<unsigned char>(bufferSize + 16);
    std::vector<unsigned char> out = std::vector<unsigned char>(bufferSize + 16);
    int cipherLength = 0;

    AesBuffers()
    {
        cipherLength = encrypt(plain.data(), bufferSize, key.data(), iv.data(), cipher.data(), true);
    }
};

// The baseline: OpenSSL's EVP interface called directly, padding on.
int evpCipher(bool encrypting, const unsigned char *in, int inLength, const unsigned char *key,
              const unsigned char *iv, unsigned char *out)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int length = 0;
    int finalLength = 0;
    // The chain stops at the first failing step. Final writes behind what Update produced, so the
    // total is the sum of both lengths: encrypting 1 MiB gives 1048576 + 16, decrypting it again
    // 1048576 + 0.
    const bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv, encrypting ? 1 : 0) == 1
        && EVP_CipherUpdate(ctx, out, &length, in, inLength) == 1
        && EVP_CipherFinal_ex(ctx, out + length, &finalLength) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? length + finalLength : -1;
}

int ours(bool encrypting, AesBuffers &b)
{
    // Both directions write to out, which leaves plain and cipher unchanged for the next pass.
    return encrypting ? encrypt(b.plain.data(), bufferSize, b.key.data(), b.iv.data(), b.out.data(), true)
                      : decrypt(b.cipher.data(), b.cipherLength, b.key.data(), b.iv.data(), b.out.data(), true);
}

int direct(bool encrypting, AesBuffers &b)
{
    return encrypting ? evpCipher(true, b.plain.data(), bufferSize, b.key.data(), b.iv.data(), b.out.data())
                      : evpCipher(false, b.cipher.data(), b.cipherLength, b.key.data(), b.iv.data(), b.out.data());
}

// Our function and the direct EVP calls on the same buffer, alternating which goes first;
// the counter "ratio" is our time over EVP's time.
void aesAgainstEvp(benchmark::State &state, bool encrypting)
{
    using Clock = std::chrono::steady_clock;
    AesBuffers buffers;
    Clock::duration oursTime{};
    Clock::duration evpTime{};
    bool oursFirst = true;
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            // With oursFirst true, pass 0 runs ours and pass 1 EVP; with it false the order is
            // reversed. Swapping per iteration keeps warm caches from favouring one side.
            const bool runOurs = (pass == 0) == oursFirst;
            const auto start = Clock::now();
            benchmark::DoNotOptimize(runOurs ? ours(encrypting, buffers) : direct(encrypting, buffers));
            benchmark::ClobberMemory();
            (runOurs ? oursTime : evpTime) += Clock::now() - start;
        }
        oursFirst = !oursFirst;
    }
    // Times 2 because an iteration handles the buffer once per side.
    state.SetBytesProcessed(int64_t(state.iterations()) * bufferSize * 2);
    state.counters["ratio"] = double(oursTime.count()) / double(evpTime.count());
    // One iteration is 1 MiB per side, so iterations over seconds is already MiB/s: 10 iterations
    // in 0.005 s give 2000.
    state.counters["ours_MiB/s"] = double(state.iterations()) / std::chrono::duration<double>(oursTime).count();
    state.counters["evp_MiB/s"] = double(state.iterations()) / std::chrono::duration<double>(evpTime).count();
}

void BM_EncryptVsEvp_1MiB(benchmark::State &state)
{
    aesAgainstEvp(state, true);
}

void BM_DecryptVsEvp_1MiB(benchmark::State &state)
{
    aesAgainstEvp(state, false);
}

void BM_RsaWrap_32Bytes(benchmark::State &state)
{
    const QByteArray pem = TestSupport::rsaKeyPair().publicPem;
    const std::vector<unsigned char> key(32, 0x11);
    std::vector<unsigned char> out(512);
    for (auto _ : state) {
        // Starts at 0 in each round, so a length left from the previous one cannot pass for
        // success.
        int length = 0;
        encryptKey(key.data(), pem.constData(), pem.size(), out.data(), length);
        if (length != 512)
            state.SkipWithError("encryptKey failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RsaUnwrap_32Bytes(benchmark::State &state)
{
    const QByteArray pem = TestSupport::rsaKeyPair().publicPem;
    const QByteArray key(32, 0x11);
    QByteArray wrapped(512, '\0');
    int length = 0;
    // Wrapped once before the loop, so the timing covers the unwrap alone. A wrap that failed here
    // shows up as a mismatch below.
    encryptKey(reinterpret_cast<const unsigned char *>(key.constData()), pem.constData(), pem.size(),
               reinterpret_cast<unsigned char *>(wrapped.data()), length);
    for (auto _ : state) {
        if (TestSupport::rsaUnwrap(wrapped) != key)
            state.SkipWithError("unwrap failed");
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_EncryptVsEvp_1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecryptVsEvp_1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RsaWrap_32Bytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RsaUnwrap_32Bytes)->Unit(benchmark::kMicrosecond);
