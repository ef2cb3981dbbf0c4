/*
 * Measures two file paths on 64 MiB of random data: reading a plain file through CryptoFile, which
 * yields ciphertext, and uploading it through FileTransferer to a local TLS server. The baselines
 * are a plain EVP loop and the curl program. A Fixture supplies the plain file, its key and IV,
 * and the finished ciphertext that curl sends. In both benchmarks the two sides take turns going
 * first, and the ciphertext length is checked after each pass. The upload run also replaces
 * process-wide settings (log handler, CA, message store), which it puts back at the end.
 */
#include "core/Message.h"
#include "services/CryptoFile.h"
#include "services/FileTransferer.h"
#include "tests/testsupport/BuiltInCaTesting.h"
#include "tests/testsupport/MessageStoreStub.h"
#include "tests/testsupport/TestSupport.h"
#include "tests/testsupport/TlsKit.h"
#include "tools/testserver/FileEndpoints.h"
#include "tools/testserver/FileStore.h"
#include "tools/testserver/TestServer.h"

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSharedPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <openssl/evp.h>

#include <chrono>
#include <memory>

using Clock = std::chrono::steady_clock;

namespace {

// A multiple of 16, so CBC padding adds a full block and the ciphertext is 67108864 + 16 =
// 67108880 bytes. The length checks below rely on this.
constexpr int fileSize = 64 * 1024 * 1024;

void discardLog(QtMsgType, const QMessageLogContext &, const QString &) {}

// A plain file of random bytes with its key, IV and one-shot ciphertext.
struct Fixture
{
    // Removes the directory with both files when the fixture goes out of scope, so the paths are
    // valid only while it lives.
    QTemporaryDir dir;
    QString plainPath;
    QString cipherPath;
    QByteArray key;
    QByteArray iv;

    // Has to succeed before the paths are used. The two QFile objects close on return, which
    // flushes them, so later readers that open by path see complete files.
    bool make()
    {
        if (!dir.isValid())
            return false;
        key = TestSupport::randomBytes(32);
        iv = TestSupport::randomBytes(16);
        const QByteArray plain = TestSupport::randomBytes(fileSize);
        const QByteArray cipher = TestSupport::aes256Cbc(plain, key, iv, true);
        plainPath = dir.filePath(QStringLiteral("plain"));
        cipherPath = dir.filePath(QStringLiteral("cipher"));
        QFile p(plainPath);
        QFile c(cipherPath);
        return !cipher.isEmpty() && p.open(QIODevice::WriteOnly) && p.write(plain) == plain.size()
               && c.open(QIODevice::WriteOnly) && c.write(cipher) == cipher.size();
    }
};

// Reads the device to its end and counts the bytes without keeping them. The clock starts before
// open, so opening is part of the time, while allocating the buffer and setting the key are not.
// If open fails, total keeps the caller's 0 and the caller's length check reports it.
Clock::duration readCryptoFile(const Fixture &fixture, int room, qint64 &total)
{
    CryptoFile device(fixture.plainPath);
    device.setKey(reinterpret_cast<const unsigned char *>(fixture.key.constData()),
                  reinterpret_cast<const unsigned char *>(fixture.iv.constData()));
    QByteArray buffer(room, Qt::Uninitialized);
    const auto start = Clock::now();
    if (!device.open(QIODevice::ReadOnly))
        return Clock::duration::zero();
    total = 0;
    for (qint64 n; (n = device.read(buffer.data(), room)) > 0;)
        total += n;
    return Clock::now() - start;
}

// The raw primitive over the same file: one EVP context, the same chunk size.
Clock::duration readWithEvp(const Fixture &fixture, int room, qint64 &total)
{
    QFile file(fixture.plainPath);
    QByteArray in(room, Qt::Uninitialized);
    // EVP may hand out up to one block more than it was given in a call, hence the 16 spare bytes.
    QByteArray out(room + 16, Qt::Uninitialized);
    const auto start = Clock::now();
    if (!file.open(QIODevice::ReadOnly))
        return Clock::duration::zero();
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char *>(fixture.key.constData()),
                       reinterpret_cast<const unsigned char *>(fixture.iv.constData()));
    total = 0;
    int length = 0;
    // With a room of 16384 this takes 4096 rounds, and the chunks being multiples of 16, an update
    // returns as much as it got.
    for (qint64 n; (n = file.read(in.data(), room)) > 0;) {
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &length,
                          reinterpret_cast<const unsigned char *>(in.constData()), int(n));
        total += length;
    }
    // Adds the closing padding block of 16 bytes. It may overwrite the start of out, since only
    // the lengths are counted.
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()), &length);
    total += length;
    EVP_CIPHER_CTX_free(ctx);
    return Clock::now() - start;
}

// CryptoFile reads of the given room over a 64 MiB file against raw EVP over the same
// file; "ratio" is ours over EVP's time (target: at most 1.2).
void BM_CryptoFileReadVsEvp_64MiB(benchmark::State &state)
{
    Fixture fixture;
    if (!fixture.make()) {
        state.SkipWithError("no fixture");
        return;
    }
    const int room = int(state.range(0));
    // Qt log messages are dropped during the loop, so printing them does not count towards either
    // side.
    const QtMessageHandler previous = qInstallMessageHandler(discardLog);
    Clock::duration ours{};
    Clock::duration evp{};
    bool oursFirst = true;
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            qint64 total = 0;
            const bool runOurs = (pass == 0) == oursFirst;
            const Clock::duration elapsed = runOurs ? readCryptoFile(fixture, room, total) : readWithEvp(fixture, room, total);
            // A side that could not open its file arrives here with total 0 and fails as well.
            if (total != fileSize + 16)
                state.SkipWithError("wrong ciphertext length");
            (runOurs ? ours : evp) += elapsed;
        }
        oursFirst = !oursFirst;
    }
    qInstallMessageHandler(previous);
    // Both sides go through the whole file, so 4 iterations count as 4 * 64 * 2 = 512 MiB.
    state.SetBytesProcessed(int64_t(state.iterations()) * fileSize * 2);
    state.counters["ratio"] = double(ours.count()) / double(evp.count());
    state.counters["ours_ms"] = std::chrono::duration<double, std::milli>(ours).count() / double(state.iterations());
    state.counters["evp_ms"] = std::chrono::duration<double, std::milli>(evp).count() / double(state.iterations());
}

} // namespace

namespace {

// Turns the asynchronous upload into a blocking call. Either signal or the 300-second timer ends
// the loop, so a transfer that never reports cannot hang the run. The result is read from the
// message afterwards, not from what woke the loop. The timer is bound to the loop, so it lapses
// when the loop is destroyed on return.
Clock::duration uploadOurs(const Fixture &fixture, const QString &id, bool &ok)
{
    auto message = QSharedPointer<Message>::create(quint64(1));
    QEventLoop loop;
    QObject::connect(message.data(), &Message::fileTransferFinished, &loop, &QEventLoop::quit);
    QObject::connect(message.data(), &Message::fileTransferError, &loop, &QEventLoop::quit);
    QTimer::singleShot(300000, &loop, &QEventLoop::quit);
    const auto start = Clock::now();
    FileTransferer::instance()->uploadFile(fixture.plainPath, id, message, fixture.key, fixture.iv);
    loop.exec();
    const auto elapsed = Clock::now() - start;
    ok = message->isFileTransferFinished() && message->getFileTransferError().isEmpty();
    return elapsed;
}

// The time includes starting the curl process and waiting for its exit. With -f an HTTP error
// status gives a non-zero exit code, so ok covers the server's answer as well as the connection.
Clock::duration uploadCurl(const Fixture &fixture, quint16 port, const QString &id, bool &ok)
{
    // The range names the last byte, not the length: for this file "bytes 0-67108879/67108880".
    const qint64 size = QFile(fixture.cipherPath).size();
    QProcess curl;
    const auto start = Clock::now();
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sS"), QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                QStringLiteral("--cacert"), TlsKit::certPath(TlsKit::Item::Ca), QStringLiteral("-H"),
                QStringLiteral("Content-Type: application/octet-stream"), QStringLiteral("-H"),
                QStringLiteral("Content-Range: bytes 0-%1/%2").arg(size - 1).arg(size),
                QStringLiteral("--data-binary"), QLatin1Char('@') + fixture.cipherPath,
                QStringLiteral("https://127.0.0.1:%1/file/%2").arg(port).arg(id)});
    ok = curl.waitForFinished(300000) && curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
    return Clock::now() - start;
}

// A 64 MiB upload through FileTransferer (resume query, encryption on the fly, POST) against
// curl --data-binary of the same ciphertext to the same endpoint of the stand-in server;
// "ratio" is ours over curl's time (target: at most 1.5).
void BM_UploadVsCurl_64MiB(benchmark::State &state)
{
    Fixture fixture;
    if (!fixture.make()) {
        state.SkipWithError("no fixture");
        return;
    }
    const QtMessageHandler previous = qInstallMessageHandler(discardLog);
    BuiltInCa::setPemForTesting(TlsKit::certPem(TlsKit::Item::Ca));
    MessageStoreStub store;
    Message::setStoreForTesting(&store);
    ServerOptions options;
    options.certPath = TlsKit::certPath(TlsKit::Item::Server);
    options.keyPath = TlsKit::keyPath(TlsKit::Item::Server);
    options.keepLogInMemory = false;
    TestServer server(options);
    registerFileEndpoints(server);
    // A failed start does not return early, because the settings replaced above still have to be
    // restored after the else branch.
    if (!server.start()) {
        state.SkipWithError("the stand-in server did not start");
    } else {
        // The port is asked for after start, when the server is listening.
        FileTransferer::setBaseUrl(QStringLiteral("https://127.0.0.1:%1").arg(server.port()));
        Clock::duration ours{};
        Clock::duration curl{};
        bool oursFirst = true;
        int round = 0;
        for (auto _ : state) {
            for (int pass = 0; pass < 2; ++pass) {
                const bool runOurs = (pass == 0) == oursFirst;
                // "bench" plus the round padded to 27 digits gives a 32-character id, such as
                // bench followed by 26 zeros and a 1. A new id per pass means that no upload finds
                // data of an earlier one to resume.
                const QString id = QStringLiteral("bench%1").arg(++round, 27, 10, QLatin1Char('0'));
                bool ok = false;
                const Clock::duration elapsed = runOurs ? uploadOurs(fixture, id, ok) : uploadCurl(fixture, server.port(), id, ok);
                qint64 held = 0;
                // The file store is used from the server's own thread. held is read right after
                // this call, so the call has to finish the lambda before it returns. Emptying the
                // entry keeps 64 MiB per pass from piling up in memory.
                server.runInServerThread([&] {
                    FileStore &files = server.state().part<FileStore>();
                    held = files.data(id).size();
                    files.setData(id, QByteArray());
                });
                // Both sides must leave the same amount on the server: curl sends the finished
                // ciphertext, and our upload encrypts to that length.
                if (!ok || held != fileSize + 16)
                    state.SkipWithError("an upload failed");
                (runOurs ? ours : curl) += elapsed;
            }
            oursFirst = !oursFirst;
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * fileSize * 2);
        state.counters["ratio"] = double(ours.count()) / double(curl.count());
        state.counters["ours_ms"] = std::chrono::duration<double, std::milli>(ours).count() / double(state.iterations());
        state.counters["curl_ms"] = std::chrono::duration<double, std::milli>(curl).count() / double(state.iterations());
    }
    // store is a local object, so the global pointer to it is cleared before it is destroyed.
    Message::setStoreForTesting(nullptr);
    BuiltInCa::setPemForTesting(QByteArray());
    qInstallMessageHandler(previous);
}

} // namespace

// The argument is the room per read, 16 KiB or 64 KiB. Four iterations is an even number, so each
// side goes first twice.
BENCHMARK(BM_CryptoFileReadVsEvp_64MiB)->Arg(16384)->Arg(65536)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_UploadVsCurl_64MiB)->Unit(benchmark::kMillisecond)->Iterations(4);

