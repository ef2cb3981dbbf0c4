/*
 * Registers the chat window pictures: each entry builds a real ChatWindow over a fixture chat and
 * fills its web page by calling the page's own JavaScript functions. makeWindow is the common
 * path: it sizes the window, waits for the page, runs the entry's draw function and leaves images
 * time to load. The chats are static, so they outlive the windows and later runs of a factory meet
 * them as the last run left them; an entry that changes its chat has to put it back first.
 */
#include "tests/testsupport/gallery/Gallery.h"

#include "RecordingChatWindowServices.h"
#include "client/Chat.h"
#include "core/User.h"
#include "ui/chat/ChatWebWidget.h"
#include "ui/chat/ChatWindow.h"
#include "ui/chat/Waveform.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QJsonArray>
#include <QLinearGradient>
#include <QPainter>
#include <QSplitter>
#include <QTimer>
#include <QWebFrame>

namespace {

// The page's own calls for the fixture messages (what history rendering will send).
const QString textCall = QStringLiteral("appendTextMessage('%0', '%1', %2, %3, %4, %5, %6, %7);");
// Takes seventeen values, %0 to %16, in this order. Places in quotes may be empty, but the bare
// ones (%2 to %5, %7, %13 and %14) must hold a JavaScript number or boolean: an empty value there
// would leave two commas in a row and the call would not parse. The same goes for %2 to %7 of
// textCall.
const QString fileCall = QStringLiteral(
    "appendFileMessage('%0', '%1', %2, %3, %4, %5, '%6', %7, '%8','%9', '%10', '%11', '%12', %13, %14, '%15', '%16');");

// Waits by running a nested event loop, so that page loading, timers and painting go on meanwhile;
// a plain sleep on the GUI thread would hold all of them up.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Waits until the page script and the bridge are there.
bool waitForPage(ChatWindow *window)
{
    QWebFrame *frame = window->findChild<ChatWebWidget *>()->page()->mainFrame();
    QElapsedTimer timer;
    timer.start();
    // Asks again about every 20 ms, for ten seconds at most. Both names are needed: the function
    // comes from the page's script, while ChatWindow is the object through which the page reaches
    // the program. On a timeout the result is false, and makeWindow then returns the window
    // without drawing anything into it.
    while (timer.elapsed() < 10000) {
        if (frame->evaluateJavaScript("typeof appendMessages === 'function' && typeof ChatWindow === 'object'")
                .toBool())
            return true;
        spin(20);
    }
    return false;
}

// One chat for all entries that name no other, created on first use and kept for the rest of the
// process. It has no participants; the names seen in the pictures come from the page calls.
QSharedPointer<Chat> groupChat()
{
    static QSharedPointer<Chat> chat;
    if (!chat) {
        chat.reset(new Chat);
        chat->setId(7);
        chat->setGroup(true);
        chat->setStatus(Chat::Active);
        chat->setChatName(QStringLiteral("Design review"));
    }
    return chat;
}

// Builds the picture in memory and returns it as a data URL, so the page needs no image file on
// disk.
QString imagePreview()
{
    // A new QImage holds undefined pixels; the gradient fill covers the whole rectangle, so none
    // of them reach the picture. The painter has to end before the image is saved.
    QImage image(220, 140, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 220, 140);
    gradient.setColorAt(0, QColor(0x2f, 0x80, 0xed));
    gradient.setColorAt(1, QColor(0x9b, 0x51, 0xe0));
    painter.fillRect(image.rect(), gradient);
    painter.end();
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    image.save(&png, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.data().toBase64());
}

// The values for fileCall that make a voice message: %13 is true and %14 is 12000, where the
// ordinary files pass false and 0, and %15 carries the waveform drawing.
QStringList voiceArgs(const QString &id, bool fromMe)
{
    QJsonArray peaks;
    // Sixty heights that look random but are the same on each run, so the pictures can be
    // compared. The remainder keeps them between 20 and 249: i = 0 gives 60, i = 1 gives 113, and
    // i = 4 gives 252 % 230 + 20 = 42.
    for (int i = 0; i < 60; ++i)
        peaks.append((i * 53 + 40) % 230 + 20);
    return {"voice.m4a", "10:05", "5", fromMe ? "true" : "false", id, "false", "", "100", "", "", "",
            "/tmp/voice.m4a", "", "true", "12000", QString::fromUtf8(generateWaveformSvg(peaks)), ""};
}

// The service's notification account's chat: user id 1, no input box.
QSharedPointer<Chat> serviceChat()
{
    static QSharedPointer<Chat> chat;
    if (!chat) {
        QSharedPointer<User> service(new User);
        service->setId(1);
        service->setlogin(QStringLiteral("Zelvo"));
        chat.reset(new Chat);
        chat->setId(1);
        chat->setStatus(Chat::Active);
        chat->addParticipant(service);
    }
    return chat;
}

// The draw function makes only the calls for its own messages; the closing appendMessages call is
// added here. The default argument is evaluated at each call, so groupChat() is first built when
// an entry needs it.
ChatWindow *makeWindow(const std::function<void(ChatWindow *)> &draw,
                       const QSharedPointer<Chat> &chat = groupChat())
{
    // Nothing a gallery window asks for leaves the process.
    static RecordingChatWindowServices services;
    User::setMyId(5);
    auto *window = new ChatWindow(chat);
    window->resize(420, 620);
    window->updateChatData();
    // The wait stands first in the condition, so a window with nothing to draw also has its page
    // loaded before the picture is taken.
    if (waitForPage(window) && draw) {
        draw(window);
        window->runPageCall(QStringLiteral("appendMessages(true);"));
        // Images in the page load in turns of the event loop.
        spin(300);
    }
    return window;
}

} // namespace

void addChatWindows(Gallery &gallery)
{
    // A null draw function becomes an empty std::function, which makeWindow tests before calling.
    gallery.add(QStringLiteral("chatwindow_empty"), [] { return makeWindow(nullptr); });

    gallery.add(QStringLiteral("chatwindow_voice"), [] {
        return makeWindow([](ChatWindow *window) {
            window->runPageCall(QStringLiteral("appendDateLine('%0')"), {"14-12-2026"});
            window->runPageCall(fileCall, voiceArgs("1", false));
        });
    });

    gallery.add(QStringLiteral("chatwindow_conversation"), [] {
        return makeWindow([](ChatWindow *window) {
            window->runPageCall(QStringLiteral("appendDateLine('%0')"), {"14-12-2026"});
            window->runPageCall(textCall, {"Anna has created the chat with Boris", "09:58", "0", "false", "1",
                                           "true", "false", "false"});
            window->runPageCall(QStringLiteral("appendUserName('%0','%1')"), {"Anna", "9"});
            // The apostrophe and the line break here, like the backslash in the reply below, have
            // a meaning of their own inside the single-quoted JavaScript strings of textCall, so
            // this entry also shows how such text comes through.
            window->runPageCall(textCall, {"Morning! Here are the new mock-ups.\nIt's the second round.", "10:00",
                                           "0", "false", "2", "false", "false", "false"});
            window->runPageCall(fileCall, {"mockups.pdf", "10:01", "0", "false", "3", "false", "", "100", "",
                                           "", ":/icons/fileicons/file_pdf.png", "/tmp/mockups.pdf", "", "false",
                                           "0", "", ""});
            // The only file here with a preview: %12 holds the data URL, which the PDF above
            // leaves empty.
            window->runPageCall(fileCall, {"screen.png", "10:01", "0", "false", "4", "false", "", "100", "", "",
                                           ":/icons/fileicons/file_img.png", "/tmp/screen.png", imagePreview(),
                                           "false", "0", "", ""});
            window->runPageCall(textCall, {"Thanks, looks great \\o/ I'll leave a voice note.", "10:04", "5",
                                           "true", "5", "false", "false", "true"});
            window->runPageCall(fileCall, voiceArgs("6", true));
        });
    });

    // The marks of the user's own texts: on the way, sent, delivered, read, and one that did not go.
    gallery.add(QStringLiteral("chatwindow_statuses"), [] {
        return makeWindow([](ChatWindow *window) {
            window->runPageCall(QStringLiteral("appendDateLine('%0')"), {"14-12-2026"});
            const QList<QPair<QString, QString>> texts = {{"Read long ago", "5"},
                                                          {"Delivered, not read yet", "4"},
                                                          {"On the server", "3"},
                                                          {"Still on its way", "2"},
                                                          {"This one did not go", "-1"}};
            int id = 1;
            for (const auto &text : texts) {
                // The id also gives the minute, padded to two digits: the first text is at 10:01
                // and the last at 10:05. Each message needs an id of its own, hence the count.
                window->runPageCall(textCall, {text.first, QStringLiteral("10:%1").arg(id, 2, 10, QLatin1Char('0')),
                                               text.second, "true", QString::number(id), "false", "false", "false"});
                ++id;
            }
        });
    });

    // Each kind of joined emoji shows as one emoji, on the text's baseline, in either font size.
    gallery.add(QStringLiteral("chatwindow_emoji"), [] {
        return makeWindow([](ChatWindow *window) {
            // The sequences are joined in different ways: the family is four emoji with a
            // zero-width joiner (U+200D) between each two, the keycap is the digit 1 followed by
            // two combining code points, and a flag is a pair of regional indicators with no
            // joiner. The two flags stand side by side, so their four code points have to be split
            // into the right pairs.
            const QString kinds = QString::fromUtf8(
                "Family \U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466, "
                "technologist \U0001F469\U0001F3FD\u200D\U0001F4BB, rainbow flag \U0001F3F3\uFE0F\u200D\U0001F308, "
                "holding hands \U0001F9D1\u200D\U0001F91D\u200D\U0001F9D1, keycap 1\uFE0F\u20E3, "
                "flags \U0001F1E9\U0001F1EA\U0001F1EF\U0001F1F5, single \U0001F600 and \u2764\uFE0F");
            window->runPageCall(QStringLiteral("appendDateLine('%0')"), {"14-12-2026"});
            window->runPageCall(QStringLiteral("appendUserName('%0','%1')"), {"Anna", "9"});
            window->runPageCall(textCall, {kinds, "10:00", "0", "false", "1", "false", "false", "false"});
            // Three joined emoji with no text or spaces between them, unlike the message above,
            // where words surround each one.
            window->runPageCall(textCall, {QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"
                                                             "\U0001F3F3\uFE0F\u200D\U0001F308\U0001F9D1\u200D\U0001F91D\u200D\U0001F9D1"),
                                           "10:01", "5", "true", "2", "false", "false", "false"});
        });
    });

    gallery.add(QStringLiteral("chatwindow_service"), [] {
        return makeWindow(
            [](ChatWindow *window) {
                window->runPageCall(QStringLiteral("appendDateLine('%0')"), {"14-12-2026"});
                window->runPageCall(textCall, {"A new device signed in to your account: Debian 12.", "09:30", "1",
                                               "false", "1", "false", "false", "true"});
            },
            serviceChat());
    });

    // Removed from a group while its window is open: the window turns read-only with the
    // history it had.
    gallery.add(QStringLiteral("chatwindow_removed"), [] {
        static QSharedPointer<Chat> chat;
        if (!chat) {
            chat.reset(new Chat);
            chat->setId(8);
            chat->setGroup(true);
            chat->setStatus(Chat::Active);
            chat->setChatName(QStringLiteral("Release planning"));
            for (uint id : {9u, 10u}) {
                QSharedPointer<User> member(new User);
                member->setId(id);
                member->setlogin(id == 9 ? QStringLiteral("Anna") : QStringLiteral("Boris"));
                chat->addParticipant(member);
            }
        }
        // The chat is static and the previous run ended with it as RemovedByPeer. Without this
        // reset, every picture after the first would start from a window that is read-only
        // already.
        chat->setStatus(Chat::Active);
        ChatWindow *window = makeWindow(
            [](ChatWindow *shown) {
                shown->runPageCall(QStringLiteral("appendDateLine('%0')"), {"14-12-2026"});
                shown->runPageCall(textCall, {"Anna removed you from the chat", "11:20", "9", "false", "1", "true",
                                              "false", "false"});
            },
            chat);
        // The window has to be on screen as an active chat before the status changes, or the
        // picture would show one that was opened read-only instead of one that turned so.
        window->show();
        spin(100);
        chat->setStatus(Chat::RemovedByPeer);
        // The call in makeWindow saw the chat as active, so the window has to read it again.
        window->updateChatData();
        return window;
    });

    // As the main window brings one back: the place, the splitter and the unsent text that
    // the window had when it was closed.
    gallery.add(QStringLiteral("chatwindow_restored"), [] {
        QByteArray geometry;
        QByteArray splitter;
        {
            // Lives only in this block: its state is saved as bytes and the window is destroyed
            // before the next one is built on the same chat.
            ChatWindow closed(groupChat());
            closed.resize(460, 640);
            // QSplitter treats these as proportions when they do not add up to its real height, so
            // the saved split is about 380 to 180 rather than those exact pixels.
            closed.findChild<QSplitter *>()->setSizes({380, 180});
            geometry = closed.saveGeometry();
            splitter = closed.getSplitterState();
        }
        ChatWindow *window = makeWindow([](ChatWindow *shown) {
            shown->runPageCall(QStringLiteral("appendDateLine('%0')"), {"14-12-2026"});
            shown->runPageCall(textCall, {"Shall we meet at ten?", "09:58", "9", "false", "1", "false", "false",
                                          "true"});
        });
        // Comes after makeWindow, whose resize to 420 by 620 would otherwise replace the restored
        // size of 460 by 640.
        window->restoreGeometry(geometry);
        window->setSplitterState(splitter);
        // The null message pointer means the unsent text comes back with no message attached to
        // it.
        window->restoreText(QStringLiteral("Ten works for me, see you"), QSharedPointer<Message>());
        return window;
    });
}
