/*
 * Drives MainWindow's contact list through its public methods and slots, with chats and users made
 * by the fixtures in place of server answers. The tests add single chats, deliver whole lists,
 * rename a row and type in the search line, then read back the row order, the hidden state, the
 * emitted signals and the recorded sounds. Settings and the sound player are shared by the
 * process, so init() resets them before each test function and data row. Checks that follow queued
 * or timed work wait for it.
 */
#include "tests/testsupport/WidgetTestMain.h"
#include "tests/ui/main/ContactFixtures.h"

#include "core/GlobalSettings.h"
#include "client/Tester.h"
#include "ui/main/ClearLineEdit.h"
#include "ui/main/ContactListWidgetItem.h"
#include "ui/widgets/ElidedButton.h"
#include "ui/main/MainWindow.h"
#include "ui/main/Popup.h"
#include "ui/main/Sound.h"
#include "ui/main/TrayPopupWidget.h"

#include <QFile>
#include <QListWidget>
#include <QSignalSpy>

using namespace ContactFixtures;

namespace {

constexpr uint myId = 7;
const QString userAddedSound = QStringLiteral(":/sounds/user_added.wav");

// Gives null when the index is past the end or the item is of another type, because item() and
// dynamic_cast both pass null on.
ContactListWidgetItem *row(MainWindow &window, int index)
{
    return dynamic_cast<ContactListWidgetItem *>(window.getContactList()->item(index));
}

// The rows' names top to bottom, hidden ones in brackets.
QString rows(MainWindow &window)
{
    // Names come from Qt::UserRole and not from the row's text, since a found user's text also
    // carries the login: "bonnie  (bonnie) " is listed here as "bonnie".
    QStringList names;
    QListWidget *list = window.getContactList();
    for (int i = 0; i < list->count(); ++i) {
        const QString name = list->item(i)->data(Qt::UserRole).toString();
        names << (list->item(i)->isHidden() ? QStringLiteral("[%1]").arg(name) : name);
    }
    return names.join(QLatin1Char(','));
}

QList<QSharedPointer<User>> users(const QStringList &logins)
{
    // Ids start at 501 in each call, so the first user of one search answer has the same id as the
    // first user of the next.
    QList<QSharedPointer<User>> found;
    uint id = 500;
    for (const QString &login : logins)
        found << user(++id, login);
    return found;
}

} // namespace

class TestContactListWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ContactFixtures::signIn(myId);
    }

    void init()
    {
        // Without this, a switch saved by an earlier test, such as the "sounds off" row, could
        // carry over to the next one.
        QFile::remove(GlobalSettings::getSettingsPath());
        GlobalSettings::instance()->setFEnableSounds(true);
        Tester::init(false);
        played.clear();
        // The hook collects the paths in played, so a test can compare exactly which sounds were
        // asked for.
        Sound::setPlayerForTests([this](const QString &path) { played << path; });
    }

    void samePeerTwiceKeepsOneRow()
    {
        MainWindow window;
        QSignalSpy addLists(&window, &MainWindow::addItemToAddLists);
        // Both bob chats carry the user id 50 but are different objects. The second takes over the
        // first one's row, while the two groups keep a row each, which makes 1 + 2 = 3.
        const QSharedPointer<Chat> first = chat({"bob", Chat::OutgoingRequest, false, false, 0, 0, 50});
        const QSharedPointer<Chat> second = chat({"bob", Chat::Active, false, false, 0, 0, 50});
        window.addContactToList(first);
        window.addContactToList(second);
        window.addContactToList(chat({"team", Chat::Active, true}));
        window.addContactToList(chat({"team", Chat::Active, true}));
        QCOMPARE(window.getContactList()->count(), 3);
        QCOMPARE(row(window, 0)->getContactData(), second);
        // The row must stay editable after its chat was swapped, or the user could no longer
        // rename the contact in place.
        QVERIFY(row(window, 0)->flags() & Qt::ItemIsEditable);
        QCOMPARE(addLists.count(), 2);
    }

    // The rebuilt rows play no new-contact sound and leave the switch as it was; a request
    // that comes later plays it, opens no window here and shows a pop-up with the chat id.
    void receivedListReplacesRowsQuietly_data()
    {
        QTest::addColumn<bool>("soundsOn");
        QTest::newRow("sounds on") << true;
        QTest::newRow("sounds off") << false;
    }

    void receivedListReplacesRowsQuietly()
    {
        QFETCH(bool, soundsOn);
        GlobalSettings *settings = GlobalSettings::instance();
        settings->setFEnableSounds(soundsOn);
        // Read after the sound setting is applied, so the later comparison shows what the list
        // delivery did to the switch and not what this test did.
        const bool switchBefore = settings->isUserAddedSound();
        MainWindow window;
        // The filter text is there before the list arrives, so the new rows have to be filtered on
        // arrival.
        window.getSearchLine()->setText(QStringLiteral("e"));
        const QList<QSharedPointer<Chat>> chats{chat({"asker", Chat::IncomingRequest}),
                                                chat({"bob", Chat::Active, false, true, 0, 10}),
                                                chat({"found", Chat::Initial}),
                                                chat({"team", Chat::Active, true, false, 2})};
        // Delivered twice to show that rows are replaced and not appended. Of the four chats,
        // "found" at status Initial gets no row. "bob" has no "e" and is hidden, but keeps the
        // place it was sorted to before the filter ran.
        window.onContactListReceived(chats);
        window.onContactListReceived(chats);
        // Sorted first, then filtered.
        QCOMPARE(rows(window), QStringLiteral("asker,[bob],team"));
        QVERIFY(played.isEmpty());
        QCOMPARE(settings->isUserAddedSound(), switchBefore);

        // Adding one chat sorts again with bob already hidden, so bob drops below team. Both
        // requests have the same status, and the "e" is at index 1 in "newcomer" but at 3 in
        // "asker", so the new one comes first.
        const QSharedPointer<Chat> request = chat({"newcomer", Chat::IncomingRequest});
        window.addContactToList(request);
        QCOMPARE(played, soundsOn ? QStringList{userAddedSound} : QStringList());
        // Filtered and sorted like the others.
        QCOMPARE(rows(window), QStringLiteral("newcomer,asker,team,[bob]"));
        const QList<QWidget *> popups = window.getTrayPopupWidget()->popups();
        QVERIFY(!popups.isEmpty());
        auto *popup = qobject_cast<Popup *>(popups.last());
        QVERIFY(popup);
        QCOMPARE(popup->getData(), QVariant(request->getId()));
    }

    void renameSendsTheCustomName_data()
    {
        // The "sent" column lists the names expected in customNicknameChanged. An empty list means
        // no signal, while a list holding one empty string means one signal with an empty name.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("sent");
        QTest::newRow("new name") << "Bobby" << QStringList{"Bobby"};
        QTest::newRow("same name") << "bob" << QStringList();
        // Blanks at the ends are dropped and inner runs become one blank. Nothing is left of this
        // input, and the empty name is still sent because it differs from "bob".
        QTest::newRow("blanks") << "   " << QStringList{""};
        QTest::newRow("inner blanks") << "  Big   Bob " << QStringList{"Big Bob"};
    }

    void renameSendsTheCustomName()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, sent);
        MainWindow window;
        const QSharedPointer<Chat> bob = chat({"bob"});
        window.addContactToList(bob);
        // Created after the row is filled, so the spy counts the edit alone.
        QSignalSpy named(&window, &MainWindow::customNicknameChanged);
        // Writes the same role as the rename editor does when it commits.
        row(window, 0)->setData(Qt::UserRole, typed);
        QStringList names;
        // QSignalSpy is itself a list; qAsConst keeps the range loop from detaching it.
        for (const QList<QVariant> &call : qAsConst(named)) {
            QCOMPARE(call.at(0).toUInt(), bob->getId());
            names << call.at(1).toString();
        }
        QCOMPARE(names, sent);
        // The shown name waits for the chat's own update.
        QCOMPARE(row(window, 0)->text(), QStringLiteral("bob"));
    }

    void localFilterAndSelection()
    {
        MainWindow window;
        for (const char *name : {"dan", "bob", "anna"})
            window.addContactToList(chat({QString::fromLatin1(name)}));
        ClearLineEdit *line = window.getSearchLine();
        QListWidget *list = window.getContactList();

        // "an" is at index 0 in "anna" and at 1 in "dan", which gives their order. "bob" does not
        // match and goes below the visible rows.
        line->setText(QStringLiteral("an"));
        QCOMPARE(rows(window), QStringLiteral("anna,dan,[bob]"));
        // The first visible row becomes current some time after the text change, so this check has
        // to poll.
        QTRY_COMPARE(list->currentRow(), 0);
        window.addContactToList(chat({"zed"}));
        QCOMPARE(rows(window), QStringLiteral("anna,dan,[bob],[zed]"));

        line->setText(QStringLiteral("zz"));
        QTest::qWait(20);
        QVERIFY(list->selectedItems().isEmpty());

        // Return with nothing selected takes the first visible row.
        line->setText(QStringLiteral("b"));
        QTest::qWait(20);
        // Typing selects a row by itself, so the selection is removed to reach the case where
        // activateSelectedWindow() finds none.
        list->clearSelection();
        window.activateSelectedWindow();
        QCOMPARE(list->currentRow(), 0);
        QCOMPARE(list->selectedItems().value(0), list->item(0));
        QCOMPARE(list->item(0)->data(Qt::UserRole).toString(), QStringLiteral("bob"));

        line->clear();
        // These two properties of the list are what the rows' ordering depends on, so clearing the
        // line must reset both.
        QCOMPARE(list->property("searchMode").toBool(), false);
        QCOMPARE(list->property("searchStr").toString(), QString());
        QVERIFY(window.getSearchButton()->isHidden());
    }

    void serverSearchTyping()
    {
        MainWindow window;
        QSignalSpy sent(&window, &MainWindow::searchButtonClicked);
        ClearLineEdit *line = window.getSearchLine();
        ElidedButton *button = window.getSearchButton();

        // One character shows the button, but a click on it sends nothing. The wait of 350 ms
        // outlasts the 300 ms typing delay, so a delayed request would be caught as well.
        line->setText(QStringLiteral("a"));
        QVERIFY(!button->isHidden());
        QCOMPARE(button->text(), QStringLiteral("Search in Zelvo"));
        button->click();
        QTest::qWait(350);
        QVERIFY(sent.isEmpty());

        // With two characters the click sends at once, without the typing delay, and the button's
        // text changes to show the running search.
        line->setText(QStringLiteral("ab"));
        button->click();
        QCOMPARE(sent.count(), 1);
        QCOMPARE(button->text(), QStringLiteral("Searching..."));

        // Fast typing: one request, 300 ms after the last key.
        for (const char *text : {"abc", "abcd", "abcde"}) {
            // The 50 ms pauses are shorter than the 300 ms delay, so each new text starts the
            // delay again and "abc" and "abcd" are not sent.
            line->setText(QString::fromLatin1(text));
            QTest::qWait(50);
        }
        QCOMPARE(sent.count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 2, 2000);
        QCOMPARE(sent.last().first().toString(), QStringLiteral("abcde"));
        // Waits longer than one more delay to show that no second request follows.
        QTest::qWait(400);
        QCOMPARE(sent.count(), 2);

        // One character keeps the mode but sends nothing.
        line->setText(QStringLiteral("a"));
        QCOMPARE(button->text(), QStringLiteral("Searching..."));
        QTest::qWait(400);
        QCOMPARE(sent.count(), 2);
    }

    // Each answer replaces the found rows; clearing the line drops them and a late answer.
    void serverSearchAnswers()
    {
        MainWindow window;
        window.addContactToList(chat({"bob"}));
        ClearLineEdit *line = window.getSearchLine();
        line->setText(QStringLiteral("bo"));
        // The click starts the server search mode. Answers are taken while it lasts, and clearing
        // the line ends it.
        window.getSearchButton()->click();

        // An answer also ends the "Searching..." state of the button.
        window.onSearchComplete(users({"bobcat", "boris"}));
        QCOMPARE(window.getSearchButton()->text(), QStringLiteral("Search in Zelvo"));
        // A found user shows whatever the text.
        window.onSearchComplete(users({"bonnie", "robert"}));
        QTRY_COMPARE(rows(window), QStringLiteral("bonnie,robert,bob"));
        QCOMPARE(row(window, 0)->text(), QStringLiteral("bonnie  (bonnie) "));

        window.onSearchComplete({});
        QTRY_COMPARE(rows(window), QStringLiteral("bob"));
        // A found user who already has a row gets no second one.
        window.onSearchComplete({row(window, 0)->getContactData()->getParticipants().first()});
        // The expected rows are already there, so a polling check would pass at once. The fixed
        // wait gives a wrong second row time to appear.
        QTest::qWait(20);
        QCOMPARE(rows(window), QStringLiteral("bob"));
        window.onSearchComplete(users({"bonnie"}));
        QTRY_COMPARE(window.getContactList()->count(), 2);

        line->clear();
        QTRY_COMPARE(rows(window), QStringLiteral("bob"));
        // Arrives after the line was cleared, so it must leave the list as it is.
        window.onSearchComplete(users({"late"}));
        QTest::qWait(20);
        QCOMPARE(rows(window), QStringLiteral("bob"));
    }

private:
    // Sound paths asked for since the last init(), in order.
    QStringList played;
};

ZELVO_WIDGET_TEST_MAIN(TestContactListWindow)
#include "tst_contactlistwindow.moc"
