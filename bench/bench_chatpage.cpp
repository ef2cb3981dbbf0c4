#include "ChatViewFixture.h"
#include "RecordingChatWindowServices.h"
#include "tests/testsupport/TestSupport.h"
#include "ui/chat/ChatWindow.h"
#include "ui/chat/EmojiImage.h"
#include "ui/main/TrayPopupWidget.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QTest>

#include <functional>

// A 1 MB message text drawn by a chat window: the longest stretch for which the GUI thread
// is held (held_ms: the window takes no input meanwhile) and the time until the whole text is
// on the page (whole_ms), for texts of several shapes. Emoji the page has not drawn before, in a
// window that shows a 1 MB text of links and in an empty one in the same run: 8 KB of four new
// kinds, and a history page of 50 messages with five emoji sequences each (held_ms and whole_ms
// on the long page, empty_* on the empty one, held_ratio of the two). The windows are shown
// offscreen at their default size. Emoji cost what they cost on a desktop only with its colour
// emoji font installed (fonts-noto-color-emoji): colour_emoji says whether the page found one
// and drew them. Beside them, the tray pop-up that shows a contact's message of 300 emoji
// sequences: the GUI thread's time (CPU) to put it up and paint it.

using namespace ChatViewFixture;

namespace {

constexpr int textSize = 1024 * 1024;
constexpr uint peerId = 9;

// A family (joined), a flag, a skin-toned thumb and a heart in emoji presentation.
const char *const emojiSequences = "\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F1E9\U0001F1EA"
                                   "\U0001F44D\U0001F3FD\u2764\uFE0F";

// The page's first emoji image is laid out with the canvas its rule gives it.
const char *const emojiImageShown =
    "(function () { var i = document.querySelector('img.emoji');"
    " return !!i && i.offsetWidth > 0 && getComputedStyle(i).content.indexOf('canvas') >= 0; })()";

// Shows the window offscreen with its page loaded and its first (empty) history page drawn.
bool openWindow(ChatWindow &window, benchmark::State &state)
{
    if (!QTest::qWaitFor([&] { return pageReady(&window); }, 10000)) {
        state.SkipWithError("the page did not load");
        return false;
    }
    window.setHistory({}, false);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        state.SkipWithError("the window was not shown");
        return false;
    }
    return true;
}

QSharedPointer<Message> peerMessage(quint64 localId, const QDateTime &date, const QString &text)
{
    MessageSpec spec;
    spec.localId = localId;
    spec.serverId = localId;
    spec.fromId = peerId;
    spec.date = date;
    spec.text = text.toUtf8();
    return makeMessage(spec);
}

bool allTextIn(ChatWindow *window)
{
    return js(window, QStringLiteral("pendingTexts.length")).toInt() == 0;
}

void BM_OneMegabyteText(benchmark::State &state, const char *shape)
{
    RecordingChatWindowServices services;
    const QSharedPointer<Chat> chat = makeChat(70, Chat::Active, false, {makeUser(peerId)});
    const QString text = TestSupport::textOfShape(QLatin1String(shape), textSize);
    qint64 longestHold = 0;
    double wholeSeconds = 0;
    bool colourEmoji = false;
    quint64 localId = 1;
    for (auto _ : state) {
        ChatWindow window(chat);
        if (!openWindow(window, state))
            return;
        const QSharedPointer<Message> message = peerMessage(localId, QDateTime::currentDateTime(), text);
        QElapsedTimer whole;
        whole.start();
        const qint64 held = TestSupport::longestEventLoopHold([&] { window.addMessage(message); },
                                                              [&] { return allTextIn(&window); }, 600000);
        const double seconds = whole.elapsed() / 1000.0;
        if (held < 0) {
            state.SkipWithError("the text never went in whole");
            return;
        }
        const QString shown = js(&window, TestSupport::shownTextScript(
                                              QStringLiteral("document.getElementById('%1').lastChild").arg(localId)))
                                  .toString();
        if (shown != text) {
            state.SkipWithError("the page shows another text");
            return;
        }
        colourEmoji = js(&window, QStringLiteral("drawsEmoji()")).toBool();
        if (colourEmoji && qstrcmp(shape, "emoji_sequences") == 0
            && !QTest::qWaitFor([&] { return js(&window, QString::fromLatin1(emojiImageShown)).toBool(); }, 10000)) {
            state.SkipWithError("the emoji images do not show");
            return;
        }
        state.SetIterationTime(seconds);
        longestHold = qMax(longestHold, held);
        wholeSeconds += seconds;
        ++localId;
    }
    state.counters["held_ms"] = double(longestHold);
    state.counters["whole_ms"] = wholeSeconds * 1000.0 / double(state.iterations());
    state.counters["colour_emoji"] = colourEmoji ? 1 : 0;
}

// Opens a window and puts a 1 MB text of links into it, all of it.
bool openLongPage(ChatWindow &window, benchmark::State &state)
{
    if (!openWindow(window, state))
        return false;
    window.addMessage(peerMessage(1000000, QDateTime::currentDateTime().addDays(-2),
                                  TestSupport::textOfShape(QStringLiteral("links"), textSize)));
    if (!QTest::qWaitFor([&] { return allTextIn(&window); }, 600000)) {
        state.SkipWithError("the links never went in whole");
        return false;
    }
    return true;
}

// In each round, what put() puts into a freshly opened window that shows a 1 MB text of links
// and into an empty one: the longest hold and the time until all of it is in, on each; the
// round's time is the long page's.
void measureOnALongPage(benchmark::State &state, const QSharedPointer<Chat> &chat,
                        const std::function<void(ChatWindow &)> &put)
{
    qint64 held[2] = {0, 0};  // the long page's, the empty one's
    double wholeSeconds[2] = {0, 0};
    for (auto _ : state) {
        ChatWindow longPage(chat);
        ChatWindow emptyPage(chat);
        if (!openLongPage(longPage, state) || !openWindow(emptyPage, state))
            return;
        for (ChatWindow *window : {&emptyPage, &longPage}) {
            const int page = window == &longPage ? 0 : 1;
            QElapsedTimer whole;
            whole.start();
            const qint64 hold = TestSupport::longestEventLoopHold([&] { put(*window); },
                                                                  [&] { return allTextIn(window); }, 60000);
            if (hold < 0) {
                state.SkipWithError("the emoji never went in whole");
                return;
            }
            held[page] = qMax(held[page], hold);
            wholeSeconds[page] += whole.elapsed() / 1000.0;
            if (page == 0)
                state.SetIterationTime(whole.elapsed() / 1000.0);
        }
    }
    const double iterations = double(state.iterations());
    state.counters["held_ms"] = double(held[0]);
    state.counters["empty_held_ms"] = double(held[1]);
    state.counters["held_ratio"] = double(held[0]) / double(qMax<qint64>(held[1], 1));
    state.counters["whole_ms"] = wholeSeconds[0] * 1000.0 / iterations;
    state.counters["empty_whole_ms"] = wholeSeconds[1] * 1000.0 / iterations;
}

// 8 KB of four emoji kinds the page has not drawn before, as a contact's new message, after a
// 1 MB text of links and in an empty window; each round with kinds the process has not drawn
// either.
void BM_NewEmojiOnALongPage(benchmark::State &state)
{
    RecordingChatWindowServices services;
    const QSharedPointer<Chat> chat = makeChat(72, Chat::Active, false, {makeUser(peerId)});
    // The first draw of all loads the emoji font.
    drawEmojiImage(QString::fromUtf8("\U0001F600"), 16);
    char32_t kind = 0x1F980;  // crab, lion, scorpion, turkey, unicorn...
    measureOnALongPage(state, chat, [&](ChatWindow &window) {
        QString kinds;
        for (int n = 0; n < 4; ++n, ++kind)
            kinds += QString::fromUcs4(&kind, 1);
        window.addMessage(peerMessage(1000001, QDateTime::currentDateTime(), TestSupport::repeatedTo(kinds, 8 * 1024)));
    });
}

// A history page of 50 messages, each with five emoji sequences among a few words, drawn by a
// freshly opened window that shows a 1 MB text of links and by an empty one. The process has
// drawn the sequences before: the page's own work is measured.
void BM_HistoryPageWithEmoji(benchmark::State &state)
{
    RecordingChatWindowServices services;
    const QSharedPointer<Chat> chat = makeChat(71, Chat::Active, false, {makeUser(peerId)});
    const QStringList sequences = {QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467"),
                                   QString::fromUtf8("\U0001F1E9\U0001F1EA"), QString::fromUtf8("\U0001F44D\U0001F3FD"),
                                   QString::fromUtf8("\U0001F469\U0001F3FE\u200D\U0001F4BB"),
                                   QString::fromUtf8("\U0001F1EF\U0001F1F5")};
    QList<QSharedPointer<Message>> page;  // newest first, as pages come
    const QDateTime date = QDateTime::currentDateTime().addDays(-1);
    for (int n = 50; n >= 1; --n)
        page << peerMessage(quint64(n), date.addSecs(n), QStringLiteral("see %1 and %2, %3 %4 then %5")
                                                             .arg(sequences[0], sequences[1], sequences[2],
                                                                  sequences[3], sequences[4]));
    const auto put = [&](ChatWindow &window) { window.setHistory(page, false); };
    {
        ChatWindow warmUp(chat);
        if (!openWindow(warmUp, state))
            return;
        put(warmUp);
        if (!QTest::qWaitFor([&] { return allTextIn(&warmUp); }, 60000)) {
            state.SkipWithError("the page never went in whole");
            return;
        }
    }
    measureOnALongPage(state, chat, put);
}

void BM_TrayPopupWithEmoji(benchmark::State &state)
{
    const QString text = QString::fromUtf8(emojiSequences).repeated(75);  // four sequences each
    for (auto _ : state) {
        TrayPopupWidget column;
        column.addPopup(QStringLiteral("Carol"), text, QString(), 1);
        column.popups().first()->grab();
    }
}

} // namespace

BENCHMARK_CAPTURE(BM_OneMegabyteText, no_spaces, "no_spaces")
    ->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneMegabyteText, spaces, "spaces")
    ->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneMegabyteText, url_like_word, "url_like_word")
    ->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneMegabyteText, cjk, "cjk")
    ->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneMegabyteText, combining_marks, "combining_marks")
    ->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneMegabyteText, links, "links")
    ->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneMegabyteText, emoji_sequences, "emoji_sequences")
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewEmojiOnALongPage)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryPageWithEmoji)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrayPopupWithEmoji)->Iterations(20)->Unit(benchmark::kMillisecond);
