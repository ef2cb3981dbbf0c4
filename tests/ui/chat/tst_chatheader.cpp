/*
 * Checks what a chat window's header and input box show for each kind of chat, and what the
 * header's buttons emit. The tests build a chat with the fixture's helpers, open a ChatWindow on
 * it, change the chat or the services' state, and call updateChatData(), which brings the header
 * in line. Results are read from the child widgets through Parts, and signals through QSignalSpy.
 * init() installs recording services before a window exists, and cleanup() removes them after the
 * windows' deferred deletes have run. The own user's id is process-wide state, so init() sets it
 * for each test.
 */
#include "ChatViewFixture.h"
#include "RecordingChatWindowServices.h"
#include "ui/platform/NativeProxyObject.h"
#include "tests/testsupport/WidgetTestMain.h"
#include "ui/chat/ChatWindow.h"
#include "ui/chat/CustomTextEdit.h"
#include "ui/chat/ElidedLabel.h"
#include "ui/widgets/ElidedButton.h"
#include "ui/widgets/FlowLayout.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>

using namespace ChatViewFixture;

// The header's parts and the input box, by object name.
struct Parts
{
    static CustomTextEdit *input(ChatWindow *w) { return inputOf(w); }
    static QLabel *notice(ChatWindow *w) { return w->findChild<QLabel *>(QStringLiteral("headerNotice")); }
    static QPushButton *addContact(ChatWindow *w) { return w->findChild<QPushButton *>(QStringLiteral("addContactButton")); }
    static QPushButton *decline(ChatWindow *w) { return w->findChild<QPushButton *>(QStringLiteral("declineButton")); }
    static QPushButton *addUser(ChatWindow *w) { return w->findChild<QPushButton *>(QStringLiteral("addUserButton")); }
    static QPushButton *members(ChatWindow *w) { return w->findChild<QPushButton *>(QStringLiteral("chatMembers")); }
    static QWidget *participantsPanel(ChatWindow *w) { return w->findChild<QWidget *>(QStringLiteral("participantsPanel")); }
    // The cast gives null if the panel's layout is of another type. The panel itself must exist,
    // as its layout is read directly.
    static FlowLayout *participants(ChatWindow *w) { return dynamic_cast<FlowLayout *>(participantsPanel(w)->layout()); }
    static QLabel *activity(ChatWindow *w) { return w->findChild<QLabel *>(QStringLiteral("activityLabel")); }
    static ElidedLabel *title(ChatWindow *w) { return w->findChild<ElidedLabel *>(QStringLiteral("chatTitle")); }
};

namespace {

constexpr uint me = 5;
constexpr uint anna = 9;
constexpr uint boris = 10;

// Indexed by ChatWindow::ActivityIcon, so the order here must follow that enum; a new value in the
// enum needs its picture at the same position.
const char *pictures[] = {":/icons/user-offline.png",       ":/icons/user-online.png", ":/icons/user-offline-empty.png",
                          ":/icons/user-online-empty.png", ":/icons/chat.png",        ":/icons/chat-gray.png",
                          ":/icons/user-gray.png",         ":/icons/zelvoIcon.png"};

// The activity picture shows this file.
bool showsPicture(ChatWindow *w, ChatWindow::ActivityIcon icon)
{
    const QPixmap shown = Parts::activity(w)->pixmap(Qt::ReturnByValue);
    if (shown.isNull())
        return false;
    // The expected file is scaled to the size on screen and both images are brought to one format,
    // because QImage's comparison is exact: another size, format or pixel makes them differ.
    const QImage expected = QImage(QString::fromLatin1(pictures[icon]))
                                .scaled(shown.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                .convertToFormat(QImage::Format_ARGB32);
    return shown.toImage().convertToFormat(QImage::Format_ARGB32) == expected;
}

QList<QPushButton *> participantButtons(ChatWindow *w)
{
    // Buttons come in layout order, which the tests rely on when they take the first as Anna and
    // the second as Boris. An item that isn't a push button would appear as null.
    QList<QPushButton *> buttons;
    FlowLayout *layout = Parts::participants(w);
    for (int i = 0; i < layout->count(); ++i)
        buttons << qobject_cast<QPushButton *>(layout->itemAt(i)->widget());
    return buttons;
}

} // namespace

class TestChatHeader : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void statusTable_data();
    void statusTable();
    void groupMembers();
    void removedMemberSeesWhatIsLeft();
    void requestButtonsDoNotStack();
    void titleIsPlainText();
    void offlineUpdateKeepsTheInputLocked();

private:
    QScopedPointer<RecordingChatWindowServices> services;
};

void TestChatHeader::init()
{
    // The pointer must be empty here, as cleanup() leaves it: the new object is built before
    // reset() destroys an old one, and the old one's destructor would then uninstall the new
    // instance.
    services.reset(new RecordingChatWindowServices);
    User::setMyId(me);
    NativeProxyObject::overrideDarkMode(false);
}

void TestChatHeader::cleanup()
{
    QCoreApplication::processEvents();
    // processEvents() alone doesn't run deferred deletes posted at this level, so they are sent
    // explicitly, before the services they may still call are gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    services.reset();
    // An empty optional takes the override off again, so the next test starts without it.
    NativeProxyObject::overrideDarkMode(std::nullopt);
}

void TestChatHeader::statusTable_data()
{
    QTest::addColumn<bool>("group");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("peer"); // offline, online, noDevice, service
    QTest::addColumn<QString>("notice"); // empty: hidden
    QTest::addColumn<QString>("placeholder");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QString>("buttons"); // the request buttons shown: "", "add", "add+decline"
    QTest::addColumn<int>("icon");

    const QString notContact = "Anna is not in your contact list. You cannot chat with them.";
    // The status column holds Chat::Status as a number, and the row name says which state it is.
    // Notice and placeholder are separate texts: here the placeholder repeats the notice and adds
    // what follows from it.
    QTest::newRow("1:1 declined") << false << 1 << "offline" << "Anna declined your request"
                                  << "Anna declined your request. You cannot chat with them." << true << "add"
                                  << int(ChatWindow::IconUnavailable);
    QTest::newRow("1:1 active") << false << 3 << "offline" << "" << "Enter a message" << false << ""
                                << int(ChatWindow::IconOffline);
    // Differs from the row above just in the peer's activity, so the picture is the one thing that
    // may change.
    QTest::newRow("1:1 active, online") << false << 3 << "online" << "" << "Enter a message" << false << ""
                                        << int(ChatWindow::IconOnline);
    // The chat is active, yet the box is locked, and the reason stands in the placeholder while
    // the notice stays hidden.
    QTest::newRow("1:1 active, peer without device key")
        << false << 3 << "noDevice" << ""
        << "Anna hasn't updated to the latest version of Zelvo yet. For security reasons, you won't be able to "
           "chat until then."
        << true << "" << int(ChatWindow::IconOffline);
    QTest::newRow("1:1 outgoing request") << false << 4 << "online" << "You have already sent a request" << notContact
                                          << true << "" << int(ChatWindow::IconOnlineNotContact);
    // The one state that offers both buttons, since the user can accept or refuse.
    QTest::newRow("1:1 incoming request")
        << false << 5 << "offline" << "" << "Anna is not in your contact list yet. Accept the request to start chatting."
        << true << "add+decline" << int(ChatWindow::IconOfflineNotContact);
    // The peer is online here, but the picture is still the unavailable one: activity isn't shown
    // to someone the peer removed.
    QTest::newRow("1:1 removed by peer") << false << 0 << "online" << "Anna is not in your contact list" << notContact
                                         << true << "add" << int(ChatWindow::IconUnavailable);
    QTest::newRow("1:1 initial") << false << 2 << "offline" << "Anna is not in your contact list" << notContact
                                 << true << "add" << int(ChatWindow::IconOfflineNotContact);
    QTest::newRow("1:1 removed") << false << 6 << "offline" << "Anna is not in your contact list" << notContact
                                 << true << "add" << int(ChatWindow::IconOfflineNotContact);
    QTest::newRow("service notifications") << false << 3 << "service" << "" << "Enter a message" << false << ""
                                           << int(ChatWindow::IconService);
    const QString notParticipant = "You are not a participant of this chat, you won't be able to chat until then.";
    QTest::newRow("group active") << true << 3 << "offline" << "" << "Enter a message" << false << ""
                                  << int(ChatWindow::IconGroup);
    // This row and the next have the same texts and lock; they differ in the picture, which is
    // grey when the others removed the user and the normal group picture otherwise.
    QTest::newRow("group removed by peer") << true << 0 << "offline" << "You are not a participant of this chat"
                                           << notParticipant << true << "" << int(ChatWindow::IconGroupInactive);
    QTest::newRow("group removed") << true << 6 << "offline" << "You are not a participant of this chat"
                                   << notParticipant << true << "" << int(ChatWindow::IconGroup);
}

void TestChatHeader::statusTable()
{
    QFETCH(bool, group);
    QFETCH(int, status);
    QFETCH(QString, peer);
    QFETCH(QString, notice);
    QFETCH(QString, placeholder);
    QFETCH(bool, locked);
    QFETCH(QString, buttons);
    QFETCH(int, icon);
    // User id 1 is what makes a peer the service account in this table. The last argument decides
    // whether the user gets a device key.
    const auto user = makeUser(peer == "service" ? 1 : anna, "Anna", true, peer != "noDevice");
    user->setActivity(peer == "online");
    ChatWindow window(makeChat(70, Chat::Status(status), group, {user}, group ? "Design" : QString()));
    // Every status starts from an active header.
    window.updateChatData();
    // The second update runs on a header that is already filled in, and must give the same result.
    window.updateChatData();

    // The window is never shown in this test, so isVisible() would be false for all its children.
    // isHidden() tells whether the widget itself was hidden.
    QCOMPARE(Parts::notice(&window)->isHidden(), notice.isEmpty());
    if (!notice.isEmpty())
        QCOMPARE(Parts::notice(&window)->text(), notice);
    QCOMPARE(Parts::input(&window)->placeholderText(), placeholder);
    QCOMPARE(Parts::input(&window)->isLocked(), locked);
    // Puts the visible buttons into the table's notation: both give "add+decline". Decline alone
    // would give "+decline", which no row expects, so that fails too.
    QString shown = !Parts::addContact(&window)->isHidden() ? "add" : "";
    if (!Parts::decline(&window)->isHidden())
        shown += "+decline";
    QCOMPARE(shown, buttons);
    QVERIFY(showsPicture(&window, ChatWindow::ActivityIcon(icon)));
    QCOMPARE(Parts::addUser(&window)->isHidden(), !group);
    // Adding people is possible in a group unless the user is out of it, which is status 0 or 6.
    if (group)
        QCOMPARE(Parts::addUser(&window)->isEnabled(), status != 0 && status != 6);
    // A group goes by its own title; a one-to-one chat has an empty one here and takes the peer's
    // name.
    QCOMPARE(window.windowTitle(), group ? QString("Design") : QString("Anna"));
}

// The member count counts the user; no members, no fold-out; participant buttons are made
// anew each time, never stacked; the key map holds only members with a signing key.
void TestChatHeader::groupMembers()
{
    // The own signing key is process-wide and is emptied again at the end. With it set, the map
    // checked below must still leave the own user out.
    User::setMyPublicEddsaKey(QString(64, QLatin1Char('b')));
    const auto chat = makeChat(71, Chat::Active, true, {}, "Design");
    ChatWindow window(chat);
    window.updateChatData();
    QPushButton *members = Parts::members(&window);
    QCOMPARE(members->text(), QString("    Number of users: 1"));
    QVERIFY(!members->isHidden());
    QVERIFY(!members->isCheckable());
    // A click on a button that isn't checkable leaves it unchecked, so the empty panel can't be
    // folded out.
    members->click();
    QVERIFY(!members->isChecked());
    QVERIFY(Parts::participantsPanel(&window)->isHidden());
    QCOMPARE(Parts::participants(&window)->count(), 0);

    const auto annaUser = makeUser(anna, "Anna");
    chat->addParticipant(annaUser);
    chat->addParticipant(makeUser(boris, "Boris", false));
    window.updateChatData();
    window.updateChatData();
    // Buttons of the earlier update that wait for a deferred delete go now, so what is counted
    // below is what remains.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(members->text(), QString("    Number of users: 3"));
    QVERIFY(members->isCheckable());
    members->click();
    QVERIFY(!Parts::participantsPanel(&window)->isHidden());
    const QList<QPushButton *> buttons = participantButtons(&window);
    // Two buttons for a count of three: the own user is counted but gets no button.
    QCOMPARE(buttons.size(), 2);
    QCOMPARE(buttons.at(0)->text(), QString("Anna"));
    QCOMPARE(buttons.at(1)->text(), QString("Boris"));
    QCOMPARE(buttons.at(0)->objectName(), QString("userButton"));

    QSignalSpy open(&window, &ChatWindow::openChatWithUser);
    QSignalSpy remove(&window, &ChatWindow::deleteUsersFromChat);
    buttons.at(0)->click();
    QCOMPARE(open.size(), 1);
    QCOMPARE(open.first().first().value<QSharedPointer<User>>(), annaUser);
    QMenu *menu = buttons.at(1)->findChild<QMenu *>();
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 1);
    // The action is triggered without opening the menu, so the test needs no popup. The signal
    // carries the user ids to remove, here {10}, and then the chat id, 71.
    menu->actions().first()->trigger();
    QCOMPARE(remove.size(), 1);
    QCOMPARE(remove.first().at(0).value<QList<qint64>>(), QList<qint64>({boris}));
    QCOMPARE(remove.first().at(1).toLongLong(), 71LL);

    const QMap<QString, uint> filter = Parts::input(&window)->getInsertFilterMap();
    // Boris was made without a signing key, so Anna's entry is the only one.
    QCOMPARE(filter.size(), 1);
    QCOMPARE(filter.first(), anna);
    User::setMyPublicEddsaKey(QString());
}

// Removed from a group while its window is open: the count no longer counts the user, and the
// notice is the header's, above its bottom line: below it, it read as drawn over the history's
// top line.
void TestChatHeader::removedMemberSeesWhatIsLeft()
{
    const auto chat = makeChat(74, Chat::Active, true, {makeUser(anna, "Anna"), makeUser(boris, "Boris")}, "Design");
    ChatWindow window(chat);
    window.resize(420, 500);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.updateChatData();
    QCOMPARE(Parts::members(&window)->text(), QString("    Number of users: 3"));
    QWidget *header = window.findChild<QWidget *>(QStringLiteral("headerChatWidget"));
    // Layout settles over several events after the window is shown, so sizes and positions are
    // polled rather than read once.
    QTRY_VERIFY(header->height() >= 70);

    chat->setStatus(Chat::RemovedByPeer);
    window.updateChatData();
    QCOMPARE(Parts::members(&window)->text(), QString("    Number of users: 2"));
    QLabel *notice = Parts::notice(&window);
    QTRY_VERIFY(notice->isVisible() && notice->height() > 0);
    // The notice's rectangle is converted to window coordinates, while geometry() is relative to
    // the header's parent; the comparison counts on that parent starting at the window's origin.
    QTRY_VERIFY(header->geometry().contains(QRect(notice->mapTo(&window, QPoint()), notice->size())));
    // QRect::bottom() is the last row inside: a header 70 high at y = 0 ends at 69, so a splitter
    // starting at 70 passes.
    QVERIFY(header->geometry().bottom() < window.findChild<QWidget *>(QStringLiteral("historySplitter"))->y());

    chat->setStatus(Chat::Removed);
    window.updateChatData();
    QCOMPARE(Parts::members(&window)->text(), QString("    Number of users: 2"));
}

// Each update rewires the request buttons: one signal per click; Decline closes the window.
void TestChatHeader::requestButtonsDoNotStack()
{
    const auto chat = makeChat(72, Chat::IncomingRequest, false, {makeUser(anna, "Anna")});
    ChatWindow window(chat);
    window.show();
    // If an update connected the buttons again without dropping the earlier connections, one click
    // would emit several signals, and the counts of 1 below would fail.
    for (int i = 0; i < 3; ++i)
        window.updateChatData();
    QSignalSpy add(&window, &ChatWindow::sendAddRequest);
    QSignalSpy decline(&window, &ChatWindow::deleteContact);
    Parts::addContact(&window)->click();
    QCOMPARE(add.size(), 1);
    // The two signals carry different ids: the add request names the user, 9, and the decline
    // names the chat, 72.
    QCOMPARE(add.first().first().toUInt(), anna);
    QVERIFY(window.isVisible());
    Parts::decline(&window)->click();
    QCOMPARE(decline.size(), 1);
    QCOMPARE(decline.first().first().toUInt(), 72u);
    QVERIFY(!window.isVisible());
}

// The title is the name as typed, cut with an ellipsis when it does not fit; the window
// title keeps all of it.
void TestChatHeader::titleIsPlainText()
{
    // The ampersand and the tags would change or vanish if a widget read them as a shortcut marker
    // or rich text; the length makes the name too wide for 200 pixels.
    const QString name = "Tom & Jerry <b>fans</b> of the long afternoon cartoons club";
    ChatWindow window(makeChat(73, Chat::Active, true, {}, name));
    window.updateChatData();
    ElidedLabel *title = Parts::title(&window);
    QCOMPARE(title->textFormat(), Qt::PlainText);
    QCOMPARE(title->fullText(), name);
    QCOMPARE(window.windowTitle(), name);
    window.resize(200, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The text is cut again when the resize reaches the label, hence the wait. U+2026 is the
    // ellipsis; the start of the name must survive, so the cut is at the end.
    QTRY_VERIFY(title->text().endsWith(QChar(0x2026)));
    QVERIFY(title->text().startsWith("Tom "));
    // The long name must not push the window wider than it was asked to be.
    QCOMPARE(window.width(), 200);
}

// A lost connection locks the box; an update of the chat's data coming in meanwhile (the own
// chat's online mark, a contact's change) must not open it again: a message typed then would
// only come back to the box.
void TestChatHeader::offlineUpdateKeepsTheInputLocked()
{
    ChatWindow window(makeChat(72, Chat::Active, false, {makeUser(anna, "Anna")}));
    window.updateChatData();
    QVERIFY(!Parts::input(&window)->isLocked());

    // Set before onDisconnected(), so that the following update, which can ask isSignedIn(), finds
    // the same state the window was told about.
    services->signedIn = false;
    window.onDisconnected();
    window.updateChatData();
    QVERIFY(Parts::input(&window)->isLocked());
    QCOMPARE(Parts::input(&window)->placeholderText(), QString("Zelvo is offline"));

    // Once signed in again, an ordinary update is enough to unlock the box and bring its
    // placeholder back.
    services->signedIn = true;
    window.updateChatData();
    QVERIFY(!Parts::input(&window)->isLocked());
    QCOMPARE(Parts::input(&window)->placeholderText(), QString("Enter a message"));
}

// Provides the program's entry point. The .moc include after it is needed because the Q_OBJECT
// class is defined in a .cpp file.
ZELVO_WIDGET_TEST_MAIN(TestChatHeader)
#include "tst_chatheader.moc"
