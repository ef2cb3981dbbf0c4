/*
 * Builds one page of 150 signed and encrypted messages from two scripted senders, then handles it
 * in two ways per iteration. First NetworkManager takes the whole JSON reply and stores it; then
 * separate loops unwrap the keys, verify, decrypt and insert the same messages from inputs decoded
 * beforehand. Both halves write to the same database, which is emptied after each of them. The
 * manager and the current user are process-wide, so they are set up before the loop and reset
 * after it.
 */
#include "bench/BenchSupport.h"
#include "client/Chat.h"
#include "client/HistoryRequest.h"
#include "client/NetworkManager.h"
#include "core/Crypto.h"
#include "core/User.h"
#include "tests/client/NetworkManagerProbe.h"
#include "tests/testsupport/ScriptedPeer.h"
#include "tests/testsupport/TestKeys.h"

#include <QJsonArray>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <sodium.h>

// Decoding and storing a history page (onHistoryGot with a prepared reply) against the sum
// of its primitives in the same run: the RSA unwraps of its keys, an Ed25519 verify and an
// AES decrypt per message, and the raw SQLCipher insert loop of its rows.

using namespace BenchSupport;

namespace {

constexpr int historyPageSize = 150;
constexpr uint historyChat = 7;

const unsigned char *bytesOf(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

// One decoded message for the primitive loops.
struct PrimitiveInput
{
    QByteArray text;       // IV + ciphertext
    QByteArray signature;
    QByteArray publicKey;  // 32 bytes
    // Position in wraps and chatKeys: 0 for alice, 1 for bob.
    int keyIndex = 0;
};

// Writes 32 bytes to out on success and leaves it untouched otherwise.
bool rawUnwrap(EVP_PKEY *key, const QByteArray &wrap, unsigned char *out)
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    // OpenSSL wants room for a whole RSA block here, 512 bytes with a 4096-bit key, even though
    // the content is a 32-byte key.
    unsigned char block[512];
    size_t length = sizeof block;
    const bool ok = ctx && EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1
        && EVP_PKEY_decrypt(ctx, block, &length, bytesOf(wrap), size_t(wrap.size())) == 1 && length == 32;
    if (ok)
        memcpy(out, block, 32);
    EVP_PKEY_CTX_free(ctx);
    // A failed call leaves entries in the thread's OpenSSL error queue, where later code could
    // take them for its own.
    ERR_clear_error();
    return ok;
}

// Both halves of an iteration store server ids 1 to 150 in the same chat, so the table has to be
// empty before either starts.
void clearMessages(sqlite3 *db)
{
    sqlite3_exec(db, "DELETE FROM messages; DELETE FROM gaps", nullptr, nullptr, nullptr);
}

} // namespace

static void BM_HistoryPageDecodeAndStore(benchmark::State &state)
{
    BenchStore bench;
    const Statement insert = prepare(state, bench.handle, insertSql);
    if (!insert)
        return;
    NetworkManager &manager = *NetworkManager::instance();
    EVP_PKEY *deviceKey = TestSupport::rsaPrivateKey();
    NetworkManagerProbe::setRsaKey(manager, deviceKey);
    User::setMyId(1);

    // Two senders, each with its chat key wrapped for this device, taking turns.
    ScriptedPeer alice(2, 21);
    ScriptedPeer bob(3, 31);
    QSharedPointer<Chat> chat(new Chat);
    chat->setId(historyChat);
    QList<QSharedPointer<User>> users;
    QJsonObject keys;
    QList<QByteArray> wraps;
    // The order matters: wraps gets alice's key at 0 and bob's at 1, which is what i % 2 selects
    // when the messages are made.
    for (ScriptedPeer *peer : {&alice, &bob}) {
        peer->setRecipientKey(TestSupport::rsaKeyPair().publicPem);
        QSharedPointer<User> user(new User);
        user->setId(peer->userId());
        user->setSigningKey(peer->signingKey());
        chat->addParticipant(user);
        users << user;
        keys.insert(QString::number(peer->userId()), QString::fromLatin1(peer->wrap().toBase64()));
        wraps << peer->wrap();
    }
    NetworkManagerProbe::addKnownChat(manager, chat);

    QJsonArray messages;
    QVector<PrimitiveInput> inputs;
    QVector<MessageData> rows;
    for (int i = 0; i < historyPageSize; ++i) {
        ScriptedPeer &peer = i % 2 ? bob : alice;
        const QByteArray plain = "Message " + QByteArray::number(i) + " of the page, with a few words in it.";
        QJsonObject message = peer.message(historyChat, quint64(i + 1), plain, ScriptedPeer::Fault::None,
                                           1600000000000 + i * 1000);
        // Turns a live message into a history entry. The wrapped key is no longer carried by the
        // message; key_id holds the sender's id, under which the reply's "keys" object has the
        // wrap once for all of that sender's messages.
        message.remove(QStringLiteral("event"));
        message.remove(QStringLiteral("chat_id"));
        message.remove(QStringLiteral("key"));
        message.insert(QStringLiteral("key_id"), qint64(peer.userId()));
        message.insert(QStringLiteral("status"), QStringLiteral("delivered"));
        messages.append(message);
        // Base64 and hex are decoded here, before the loop, so the primitive timings leave that
        // work out while the page timing includes decoding the reply.
        inputs.append({QByteArray::fromBase64(message.value("text").toString().toLatin1()),
                       QByteArray::fromBase64(message.value("signature").toString().toLatin1()),
                       QByteArray::fromHex(peer.signingKey().toLatin1()), i % 2});
        // The finished row for the raw insert, with the plain text already known, so that the
        // insert loop does not depend on the decryption before it.
        MessageData data;
        data.chatId = historyChat;
        data.text = plain;
        data.date = 1600000000000 + i * 1000;
        data.status = Message::Delivered;
        data.serverId = quint64(i + 1);
        data.fromId = peer.userId();
        data.verified = true;
        rows.append(data);
    }
    const QJsonObject reply{{QStringLiteral("keys"), keys}, {QStringLiteral("messages"), messages},
                            {QStringLiteral("chat_events"), QJsonArray()}};
    HistoryRequest hr;
    hr.type = HistoryRequest::NewMessages;
    hr.chatId = historyChat;
    // The server ids run from 1 to 150, so this is the id of the newest message.
    hr.relativeTo = historyPageSize;
    hr.amount = historyPageSize;
    hr.inclusive = hr.above = hr.newerFirst = true;

    double pageSeconds = 0, unwrapSeconds = 0, verifySeconds = 0, decryptSeconds = 0, insertSeconds = 0;
    unsigned char chatKeys[2][32];
    QByteArray plain(256, '\0');
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        NetworkManagerProbe::onHistoryGot(manager, reply, hr);
        pageSeconds += secondsSince(start);
        // The check and the clean-up are kept out of the benchmark's own time; pageSeconds was
        // already taken.
        state.PauseTiming();
        // The highest id is 150, so this fails when the newest message did not reach the store.
        const bool stored = bench.store->getMaxServerId(historyChat) == quint64(historyPageSize);
        clearMessages(bench.handle);
        state.ResumeTiming();

        bool ok = stored;
        start = Clock::now();
        // The call stands before "&& ok", so it runs even after an earlier failure and the loop
        // does its full work. The loops below do the same. The keys unwrapped here are needed by
        // the decrypt loop, so this one has to come first.
        for (int k = 0; k < 2; ++k)
            ok = rawUnwrap(deviceKey, wraps.at(k), chatKeys[k]) && ok;
        unwrapSeconds += secondsSince(start);
        start = Clock::now();
        // The signature covers the IV and ciphertext together, so it can be verified without
        // decrypting. libsodium returns 0 for a valid one.
        for (const PrimitiveInput &in : inputs)
            ok = crypto_sign_verify_detached(bytesOf(in.signature), bytesOf(in.text),
                                             static_cast<unsigned long long>(in.text.size()), bytesOf(in.publicKey)) == 0
                && ok;
        verifySeconds += secondsSince(start);
        start = Clock::now();
        // The first 16 bytes of text are the IV and the ciphertext follows, so the pointer moves
        // by 16 and the length shrinks by 16.
        for (const PrimitiveInput &in : inputs)
            ok = decrypt(bytesOf(in.text) + 16, in.text.size() - 16, chatKeys[in.keyIndex], bytesOf(in.text),
                         reinterpret_cast<unsigned char *>(plain.data()), true) > 0
                && ok;
        decryptSeconds += secondsSince(start);
        start = Clock::now();
        ok = rawInsert(bench.handle, insert.get(), rawRows(rows), 0) && ok;
        insertSeconds += secondsSince(start);
        state.PauseTiming();
        clearMessages(bench.handle);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("a page was not decoded or stored");
            break;
        }
    }
    const double iterations = double(state.iterations());
    const double primitives = unwrapSeconds + verifySeconds + decryptSeconds + insertSeconds;
    state.counters["page_ms"] = pageSeconds * 1000.0 / iterations;
    state.counters["unwrap_ms"] = unwrapSeconds * 1000.0 / iterations;
    state.counters["verify_ms"] = verifySeconds * 1000.0 / iterations;
    state.counters["decrypt_ms"] = decryptSeconds * 1000.0 / iterations;
    state.counters["insert_ms"] = insertSeconds * 1000.0 / iterations;
    // A page of 6 ms against primitives adding up to 4 ms gives 1.5, meaning that half as much
    // again goes to parsing, bookkeeping and the like.
    state.counters["ratio"] = primitives > 0 ? pageSeconds / primitives : 0.0;
    // Later benchmarks run in the same process and must not inherit this manager's key and chat or
    // the user id.
    NetworkManager::resetForTesting();
    User::clearMyUser();
}
BENCHMARK(BM_HistoryPageDecodeAndStore)->Unit(benchmark::kMillisecond);
