#include "bench/BenchSupport.h"
#include "client/Chat.h"
#include "client/NetworkManager.h"
#include "core/Message.h"
#include "core/User.h"
#include "tests/client/NetworkManagerProbe.h"
#include "tests/testsupport/TestKeys.h"
#include "core/Utils.h"
#include "ui/chat/ChatWindow.h"
#include "ui/main/MainWindow.h"

#include <QApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QListWidget>
#include <QMap>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

// How costs grow with what they work on, two sizes each: the contact list loaded (the
// "get_contacts" reply taken in and stored), sorted and shown; a chat window opened and its
// whole stored history scrolled through; a text search through a chat's stored history; the
// first message of a group (its key wrapped for every device). The larger
// size's row adds "growth": its cost over the smaller one's, divided by the size ratio (1.0 is
// linear growth; the target is at most 1.2). Both sizes must run in one process for it.

using namespace BenchSupport;

namespace {

// The median cost of each benchmark's smaller size, by name, for the larger size's growth.
QMap<QString, std::pair<double, double>> &smallerCosts()
{
    static QMap<QString, std::pair<double, double>> costs;
    return costs;
}

// Reports cost (seconds) under counter name; the second size of a name adds its growth.
void reportGrowth(benchmark::State &state, const QString &name, const char *counter, double cost)
{
    const double size = double(state.range(0));
    state.counters[counter] = cost * 1000.0;
    const QString key = name + QLatin1Char('/') + QLatin1String(counter);
    const auto found = smallerCosts().constFind(key);
    if (found == smallerCosts().constEnd() || found->first >= size) {
        smallerCosts().insert(key, {size, cost});
        return;
    }
    const double growth = (cost / found->second) / (size / found->first);
    state.counters[std::string(counter) + "_growth"] = growth;
}

EVP_PKEY *freshRsaKey()
{
    EVP_PKEY *key = EVP_RSA_gen(4096);
    return key;
}

// count contacts, each with one device key signed by its account key, as "get_contacts" lists them.
QJsonObject contactListReply(int count, quint32 myId)
{
    static const TestSupport::SigningAccount account;
    static const QString pem = QString::fromUtf8(TestSupport::rsaKeyPair().publicPem);
    static const QString signature = account.signBase64(pem.toUtf8());
    QJsonObject contacts;
    QJsonObject participants;
    for (int i = 0; i < count; ++i) {
        const quint32 userId = 1000 + quint32(i);
        const quint32 chatId = 50000 + quint32(i);
        participants.insert(QString::number(userId),
                            QJsonObject{{"login", QStringLiteral("user_%1").arg(i, 5, 10, QLatin1Char('0'))},
                                        {"nickname", QStringLiteral("User %1").arg(i)},
                                        {"is_active", i % 3 == 0},
                                        {"signing_key", account.hex()},
                                        {"public_keys", QJsonObject{{"1", pem}}},
                                        {"public_key_signatures", QJsonObject{{"1", signature}}}});
        contacts.insert(QString::number(chatId),
                        QJsonObject{{"is_group", false},
                                    {"chat_participant_ids", QJsonArray{qint64(myId), qint64(userId)}},
                                    {"last_active", qint64(1600000000000) + i * 1000},
                                    {"unread_messages", i % 17 == 0 ? 2 : 0},
                                    {"status", "active"}});
    }
    return QJsonObject{{"contacts", contacts}, {"chat_participants", participants}};
}

} // namespace

// The worker's part ("get_contacts" reply to the chat list, stored) and the window's part
// (rows made, sorted, painted), each a median over the iterations.
static void BM_ContactListShown(benchmark::State &state)
{
    const int count = int(state.range(0));
    BenchStore bench;
    constexpr quint32 myId = 7;
    User::setMyId(myId);
    const QJsonObject reply = contactListReply(count, myId);
    std::vector<double> loaded;
    std::vector<double> shown;
    for (auto _ : state) {
        NetworkManager::resetForTesting();
        NetworkManager &manager = *NetworkManager::instance();
        QList<QSharedPointer<Chat>> chats;
        QObject::connect(&manager, &NetworkManager::contatListRecived,
                         [&chats](const QList<QSharedPointer<Chat>> &list) { chats = list; });
        auto *window = new MainWindow;
        window->resize(300, 800);
        window->show();
        QCoreApplication::processEvents();

        Clock::time_point start = Clock::now();
        NetworkManagerProbe::onContactsGot(manager, reply);
        loaded.push_back(secondsSince(start));
        start = Clock::now();
        window->onContactListReceived(chats);
        // Painted once: what the user sees first.
        window->grab();
        shown.push_back(secondsSince(start));
        if (window->getContactList()->count() != count)
            state.SkipWithError("the list does not show every contact");

        state.PauseTiming();
        delete window;
        chats.clear();
        NetworkManager::resetForTesting();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    reportGrowth(state, QStringLiteral("contacts"), "loaded_ms", median(loaded));
    reportGrowth(state, QStringLiteral("contacts"), "shown_ms", median(shown));
    User::clearMyUser();
}
BENCHMARK(BM_ContactListShown)->Unit(benchmark::kMillisecond)->Iterations(3)->ArgName("contacts")->Arg(500)->Arg(5000);

// A text that only the oldest of count stored messages holds: the search reads them all.
static void BM_TextSearch(benchmark::State &state)
{
    const int count = int(state.range(0));
    BenchStore bench;
    const Statement insert = prepare(state, bench.handle, insertSql);
    if (!insert)
        return;
    constexpr uint chatId = 9;
    QVector<MessageData> rows;
    for (int i = 0; i < count; ++i) {
        MessageData data;
        data.chatId = chatId;
        data.text = i == 0 ? QByteArray("the needle is in the first message")
                           : "Message " + QByteArray::number(i) + " of a long chat, with a few words in it.";
        data.date = 1600000000000 + i * 1000;
        data.status = Message::Delivered;
        data.serverId = quint64(i + 1);
        data.fromId = 2 + i % 2;
        data.verified = true;
        rows.append(data);
    }
    if (!rawInsert(bench.handle, insert.get(), rawRows(rows), 0)) {
        state.SkipWithError("the messages were not stored");
        return;
    }
    Chat chat;
    chat.setId(chatId);
    chat.setNewestServerId(quint64(count));
    quint64 found = 0;
    QObject::connect(&chat, &Chat::searchFinished, [&found](quint64 id, const QList<QSharedPointer<Message>> &) { found = id; });
    std::vector<double> times;
    for (auto _ : state) {
        found = 0;
        const Clock::time_point start = Clock::now();
        chat.startSearch(QStringLiteral("Needle"), quint64(count) + 1);
        times.push_back(secondsSince(start));
        if (found != 1)
            state.SkipWithError("the search did not find the message");
    }
    reportGrowth(state, QStringLiteral("search"), "search_ms", median(times));
}
BENCHMARK(BM_TextSearch)->Unit(benchmark::kMillisecond)->Iterations(5)->ArgName("messages")->Arg(10000)->Arg(100000);

// The first message into a group of users with two devices each: the chat key is made and
// wrapped for every device, and the request built.
static void BM_GroupFirstMessage(benchmark::State &state)
{
    const int users = int(state.range(0));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    NetworkManager::resetForTesting();
    NetworkManager *manager = NetworkManager::instance();
    const TestSupport::SigningAccount account;
    NetworkManagerProbe::setAccountSecretKey(*manager, account.secretKey);
    EVP_PKEY *second = freshRsaKey();
    const QString pems[2] = {QString::fromUtf8(TestSupport::rsaKeyPair().publicPem),
                             QString::fromUtf8(TestSupport::rsaPublicPem(second))};
    EVP_PKEY_free(second);
    User::setMyDeviceId(1);
    User::setMyPublicKey(pems[0]);
    std::vector<double> times;
    {
        Chat chat;
        chat.setId(11);
        chat.setGroup(true);
        for (int i = 0; i < users; ++i) {
            QSharedPointer<User> user(new User);
            user->setId(quint32(2000 + i));
            // Device ids are the server's, unique over all accounts.
            user->setKeys({{quint32(10 + 2 * i), pems[0]}, {quint32(11 + 2 * i), pems[1]}});
            chat.addParticipant(user);
        }
        QSharedPointer<Message> m(new Message(1));
        m->setChatId(11);
        m->setText(QByteArray("The first line into the group."));
        for (auto _ : state) {
            chat.clearKey();
            const Clock::time_point start = Clock::now();
            chat.encryptForSending(m);
            manager->context().messages->sendMessage(m, {});
            times.push_back(secondsSince(start));
            if (m->getEncryptedKeys().size() < 2 * users)
                state.SkipWithError("a key was not wrapped");
            NetworkManagerProbe::dropPendingReplies(*manager);
        }
    }
    reportGrowth(state, QStringLiteral("group"), "first_message_ms", median(times));
    NetworkManager::resetForTesting();
    User::clearMyUser();
}
BENCHMARK(BM_GroupFirstMessage)->Unit(benchmark::kMillisecond)->Iterations(5)->ArgName("users")->Arg(50)->Arg(500);

namespace {

// Runs the event loop until nothing is left to do: the page builds each page of history in
// a timer a turn after the window hands it over.
void settle()
{
    QEventLoop loop;
    for (int idle = 0; idle < 3;) {
        if (loop.processEvents(QEventLoop::AllEvents))
            idle = 0;
        else
            ++idle;
    }
}

} // namespace

// A chat with count stored messages opened in its window, then its whole history scrolled
// through page by page (each as the window asks when the view reaches its top): the time and
// the process's CPU time of the scroll.
static void BM_ChatHistoryScrolled(benchmark::State &state)
{
    const int count = int(state.range(0));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    BenchStore bench;
    const Statement insert = prepare(state, bench.handle, insertSql);
    if (!insert)
        return;
    constexpr uint chatId = 9;
    constexpr quint32 myId = 1;
    constexpr quint32 peerId = 2;
    User::setMyId(myId);
    for (int first = 0; first < count; first += 10000) {
        QVector<MessageData> rows;
        for (int i = first; i < std::min(count, first + 10000); ++i) {
            MessageData data;
            data.chatId = chatId;
            data.text = "Message " + QByteArray::number(i) + " of a long chat, with a few words in it.";
            data.date = 1600000000000 + qint64(i) * 60000;
            data.status = Message::Read;
            data.serverId = quint64(i + 1);
            data.fromId = i % 3 == 0 ? myId : peerId;
            data.verified = true;
            rows.append(data);
        }
        if (!rawInsert(bench.handle, insert.get(), rawRows(rows), 0)) {
            state.SkipWithError("the messages were not stored");
            return;
        }
    }
    QSharedPointer<User> peer(new User, Utils::deleteLaterDeleter);
    peer->setId(peerId);
    peer->setlogin(QStringLiteral("peer"));
    QSharedPointer<Chat> chat(new Chat(peer), Utils::deleteLaterDeleter);
    chat->setId(chatId);
    chat->setStatus(Chat::Active);
    chat->setNewestServerId(quint64(count));
    int pages = 0;
    QObject::connect(chat.data(), &Chat::historyRequestFinished,
                     [&pages](const QList<QSharedPointer<Message>> &, bool) { ++pages; });

    std::vector<double> opened;
    std::vector<double> scrolled;
    std::vector<double> scrolledCpu;
    // Linear growth from a quiet machine's 10,000 messages stays far below it.
    constexpr double scrollBudgetSeconds = 300;
    bool overBudget = false;
    // A page that never comes ends the run (a minute is far beyond any page's cost).
    const auto waitForPage = [&state, &pages](int before) {
        const Clock::time_point start = Clock::now();
        while (pages == before) {
            if (secondsSince(start) > 60) {
                state.SkipWithError("a history page did not come");
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        settle();
        return true;
    };
    for (auto _ : state) {
        pages = 0;
        Clock::time_point start = Clock::now();
        auto *window = new ChatWindow(chat);
        window->resize(500, 700);
        window->show();
        // As the main window opens a chat: the newest page is asked for.
        window->reconnect();
        if (!waitForPage(0))
            break;
        opened.push_back(secondsSince(start));

        start = Clock::now();
        const double cpuStart = processCpuSeconds();
        // Each page asked for at the top of the view, until the oldest message is in. A
        // scroll that outgrows its budget is reported as far as it came.
        int asked = pages;
        for (; asked * 150 <= count + 150; ++asked) {
            window->onScrollPositionChanged(0, 1, 100000);
            if (!waitForPage(asked))
                break;
            if (secondsSince(start) > scrollBudgetSeconds) {
                overBudget = true;
                state.counters["over_budget_ms"] = secondsSince(start) * 1000.0;
                state.counters["over_budget_at_messages"] = double(std::min(count, asked * 150));
                break;
            }
        }
        if (!overBudget) {
            scrolled.push_back(secondsSince(start));
            scrolledCpu.push_back(processCpuSeconds() - cpuStart);
        }
        state.PauseTiming();
        delete window;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    reportGrowth(state, QStringLiteral("chat"), "opened_ms", median(opened));
    if (!scrolled.empty()) {
        reportGrowth(state, QStringLiteral("chat"), "scrolled_ms", median(scrolled));
        reportGrowth(state, QStringLiteral("chat"), "scrolled_cpu_ms", median(scrolledCpu));
    }
    User::clearMyUser();
}
BENCHMARK(BM_ChatHistoryScrolled)->Unit(benchmark::kMillisecond)->Iterations(1)->ArgName("messages")->Arg(10000)->Arg(100000);
