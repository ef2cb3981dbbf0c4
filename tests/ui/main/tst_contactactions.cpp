/*
 * Drives the main window's contact menu, menu bar and secondary windows and checks the signals,
 * dialogs and windows that follow. A test typically makes a MainWindow, arms a ModalDriver with a
 * handler for the next menu or dialog, and then triggers an action; the handler runs while that
 * action is still waiting for its answer. So a handler has to be armed before the step that brings
 * up its dialog, and where dialogs follow each other the handlers are nested. Requests are
 * observed as signals of the window, and the answers of the store or the server are played by
 * emitting signals or calling the window's slots.
 */
#include "tests/testsupport/ModalDriver.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/StoreThread.h"
#include "tests/testsupport/ThreadHold.h"
#include "tests/testsupport/WidgetTestMain.h"

#include "ContactFixtures.h"
#include "RecordingChatWindowServices.h"
#include "client/NetworkManager.h"
#include "core/GlobalSettings.h"
#include "core/Message.h"
#include "core/User.h"
#include "store/SQLiteManager.h"
#include "ui/chat/ChatWindow.h"
#include "ui/dialogs/GroupChatVerifyWidget.h"
#include "ui/dialogs/HistoryProgressWidget.h"
#include "ui/dialogs/KeyWidget.h"
#include "ui/dialogs/SettingsDialog.h"
#include "ui/dialogs/StickerConfigWidget.h"
#include "ui/main/ClearLineEdit.h"
#include "ui/main/ContactListWidgetItem.h"
#include "ui/main/MainWindow.h"
#include "ui/main/ReportDialog.h"
#include "ui/main/WaitingDialog.h"
#include "ui/main/Sound.h"
#include "ui/widgets/ElidedButton.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

using namespace ContactFixtures;

namespace {

constexpr uint myId = 7;

// Compares the text exactly as set, so an ampersand that marks a shortcut key would count as part
// of it. Submenus are not searched; without a match the result is null.
QAction *action(QMenu *menu, const QString &text)
{
    for (QAction *entry : menu->actions()) {
        if (entry->text() == text)
            return entry;
    }
    return nullptr;
}

// Server search on with the list left as it is: the text goes in past the local filter,
// then the search button is pressed.
void startServerSearch(MainWindow &window, const QString &text)
{
    {
        // The blocker ends with this block, so the line's signals work again by the time the
        // button is clicked.
        const QSignalBlocker quiet(window.getSearchLine());
        window.getSearchLine()->setText(text);
    }
    window.getSearchButton()->click();
}

// A server search runs again once the list settles.
bool serverSearchScheduled(MainWindow &window)
{
    return window.findChild<QTimer *>(QStringLiteral("serverSearchTimer"))->isActive();
}

// The first match in menu bar order wins, so the text should occur once over all the menus. Each
// entry of the bar must carry a menu, as action() uses the pointer straight away.
QAction *menuBarAction(MainWindow &window, const QString &text)
{
    for (QAction *menu : window.getMenuBar()->actions()) {
        if (QAction *entry = action(menu->menu(), text))
            return entry;
    }
    return nullptr;
}

// Matches the chat object itself, not its id: another Chat with the same id would not be found.
// Rows of another item class fail the cast and are passed over.
QListWidgetItem *rowOf(MainWindow &window, const QSharedPointer<Chat> &chat)
{
    QListWidget *list = window.getContactList();
    for (int row = 0; row < list->count(); ++row) {
        auto *item = dynamic_cast<ContactListWidgetItem *>(list->item(row));
        if (item && item->getContactData() == chat)
            return item;
    }
    return nullptr;
}

// The chat ids of the rows in list order.
QList<uint> listOrder(MainWindow &window, const QList<QSharedPointer<Chat>> &chats)
{
    // Rows of chats not asked about are left out. The tests take their expected order from here,
    // so they need not repeat the list's sorting rules.
    QList<uint> ids;
    QListWidget *list = window.getContactList();
    for (int row = 0; row < list->count(); ++row) {
        for (const QSharedPointer<Chat> &chat : chats) {
            if (list->item(row) == rowOf(window, chat))
                ids << chat->getId();
        }
    }
    return ids;
}

// Replaces whatever was selected before. Each chat must already have a row, since the result of
// rowOf() is used directly.
void select(MainWindow &window, const QList<QSharedPointer<Chat>> &chats)
{
    QListWidget *list = window.getContactList();
    // In this mode setSelected(true) adds a row to the selection; in single selection each call
    // would drop the one before.
    list->setSelectionMode(QAbstractItemView::MultiSelection);
    list->clearSelection();
    for (const QSharedPointer<Chat> &chat : chats)
        rowOf(window, chat)->setSelected(true);
}

} // namespace

class TestContactActions : public QObject
{
    Q_OBJECT

private:
    // Made after the sign-in and kept until cleanupTestCase(), so it outlives the MainWindow of
    // every test.
    RecordingChatWindowServices *services = nullptr;

private slots:
    void initTestCase()
    {
        // The import, export and bug report tests expect this name as the login in the requests.
        ContactFixtures::signIn(myId, QStringLiteral("me"));
        Sound::setPlayerForTests([](const QString &) {});
        services = new RecordingChatWindowServices;
    }

    void cleanupTestCase()
    {
        Sound::setPlayerForTests({});
        delete services;
    }

    void init() { QFile::remove(GlobalSettings::getSettingsPath()); }

    // The mute entry names what it will do to the selection; a group in the selection
    // disables "Create group chat"; the entry flips each chat on its own.
    void contextMenu_data()
    {
        // One flag for each single chat, so the length of the list also says how many are made.
        QTest::addColumn<QList<bool>>("muted");
        QTest::addColumn<bool>("withGroup");
        QTest::addColumn<QString>("muteText");

        QTest::newRow("none muted") << QList<bool>{false, false} << false << "Mute";
        QTest::newRow("all muted") << QList<bool>{true, true} << false << "Unmute";
        QTest::newRow("mixed") << QList<bool>{true, false} << false << "Toggle mute";
        // The group gets no mute flag of its own, so with one unmuted contact beside it the entry
        // still reads "Mute".
        QTest::newRow("with a group") << QList<bool>{false} << true << "Mute";
    }

    void contextMenu()
    {
        QFETCH(QList<bool>, muted);
        QFETCH(bool, withGroup);
        QFETCH(QString, muteText);

        MainWindow window;
        QList<QSharedPointer<Chat>> chats;
        for (int i = 0; i < muted.size(); ++i) {
            chats << chat({QStringLiteral("user%1").arg(i), Chat::Active, false, true, 0, i, 0, uint(700 + i)});
            chats.last()->setMute(muted.at(i));
        }
        if (withGroup)
            chats << chat({QStringLiteral("Team"), Chat::Active, true, true, 0, 50, 0, 710});
        for (const QSharedPointer<Chat> &made : chats)
            window.addContactToList(made);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        select(window, chats);
        QSignalSpy mutes(&window, &MainWindow::changeMute);

        ModalDriver driver;
        QStringList shown;
        // Armed before the request, because the menu runs its own event loop and the handler is
        // called inside the emit below. The enabled entries are noted while the menu is still up,
        // before one is triggered.
        driver.answerNextMenu([&](QMenu *menu) {
            shown = ModalDriver::enabledActions(menu);
            ModalDriver::trigger(menu, muteText);
        });
        QListWidget *list = window.getContactList();
        emit list->customContextMenuRequested(list->visualItemRect(rowOf(window, chats.first())).center());
        QVERIFY(driver.answered());
        QCOMPARE(shown.contains(QStringLiteral("Create group chat")), !withGroup);
        QVERIFY(shown.contains(muteText));
        // Every row selects two chats, and opening one is not offered for such a selection.
        QVERIFY(!shown.contains(QStringLiteral("Open dialog")));

        QCOMPARE(mutes.size(), chats.size());
        const QList<uint> order = listOrder(window, chats);
        // One signal for each selected chat, sent in the order of the rows and not in the order of
        // selection.
        for (int i = 0; i < mutes.size(); ++i) {
            const uint id = mutes.at(i).at(0).toUInt();
            QCOMPARE(id, order.at(i));
            // The request carries the opposite of the chat's present flag, and the chat itself has
            // not changed yet. In the mixed row chat 700 is muted and gets false, while 701 gets
            // true.
            for (const QSharedPointer<Chat> &made : chats) {
                if (made->getId() == id)
                    QCOMPARE(mutes.at(i).at(1).toBool(), !made->isMute());
            }
        }
    }

    // A server-search result and empty space get no menu.
    void noMenuOffContacts()
    {
        MainWindow window;
        const QSharedPointer<Chat> found = chat({QStringLiteral("found"), Chat::Initial, false, false, 0, 0, 0, 720});
        window.addContactToList(found);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QListWidget *list = window.getContactList();
        // The middle of the one row, then a point 5 pixels in from the lower left corner, where
        // the row does not reach.
        for (const QPoint &at : {list->visualItemRect(rowOf(window, found)).center(),
                                 QPoint(5, list->viewport()->height() - 5)}) {
            ModalDriver driver;
            // Should a menu come up after all, closing it lets the test fail instead of waiting in
            // the menu's loop.
            driver.answerNextMenu([](QMenu *menu) { menu->close(); });
            emit list->customContextMenuRequested(at);
            QVERIFY(!driver.answered());
        }
    }

    // One question names every selected contact as plain text; Yes removes them in list
    // order and repeats a server search; No removes nothing.
    void deleteContacts()
    {
        MainWindow window;
        const QSharedPointer<Chat> ann = chat({QStringLiteral("ann"), Chat::Active, false, true, 0, 20, 0, 730});
        // As rich text this name would lose its tags and turn italic, which is why the box's text
        // format is checked too.
        const QSharedPointer<Chat> bob = chat({QStringLiteral("<i>bob</i>"), Chat::Active, false, true, 0, 10, 0, 731});
        window.addContactToList(ann);
        window.addContactToList(bob);
        window.sortList();
        select(window, {ann, bob});
        startServerSearch(window, QStringLiteral("someone"));
        QSignalSpy removals(&window, &MainWindow::deleteContact);
        QAction *remove = action(window.getContactMenu(), QStringLiteral("Delete"));

        ModalDriver driver;
        driver.answerNextDialog([](QDialog *box) { ModalDriver::press(box, QDialogButtonBox::No); });
        remove->trigger();
        QVERIFY(driver.answered());
        QCOMPARE(removals.size(), 0);
        // The search itself leaves the timer idle, so finding it active after Yes is the work of
        // the deletion.
        QVERIFY(!serverSearchScheduled(window));

        QString text;
        // Starts at a value other than the expected one, so a handler that did not run cannot pass
        // the check.
        Qt::TextFormat format = Qt::AutoText;
        driver.answerNextDialog([&](QDialog *dialog) {
            auto *box = qobject_cast<QMessageBox *>(dialog);
            QVERIFY(box);
            QCOMPARE(box->windowTitle(), QStringLiteral("Delete contacts?"));
            text = box->text();
            format = box->textFormat();
            ModalDriver::press(box, QDialogButtonBox::Yes);
        });
        remove->trigger();
        QVERIFY(driver.answered());
        // Both rows are still listed after Yes, so the order the requests had to follow can be
        // read now. If ann's row comes first, the question must name ann first and the first
        // request must carry 730.
        const QList<uint> order = listOrder(window, {ann, bob});
        const QString names = order.first() == 730 ? "ann, <i>bob</i>" : "<i>bob</i>, ann";
        QCOMPARE(text, QStringLiteral("Are you sure you want to remove %0?").arg(names));
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(removals.size(), 2);
        QCOMPARE(removals.at(0).at(0).toLongLong(), qlonglong(order.at(0)));
        QCOMPARE(removals.at(1).at(0).toLongLong(), qlonglong(order.at(1)));
        QVERIFY(serverSearchScheduled(window));
    }

    // Each selected chat is asked for; Cancel stops the run. The newest stored server id
    // comes from the store's own thread, 0 for a chat without stored messages.
    void deleteHistoryStopsAtCancel()
    {
        StoreThread storeThread;
        QVERIFY(storeThread.opened);
        MainWindow window;
        QList<QSharedPointer<Chat>> chats;
        for (uint i = 0; i < 3; ++i)
            chats << chat({QStringLiteral("c%1").arg(i), Chat::Active, false, true, 0, 30 - i, 0, 740 + i});
        for (const QSharedPointer<Chat> &made : chats)
            window.addContactToList(made);
        window.sortList();
        // Everything below goes by place in the list, as the questions come in row order:
        // order.at(0) is asked about first and order.at(1) is the one that gets cancelled.
        const QList<uint> order = listOrder(window, chats);
        storeThread.run([&] {
            // The highest id is neither first nor last here, so taking the row stored last would
            // give 52 instead of 55. The returned messages belong to the caller, hence the delete.
            for (quint64 serverId : {50, 55, 52})
                delete storeThread.store->createNewMessage(order.at(0), "text", 1000, Message::Sent, serverId);
        });
        select(window, chats);
        QSignalSpy server(&window, &MainWindow::deleteHistory);
        QSignalSpy local(&window, &MainWindow::deleteLocalHistory);
        QAction *deleteHistory = action(window.getContactMenu(), QStringLiteral("Delete history"));

        ModalDriver driver;
        int asked = 0;
        QString firstTitle;
        // The first two handlers each arm the next one before they press a button, because the
        // press lets the following question come up.
        driver.answerNextDialog([&](QDialog *first) {
            ++asked;
            firstTitle = first->windowTitle();
            // Unchecked, the deletion stays local, so only deleteLocalHistory may be sent for this
            // chat.
            first->findChild<QCheckBox *>()->setChecked(false);
            driver.answerNextDialog([&](QDialog *second) {
                ++asked;
                // Armed to catch a question that must not come: Cancel in the second ends the run,
                // so the count stays at 2.
                driver.answerNextDialog([&](QDialog *third) {
                    ++asked;
                    ModalDriver::press(third, QDialogButtonBox::Cancel);
                });
                ModalDriver::press(second, QDialogButtonBox::Cancel);
            });
            ModalDriver::press(first, QDialogButtonBox::Ok);
        });
        deleteHistory->trigger();
        QCOMPARE(asked, 2);
        QCOMPARE(firstTitle, QStringLiteral("Delete the history"));
        // The deletion confirmed before Cancel still goes through. It waits for the newest id from
        // the store's thread, so the signal may come after trigger() has returned.
        QTRY_COMPARE(local.size(), 1);
        QCOMPARE(server.size(), 0);
        QCOMPARE(local.first().at(0).toUInt(), order.at(0));
        QCOMPARE(local.first().at(1).toULongLong(), 55ull);

        // Checked (the default): the server's history too; nothing stored gives 0.
        const uint emptyChat = order.at(1);
        for (const QSharedPointer<Chat> &made : chats) {
            if (made->getId() == emptyChat)
                select(window, {made});
        }
        driver.answerNextDialog([](QDialog *dialog) { ModalDriver::press(dialog, QDialogButtonBox::Ok); });
        {
            // The store's thread busy (as with key work): the window asks and goes on.
            ThreadHold busy(storeThread.store);
            deleteHistory->trigger();
            QVERIFY(driver.answered());
            QVERIFY(!busy.heldToTheEnd());
            // Nothing can go out yet, since the id has to come from the held thread; the answer
            // arrives once the block has ended.
            QCOMPARE(server.size(), 0);
        }
        QTRY_COMPARE(server.size(), 1);
        QCOMPARE(server.first().at(0).toUInt(), emptyChat);
        QCOMPARE(server.first().at(1).toULongLong(), 0ull);
    }

    // One key window per user: asking again reuses it under the newest anchor; its trust
    // confirmation names the user; closing it forgets it. The chat with oneself opens none.
    void keyWindowReusedPerUser()
    {
        MainWindow window;
        // 9 is the user's id and 750 the chat's; key windows are filed under the user's.
        const QSharedPointer<Chat> ann = chat({QStringLiteral("ann"), Chat::Active, false, true, 0, 0, 9, 750});
        window.addContactToList(ann);
        select(window, {ann});
        QAction *info = action(window.getContactMenu(), QStringLiteral("User info"));
        info->trigger();
        QCOMPARE(window.getKeyWidgets().keys(), QList<quint32>{9});
        KeyWidget *key = window.getKeyWidgets().value(9);
        QCOMPARE(key->parentWidget(), static_cast<QWidget *>(&window));
        QVERIFY(!key->isHidden());

        window.activateDialogById(750);
        ChatWindow *chatWindow = window.chatWindow(750);
        QVERIFY(chatWindow);
        // The second request comes from the chat window, so the same key window has to change its
        // parent instead of being made anew.
        emit chatWindow->showKey(ann, chatWindow);
        QCOMPARE(window.getKeyWidgets().size(), 1);
        QCOMPARE(window.getKeyWidgets().value(9), key);
        QCOMPARE(key->parentWidget(), static_cast<QWidget *>(chatWindow));

        QSignalSpy trust(&window, &MainWindow::trustClicked);
        // The key window's signal names nobody; the main window adds the user's id when it passes
        // it on.
        emit key->trustClicked();
        QCOMPARE(trust.size(), 1);
        QCOMPARE(trust.first().at(0).toUInt(), 9u);

        // A chat whose user is the signed-in one. Asking for its key must add no entry, so ann's
        // stays the only one.
        QSharedPointer<Chat> own(new Chat(user(myId, QStringLiteral("me"))), Utils::deleteLaterDeleter);
        own->setId(751);
        emit chatWindow->showKey(own, chatWindow);
        QCOMPARE(window.getKeyWidgets().size(), 1);

        const QPointer<KeyWidget> watched(key);
        emit window.closeAddUserDialog();
        QTRY_VERIFY(watched.isNull());
        QVERIFY(window.getKeyWidgets().isEmpty());
    }

    // A group's member picker opens once per chat, placed over its anchor within the
    // screen; a picked member gets the key window.
    void groupVerificationWindow()
    {
        MainWindow window;
        const QSharedPointer<Chat> group = chat({QStringLiteral("Team"), Chat::Active, true, true, 0, 0, 0, 760});
        group->addParticipant(user(12, QStringLiteral("carol")));
        window.addContactToList(group);
        // Looks through the application's top-level widgets. A closed picker is still counted
        // until it is deleted, which is why deferred deletions are sent before some of the counts.
        const auto pickers = [] {
            QList<GroupChatVerifyWidget *> found;
            for (QWidget *top : QApplication::topLevelWidgets()) {
                if (auto *picker = qobject_cast<GroupChatVerifyWidget *>(top))
                    found << picker;
            }
            return found;
        };
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // Leaves 30 pixels of the screen to the right of the window's corner and below it, so a
        // picker placed over the window would run off both edges if it were not moved back.
        window.move(screen.right() - 30, screen.bottom() - 30);

        select(window, {group});
        QAction *info = action(window.getContactMenu(), QStringLiteral("User info"));
        info->trigger();
        QCOMPARE(pickers().size(), 1);
        GroupChatVerifyWidget *first = pickers().first();
        QVERIFY(first->isVisible());
        QTRY_COMPARE(first->frameGeometry().bottomRight(), screen.bottomRight());

        info->trigger();
        // Frees what deleteLater() has marked, so the replaced picker is gone before the count.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_COMPARE(pickers().size(), 1);
        GroupChatVerifyWidget *second = pickers().first();
        // The old picker has been freed by now, so its pointer serves for this comparison alone.
        QVERIFY(second != first);

        emit second->showVerifyWindow(group->getParticipant(12), QPoint(1, 1));
        KeyWidget *key = window.getKeyWidgets().value(12);
        QVERIFY(key);
        QCOMPARE(key->parentWidget(), static_cast<QWidget *>(&window));

        emit window.closeAddUserDialog();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_VERIFY(pickers().isEmpty());
        QTRY_VERIFY(window.getKeyWidgets().isEmpty());
    }

    // The store's answer ends the wait, frees the dialogs and shows the result as plain
    // text in a box of its own.
    void importExportResults_data()
    {
        QTest::addColumn<bool>("import");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");

        QTest::newRow("import") << true << "" << "Import finished" << "Successfully imported 10 messages (4 new)";
        QTest::newRow("import fails") << true << "Wrong <b>password</b>" << "Error" << "Wrong <b>password</b>";
        QTest::newRow("export") << false << "" << "Export finished" << "Successfully exported 7 messages";
        QTest::newRow("export fails") << false << "Cannot write" << "Error" << "Cannot write";
    }

    void importExportResults()
    {
        QFETCH(bool, import);
        QFETCH(QString, error);
        QFETCH(QString, title);
        QFETCH(QString, text);

        MainWindow window;
        SQLiteManager *store = SQLiteManager::instance();
        // Both signals have the same type, as the conditional needs, so one spy serves both
        // directions.
        QSignalSpy requests(&window, import ? &MainWindow::importHistory : &MainWindow::exportHistory);
        ModalDriver driver;
        QPointer<QDialog> fileDialog;
        QPointer<QDialog> waiting;
        QString shownTitle;
        QString shownText;
        Qt::TextFormat format = Qt::AutoText;
        // Three dialogs follow each other: the file dialog, the wait and the result. Each handler
        // is armed before the step that brings up its dialog, so accepting the file dialog comes
        // last.
        driver.answerNextDialog([&](QDialog *dialog) {
            fileDialog = dialog;
            driver.answerNextDialog([&](QDialog *wait) {
                waiting = wait;
                driver.answerNextDialog([&](QDialog *box) {
                    shownTitle = box->windowTitle();
                    shownText = ModalDriver::message(box);
                    format = qobject_cast<QMessageBox *>(box)->textFormat();
                    ModalDriver::press(box, QDialogButtonBox::Ok);
                });
                // Answers in place of the store: on success 10 messages with 4 new, or 7 exported,
                // as the expected texts say; on failure zeros and the error.
                if (import)
                    emit store->importFinished(error.isEmpty() ? 10 : 0, error.isEmpty() ? 4 : 0, error);
                else
                    emit store->exportFinished(error.isEmpty() ? 7 : 0, error);
            });
            dialog->accept();
        });
        if (import)
            window.onImportAction();
        else
            window.onExportAction();

        QVERIFY(driver.answered());
        QCOMPARE(shownTitle, title);
        QCOMPARE(shownText, text);
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().at(2).toString(), QStringLiteral("me"));
        // The file dialog is gone when the action returns, while the waiting dialog may be deleted
        // a little later.
        QVERIFY(fileDialog.isNull());
        QTRY_VERIFY(waiting.isNull());
    }

    // The request goes out only after the question; an answer that comes at once still
    // ends the wait, and the waiting dialog is freed.
    void deleteAllLocalHistory()
    {
        MainWindow window;
        NetworkManager *network = NetworkManager::instance();
        QSignalSpy requests(&window, &MainWindow::deleteAllLocalHistory);
        ModalDriver driver;
        driver.answerNextDialog([](QDialog *box) { ModalDriver::press(box, QDialogButtonBox::No); });
        menuBarAction(window, QStringLiteral("Delete all local history"))->trigger();
        QVERIFY(driver.answered());
        QCOMPARE(requests.size(), 0);

        // With both objects on one thread this runs inside the emit, so the answer is there before
        // the window has finished sending its request.
        const QMetaObject::Connection answer = connect(&window, &MainWindow::deleteAllLocalHistory, network,
                                                       [network] { emit network->deletingLocalHistoryFinished(); });
        const auto waitingDialogs = [] {
            QList<WaitingDialog *> found;
            for (QWidget *top : QApplication::topLevelWidgets()) {
                if (auto *waiting = qobject_cast<WaitingDialog *>(top))
                    found << waiting;
            }
            return found;
        };
        // Should the answer not end the wait, the test fails instead of hanging.
        bool hung = false;
        // The window is the timer's context, so the timer goes with it and cannot call back into
        // locals of a finished test.
        QTimer::singleShot(5000, &window, [&] {
            for (WaitingDialog *waiting : waitingDialogs()) {
                hung = true;
                waiting->close();
            }
        });
        // Set only if the default is Yes, and later tested for null alone, as the button goes with
        // its box.
        QAbstractButton *defaultButton = nullptr;
        driver.answerNextDialog([&](QDialog *box) {
            auto *question = qobject_cast<QMessageBox *>(box);
            if (question->defaultButton() == static_cast<QAbstractButton *>(question->button(QMessageBox::Yes)))
                defaultButton = question->defaultButton();
            ModalDriver::press(box, QDialogButtonBox::Yes);
        });
        menuBarAction(window, QStringLiteral("Delete all local history"))->trigger();
        disconnect(answer);
        QVERIFY(!hung);
        QVERIFY(defaultButton);
        QCOMPARE(requests.size(), 1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_VERIFY(waitingDialogs().isEmpty());
    }

    // The damaged-database question: No (the default) leaves the file alone, Yes goes on.
    void damagedDatabaseQuestion()
    {
        MainWindow window;
        QSignalSpy goOn(&window, &MainWindow::startWithEmptyDatabase);
        const QString text = QStringLiteral("The local database of this account is damaged and cannot be read.");
        QString shown;
        bool noIsDefault = false;
        ModalDriver driver;
        driver.answerNextDialog([&](QDialog *box) {
            shown = ModalDriver::message(box);
            auto *question = qobject_cast<QMessageBox *>(box);
            // With No as the default, the Enter key alone does not start an empty database.
            noIsDefault = question
                && question->defaultButton() == static_cast<QAbstractButton *>(question->button(QMessageBox::No));
            ModalDriver::press(box, QDialogButtonBox::No);
        });
        window.onDatabaseDamaged(text);
        QVERIFY(driver.answered());
        QVERIFY2(shown.startsWith(text) && shown.contains(QStringLiteral("kept beside it")), qPrintable(shown));
        QVERIFY(noIsDefault);
        QCOMPARE(goOn.size(), 0);

        driver.answerNextDialog([](QDialog *box) { ModalDriver::press(box, QDialogButtonBox::Yes); });
        window.onDatabaseDamaged(text);
        QCOMPARE(goOn.size(), 1);
    }

    // Without debug logging the user is warned first; the report carries the login and
    // the comment, and the dialog closes once the server took it; a cancelled report sends
    // nothing; a failed one is shown and can be sent again.
    void problemReport()
    {
        // Set in the shared settings object and so kept from one report to the next; it decides
        // whether the warning comes first.
        GlobalSettings::instance()->setWriteDebugLogs(false);
        MainWindow window;
        QSignalSpy reports(&window, &MainWindow::sendBugReport);
        QAction *report = menuBarAction(window, QStringLiteral("Send bug report"));
        ModalDriver driver;
        QString warning;
        driver.answerNextDialog([&](QDialog *box) {
            warning = ModalDriver::message(box);
            driver.answerNextDialog([&](QDialog *dialog) {
                QVERIFY(qobject_cast<ReportDialog *>(dialog));
                // Looks like a further field of a form, and has to reach the signal as typed.
                dialog->findChild<QPlainTextEdit *>()->setPlainText(QStringLiteral("it froze &platform=x"));
                ModalDriver::press(dialog, QDialogButtonBox::Ok);
                // Ok alone does not close the dialog; the answer in the next line does, and with
                // it trigger() can return.
                QVERIFY(dialog->isVisible());
                window.onBugReportFinished(true, QString());
            });
            ModalDriver::press(box, QDialogButtonBox::Ok);
        });
        report->trigger();
        QVERIFY(driver.answered());
        QVERIFY(warning.startsWith(QStringLiteral("Debug logs are disabled.\n")));
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports.first().at(0).toString(), QStringLiteral("me"));
        QCOMPARE(reports.first().at(1).toString(), QStringLiteral("it froze &platform=x"));

        GlobalSettings::instance()->setWriteDebugLogs(true);
        driver.answerNextDialog([](QDialog *dialog) {
            QVERIFY(qobject_cast<ReportDialog *>(dialog));
            ModalDriver::press(dialog, QDialogButtonBox::Cancel);
        });
        report->trigger();
        QVERIFY(driver.answered());
        QCOMPARE(reports.size(), 1);

        // A report the server did not take: the dialog stays with the comment and says why;
        // Ok sends it again, and only the answer to a report on its way counts.
        QString shown;
        bool okAgain = false;
        bool stillOpen = false;
        driver.answerNextDialog([&](QDialog *dialog) {
            auto *reportDialog = qobject_cast<ReportDialog *>(dialog);
            QVERIFY(reportDialog);
            // An answer before Ok belongs to no report of this dialog.
            window.onBugReportFinished(true, QString());
            QVERIFY(dialog->isVisible());
            dialog->findChild<QPlainTextEdit *>()->setPlainText(QStringLiteral("crashed"));
            ModalDriver::press(dialog, QDialogButtonBox::Ok);
            // A report is now on its way, so the next answer counts, unlike the one given before
            // Ok.
            QVERIFY(reportDialog->isSending());
            window.onBugReportFinished(false, QStringLiteral("Connection refused"));
            stillOpen = dialog->isVisible();
            shown = dialog->findChild<QLabel *>(QStringLiteral("reportStatus"))->text();
            okAgain = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->isEnabled();
            QCOMPARE(dialog->findChild<QPlainTextEdit *>()->toPlainText(), QStringLiteral("crashed"));
            // The comment is still in place, so Ok sends the same text again, and this time the
            // answer closes the dialog.
            ModalDriver::press(dialog, QDialogButtonBox::Ok);
            window.onBugReportFinished(true, QString());
        });
        report->trigger();
        QVERIFY(driver.answered());
        QVERIFY(stillOpen);
        QVERIFY2(shown.contains(QStringLiteral("not sent")) && shown.contains(QStringLiteral("Connection refused")),
                 qPrintable(shown));
        QVERIFY(okAgain);
        // One report from the first dialog and two from the last, the failed one and its repeat;
        // the cancelled one adds none.
        QCOMPARE(reports.size(), 3);
        QCOMPARE(reports.at(2).at(1).toString(), QStringLiteral("crashed"));
    }

    // Settings open only when connected and logged in; the sticker configuration centres
    // on the point asked; the history download shows its progress and asks for the totals.
    void secondaryWindows()
    {
        MainWindow window;
        SettingsDialog *settings = window.getSettingsDialog();
        QAction *settingsEntry = menuBarAction(window, QStringLiteral("Settings"));
        // Connected without a login is not enough: the entry is triggered, but the dialog must
        // stay hidden.
        reachStates(window, MainWindow::Connected);
        settingsEntry->trigger();
        QVERIFY(!settings->isVisible());
        reachStates(window, MainWindow::Connected | MainWindow::LoggedIn);
        settingsEntry->trigger();
        QVERIFY(settings->isVisible());
        settings->close();

        StickerConfigWidget *stickers = window.getStickerConfigWidget();
        window.showStickerConfig(QPoint(400, 300));
        QVERIFY(stickers->isVisible());
        // The point is the middle, not the corner: a widget of 200 by 100 would sit at (300, 250).
        QCOMPARE(stickers->pos(), QPoint(400 - stickers->width() / 2, 300 - stickers->height() / 2));
        stickers->close();

        QSignalSpy stats(&window, &MainWindow::getMessagesStats);
        window.move(40, 50);
        menuBarAction(window, QStringLiteral("Sync chat history"))->trigger();
        HistoryProgressWidget *progress = window.getHistoryProgressWidget();
        QVERIFY(progress->isVisible());
        QCOMPARE(progress->pos(), window.pos());
        QCOMPARE(stats.size(), 1);
        progress->close();
    }
};

ZELVO_WIDGET_TEST_MAIN(TestContactActions)
#include "tst_contactactions.moc"
