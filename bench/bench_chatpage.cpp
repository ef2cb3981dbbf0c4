#include "ChatViewFixture.h"
#include "RecordingChatWindowServices.h"
#include "tests/testsupport/TestSupport.h"
#include "ui/chat/ChatWindow.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QTest>

// A 1 MB message text drawn by a chat window: the longest stretch for which the GUI thread
// is held (held_ms: the window takes no input meanwhile) and the time until the whole text is
// on the page (whole_ms), for texts of several shapes. The window is shown offscreen at its
// default size.

using namespace ChatViewFixture;

namespace {

constexpr int textSize = 1024 * 1024;
constexpr uint peerId = 9;

enum class Shape { NoSpaces, Spaces, UrlLikeWord, Cjk, CombiningMarks };

QString textOf(Shape shape)
{
    switch (shape) {
    case Shape::NoSpaces:
        return TestSupport::repeatedTo(QStringLiteral("abcdefghij"), textSize);
    case Shape::Spaces:
        return TestSupport::repeatedTo(QStringLiteral("abcdefghi "), textSize);
    case Shape::UrlLikeWord:
        return QStringLiteral("https://example.com/")
               + TestSupport::repeatedTo(QStringLiteral("a1b2c3d4e/"), textSize - 20);
    case Shape::Cjk:
        return TestSupport::repeatedTo(QString::fromUtf8("中文字符测试漢字かな"), textSize);
    case Shape::CombiningMarks:
        return TestSupport::repeatedTo(QString::fromUtf8("e\u0301a\u0308o\u0302u\u0303i\u0300"), textSize);
    }
    return QString();
}

void BM_OneMegabyteText(benchmark::State &state, Shape shape)
{
    RecordingChatWindowServices services;
    const QSharedPointer<Chat> chat = makeChat(70, Chat::Active, false, {makeUser(peerId)});
    const QString text = textOf(shape);
    qint64 longestHold = 0;
    double wholeSeconds = 0;
    quint64 localId = 1;
    for (auto _ : state) {
        ChatWindow window(chat);
        if (!QTest::qWaitFor([&] { return pageReady(&window); }, 10000)) {
            state.SkipWithError("the page did not load");
            return;
        }
        window.setHistory({}, false);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            state.SkipWithError("the window was not shown");
            return;
        }
        MessageSpec spec;
        spec.localId = localId;
        spec.serverId = localId;
        spec.fromId = peerId;
        spec.date = QDateTime::currentDateTime();
        spec.text = text.toUtf8();
        const QSharedPointer<Message> message = makeMessage(spec);
        QElapsedTimer whole;
        whole.start();
        const qint64 held = TestSupport::longestEventLoopHold(
            [&] { window.addMessage(message); },
            [&] { return js(&window, QStringLiteral("pendingTexts.length")).toInt() == 0; }, 600000);
        const double seconds = whole.elapsed() / 1000.0;
        if (held < 0) {
            state.SkipWithError("the text never went in whole");
            return;
        }
        const QString shown =
            js(&window, QStringLiteral("document.getElementById('%1').lastChild.textContent").arg(localId)).toString();
        if (shown != text) {
            state.SkipWithError("the page shows another text");
            return;
        }
        state.SetIterationTime(seconds);
        longestHold = qMax(longestHold, held);
        wholeSeconds += seconds;
        ++localId;
    }
    state.counters["held_ms"] = double(longestHold);
    state.counters["whole_ms"] = wholeSeconds * 1000.0 / double(state.iterations());
}

} // namespace

BENCHMARK_CAPTURE(BM_OneMegabyteText, no_spaces, Shape::NoSpaces)
    ->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneMegabyteText, spaces, Shape::Spaces)
    ->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneMegabyteText, url_like_word, Shape::UrlLikeWord)
    ->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneMegabyteText, cjk, Shape::Cjk)
    ->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneMegabyteText, combining_marks, Shape::CombiningMarks)
    ->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
