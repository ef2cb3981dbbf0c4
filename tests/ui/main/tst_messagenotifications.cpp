/*
 * Sends messages into a main window and checks how the user is told: sound, pop-up, tray icon,
 * dock badge and automatically opened chat windows. Small builders make the messages and chats,
 * each test adds its chat to the contact list first, and then hands the message to the window.
 * Sounds are known at once from a recording player, while pop-ups are created one event loop turn
 * later, so tests deliver the window's queued calls before reading them. Settings, the unread
 * total and the recorded sounds are shared by the run and reset before each test.
 */
#include "tests/testsupport/WidgetTestMain.h"

#include "ContactFixtures.h"
#include "RecordingChatWindowServices.h"
#include "core/GlobalSettings.h"
#include "core/Message.h"
#include "core/User.h"
#include "ui/platform/DockBadge.h"
#include "ui/chat/ChatWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/main/NotificationSounds.h"
#include "ui/main/Sound.h"
#include "ui/main/TrayPopupWidget.h"

#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QTextBrowser>

using namespace ContactFixtures;

namespace {

// The signed-in account; a message from this id counts as the user's own.
constexpr uint myId = 7;
// The other party. It is a participant of the test group, which is how its messages there get the
// name "anna".
constexpr uint annId = 9;

// Local ids come from a counter that runs through the whole test program, so no two messages share
// one. A server id of 0 means that none is set; tests that later edit or remove a message pass
// one, since the window finds it by that id.
QSharedPointer<Message> message(uint chatId, uint fromId, const QByteArray &text,
                                Message::Status status = Message::Delivered, quint64 serverId = 0)
{
    static quint64 nextLocalId = 1;
    QSharedPointer<Message> made(new Message(nextLocalId++));
    made->setChatId(chatId);
    made->setFromId(fromId);
    made->setText(text);
    made->setStatus(status, true);
    if (serverId)
        made->setServerId(serverId);
    return made;
}

// A file message is ordinary text that begins with the file signature, followed by a JSON
// description. The signature is taken from Message, so the builder follows any change to it.
QByteArray fileText()
{
    return Message::fileSignature + R"({"id":"f1","name":"report.pdf","size":10,"key":"","iv":""})";
}

QSharedPointer<Chat> oneToOne(uint chatId, const QString &name = QStringLiteral("ann"))
{
    return chat({name, Chat::Active, false, true, 0, 0, 0, chatId});
}

// Only anna is added as a participant, so a message from any other id comes from someone the group
// does not know.
QSharedPointer<Chat> groupWithAnn(uint chatId)
{
    const QSharedPointer<Chat> made = chat({QStringLiteral("Weekend"), Chat::Active, true, true, 0, 0, 0, chatId});
    made->addParticipant(user(annId, QStringLiteral("anna")));
    return made;
}

// A one-to-one chat whose other party is the signed-in user. The deleter is passed by hand because
// the chat is created directly and not through the fixture.
QSharedPointer<Chat> ownChat(uint chatId)
{
    QSharedPointer<Chat> made(new Chat(user(myId, QStringLiteral("me"))), Utils::deleteLaterDeleter);
    made->setId(chatId);
    made->setStatus(Chat::Active);
    return made;
}

QImage pictureOf(const QIcon &icon)
{
    return icon.pixmap(QSize(16, 16)).toImage();
}

// Locks the client the way the menu does (a PIN is needed for it).
void lock(MainWindow &window)
{
    // The PIN flag is static and shared by all tests, so it is switched on only for the call and
    // then put back to its former value.
    const bool pinSet = User::getPinSet();
    User::setPinSet(true);
    window.lockZelvo();
    User::setPinSet(pinSet);
}

// Gives one "title | text" line for each pop-up, in the order of the pop-up list. The body is read
// back as plain text, so markup that had been interpreted would be missing from the result.
QStringList popupTexts(MainWindow &window)
{
    QStringList texts;
    for (QWidget *popup : window.getTrayPopupWidget()->popups()) {
        texts << popup->findChild<QLabel *>(QStringLiteral("popupTitle"))->text() + QStringLiteral(" | ")
                     + popup->findChild<QTextBrowser *>()->toPlainText();
    }
    return texts;
}

} // namespace

class TestMessageNotifications : public QObject
{
    Q_OBJECT

private:
    QStringList played;
    RecordingChatWindowServices *services = nullptr;

private slots:
    // Runs once for the whole class: the signed-in user, the recording player and the services
    // stay in place for all tests.
    void initTestCase()
    {
        ContactFixtures::signIn(myId, QStringLiteral("me"));
        Sound::setPlayerForTests([this](const QString &path) { played << path; });
        services = new RecordingChatWindowServices;
    }

    void cleanupTestCase()
    {
        // The recorder refers to this object, so it is taken out before the object goes away.
        Sound::setPlayerForTests({});
        delete services;
    }

    // A window's sounds open their audio on the first play: made and dropped at once they
    // never meet Qt's sample loader, whose wait when a sound goes while samples load could
    // last forever (a test closing a window right after making it hung there).
    void soundsMadeAndDroppedAtOnce()
    {
        // The recorder is removed for the loop and has to be put back at the end of the test,
        // because initTestCase() installs it only once.
        Sound::setPlayerForTests({});
        // Each object is destroyed at the end of its own round, so nothing is ever played on it.
        // Twenty rounds give a hang that depends on timing more chances to show.
        for (int i = 0; i < 20; ++i)
            NotificationSounds sounds;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Sound::setPlayerForTests([this](const QString &path) { played << path; });
    }

    // Runs before every test and every data row. All sounds and pop-ups start switched on, so a
    // test or row only switches off what it is about.
    void init()
    {
        QFile::remove(GlobalSettings::getSettingsPath());
        GlobalSettings *settings = GlobalSettings::instance();
        // Custom files tell the sounds apart (two built-in ones share a file).
        settings->setReceiveMsgSound(QStringLiteral("message.wav"));
        settings->setReceiveGroupMsgSound(QStringLiteral("group.wav"));
        settings->setSentMsgSound(QStringLiteral("sent.wav"));
        settings->setFileIncomingSound(QStringLiteral("file.wav"));
        settings->setFileCompleteSound(QStringLiteral("complete.wav"));
        settings->setFEnableSounds(true);
        settings->setFReceiveMsgSound(true);
        settings->setFReceiveGroupMsgSound(true);
        settings->setFSentMsgSound(true);
        settings->setFFileIncomingSound(true);
        settings->setFFileCompleteSound(true);
        settings->setShowPopupOnMessages(true);
        // Automatic windows start switched off; tests that expect or rule out an opened window
        // switch them on themselves.
        settings->setFOpenNewDialogs(false);
        settings->setTimeToClosePopup(60);
        // The unread total is kept across chats, and what an earlier test left in it would show up
        // in the tray and badge checks.
        Chat::clearUnread();
        played.clear();
    }

    // The first matching rule decides; a rule whose switch is off plays nothing.
    void soundRules_data()
    {
        QTest::addColumn<QString>("chatKind");
        QTest::addColumn<bool>("fromMe");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("file");
        QTest::addColumn<QString>("switchedOff");
        QTest::addColumn<QString>("expected");

        QTest::newRow("own being sent") << "single" << true << 2 << false << "" << "sent.wav";
        QTest::newRow("own being sent, sent sound off") << "single" << true << 2 << false << "sent" << "";
        QTest::newRow("own, sent already") << "single" << true << 3 << false << "" << "";
        // The user's own file gets neither the file sound nor the group sound.
        QTest::newRow("own file in a group") << "group" << true << 3 << true << "" << "";
        // In the chat with oneself, a message already sent sounds like a received one, although
        // the sender is the user; in any other chat the same status is silent.
        QTest::newRow("own chat, sent already") << "own" << true << 3 << false << "" << "message.wav";
        // The sent rule comes before the rule for the own chat, so only one sound plays.
        QTest::newRow("own chat, being sent") << "own" << true << 2 << false << "" << "sent.wav";
        QTest::newRow("received one-to-one") << "single" << false << 4 << false << "" << "message.wav";
        QTest::newRow("received group") << "group" << false << 4 << false << "" << "group.wav";
        QTest::newRow("received group, group sound off") << "group" << false << 4 << false << "group" << "";
        // The file rule comes before the group rule.
        QTest::newRow("received file in a group") << "group" << false << 4 << true << "" << "file.wav";
        // With the file sound off there is no fallback to the group sound, although the group
        // switch is still on. The rule that matched has the last word.
        QTest::newRow("received file, file sound off") << "group" << false << 4 << true << "file" << "";
        QTest::newRow("all sounds off") << "single" << false << 4 << false << "all" << "";
    }

    void soundRules()
    {
        QFETCH(QString, chatKind);
        QFETCH(bool, fromMe);
        QFETCH(int, status);
        QFETCH(bool, file);
        QFETCH(QString, switchedOff);
        QFETCH(QString, expected);

        GlobalSettings *settings = GlobalSettings::instance();
        // Each switch is on unless the row names it. With "group", for example, only the group
        // sound is off; an empty string leaves all of them on.
        settings->setFSentMsgSound(switchedOff != "sent");
        settings->setFReceiveGroupMsgSound(switchedOff != "group");
        settings->setFFileIncomingSound(switchedOff != "file");
        settings->setFEnableSounds(switchedOff != "all");

        MainWindow window;
        const QSharedPointer<Chat> target = chatKind == "group" ? groupWithAnn(501)
                                          : chatKind == "own"   ? ownChat(501)
                                                                : oneToOne(501);
        // The chat needs a row in the list: for a chat without one the window plays nothing, and
        // every row expecting a sound would fail.
        window.addContactToList(target);
        const QSharedPointer<Message> arrived =
            message(501, fromMe ? myId : annId, file ? fileText() : QByteArray("hi"), Message::Status(status));
        window.newMessage(arrived);
        QCOMPARE(played, expected.isEmpty() ? QStringList() : QStringList{expected});
        // The window's own member, which the new message goes through, chooses alike.
        played.clear();
        // Calls the choice directly with the same facts, so a difference between this member and
        // the full path through newMessage shows up.
        window.playMessageSound(arrived, target->isGroup(), chatKind == "own");
        QCOMPARE(played, expected.isEmpty() ? QStringList() : QStringList{expected});
    }

    // A muted chat, or a chat without a row, is only sorted again: no sound, pop-up,
    // tray or badge change, and no window.
    void mutedChatOnlyResorts()
    {
        // With automatic windows on, the missing window at the end can only be due to the muted
        // chat.
        GlobalSettings::instance()->setFOpenNewDialogs(true);
        MainWindow window;
        const QSharedPointer<Chat> muted = oneToOne(502);
        muted->setMute(true);
        window.addContactToList(muted);
        // Two unread messages would change both the tray icon and the badge if the muted chat were
        // treated like others.
        muted->setUnreadCound(2);
        // The offline icon and an empty badge are a known starting point, against which the final
        // checks show that nothing was written.
        window.setIcon(QIcon(QStringLiteral(":/icons/tray-offline.png")));
        DockBadge::setBadgeLabelText(QString());
        QSignalSpy resorted(&window, &MainWindow::resorted);

        window.newMessage(message(502, annId, "hi", Message::Delivered, 40));
        // Chat 999 was never added to the list. Its message must still lead to a new sort, which
        // gives the second of the two signals awaited below.
        window.newMessage(message(999, annId, "no row", Message::Delivered, 41));
        QTRY_COMPARE(resorted.count(), 2);
        QVERIFY(played.isEmpty());
        QVERIFY(popupTexts(window).isEmpty());
        QCOMPARE(pictureOf(window.getTrayIcon()->icon()), pictureOf(QIcon(QStringLiteral(":/icons/tray-offline.png"))));
        QCOMPARE(DockBadge::badgeLabelText(), QString());
        QVERIFY(!window.chatWindow(502));
    }

    // Who gets a pop-up, what it says, and when a window opens minimized for the message.
    void popupsAndOpenedWindows_data()
    {
        QTest::addColumn<QString>("chatKind");
        QTest::addColumn<uint>("fromId");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("condition");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("opened");

        // The tags must come out as typed, so message text is not treated as markup in the pop-up.
        QTest::newRow("one-to-one") << "single" << annId << QByteArray("see <b>you</b>") << ""
                                    << "ann | see <b>you</b>" << true;
        // In a group the title is the chat's name, so the text is led by the sender's name.
        QTest::newRow("group member") << "group" << annId << QByteArray("hi all") << ""
                                      << "Weekend | anna: hi all" << true;
        // User 77 is not among the participants, so the name is made from the id.
        QTest::newRow("former member") << "group" << 77u << QByteArray("bye") << ""
                                       << "Weekend | User77: bye" << true;
        // One sticker code anywhere in the text replaces the whole text with the plain word.
        QTest::newRow("sticker") << "single" << annId << QByteArray("look **3-14** here") << ""
                                 << "ann | Sticker" << true;
        QTest::newRow("file") << "group" << annId << fileText() << "" << "Weekend | anna: Incoming file"
                              << true;
        QTest::newRow("own message") << "single" << myId << QByteArray("mine") << "" << "" << false;
        // A message from the user is announced in the chat with oneself, while the same sender in
        // another chat, as in the row above, is not.
        QTest::newRow("own chat") << "own" << myId << QByteArray("note") << "" << "me | note" << true;
        // Switching pop-ups off does not stop the window from opening, and the next row shows the
        // reverse.
        QTest::newRow("pop-ups off") << "single" << annId << QByteArray("hi") << "noPopups" << "" << true;
        QTest::newRow("no automatic windows") << "single" << annId << QByteArray("hi") << "noOpen"
                                              << "ann | hi" << false;
        // The lock holds back both the pop-up and the window, so the message text stays off the
        // screen.
        QTest::newRow("locked") << "single" << annId << QByteArray("secret") << "locked" << "" << false;
    }

    void popupsAndOpenedWindows()
    {
        QFETCH(QString, chatKind);
        QFETCH(uint, fromId);
        QFETCH(QByteArray, text);
        QFETCH(QString, condition);
        QFETCH(QString, expected);
        QFETCH(bool, opened);

        GlobalSettings::instance()->setShowPopupOnMessages(condition != "noPopups");
        GlobalSettings::instance()->setFOpenNewDialogs(condition != "noOpen");
        MainWindow window;
        const QSharedPointer<Chat> target = chatKind == "group" ? groupWithAnn(503)
                                          : chatKind == "own"   ? ownChat(503)
                                                                : oneToOne(503);
        window.addContactToList(target);
        // Locked before the message arrives; the case of a lock right behind a message is covered
        // by removalsAndEdits().
        if (condition == "locked")
            lock(window);
        const QSharedPointer<Message> received = message(503, fromId, text, Message::Delivered, 60);
        window.newMessage(received);
        // The pop-up comes a turn later.
        QCoreApplication::sendPostedEvents(&window, QEvent::MetaCall);

        QCOMPARE(popupTexts(window), expected.isEmpty() ? QStringList() : QStringList{expected});
        if (!expected.isEmpty()) {
            QWidget *popup = window.getTrayPopupWidget()->popups().first();
            // The pop-up carries the message's server id, here 60, as a property, which ties it to
            // its message.
            QCOMPARE(popup->property("id").toULongLong(), 60ull);
        }
        ChatWindow *chatWindow = window.chatWindow(503);
        QCOMPARE(bool(chatWindow), opened);
        // A window opened by a message must come up minimized, so that it does not cover what the
        // user is doing.
        if (chatWindow)
            QVERIFY(chatWindow->isMinimized());
        // Locked, the sound still plays.
        if (condition == "locked")
            QCOMPARE(played.size(), 1);
    }

    // The chat's window being the active window: the sound plays, no pop-up shows.
    void activeWindowGetsNoPopup()
    {
        MainWindow window;
        window.addContactToList(oneToOne(504));
        window.activateDialogById(504);
        ChatWindow *chatWindow = window.chatWindow(504);
        QVERIFY(chatWindow);
        // The window system activates a window some time after the request, so the state has to be
        // waited for before the message is sent.
        QTRY_VERIFY(chatWindow->isActiveWindow());

        window.newMessage(message(504, annId, "hi", Message::Delivered, 70));
        QCoreApplication::sendPostedEvents(&window, QEvent::MetaCall);
        QCOMPARE(played, QStringList{"message.wav"});
        QVERIFY(popupTexts(window).isEmpty());

        // Not active any more: the next one pops up.
        window.show();
        window.activateWindow();
        QTRY_VERIFY(!chatWindow->isActiveWindow());
        window.newMessage(message(504, annId, "again", Message::Delivered, 71));
        QCoreApplication::sendPostedEvents(&window, QEvent::MetaCall);
        // Only the second text is listed, which also shows that the first message was not merely
        // put off.
        QCOMPARE(popupTexts(window), QStringList{"ann | again"});
    }

    // The tray icon and the badge follow the unread total; clearing the alert does
    // nothing while offline.
    void trayAndBadge_data()
    {
        QTest::addColumn<uint>("unread");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("badge");

        // Unread messages win over the connection state: the new-message icon shows both online
        // and offline, and the plain icons appear only when the total is 0.
        QTest::newRow("unread, online") << 3u << true << ":/icons/tray-new-message.png" << "3";
        QTest::newRow("unread, offline") << 12u << false << ":/icons/tray-new-message.png" << "12";
        QTest::newRow("none, online") << 0u << true << ":/icons/tray-online.png" << "";
        QTest::newRow("none, offline") << 0u << false << ":/icons/tray-offline.png" << "";
    }

    void trayAndBadge()
    {
        QFETCH(uint, unread);
        QFETCH(bool, online);
        QFETCH(QString, icon);
        QFETCH(QString, badge);

        MainWindow window;
        const QSharedPointer<Chat> target = oneToOne(505);
        window.addContactToList(target);
        if (online)
            window.onConnected();
        // A made-up label shows whether the badge is really written, also in the rows where it
        // must become empty.
        DockBadge::setBadgeLabelText(QStringLiteral("stale"));
        // The count is set by hand, and newMessage shows it without adding to it: 3 leads to a
        // badge of "3", not "4".
        target->setUnreadCound(unread);
        window.newMessage(message(505, annId, "hi"));
        QCOMPARE(pictureOf(window.getTrayIcon()->icon()), pictureOf(QIcon(icon)));
        QCOMPARE(DockBadge::badgeLabelText(), badge);

        // The count read elsewhere drops to 0.
        target->setUnreadCound(0);
        window.clearReadAlert();
        if (online) {
            QCOMPARE(pictureOf(window.getTrayIcon()->icon()), pictureOf(QIcon(QStringLiteral(":/icons/tray-online.png"))));
            QCOMPARE(DockBadge::badgeLabelText(), QString());
        } else {
            // Offline, the alert stays even though the count is now 0. In the row with 12 unread
            // messages the badge still reads "12".
            QCOMPARE(pictureOf(window.getTrayIcon()->icon()), pictureOf(QIcon(icon)));
            QCOMPARE(DockBadge::badgeLabelText(), badge);
        }
    }

    // Removals close the message's pop-ups; an edit to a sticker shows the plain word. The
    // pop-ups come a turn after their messages: edits and removals right behind them still
    // find them, and a lock right behind them still clears them.
    void removalsAndEdits()
    {
        MainWindow window;
        window.addContactToList(oneToOne(506));
        window.newMessage(message(506, annId, "first", Message::Delivered, 80));
        window.newMessage(message(506, annId, "second", Message::Delivered, 81));
        // The length is given because the text has a zero byte in it: 7 characters of sticker
        // code, the zero byte and 4 more make 12. Without the length the array would end at the
        // zero byte and the tail would be lost.
        window.onMessageEdited(QByteArray("**1-2**\0tail", 12), 80);
        window.onMessageEdited("fixed text", 81);
        // The pop-ups are created only here, after both edits, so the edits had to be applied to
        // messages still waiting for theirs.
        QCoreApplication::sendPostedEvents(&window, QEvent::MetaCall);
        QCOMPARE(popupTexts(window), QStringList({"ann | Sticker", "ann | fixed text"}));

        // Id 999 belongs to no pop-up and must simply have no effect, while 80 closes the first
        // one.
        window.onMessagesRemoved({80, 999});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_COMPARE(popupTexts(window), QStringList{"ann | fixed text"});

        window.newMessage(message(506, annId, "third", Message::Delivered, 82));
        // The third pop-up is still pending at this moment. The lock has to drop it as well as
        // close the one already shown, or the text would appear over the locked client.
        lock(window);
        QCoreApplication::sendPostedEvents(&window, QEvent::MetaCall);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_VERIFY(popupTexts(window).isEmpty());
    }

    // A completed file transfer in a chat window plays the file-complete sound, when on.
    void fileCompleteSound()
    {
        MainWindow window;
        window.addContactToList(oneToOne(507));
        window.activateDialogById(507);
        ChatWindow *chatWindow = window.chatWindow(507);
        QVERIFY(chatWindow);
        // The signal is emitted by hand in place of a real transfer, so only the link from the
        // chat window to the sound is tested.
        emit chatWindow->fileTransferCompleted();
        QCOMPARE(played, QStringList{"complete.wav"});
        // The switch is changed while the window is open and must take effect at once. The list
        // then still has its one entry after the second signal.
        GlobalSettings::instance()->setFFileCompleteSound(false);
        emit chatWindow->fileTransferCompleted();
        QCOMPARE(played, QStringList{"complete.wav"});
    }
};

ZELVO_WIDGET_TEST_MAIN(TestMessageNotifications)
#include "tst_messagenotifications.moc"
