#include "bench/BenchSupport.h"
#include "client/Chat.h"
#include "client/NetworkManager.h"
#include "core/Message.h"
#include "core/RunOnThread.h"
#include "core/User.h"
#include "core/Utils.h"
#include "store/SQLiteManager.h"
#include "tests/client/NetworkManagerProbe.h"
#include "tests/client/ProtocolTestBed.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/TestKeys.h"
#include "tests/tools/StandInPeer.h"

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>

#include <atomic>
#include <thread>
#include <vector>

// A backlog after a reconnection: texts the user wrote while the connection was down go when
// the log-in completes; meanwhile the user types a text to another chat. Its way to the peer
// with a backlog of 1,000 against with none, in the same run, and what the backlog's answers
// cost the disk.

using namespace BenchSupport;

namespace {

constexpr quint32 myId = 1;
constexpr quint32 myDevice = 11;
constexpr quint32 peerId = 2;
constexpr quint32 peerDevice = 21;
// The backlog's chat partner; no device of it is connected.
constexpr quint32 otherId = 3;
constexpr int backlogSize = 1000;
constexpr int waitMs = 120000;

// The peer's device on a thread of its own (it reads blocking), waiting for the push of a
// message in one chat; the client runs on the bench's thread.
class PeerWatch
{
public:
    PeerWatch(quint16 port, quint32 chatId, QEventLoop &loop)
    {
        std::atomic<bool> bound{false};
        std::atomic<bool> tried{false};
        thread = std::thread([this, port, chatId, &loop, &bound, &tried] {
            StandInPeer peer;
            bound = peer.connectTo(port)
                && !peer.request({{"action", "bind"}, {"user_id", int(peerId)}, {"device_id", int(peerDevice)}}).isEmpty();
            tried = true;
            if (!bound)
                return;
            for (;;) {
                const QJsonObject push = peer.pushed(QStringLiteral("message_sent"), waitMs);
                if (push.isEmpty())
                    break;
                if (quint32(push.value(QStringLiteral("chat_id")).toDouble()) == chatId) {
                    arrived = Clock::now();
                    reached = true;
                    break;
                }
            }
            QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
        });
        while (!tried)
            std::this_thread::yield();
        ready = bound;
    }
    ~PeerWatch() { thread.join(); }

    bool ready = false;
    std::atomic<bool> reached{false};
    Clock::time_point arrived;

private:
    std::thread thread;
};

struct Run
{
    double shownMs = 0;
    double peerMs = 0;
    // From the log-in's end until the backlog's last answer is shown.
    double confirmedMs = 0;
    // Per confirmed message of the backlog.
    double storageBytes = 0;
    double callBytes = 0;
    bool ok = false;
};

QSharedPointer<Chat> makeChat(NetworkManager &manager, quint32 chatId, quint32 userId)
{
    QSharedPointer<User> contact(new User);
    contact->setId(userId);
    contact->setKeys({{userId * 10 + 1, QString::fromLatin1(TestSupport::rsaKeyPair().publicPem)}});
    QSharedPointer<Chat> chat(new Chat);
    chat->setId(chatId);
    chat->setStatus(Chat::Active);
    chat->addParticipant(contact);
    NetworkManagerProbe::addKnownChat(manager, chat);
    return chat;
}

// One reconnection with backlog texts at Sending; the text typed to the peer's chat once the
// backlog's first answer is shown (at once without a backlog).
Run reconnectAndType(int backlog)
{
    Run run;
    ProtocolTestBed bed;
    StoreFixture fixture;
    if (!fixture.open() || !bed.bindManager(myId, myDevice))
        return run;
    NetworkManager &manager = bed.manager();
    User::setMyId(myId);
    User::setMyDeviceId(myDevice);
    User::setMyPublicKey(QString::fromLatin1(TestSupport::rsaKeyPair().publicPem));
    const quint32 talkId = bed.createServerChat({myId, peerId});
    const quint32 backlogId = bed.createServerChat({myId, otherId});
    const QSharedPointer<Chat> talk = makeChat(manager, talkId, peerId);
    const QSharedPointer<Chat> backlogChat = makeChat(manager, backlogId, otherId);
    NetworkManagerProbe::setLoginState(manager, NetworkContext::LoginState::Connected);
    for (int i = 0; i < backlog; ++i) {
        const QByteArray text = "Written while offline, number " + QByteArray::number(i) + ", a line of a few words.";
        delete fixture.store()->createNewMessage(backlogId, text, QDateTime::currentMSecsSinceEpoch(), Message::Sending, 0,
                                                 0, 0.0f, myId);
    }

    QEventLoop loop;
    PeerWatch peer(bed.server().port(), talkId, loop);
    if (!peer.ready)
        return run;
    Clock::time_point typed;
    Clock::time_point shown;
    bool wasShown = false;
    QObject::connect(talk.data(), &Chat::messageReceived, &loop, [&](const QSharedPointer<Message> &) {
        shown = Clock::now();
        wasShown = true;
    });
    // As the window hands a typed text to the chat's thread: behind what waits there.
    const auto type = [&] {
        typed = Clock::now();
        queueOnThreadOf(talk.data(), [&] { talk->sendTextAsync("Typed while the backlog goes"); });
    };
    int confirmed = 0;
    WrittenBytes before;
    WrittenBytes after;
    Clock::time_point lastConfirmed;
    QObject::connect(backlogChat.data(), &Chat::messageServerIdReceived, &loop, [&] {
        if (++confirmed == 1)
            type();
        if (confirmed == backlog) {
            after = WrittenBytes::now();
            lastConfirmed = Clock::now();
        }
    });
    QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
    before = WrittenBytes::now();
    const Clock::time_point loggedIn = Clock::now();
    NetworkManagerProbe::completeLogIn(manager);
    if (backlog == 0)
        type();
    loop.exec();
    if (!peer.reached || !wasShown)
        return run;
    // The rest of the backlog's answers, for its disk writes.
    QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
    QObject::connect(backlogChat.data(), &Chat::messageServerIdReceived, &loop, [&] {
        if (confirmed == backlog)
            loop.quit();
    });
    if (confirmed < backlog)
        loop.exec();
    if (confirmed < backlog)
        return run;
    run.shownMs = std::chrono::duration<double, std::milli>(shown - typed).count();
    run.peerMs = std::chrono::duration<double, std::milli>(peer.arrived - typed).count();
    if (backlog > 0) {
        run.confirmedMs = std::chrono::duration<double, std::milli>(lastConfirmed - loggedIn).count();
        run.storageBytes = (after.storage - before.storage) / backlog;
        run.callBytes = (after.calls - before.calls) / backlog;
    }
    run.ok = true;
    return run;
}

} // namespace

// A text typed to the peer while a backlog of 1,000 texts to another chat goes, against the same
// text with no backlog, in turns: the typed text's time until its chat shows it (shown_ms) and
// until the peer's device has it (peer_ms), medians, and ratio of the two peer_ms (at or below
// 2); backlog_confirmed_ms, from the log-in's end until the backlog's last answer is shown. Per
// confirmed message of the backlog: bytes the process wrote to storage
// (write_kb_per_message, /proc/self/io write_bytes: every database and journal page dirtied
// again for each commit) and bytes handed to write calls (wchar_kb_per_message).
static void BM_TypedTextBehindBacklog(benchmark::State &state)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    TypedTextTurns turns;
    for (auto _ : state) {
        const Run empty = reconnectAndType(0);
        const Run full = reconnectAndType(backlogSize);
        if (!empty.ok || !full.ok) {
            state.SkipWithError("a text did not arrive");
            break;
        }
        turns.emptyPeerMs.push_back(empty.peerMs);
        turns.emptyShownMs.push_back(empty.shownMs);
        turns.backlogPeerMs.push_back(full.peerMs);
        turns.backlogShownMs.push_back(full.shownMs);
        turns.writeKb.push_back(full.storageBytes / 1024.0);
        turns.wcharKb.push_back(full.callBytes / 1024.0);
        turns.confirmedMs.push_back(full.confirmedMs);
    }
    User::clearMyUser();
    turns.report(state, backlogSize);
}
BENCHMARK(BM_TypedTextBehindBacklog)->Unit(benchmark::kMillisecond)->Iterations(5);
