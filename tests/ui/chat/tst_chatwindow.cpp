/*
 * Runs a real ChatWindow and its web page against recording services and checks both sides: calls
 * reaching the services and the fake player, signals, widget state, and the page's DOM read back
 * with js(). Each test builds its chat with the make helpers and opens a window on it; tests that
 * run script in the page first wait for pageReady(). init() and cleanup() surround every test and
 * data row, so the services, the own user id and the dark mode override start afresh. Windows are
 * gone before cleanup() drops the services.
 */
#include "ChatViewFixture.h"
#include "FakeAudioPlayer.h"
#include "RecordingChatWindowServices.h"
#include "client/Chat.h"
#include "core/Message.h"
#include "core/User.h"
#include "ui/platform/NativeProxyObject.h"
#include "services/ImageLinkChecker.h"
#include "tests/testsupport/TestSupport.h"
#include "tests/testsupport/WidgetTestMain.h"
#include "ui/chat/ChatWebWidget.h"
#include "ui/chat/ChatWindow.h"
#include "ui/chat/ChatWindowBridge.h"
#include "ui/chat/CustomTextEdit.h"

#include <QLabel>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebFrame>
#include <QWebSettings>

namespace {

// receivers() is protected: users and chats of these types tell how many connections
// one of their signals has.
class CountedUser : public User
{
public:
    // receivers() takes the string made by SIGNAL() and counts connections, not distinct
    // receivers, so a signal connected twice to the same slot counts as two.
    int connections(const char *signal) const { return receivers(signal); }
};

class CountedChat : public Chat
{
public:
    int connections(const char *signal) const { return receivers(signal); }
};

// Has both keys by default, which a one-to-one chat needs to unlock its input. A key left out is
// not set at all, rather than set to an empty one.
QSharedPointer<User> makeUser(uint id, bool signingKey = true, bool deviceKey = true)
{
    // Must be a CountedUser, because userConnections() casts back to it without a check. The
    // shared pointer remembers the type it was made with and deletes it as such.
    QSharedPointer<User> user(new CountedUser);
    user->setId(id);
    if (signingKey)
        user->setSigningKey(QString(64, QLatin1Char('a')));
    if (deviceKey)
        user->addKey(1, QStringLiteral("-----BEGIN RSA PUBLIC KEY-----"));
    return user;
}

// An empty user list gives a chat without participants, which is enough for the tests that look
// only at the page or the fonts.
QSharedPointer<Chat> makeChat(uint id, Chat::Status status, bool group, const QList<QSharedPointer<User>> &users)
{
    QSharedPointer<Chat> chat(new CountedChat);
    chat->setId(id);
    chat->setStatus(status);
    chat->setGroup(group);
    for (const auto &user : users)
        chat->addParticipant(user);
    return chat;
}

// A voice message is an ordinary message whose text is the file signature followed by a JSON
// description. The path is kept apart from that text, and it is the one the player is expected to
// receive.
QSharedPointer<Message> makeVoice(quint64 localId, const QString &path)
{
    QSharedPointer<Message> message(new Message(localId));
    const QJsonObject description{{"type", "voice"}, {"name", "voice.m4a"}, {"duration", 4},
                                  {"volume_peaks", QJsonArray{10, 200, 30}}};
    message->setText(Message::fileSignature + QJsonDocument(description).toJson(QJsonDocument::Compact));
    message->setFilepath(path);
    return message;
}

// Only for chats from makeChat(): the cast is unchecked, and on a plain Chat it would be undefined
// behaviour.
int chatConnections(const QSharedPointer<Chat> &chat, const char *signal)
{
    return static_cast<CountedChat *>(chat.data())->connections(signal);
}

int userConnections(const QSharedPointer<User> &user, const char *signal)
{
    return static_cast<CountedUser *>(user.data())->connections(signal);
}

using ChatViewFixture::inputOf;
using ChatViewFixture::frameOf;
using ChatViewFixture::js;
using ChatViewFixture::pageReady;

} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data fills the table for
// the slot of the same name, which then runs once per row, with init() and cleanup() around each
// run.
class TestChatWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void enableInput_data();
    void enableInput();
    void serviceChatHasNoInput();
    void setChatKeepsOneConnectionEach();
    void contentFont_data();
    void contentFont();
    void textReachesThePageUnchanged();
    void messageTextReachesThePageUnchanged_data();
    void messageTextReachesThePageUnchanged();
    void pageReachesOnlyTheBridge();
    void voicePlayback();
    void darkModeSurvivesClear();
    void activation_data();
    void activation();
    void reconnect();
    void closingHandsOverTheState();

private:
    // Replaced for each row, so recorded calls, history requests and the player pointer never
    // carry over from one window to the next.
    QScopedPointer<RecordingChatWindowServices> services;
};

void TestChatWindow::init()
{
    services.reset(new RecordingChatWindowServices);
    // User 5 is "me": in reconnect() only messages from 5 count as own, and the peers made by the
    // tests have other ids.
    User::setMyId(5);
    // Forces light, so that results do not depend on the desktop's theme.
    NativeProxyObject::overrideDarkMode(false);
}

void TestChatWindow::cleanup()
{
    // The link checkers of closed windows go in a queued deleteLater.
    QCoreApplication::processEvents();
    // processEvents() alone does not deliver deferred deletes here, so they are asked for by type,
    // for all receivers. This comes before the services are reset, so the checkers go first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    services.reset();
    // An empty optional lifts the override, whereas false would go on forcing light.
    NativeProxyObject::overrideDarkMode(std::nullopt);
}

// The rows spell out the rule: the chat must be active, and in a one-to-one chat a peer that is
// held must have both keys. Groups are not held back by a member's missing keys.
void TestChatWindow::enableInput_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("group");
    QTest::addColumn<QString>("peer"); // none, full, noSigning, noDevice
    QTest::addColumn<bool>("unlocked");
    QTest::newRow("active, peer with keys") << int(Chat::Active) << false << "full" << true;
    QTest::newRow("initial") << int(Chat::Initial) << false << "full" << false;
    QTest::newRow("incoming request") << int(Chat::IncomingRequest) << false << "full" << false;
    QTest::newRow("peer without device key") << int(Chat::Active) << false << "noDevice" << false;
    QTest::newRow("peer without signing key") << int(Chat::Active) << false << "noSigning" << false;
    // With no peer object there are no keys to find missing, so the input unlocks.
    QTest::newRow("peer not held") << int(Chat::Active) << false << "none" << true;
    QTest::newRow("group, member without keys") << int(Chat::Active) << true << "noSigning" << true;
    QTest::newRow("group, not active") << int(Chat::OutgoingRequest) << true << "full" << false;
}

void TestChatWindow::enableInput()
{
    QFETCH(int, status);
    QFETCH(bool, group);
    QFETCH(QString, peer);
    QFETCH(bool, unlocked);
    QList<QSharedPointer<User>> users;
    // For example, "noSigning" passes false and true: a user with a device key only. "full" passes
    // true twice.
    if (peer != "none")
        users << makeUser(9, peer != "noSigning", peer != "noDevice");
    ChatWindow window(makeChat(40, Chat::Status(status), group, users));
    CustomTextEdit *input = inputOf(&window);
    QVERIFY(input->isLocked());
    QCOMPARE(input->placeholderText(), QString("Zelvo is offline"));

    window.enableInput();
    QCOMPARE(input->isLocked(), !unlocked);
    // Where unlocking is refused, the placeholder stays as the constructor left it.
    QCOMPARE(input->placeholderText(), unlocked ? QString("Enter a message") : QString("Zelvo is offline"));

    // Runs for locked and unlocked rows alike: the given reason must replace the placeholder even
    // if the input was locked already.
    window.disableInput("gone");
    QVERIFY(input->isLocked());
    QCOMPARE(input->placeholderText(), QString("gone"));
}

void TestChatWindow::serviceChatHasNoInput()
{
    ChatWindow window(makeChat(2, Chat::Active, false, {makeUser(1)}));
    // Needed for the visibility check below: in a window never shown, isVisible() is false for
    // every child and the check would prove nothing.
    window.show();
    QVERIFY(inputOf(&window)->isHidden());
    QVERIFY(!inputOf(&window)->parentWidget()->isVisible());
    // The search bar moved out of the hidden input panel into the window itself.
    bool searchInWindow = false;
    // children() lists direct children only, so a search bar still inside the input panel would
    // not be found.
    for (QObject *child : window.children())
        searchInWindow |= child->inherits("SearchWidget");
    QVERIFY(searchInWindow);
}

// Setting a chat, again or in place of another, must leave exactly one connection per watched
// signal. A doubled one would handle each message twice, and a leftover one would let the old chat
// drive the window.
void TestChatWindow::setChatKeepsOneConnectionEach()
{
    const auto u1 = makeUser(11), u2 = makeUser(12), u3 = makeUser(13);
    const auto first = makeChat(41, Chat::Active, true, {u1, u2});
    const auto second = makeChat(42, Chat::Active, true, {u2, u3});
    const char *dataUpdated = SIGNAL(dataUpdated());
    const char *messageReceived = SIGNAL(messageReceived(QSharedPointer<Message>));
    const char *userChanged = SIGNAL(dataChanged());
    // Counted before the window exists, so that connections made by the chat itself do not matter;
    // the checks look at the difference.
    const int chatBase = chatConnections(first, dataUpdated);
    const int receivedBase = chatConnections(first, messageReceived);
    // u2's count serves as the base for u1 and u3 too. As u2 is in both chats and they are in one,
    // this holds only while joining a chat adds no connection to dataChanged.
    const int userBase = userConnections(u2, userChanged);

    ChatWindow window(first);
    window.setChat(first);
    QCOMPARE(chatConnections(first, dataUpdated), chatBase + 1);
    QCOMPARE(chatConnections(first, messageReceived), receivedBase + 1);
    QCOMPARE(userConnections(u1, userChanged), userBase + 1);
    QCOMPARE(userConnections(u2, userChanged), userBase + 1);

    window.setChat(second);
    window.setChat(second);
    QCOMPARE(chatConnections(first, dataUpdated), chatBase);
    QCOMPARE(chatConnections(second, dataUpdated), chatBase + 1);
    QCOMPARE(chatConnections(second, messageReceived), receivedBase + 1);
    // u2 is in both chats: leaving the first must drop its connection and joining the second must
    // make one, so neither zero nor two is right.
    QCOMPARE(userConnections(u2, userChanged), userBase + 1);
    QCOMPARE(userConnections(u3, userChanged), userBase + 1);
    QCOMPARE(window.getData(), second);
}

void TestChatWindow::contentFont_data()
{
    QTest::addColumn<QFont>("font");
    QTest::addColumn<QString>("body");
    QFont plain("DejaVu Sans");
    plain.setPointSize(12);
    // Points become pixels at 96 dpi: 12 * 96 / 72 = 16, and the 9 pt row gives 12. On a screen
    // with another resolution these rows would not match.
    QTest::newRow("12 pt") << plain << "font-family:\"DejaVu Sans\";font-size:16px;";
    QFont styled("Liberation Serif");
    styled.setPointSizeF(9);
    styled.setWeight(QFont::DemiBold);
    styled.setItalic(true);
    styled.setUnderline(true);
    styled.setStrikeOut(true);
    // DemiBold comes out as plain bold, and underline and strike-out share one text-decoration,
    // since a second declaration would override the first. The spaces are part of the expected
    // string.
    QTest::newRow("9 pt, styled")
        << styled << "font-family:\"Liberation Serif\";font-size:12px;font-weight: bold;font-style: italic;"
                     "text-decoration: line-through underline ;";
    QFont oblique("DejaVu Sans");
    oblique.setPixelSize(13);
    oblique.setStyle(QFont::StyleOblique);
    QTest::newRow("pixel-sized oblique") << oblique << "font-family:\"DejaVu Sans\";font-size:13px;font-style: oblique;";
}

void TestChatWindow::contentFont()
{
    QFETCH(QFont, font);
    QFETCH(QString, body);
    ChatWindow window(makeChat(43, Chat::Active, true, {}));
    window.setContentFont(font);
    // Compared after base64 encoding, so every byte counts, including the missing space before the
    // brace and the final line feed.
    const QByteArray css = QStringLiteral("body {margin:0px; %1}\n").arg(body).toUtf8();
    QWebSettings *settings = window.findChild<ChatWebWidget *>()->page()->settings();
    QCOMPARE(settings->userStyleSheetUrl().toString(),
             QString("data:text/css;charset=utf-8;base64," + QString::fromLatin1(css.toBase64())));
    // The size is read from the expected CSS, "font-size:16px" giving 16. The input box and the
    // view must use the same pixel size as the page.
    const int pixels = QRegularExpression("font-size:(\\d+)px").match(body).captured(1).toInt();
    QCOMPARE(inputOf(&window)->font().pixelSize(), pixels);
    QCOMPARE(window.findChild<ChatWebWidget *>()->font().pixelSize(), pixels);
}

void TestChatWindow::textReachesThePageUnchanged()
{
    ChatWindow window(makeChat(44, Chat::Active, true, {}));
    QTRY_VERIFY_WITH_TIMEOUT(pageReady(&window), 10000);
    // The %1 is bait: if arguments were filled in one after another, the next one, "10:00", would
    // land inside the text. The quote, backslash, line breaks and U+2028 could each end or alter a
    // script string literal.
    const QString text = QString::fromUtf8("%1 it's a \\ back\r\nslash \u2028 tab\t end");
    const QString name = QStringLiteral("O'Brien \\ %0");
    window.runPageCall("appendUserName('%0','%1')", {name, "9"});
    // Placeholders count from %0, so the 7 is %4, the id by which the element is looked up below.
    window.runPageCall("appendTextMessage('%0', '%1', %2, %3, %4, %5, %6, %7);",
                       {text, "10:00", "3", "false", "7", "false", "false", "false"});
    window.runPageCall("appendMessages();");

    // Text nodes as they are, <br> as a line feed.
    const QString shown = js(&window, R"((function() {
        var div = document.getElementById('7').querySelector('.text'), s = '';
        for (var n = div.firstChild; n; n = n.nextSibling)
            s += n.nodeType === 3 ? n.data : (n.nodeName === 'BR' ? '\n' : '<' + n.nodeName + '>');
        return s; })())").toString();
    QCOMPARE(shown, text);
    QCOMPARE(js(&window, "document.querySelector('a.name_in_chat').textContent").toString(), name + ":");
    QCOMPARE(js(&window, "document.querySelectorAll('.message').length").toInt(), 1);
}

// A message's text, short or long (a long one goes in without a script literal), shows as
// it is, quotes, escapes and line separators included.
void TestChatWindow::messageTextReachesThePageUnchanged_data()
{
    QTest::addColumn<QString>("text");
    // Besides the escapes, this holds a piece that would close a quoted argument and start a new
    // statement, and a tag that would vanish if taken as markup.
    const QString tricky = QString::fromUtf8("%1 it's a \\ back\r\nslash \u2028 \" '); alert(1); ' </script> ");
    QTest::newRow("short") << tricky;
    QTest::newRow("long") << TestSupport::repeatedTo(tricky, 40000);
}

void TestChatWindow::messageTextReachesThePageUnchanged()
{
    QFETCH(QString, text);
    ChatWindow window(makeChat(46, Chat::Active, false, {makeUser(9)}));
    QTRY_VERIFY_WITH_TIMEOUT(pageReady(&window), 10000);
    window.setHistory({}, false);
    ChatViewFixture::MessageSpec spec;
    // Both ids are 7, so the lookup by element id works whichever of them the page uses.
    spec.localId = spec.serverId = 7;
    spec.fromId = 9;
    spec.date = QDateTime::currentDateTime();
    spec.text = text.toUtf8();
    window.addMessage(ChatViewFixture::makeMessage(spec));
    // A text may still be waiting to be put in after addMessage() returns; reading the element
    // sooner could find it incomplete.
    QTRY_COMPARE(js(&window, "pendingTexts.length").toInt(), 0);
    QCOMPARE(js(&window, TestSupport::shownTextScript("document.getElementById('7').lastChild")).toString(),
             text);
    // The attribute used for handing over a text must not stay on the document once the text is
    // shown.
    QVERIFY(!js(&window, "document.documentElement.hasAttribute('data-staged-text')").toBool());
}

void TestChatWindow::pageReachesOnlyTheBridge()
{
    ChatWindow window(makeChat(45, Chat::Active, true, {}));
    QTRY_VERIFY_WITH_TIMEOUT(pageReady(&window), 10000);
    // The engine lists the published object's methods by signature.
    QStringList callable;
    const QStringList listed = js(&window, R"((function() {
        var names = [];
        for (var k in ChatWindow) if (typeof ChatWindow[k] === 'function') names.push(k);
        return names.join('\n'); })())").toString().split('\n');
    // Keeps what precedes the bracket, "stopAudio()" becoming "stopAudio". Overloads then share a
    // name, hence removeDuplicates().
    for (const QString &signature : listed)
        callable << signature.section('(', 0, 0);
    callable.removeDuplicates();
    callable.sort();
    // QObject's own signals and deleteLater stay visible; deleteLater is made harmless below.
    for (const char *own : {"deleteLater", "destroyed", "objectNameChanged"})
        callable.removeAll(QString::fromLatin1(own));
    // In alphabetical order, because callable was sorted. A new method open to the page has to be
    // entered here at its place.
    const QStringList pageCalls = {"checkImage", "displayLinkImage", "emojiImage", "getStickerPath", "isPlaying",
                                   "isStopped", "onScrollPositionChanged", "pauseAudio", "playAudio", "seekAudio",
                                   "stopAudio"};
    QCOMPARE(callable, pageCalls);
    QCOMPARE(js(&window, "typeof ChatWindow.clear + typeof ChatWindow.setChat + typeof ChatWindow.reconnect")
                 .toString(),
             QString("undefinedundefinedundefined"));

    // A deleteLater from the page leaves the bridge in place.
    QPointer<ChatWindowBridge> bridge = window.findChild<ChatWindowBridge *>();
    // A QPointer turns null when its object is deleted, which is how the check after the page's
    // call would notice.
    QVERIFY(bridge);
    js(&window, "if (ChatWindow.deleteLater) ChatWindow.deleteLater();");
    // Without this a pending deletion might not have run yet, and the bridge would pass the check
    // merely by being still alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::qWait(20);
    QVERIFY(bridge);
    QCOMPARE(js(&window, "ChatWindow.isStopped()").toBool(), true);
}

// Follows one fake player through loading, playing, pausing, switching and the end. The call list
// is cleared between steps, so each comparison covers just that step, and the order of the calls
// counts.
void TestChatWindow::voicePlayback()
{
    ChatWindow window(makeChat(46, Chat::Active, true, {}));
    QTRY_VERIFY_WITH_TIMEOUT(pageReady(&window), 10000);
    window.addMessage(makeVoice(7, "/data/voice7.m4a"), true);
    window.addMessage(makeVoice(8, "/data/voice8.m4a"), true);
    js(&window, "window.progress = []; audioProgressChangeHandler = function(p, d) { progress.push(p + '/' + d); };");

    // No player until a voice message plays: pause, stop, seek and an id the window does
    // not show open none.
    js(&window, "ChatWindow.pauseAudio(); ChatWindow.stopAudio(); ChatWindow.seekAudio(0.5);");
    js(&window, "ChatWindow.playAudio('/data/voice7.m4a', 99, 0)");
    QVERIFY(!services->player);
    QVERIFY(window.isStopped());
    QVERIFY(!window.isPlaying());

    // The page's path is not what plays: the window's own message decides.
    js(&window, "ChatWindow.playAudio('/etc/passwd', 7, 0.25)");
    FakeAudioPlayer *player = services->player;
    QVERIFY(player);
    QCOMPARE(player->notifyInterval, 50);
    // Playing waits for the load: the start position 0.25 is kept meanwhile and sought only after
    // finishLoading(), right after play().
    QCOMPARE(player->calls, QStringList({"stop()", "setFile(/data/voice7.m4a)", "load()"}));
    QVERIFY(window.isStopped());
    player->calls.clear();
    player->finishLoading();
    QCOMPARE(player->calls, QStringList({"play()", "seek(0.25)"}));
    QVERIFY(window.isPlaying());

    // Play on the playing message does nothing; pause, then play resumes.
    player->calls.clear();
    window.playAudio(7, 0.9);
    QVERIFY(player->calls.isEmpty());
    js(&window, "ChatWindow.pauseAudio()");
    QCOMPARE(js(&window, "ChatWindow.isPlaying()").toBool(), false);
    QCOMPARE(js(&window, "ChatWindow.isStopped()").toBool(), false);
    window.playAudio(7, 0.9);
    // Resuming is pause(false), with no seek: the 0.9 passed with both play requests is ignored,
    // as the message keeps its own position.
    QCOMPARE(player->calls, QStringList({"pause(true)", "pause(false)"}));
    QVERIFY(window.isPlaying());

    // Progress goes to the page; another status changes nothing.
    player->calls.clear();
    emit player->positionChanged(1000);
    emit player->mediaStatusChanged(AudioPlayer::BufferedMedia);
    QVERIFY(player->calls.isEmpty());

    // An id the window does not show plays nothing.
    js(&window, "ChatWindow.playAudio('/data/voice7.m4a', 99, 0)");
    // The unknown id must not disturb message 7 either: no stop() is recorded.
    QVERIFY(player->calls.isEmpty());

    // A second message replaces the first at its position.
    window.playAudio(8, 0.5);
    QCOMPARE(player->calls, QStringList({"stop()", "setFile(/data/voice8.m4a)", "load()"}));
    player->finishLoading();

    // The end: position = duration to the page, the player left without a file; play
    // starts the message anew.
    player->calls.clear();
    player->reachEnd();
    QCOMPARE(player->calls, QStringList({"stop()", "setFile()"}));
    // The first entry comes from positionChanged(1000) above, the second from the end. The
    // buffered status and the switch to message 8 added none.
    QCOMPARE(js(&window, "progress.join(' ')").toString(), QString("1000/4000 4000/4000"));
    player->calls.clear();
    // The file was let go at the end, so this has to load again instead of resuming a paused
    // player.
    window.playAudio(8, 0);
    QCOMPARE(player->calls, QStringList({"stop()", "setFile(/data/voice8.m4a)", "load()"}));
}

void TestChatWindow::darkModeSurvivesClear()
{
    NativeProxyObject::overrideDarkMode(true);
    ChatWindow window(makeChat(47, Chat::Active, true, {}));
    const QString darkOn = "!document.getElementById('dark-style').hasAttribute('disabled')";
    QTRY_VERIFY_WITH_TIMEOUT(pageReady(&window) && js(&window, darkOn).toBool(), 10000);

    // The marker lives in the old document only. Without it the wait after clear() could succeed
    // on the page about to be replaced.
    js(&window, "appendDateLine('01-01-2026'); appendMessages(); window.before = true;");
    window.clear();
    QTRY_VERIFY_WITH_TIMEOUT(pageReady(&window) && js(&window, "window.before === undefined").toBool()
                                 && js(&window, darkOn).toBool(),
                             10000);
    QCOMPARE(js(&window, "document.body.children.length").toInt(), 0);
    // The bridge has to be published anew in the fresh page; this call would fail if it were not.
    QCOMPARE(js(&window, "ChatWindow.isStopped()").toBool(), true);

    // A palette change to light turns it off in the page.
    NativeProxyObject::overrideDarkMode(false);
    QEvent change(QEvent::PaletteChange);
    // sendEvent() delivers at once, so the page is checked without waiting. The event goes out by
    // hand because the test changes the override, not the real palette.
    QApplication::sendEvent(&window, &change);
    QCOMPARE(js(&window, darkOn).toBool(), false);
}

// The two rows sit on either side of the limit: a warning time of 3 days ago is kept, one of 4
// days ago is replaced.
void TestChatWindow::activation_data()
{
    QTest::addColumn<int>("warnedDaysAgo");
    QTest::addColumn<bool>("renewed");
    QTest::newRow("3 days") << 3 << false;
    QTest::newRow("4 days") << 4 << true;
}

void TestChatWindow::activation()
{
    QFETCH(int, warnedDaysAgo);
    QFETCH(bool, renewed);
    const auto chat = makeChat(48, Chat::Active, true, {});
    ChatWindow window(chat);
    const qint64 warned = QDateTime::currentDateTime().addDays(-warnedDaysAgo).toSecsSinceEpoch();
    window.setLastWarnedTime(warned);
    QSignalSpy activated(&window, &ChatWindow::activated);
    QSignalSpy deactivated(&window, &ChatWindow::deactivated);

    // Swallows one activation only: the first event emits nothing and leaves the warning time
    // alone, while the second, with no further call, counts as usual.
    window.setFNoRead(true);
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(&window, &activate);
    QCOMPARE(activated.count(), 0);
    QCOMPARE(window.getLastWarnedTime(), warned);

    QApplication::sendEvent(&window, &activate);
    QCOMPARE(activated.count(), 1);
    QCOMPARE(window.getLastWarnedTime() != warned, renewed);

    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(&window, &deactivate);
    QCOMPARE(deactivated.count(), 1);
}

void TestChatWindow::reconnect()
{
    const auto chat = makeChat(49, Chat::Active, true, {});
    ChatWindow window(chat);
    QSignalSpy recheck(&window, &ChatWindow::recheckStatuses);

    // Nothing shown: a page below id 0, and no status check.
    window.reconnect();
    QCOMPARE(services->historyRequests.size(), 1);
    HistoryRequest request = services->historyRequests.last();
    QCOMPARE(request.type, int(HistoryRequest::Page));
    QCOMPARE(request.relativeTo, quint64(0));
    QCOMPARE(request.newerFirst, true);
    QCOMPARE(request.above, false);
    QCOMPARE(request.inclusive, false);
    QCOMPARE(recheck.count(), 0);

    // Own messages with status 3 and 4 are rechecked, in local id order.
    const struct { quint64 local; quint64 server; Message::Status status; uint from; } rows[] = {
        {3, 30, Message::Delivered, 5}, {1, 10, Message::Sent, 5}, {2, 20, Message::Read, 5},
        {4, 40, Message::Sent, 9}, {5, 50, Message::Sending, 5}};
    // Added as local ids 3, 1, 2, 4, 5, so the sorted result below cannot come from insertion
    // order.
    for (const auto &row : rows) {
        QSharedPointer<Message> message(new Message(row.local));
        message->setServerId(row.server);
        message->setStatus(row.status, true);
        message->setFromId(row.from);
        window.addMessage(message, true);
    }
    window.reconnect();
    QCOMPARE(recheck.count(), 1);
    // These are server ids, sorted by local id: 1 gives 10 and 3 gives 30. Message 2 is already
    // read, 4 is from user 9 and 5 is still being sent.
    QCOMPARE(recheck.first().at(0).value<QList<quint64>>(), QList<quint64>({10, 30}));
    QCOMPARE(recheck.first().at(1).toUInt(), 49u);
    // The page is asked for relative to 50, the highest server id shown, though that message is
    // not among those rechecked.
    QCOMPARE(services->historyRequests.last().relativeTo, quint64(50));

    // A search stretch older than the chat's newest message stays: no page.
    window.setSearchMode(true);
    // 60 lies beyond the 50 shown, so there is a gap. In search mode it is only noted as a pending
    // resync, and the request count stays at 2.
    chat->setNewestServerId(60);
    window.reconnect();
    QCOMPARE(services->historyRequests.size(), 2);
    QVERIFY(window.isResyncPending());

    // A lost connection locks the box and stops a running search.
    window.enableInput();
    services->searching = true;
    window.onDisconnected();
    // The input was unlocked just before, so the lock seen here comes from onDisconnected() and
    // not from the constructor.
    QVERIFY(inputOf(&window)->isLocked());
    QVERIFY(services->calls.contains("stopSearch(49)"));
}

void TestChatWindow::closingHandsOverTheState()
{
    // QSignalSpy stores arguments as variants, so the type has to be registered before the spy is
    // made.
    qRegisterMetaType<ChatWindowInfo>("ChatWindowInfo");
    const auto chat = makeChat(50, Chat::Active, true, {});
    // On the heap, so that the test decides when it dies: the closing state is sent out during the
    // delete below.
    auto *window = new ChatWindow(chat);
    window->setLastWarnedTime(1234);
    inputOf(window)->setPlainText("unsent\ntext");
    QSignalSpy closed(window, &ChatWindow::closed);
    QCOMPARE(window->getStickerSplitterState(), QByteArray());
    QPointer<QObject> checker = services->linkChecker.data();
    QVERIFY(checker);
    delete window;
    // The checker is deleted later from the event loop, not together with the window, so this has
    // to wait.
    QTRY_VERIFY(!checker);
    QCOMPARE(closed.count(), 1);
    // The spy keeps its own copy of the arguments, so they can be read after the window is gone.
    const auto info = closed.first().first().value<ChatWindowInfo>();
    QCOMPARE(info.lastTrustWarningTime, qint64(1234));
    QCOMPARE(info.text, QString("unsent\ntext"));
    QVERIFY(!info.geometry.isEmpty());
    QVERIFY(!info.splitterState.isEmpty());
    // Empty as before closing: the sticker splitter had no state to save, unlike the main one.
    QVERIFY(info.stickerSplitterState.isEmpty());
    QVERIFY(!info.isOpen && !info.isMinimized && !info.hasFocus);
    QCOMPARE(info.hkl, 0u);
    QVERIFY(!info.editingMessage);
    QVERIFY(services->calls.contains("stopSearch(50)"));
}

// Supplies main() for the test class. The moc include after it is needed because a Q_OBJECT class
// is declared in a source file.
ZELVO_WIDGET_TEST_MAIN(TestChatWindow)
#include "tst_chatwindow.moc"
