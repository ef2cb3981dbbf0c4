/*
 * Drives the dialog that picks contacts for a new group chat or for adding users to an existing
 * one, first alone and then through the main window and a chat window. The helpers act on it by
 * row, chip or search text and flatten its state into one string, so a test can compare everything
 * after each step. The contacts bob, carol and dave are rebuilt before each test with user ids 20,
 * 30 and 40, and the expected id lists rest on those numbers. Where a dialog opens from a menu or
 * a signal, the ModalDriver must be given its answer before the trigger, because the checks after
 * it expect the dialog to be finished.
 */
#include "tests/testsupport/WidgetTestMain.h"

#include "ContactFixtures.h"
#include "RecordingChatWindowServices.h"
#include "core/GlobalSettings.h"
#include "core/Message.h"
#include "client/Tester.h"
#include "tests/testsupport/ModalDriver.h"
#include "ui/chat/ChatWindow.h"
#include "ui/main/ContactListWidgetItem.h"
#include "ui/main/CreateChatWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/main/MyDialog.h"
#include "ui/main/Sound.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>

using namespace ContactFixtures;

namespace {

// The signed-in user's id. Chats built with it stand for the user's own contact, which must not
// end up among a group's chosen users.
constexpr uint myId = 7;

// The contact menu's entry.
void createGroupChat(MainWindow &window)
{
    // Matched by the English text, so it depends on the untranslated menu. If no entry matches,
    // nothing is triggered and only the caller's own checks can notice.
    for (QAction *action : window.getContactMenu()->actions()) {
        if (action->text() == QLatin1String("Create group chat"))
            action->trigger();
    }
}

QListWidget *candidates(CreateChatWindow &dialog)
{
    // Found by type alone: this relies on the list of candidates being the first QListWidget in
    // the dialog.
    return dialog.findChild<QListWidget *>();
}

// The chips' texts, then the rows' names with hidden ones in brackets: "bob | [carol],dave".
QString shown(CreateChatWindow &dialog)
{
    QStringList chips;
    // Chips are told from the dialog's other buttons by their dynamic "id" property. isVisibleTo
    // asks whether the button would show if the dialog did, so this also works in tests that never
    // call show().
    for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
        if (button->property("id").isValid() && button->isVisibleTo(&dialog))
            chips << button->text();
    }
    // Sorted so that the result does not depend on the order in which chips were made; the string
    // therefore says nothing about their order on screen.
    chips.sort();
    QStringList rows;
    QListWidget *list = candidates(dialog);
    for (int i = 0; i < list->count(); ++i) {
        const QString name = list->item(i)->data(Qt::UserRole).toString();
        rows << (list->item(i)->isHidden() ? QStringLiteral("[%1]").arg(name) : name);
    }
    // In this sort "[" comes before the lower-case letters, so hidden rows lead: a hidden dave
    // with bob and carol visible gives "[dave],bob,carol".
    rows.sort();
    return chips.join(QLatin1Char(',')) + QStringLiteral(" | ") + rows.join(QLatin1Char(','));
}

// Emits the list's clicked signal instead of sending a mouse event, so it needs no visible dialog
// and leaves the selection alone. QFAIL returns from this helper only; the calling test records
// the failure but runs on.
void clickRow(CreateChatWindow &dialog, const QString &name)
{
    QListWidget *list = candidates(dialog);
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->data(Qt::UserRole).toString() == name) {
            emit list->clicked(list->model()->index(i, 0));
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no row %1").arg(name)));
}

void clickChip(CreateChatWindow &dialog, const QString &name)
{
    for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
        // The same test for a chip as in shown(), plus the name. The function returns right after
        // the click, since the click can take the chip away and the loop walks a list collected
        // before it.
        if (button->property("id").isValid() && button->isVisibleTo(&dialog) && button->text() == name) {
            button->click();
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no chip %1").arg(name)));
}

void search(CreateChatWindow &dialog, const QString &text)
{
    // setText replaces the earlier search text as a whole, so a second search does not add to the
    // first.
    dialog.findChild<QLineEdit *>(QStringLiteral("searchLine"))->setText(text);
}

} // namespace

class TestCreateChatWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ContactFixtures::signIn(myId);
    }

    void init()
    {
        // Settings left by an earlier test must not reach the next one, so the file goes before
        // the client is set up again.
        QFile::remove(GlobalSettings::getSettingsPath());
        Tester::init(false);
        // An empty player takes the place of real sound output, so contacts and messages stay
        // silent during the tests.
        Sound::setPlayerForTests([](const QString &) {});
        // The seventh value is the user id that the dialog reports for a chosen contact: 20 for
        // bob, 30 for carol, 40 for dave.
        bob = chat({"bob", Chat::Active, false, false, 0, 0, 20});
        carol = chat({"carol", Chat::Active, false, false, 0, 0, 30});
        dave = chat({"dave", Chat::IncomingRequest, false, false, 0, 0, 40});
    }

    // What is offered, and a click moving a user between row and chip.
    void chipAndRow()
    {
        // With false the dialog is the form for a new chat, with a title and "Create chat"; with
        // true it is the form for adding users, see addUsersForm().
        CreateChatWindow dialog(nullptr, false);
        // Six chats are offered and three are kept: the contact with user id 1, the user's own id
        // 7 and the group "team" get no row.
        for (const QSharedPointer<Chat> &offered :
             {bob, carol, dave, chat({"service", Chat::Active, false, false, 0, 0, 1}),
              chat({"me", Chat::Active, false, false, 0, 0, myId}), chat({"team", Chat::Active, true})})
            dialog.addItem(offered);
        QCOMPARE(shown(dialog), QStringLiteral(" | bob,carol,dave"));

        clickRow(dialog, "bob");
        QCOMPARE(shown(dialog), QStringLiteral("bob | carol,dave"));
        // A pending request cannot be chosen.
        clickRow(dialog, "dave");
        QCOMPARE(shown(dialog), QStringLiteral("bob | carol,dave"));
        // Back as a visible row, whatever the search shows.
        search(dialog, "carol");
        // The search hides rows that do not match and leaves the chips alone: dave goes into
        // brackets while bob stays chosen.
        QCOMPARE(shown(dialog), QStringLiteral("bob | [dave],carol"));
        clickChip(dialog, "bob");
        QCOMPARE(shown(dialog), QStringLiteral(" | [dave],bob,carol"));
        // A re-sort of the main list undoes the search but keeps pending requests hidden.
        dialog.resort();
        QCOMPARE(shown(dialog), QStringLiteral(" | [dave],bob,carol"));

        // A contact updated in the main list is offered again: still one row.
        dialog.addItem(bob);
        QCOMPARE(shown(dialog), QStringLiteral(" | [dave],bob,carol"));
    }

    void acceptWithNoChipStaysOpen()
    {
        CreateChatWindow dialog(nullptr, false);
        dialog.addItem(bob);
        dialog.show();
        QSignalSpy created(&dialog, &CreateChatWindow::createChat);
        // press() reports that the button was there to press, not that the dialog accepted, so
        // staying open and sending nothing are checked separately.
        QVERIFY(ModalDriver::press(&dialog, QStringLiteral("Create chat")));
        QVERIFY(dialog.isVisible());
        QCOMPARE(created.count(), 0);
    }

    void acceptSendsAscendingIdsAndSimplifiedTitle()
    {
        CreateChatWindow dialog(nullptr, false);
        for (const QSharedPointer<Chat> &offered : {bob, carol, dave})
            dialog.addItem(offered);
        dialog.show();
        QSignalSpy created(&dialog, &CreateChatWindow::createChat);
        // Carol (30) is clicked before bob (20) on purpose: the expected {20, 30} then shows that
        // the ids are sorted and not listed in click order.
        clickRow(dialog, "carol");
        clickRow(dialog, "bob");
        auto *title = dialog.findChild<QLineEdit *>(QStringLiteral("titleEdit"));
        // Blanks at both ends go and the inner run shrinks to one blank, so the signal carries
        // "Team one".
        ModalDriver::type(title, QStringLiteral("  Team \t  one  "));
        // The title takes only the name characters.
        ModalDriver::type(title, QStringLiteral("!%"));
        QVERIFY(ModalDriver::press(&dialog, QStringLiteral("Create chat")));

        QCOMPARE(created.count(), 1);
        QCOMPARE(created.first().at(0).value<QList<quint32>>(), (QList<quint32>{20, 30}));
        QCOMPARE(created.first().at(1).toString(), QStringLiteral("Team one"));
        // The ids stay readable after the dialog has closed, although the chips have already gone
        // back to rows.
        QCOMPARE(dialog.getChatIds(), (QList<quint32>{20, 30}));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // Accepting resets the form for its next use: the title is emptied and the chosen contacts
        // are candidates again.
        QVERIFY(title->text().isEmpty());
        QCOMPARE(shown(dialog), QStringLiteral(" | bob,carol,dave"));

        // Cancel gives the chips back too.
        dialog.show();
        clickRow(dialog, "bob");
        QVERIFY(ModalDriver::press(&dialog, QStringLiteral("Cancel")));
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(shown(dialog), QStringLiteral(" | bob,carol,dave"));
        // Still the one signal from the accept above: cancelling with bob chosen sends nothing.
        QCOMPARE(created.count(), 1);
    }

    // A contact-list reload clears the dialog and offers every contact again.
    void chipsSurviveClear()
    {
        CreateChatWindow dialog(nullptr, false);
        for (const QSharedPointer<Chat> &offered : {bob, carol})
            dialog.addItem(offered);
        clickRow(dialog, "bob");

        // Clearing empties both rows and chips on screen, but the choice itself must be remembered
        // by user id, or a reload of the contacts would lose what the user had picked.
        dialog.clear();
        QCOMPARE(shown(dialog), QStringLiteral(" | "));
        // A new chat object with a new name but the same user id 20. It turns straight into a
        // chip, and the chip shows the new name "bobby".
        const QSharedPointer<Chat> reloaded = chat({"bobby", Chat::Active, false, false, 0, 0, 20});
        for (const QSharedPointer<Chat> &offered : {reloaded, carol})
            dialog.addItem(offered);
        QCOMPARE(shown(dialog), QStringLiteral("bobby | carol"));

        QSignalSpy created(&dialog, &CreateChatWindow::createChat);
        QVERIFY(ModalDriver::press(&dialog, QStringLiteral("Create chat")));
        QCOMPARE(created.first().at(0).value<QList<quint32>>(), QList<quint32>{20});
        // The row that came back follows the reloaded chat.
        QCOMPARE(shown(dialog), QStringLiteral(" | bobby,carol"));
    }

    void addUsersForm()
    {
        CreateChatWindow dialog(nullptr, true);
        for (const QSharedPointer<Chat> &offered : {bob, carol, dave})
            dialog.addItem(offered);
        // Set after the contacts were added: a filtered user's row stays in the list but is
        // hidden, hence "[bob]" in the strings below.
        dialog.setFilteredIds({20});
        dialog.show();
        // The title field exists in this form too and is only hidden, so code that looks it up
        // still finds it.
        QVERIFY(!dialog.findChild<QLineEdit *>(QStringLiteral("titleEdit"))->isVisible());
        QVERIFY(!ModalDriver::press(&dialog, QStringLiteral("Create chat")));
        // Pending requests show until the first search or re-sort; participants never.
        QCOMPARE(shown(dialog), QStringLiteral(" | [bob],carol,dave"));
        // A contact arriving after the filter was set gets a visible row and does not bring the
        // filtered bob back.
        dialog.addItem(chat({"erin", Chat::Active, false, false, 0, 0, 50}));
        QCOMPARE(shown(dialog), QStringLiteral(" | [bob],carol,dave,erin"));
        // Carol and erin contain an "r" and stay; dave does not and is hidden.
        search(dialog, "r");
        QCOMPARE(shown(dialog), QStringLiteral(" | [bob],[dave],carol,erin"));
        clickRow(dialog, "erin");
        QVERIFY(ModalDriver::press(&dialog, QStringLiteral("Add users")));
        QCOMPARE(dialog.getChatIds(), QList<quint32>{50});
    }

    // The contact menu's path: the title in a one-line dialog, the selected contacts taken as they are.
    void createFromContactMenu()
    {
        MainWindow window;
        for (const QSharedPointer<Chat> &offered :
             {bob, carol, chat({"me", Chat::Active, false, false, 0, 0, myId})})
            window.addContactToList(offered);
        QListWidget *list = window.getContactList();
        for (int i = 0; i < list->count(); ++i) {
            const QString name = list->item(i)->data(Qt::UserRole).toString();
            // The user's own contact is selected along with carol, while the group must be made
            // with carol's id 30 alone.
            list->item(i)->setSelected(name == "me" || name == "carol");
        }
        QSignalSpy created(&window, &MainWindow::createChat);

        // Neither without the connection nor before the log-in.
        for (int flags : {0, int(MainWindow::Connected), int(MainWindow::LoggedIn)}) {
            reachStates(window, flags);
            ModalDriver driver;
            // No dialog is expected here. The prepared reject keeps one that did open from
            // blocking the test, and answered() then reports it.
            driver.answerNextDialog([](QDialog *dialog) { dialog->reject(); });
            createGroupChat(window);
            QVERIFY(!driver.answered());
        }

        reachStates(window, MainWindow::Connected | MainWindow::LoggedIn);
        // Builds the handler for one dialog: it checks the kind and caption, types the title and
        // presses OK or Cancel. The title is typed in both cases, so a cancel has something to
        // throw away.
        const auto answer = [](bool ok) {
            return [ok](QDialog *dialog) {
                QVERIFY(qobject_cast<MyDialog *>(dialog));
                QCOMPARE(dialog->windowTitle(), QStringLiteral("Create chat"));
                ModalDriver::type(dialog->findChild<QLineEdit *>(), QStringLiteral(" our  group "));
                ModalDriver::press(dialog, ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
            };
        };
        ModalDriver cancelled;
        cancelled.answerNextDialog(answer(false));
        createGroupChat(window);
        QVERIFY(cancelled.answered());
        QCOMPARE(created.count(), 0);

        ModalDriver accepted;
        accepted.answerNextDialog(answer(true));
        createGroupChat(window);
        QVERIFY(accepted.answered());
        QCOMPARE(created.count(), 1);
        QCOMPARE(created.first().at(0).value<QList<quint32>>(), QList<quint32>{30});
        // The title is simplified on this path as well: " our  group " becomes "our group".
        QCOMPARE(created.first().at(1).toString(), QStringLiteral("our group"));
    }

    // The chat window's add-user button: its participants are not offered, the chosen ones
    // go to that chat, and a contact added meanwhile is offered at once.
    void addUsersFromChatWindow()
    {
        // Declared before the window, so it is destroyed after it and outlives the chat window
        // opened from there.
        RecordingChatWindowServices services;
        MainWindow window;
        // The last value, 600, is the chat's id: it opens the chat window below and must come back
        // with the chosen users.
        const QSharedPointer<Chat> team = chat({"team", Chat::Active, true, false, 0, 0, 0, 600});
        // Puts bob's participant, taken from his own chat, into the group, which makes user 20
        // someone who must not be offered again.
        team->addParticipant(bob->getParticipant(20));
        for (const QSharedPointer<Chat> &offered : {bob, carol, team})
            window.addContactToList(offered);
        ChatWindow *chatWindow = openChatWindow(window, 600);
        QVERIFY(chatWindow);
        QSignalSpy adding(&window, &MainWindow::addUsersToChat);

        const QSharedPointer<Chat> erin = chat({"erin", Chat::Active, false, false, 0, 0, 50});
        // Filled in while the dialog is open and compared after it has closed, when the form may
        // no longer exist. The handler captures them by reference, so they must outlive the
        // driver's use of it.
        QString offered;
        QRect placed;
        QRect area;
        ModalDriver driver;
        driver.answerNextDialog([&](QDialog *dialog) {
            auto *form = qobject_cast<CreateChatWindow *>(dialog);
            QVERIFY(form);
            QCOMPARE(form->parentWidget(), chatWindow);
            placed = form->frameGeometry();
            area = form->screen()->availableGeometry();
            // Added while the form is open: erin must appear in it without the form being
            // reopened.
            window.addContactToList(erin);
            offered = shown(*form);
            clickRow(*form, "carol");
            clickRow(*form, "erin");
            ModalDriver::press(form, QStringLiteral("Add users"));
        });
        emit chatWindow->needShowAddUserDialog(QPoint(120, 80));
        QVERIFY(driver.answered());
        // At the point, moved up as far as its buttons need to stay on the screen.
        QCOMPARE(placed.x(), 120);
        // Makes sure that the case is a real one: opened at y = 80 the form would run past the
        // bottom of the screen. With a bottom of 599 and a height of 560, 640 exceeds 599, and the
        // form has to move up to y = 40 or less to fit.
        QVERIFY(80 + placed.height() > area.bottom());
        QVERIFY2(area.contains(placed), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(placed.x()).arg(placed.y())
                                                       .arg(placed.width()).arg(placed.height())));
        QCOMPARE(offered, QStringLiteral(" | [bob],carol,erin"));
        QCOMPARE(adding.count(), 1);
        // Ascending ids again, with carol and the late erin in and the participant bob out.
        QCOMPARE(adding.first().at(0).value<QList<quint32>>(), (QList<quint32>{30, 50}));
        QCOMPARE(adding.first().at(1).toUInt(), 600u);
        // Made per request and freed after it.
        QTRY_VERIFY(!chatWindow->findChild<CreateChatWindow *>());

        // Logging out closes an open one unanswered.
        ModalDriver closing;
        // The signal is sent from inside the open dialog, as its loop has control by then; the
        // unchanged count of 1 shows that no users were sent.
        closing.answerNextDialog([&](QDialog *) { emit window.closeAddUserDialog(); });
        emit chatWindow->needShowAddUserDialog(QPoint());
        QVERIFY(closing.answered());
        QCOMPARE(adding.count(), 1);
    }

private:
    // Made anew by init(), so a test may change them or share their participants without affecting
    // the next one.
    QSharedPointer<Chat> bob;
    QSharedPointer<Chat> carol;
    QSharedPointer<Chat> dave;
};

ZELVO_WIDGET_TEST_MAIN(TestCreateChatWindow)
#include "tst_createchatwindow.moc"
