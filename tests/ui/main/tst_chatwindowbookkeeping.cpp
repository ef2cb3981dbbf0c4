/*
 * Tests how a chat window's place, size, unsent text and open state outlive the window itself. The
 * tests add contacts to a MainWindow and open their chats by id; some then close and reopen a
 * window in the same run, others save the settings and let a second MainWindow read them. The
 * settings file is the state that passes between two such runs, so it is removed before each test.
 * In the second run the contacts are added before restoreDialogs() brings the windows back.
 */
#include "tests/testsupport/WidgetTestMain.h"

#include "ChatViewFixture.h"
#include "ContactFixtures.h"
#include "RecordingChatWindowServices.h"
#include "core/GlobalSettings.h"
#include "core/Message.h"
#include "core/User.h"
#include "ui/chat/ChatWindow.h"
#include "ui/chat/CustomTextEdit.h"
#include "ui/main/MainWindow.h"

#include <QFile>
#include <QScreen>
#include <QSettings>

using namespace ContactFixtures;

namespace {

constexpr uint myId = 7;

// Deletes a closed window (it deletes itself later) and lets its record arrive.
void closeAndSettle(ChatWindow *window)
{
    // The guarded pointer turns null once the window is really deleted, and the check keeps events
    // running until then. If it fails, it returns from this helper only, and the calling test goes
    // on.
    QPointer<ChatWindow> watched(window);
    window->close();
    QTRY_VERIFY(watched.isNull());
}

QSharedPointer<Message> ownMessage(quint64 localId, quint64 serverId, const QByteArray &text)
{
    QSharedPointer<Message> message(new Message(localId));
    message->setServerId(serverId);
    message->setFromId(myId);
    message->setText(text);
    return message;
}

} // namespace

class TestChatWindowBookkeeping : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ContactFixtures::signIn(myId);
    }

    // A file left by the test before would hand its window records to the next MainWindow. This
    // runs before each data row as well.
    void init() { QFile::remove(GlobalSettings::getSettingsPath()); }

    // Windows without a record of their own open 20 right and 20 down from the last one, as far
    // as the screen allows.
    void newWindowsCascade()
    {
        // Declared before the window, so it is destroyed after it.
        RecordingChatWindowServices services;
        MainWindow window;
        window.addContactToList(chat({"ann", Chat::Active, false, false, 0, 0, 0, 301}));
        window.addContactToList(chat({"bob", Chat::Active, false, false, 0, 0, 0, 302}));
        window.addContactToList(chat({"cid", Chat::Active, false, false, 0, 0, 0, 303}));
        ChatWindow *first = openChatWindow(window, 301);
        QVERIFY(first);
        first->resize(300, 250);
        first->move(100, 120);
        ChatWindow *second = openChatWindow(window, 302);
        QVERIFY(second && second != first);
        QCOMPARE(second->pos(), first->pos() + QPoint(20, 20));
        QCOMPARE(second->size(), first->size());
        // Opening a chat that has a window raises it instead of making another.
        QCOMPARE(openChatWindow(window, 301), first);

        const QRect area = second->screen()->availableGeometry();
        // A 300 by 250 window fits here, but one shifted by a further 20 would pass the right and
        // bottom edges by about 10, so the third window has to be pulled back onto the screen.
        second->move(area.right() - 310, area.bottom() - 260);
        ChatWindow *third = openChatWindow(window, 303);
        QVERIFY(third);
        // The frame takes in title bar and borders, whose size may be known only some time after
        // the window is shown.
        QTRY_VERIFY(area.contains(third->frameGeometry()));
        QCOMPARE(third->size(), second->size());
    }

    // A window closed and opened again in one run keeps its unsent text, the message it was
    // editing and its geometry; a user's text that looks like markup stays as typed.
    void reopenedWindowKeepsItsState()
    {
        RecordingChatWindowServices services;
        MainWindow window;
        window.addContactToList(chat({"ann", Chat::Active, false, false, 0, 0, 0, 311}));
        ChatWindow *chatWindow = openChatWindow(window, 311);
        QVERIFY(chatWindow);
        const QSharedPointer<Message> edited = ownMessage(4, 40, "old text");
        chatWindow->startEditing(edited);
        auto *box = chatWindow->findChild<CustomTextEdit *>(QStringLiteral("chatTextEdit"));
        // Set after startEditing(), so the draft differs from the message's own text when the
        // window closes.
        box->setPlainText(QStringLiteral("<b>new</b> text"));
        chatWindow->setGeometry(200, 210, 480, 520);
        // Read back rather than assumed, as the window system may change what was asked for.
        const QRect geometry = chatWindow->geometry();
        closeAndSettle(chatWindow);
        QVERIFY(!window.chatWindow(311));

        chatWindow = openChatWindow(window, 311);
        QVERIFY(chatWindow);
        // The old box went with the old window, so it has to be looked up again.
        box = chatWindow->findChild<CustomTextEdit *>(QStringLiteral("chatTextEdit"));
        // Put back as HTML, the draft would lose its tags and read "new text".
        QCOMPARE(box->toPlainText(), QStringLiteral("<b>new</b> text"));
        // Compares the pointers, so the very same message object has to come back, not an equal
        // one.
        QCOMPARE(box->getEditingMessage(), edited);
        QCOMPARE(chatWindow->geometry(), geometry);
    }

    // The state goes to settings.ini and comes back: open windows reopen after the first
    // contact list, the minimized one minimized; a closed one stays closed. The unsent text
    // is never written.
    void settingsRoundTrip()
    {
        {
            RecordingChatWindowServices services;
            MainWindow window;
            for (uint id : {321u, 322u, 323u})
                window.addContactToList(chat({QString::number(id), Chat::Active, false, false, 0, 0, 0, id}));
            ChatWindow *normal = openChatWindow(window, 321);
            ChatWindow *minimized = openChatWindow(window, 322);
            ChatWindow *closed = openChatWindow(window, 323);
            closed->findChild<CustomTextEdit *>(QStringLiteral("chatTextEdit"))->setPlainText("secret draft");
            // Closed before the save, so its record is stored as that of a closed window.
            closeAndSettle(closed);
            normal->setGeometry(300, 310, 500, 510);
            minimized->showMinimized();
            window.saveSettings();
        }
        QFile file(GlobalSettings::getSettingsPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        // Searching the raw bytes finds the draft under whatever key it might be stored.
        QVERIFY(!written.contains("secret draft"));
        QSettings ini(GlobalSettings::getSettingsPath(), QSettings::IniFormat);
        QVERIFY(ini.contains(QStringLiteral("mainWindowSize")));
        QVERIFY(ini.contains(QStringLiteral("mainWindowPosition")));
        // Three records for two open windows: the closed one is recorded as well.
        QCOMPARE(ini.beginReadArray(QStringLiteral("chatWindows")), 3);
        ini.endArray();

        RecordingChatWindowServices services;
        MainWindow window;
        for (uint id : {321u, 322u, 323u})
            window.addContactToList(chat({QString::number(id), Chat::Active, false, false, 0, 0, 0, id}));
        window.restoreDialogs();
        ChatWindow *normal = window.chatWindow(321);
        ChatWindow *minimized = window.chatWindow(322);
        QVERIFY(normal && minimized);
        QVERIFY(!window.chatWindow(323));
        QVERIFY(normal->isVisible() && !normal->isMinimized());
        QCOMPARE(normal->geometry(), QRect(300, 310, 500, 510));
        QVERIFY(minimized->isMinimized());
    }

    // A restored window shows its newest message, also once it has settled at its saved size
    // (taller or lower than it first came up).
    void restoredWindowShowsTheNewest_data()
    {
        QTest::addColumn<int>("change");
        QTest::newRow("taller") << 80;
        QTest::newRow("lower") << -80;
    }

    void restoredWindowShowsTheNewest()
    {
        QFETCH(int, change);
        {
            RecordingChatWindowServices services;
            MainWindow window;
            window.addContactToList(chat({QStringLiteral("ann"), Chat::Active, false, false, 0, 0, 0, 331}));
            openChatWindow(window, 331)->setGeometry(300, 310, 420, 560);
            window.saveSettings();
        }
        RecordingChatWindowServices services;
        MainWindow window;
        window.addContactToList(chat({QStringLiteral("ann"), Chat::Active, false, false, 0, 0, 0, 331}));
        window.restoreDialogs();
        ChatWindow *restored = window.chatWindow(331);
        QVERIFY(restored);
        QVERIFY(QTest::qWaitFor([&] { return ChatViewFixture::pageReady(restored); }, 10000));
        QList<QSharedPointer<Message>> page;
        // Newest first, from local id 60 with server id 160 down to 1 with 101. The unsigned
        // counter ends the loop at 0, before it could wrap.
        for (quint64 id = 60; id >= 1; --id)
            page << ownMessage(id, 100 + id, "line " + QByteArray::number(id));
        restored->setHistory(page, false);
        // A page too short to scroll has a scroll top of 0 and would count as being at its end, so
        // the first condition rules it out.
        const auto atEnd = [restored] {
            const QString script = QStringLiteral("getScrollTop() > 0 && getScrollTop() + getClientHeight() >= "
                                                  "getScrollHeight()");
            return ChatViewFixture::js(restored, script).toBool();
        };
        QTRY_VERIFY(atEnd());
        const int height = ChatViewFixture::js(restored, QStringLiteral("window.innerHeight")).toInt();
        restored->resize(restored->width(), restored->height() + change);
        // The page has handled the new height.
        const QString handled = QStringLiteral("oldpageHeight === window.innerHeight && oldpageHeight != %1");
        // Without this wait the last check could pass on the old layout, before the page has
        // reacted to the resize.
        QTRY_VERIFY(ChatViewFixture::js(restored, handled.arg(height)).toBool());
        QTRY_VERIFY(atEnd());
    }

    // Of two elements with one id the later wins.
    void duplicateIdKeepsTheLaterElement()
    {
        {
            // The block ends the QSettings object, whose destructor writes the values out, before
            // a MainWindow reads the file.
            QSettings ini(GlobalSettings::getSettingsPath(), QSettings::IniFormat);
            ini.beginWriteArray(QStringLiteral("chatWindows"));
            ini.setArrayIndex(0);
            ini.setValue(QStringLiteral("id"), 5);
            ini.setValue(QStringLiteral("isOpen"), true);
            ini.setValue(QStringLiteral("lastTrustWarningTime"), 111);
            ini.setArrayIndex(1);
            ini.setValue(QStringLiteral("id"), 5);
            ini.setValue(QStringLiteral("isOpen"), false);
            ini.setValue(QStringLiteral("lastTrustWarningTime"), 222);
            ini.endArray();
        }
        {
            // No contact or chat window is needed: reading the records and saving them again has
            // to reduce the two to one.
            MainWindow window;
            window.saveSettings();
        }
        QSettings ini(GlobalSettings::getSettingsPath(), QSettings::IniFormat);
        QCOMPARE(ini.beginReadArray(QStringLiteral("chatWindows")), 1);
        ini.setArrayIndex(0);
        QCOMPARE(ini.value(QStringLiteral("id")).toLongLong(), 5);
        QCOMPARE(ini.value(QStringLiteral("isOpen")).toBool(), false);
        QCOMPARE(ini.value(QStringLiteral("lastTrustWarningTime")).toLongLong(), 222);
        ini.endArray();
    }
};

ZELVO_WIDGET_TEST_MAIN(TestChatWindowBookkeeping)
#include "tst_chatwindowbookkeeping.moc"
