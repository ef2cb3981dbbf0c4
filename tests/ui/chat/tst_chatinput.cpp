/*
 * Drives a chat window and its input box through real key presses, menu triggers and pastes, then
 * checks the text left in the box, the signals emitted and the calls recorded by a fake services
 * object. Qt Test builds a new window for each test function and each data row, and takes it down
 * afterwards, so no chat state carries over. Small helpers create messages, send keys and read the
 * context menu. Tests that expect a menu or dialog arrange its answer first and only then trigger
 * the action that opens it.
 */
#include "tests/testsupport/ModalDriver.h"
#include "tests/testsupport/WidgetTestMain.h"

#include "ChatViewFixture.h"
#include "RecordingChatWindowServices.h"
#include "ui/platform/NativeProxyObject.h"
#include "ui/chat/ChatWindow.h"
#include "ui/chat/CustomTextEdit.h"
#include "ui/chat/SearchWidget.h"
#include "ui/widgets/CheckBoxDialog.h"

#include <QAction>
#include <QActionGroup>
#include <QRegularExpression>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QWebFrame>
#include <QWebView>

using namespace ChatViewFixture;


namespace {

// Ids of the two chat members made for every test. Messages from 5 count as own because init()
// passes the same id to User::setMyId; messages from 9 count as received.
constexpr uint me = 5;
constexpr uint anna = 9;

// The local and server ids differ on purpose in most tests, so that a result shows which of them
// was used. A server id of 0 stands for a message the server has not numbered yet.
QSharedPointer<Message> textMessage(quint64 local, quint64 server, uint from, const QDateTime &date,
                                    const QByteArray &text = "hello")
{
    MessageSpec spec;
    spec.localId = local;
    spec.serverId = server;
    spec.fromId = from;
    spec.date = date;
    spec.text = text;
    return makeMessage(spec);
}

void press(QWidget *target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(target, Qt::Key(key), modifiers);
}

// Opens the history view's context menu at pos and closes it at once; the menu keeps its entries.
QMenu *menuAt(ChatWindow *window, QPoint pos)
{
    // The answer has to be in place before the menu opens, because the line after
    // showContextMenu() expects control to come back without a user.
    ModalDriver driver;
    driver.answerNextMenu([](QMenu *menu) { menu->close(); });
    window->showContextMenu(pos);
    return window->findChild<QMenu *>(QStringLiteral("historyContextMenu"));
}

// Lists the entries in menu order, each cut at its first colon, so an entry that shows a value
// after its name compares by name alone. A text without a colon stays whole.
QStringList entries(QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << action->text().section(QLatin1Char(':'), 0, 0);
    return texts;
}

// Compares the full text, not the part before a colon as entries() does. The result is null when
// the menu has no such entry, which callers must check.
QAction *entry(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

// Each private slot is a test, and a slot ending in _data supplies the rows for the test of the
// same name. The test body runs once per row, with init() and cleanup() around each run.
class TestChatInput : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // The fake comes before the window so that it exists for everything the window does. The
        // window is not handed it here, yet what the window asks for ends up in services->calls.
        services.reset(new RecordingChatWindowServices);
        User::setMyId(me);
        User::setMylogin(QStringLiteral("me"));
        NativeProxyObject::overrideDarkMode(false);
        chat = makeChat(70, Chat::Active, true, {makeUser(me, "me"), makeUser(anna, "Anna")}, "team");
        window.reset(new ChatWindow(chat));
        window->show();
        // The history is a web page that loads asynchronously, so the test waits up to 10 seconds
        // before it touches the page or the input box.
        QVERIFY(QTest::qWaitFor([this] { return pageReady(window.data()); }, 10000));
        window->setHistory({}, false);
        // Fetched again for each test because each test has its own window; a pointer kept from an
        // earlier test would refer to a box of a destroyed window.
        box = inputOf(window.data());
        window->enableInput(QStringLiteral("Enter a message"));
        QVERIFY(!box->isLocked());
    }

    void cleanup()
    {
        // The window goes first, then the objects it left for deleteLater(), and the services
        // last, so that destructors still find the services alive. Deferred deletions are sent
        // explicitly because they would otherwise wait for an event loop.
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        services.reset();
        // An empty optional removes the override set in init().
        NativeProxyObject::overrideDarkMode(std::nullopt);
    }

    // Return sends the box's text as typed, ends an edit, or keeps the text when nothing
    // could be sent; Shift/Ctrl+Return break the line even while locked.
    void returnKey_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("sendResult");
        QTest::addColumn<int>("editServerId"); // -1: no edit
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("leftText");
        QTest::addColumn<bool>("stillEditing");
        // In the expected calls 70 is the chat's id. The markup must arrive unchanged, as the
        // characters that were typed.
        QTest::newRow("send") << "<b>x</b> y" << false << 0 << true << -1 << "sendText(70,<b>x</b> y)" << "" << false;
        QTest::newRow("blank") << "  \n " << false << 0 << true << -1 << "" << "" << false;
        QTest::newRow("blank ends edit") << "  " << false << 0 << true << 40 << "" << "" << false;
        QTest::newRow("refused") << "hi" << false << 0 << false << -1 << "sendText(70,hi)" << "hi" << false;
        QTest::newRow("locked") << "hi" << true << 0 << true << -1 << "" << "hi" << false;
        QTest::newRow("shift locked") << "hi" << true << int(Qt::ShiftModifier) << true << -1 << "" << "hi\n" << false;
        QTest::newRow("ctrl") << "hi" << false << int(Qt::ControlModifier) << true << -1 << "" << "hi\n" << false;
        // The edit is sent with local id 4, not with server id 40. In the next row the server id
        // is 0, so nothing is sent and both the text and the edit remain.
        QTest::newRow("edit") << "new" << false << 0 << true << 40 << "editMessage(70,new,4)" << "" << false;
        QTest::newRow("edit before server id") << "new" << false << 0 << true << 0 << "" << "new" << true;
    }

    void returnKey()
    {
        QFETCH(QString, text);
        QFETCH(bool, locked);
        QFETCH(int, modifiers);
        QFETCH(bool, sendResult);
        QFETCH(int, editServerId);
        QFETCH(QString, call);
        QFETCH(QString, leftText);
        QFETCH(bool, stillEditing);
        services->sendResult = sendResult;
        // Zero is a case of its own, an edit of a message without a server id, so only negative
        // values mean that no edit is started.
        if (editServerId >= 0)
            window->startEditing(textMessage(4, quint64(editServerId), me, QDateTime::currentDateTime(), "old"));
        // Set after startEditing(), which fills the box with the old message text. The cursor then
        // goes to the end so that a line break lands behind the text, turning "hi" into "hi" plus
        // a newline.
        box->setPlainText(text);
        box->moveCursor(QTextCursor::End);
        if (locked)
            box->lock();
        // Drops what the setup recorded, so only calls caused by the key press are compared.
        services->calls.clear();
        press(box, Qt::Key_Return, Qt::KeyboardModifiers(modifiers));
        // Other recorded calls are ignored. Joining the matches means that a second send would
        // show up as a longer string, and no send gives an empty one.
        QCOMPARE(services->calls.filter(QRegularExpression("^(sendText|editMessage)")).join(';'), call);
        QCOMPARE(box->toPlainText(), leftText);
        QCOMPARE(box->isEditing(), stillEditing);
    }

    // A text the chat could not make into a message comes back into the box, in front of
    // whatever was typed since.
    void textNotSentComesBack_data()
    {
        QTest::addColumn<QString>("typedSince");
        QTest::addColumn<QString>("boxAfter");
        QTest::newRow("empty box") << "" << "lost text";
        QTest::newRow("typed since") << "more" << "lost text\nmore";
    }

    void textNotSentComesBack()
    {
        QFETCH(QString, typedSince);
        QFETCH(QString, boxAfter);
        box->setPlainText(typedSince);
        box->moveCursor(QTextCursor::End);
        emit chat->textNotSent(QByteArrayLiteral("lost text"));
        // Retries while events are processed, so the check holds whether the text is put back at
        // once or a little later.
        QTRY_COMPARE(box->toPlainText(), boxAfter);
        // The cursor stays where the user was typing.
        QCOMPARE(box->textCursor().position(), boxAfter.length());
    }

    // Up takes the newest own text message back, even one the server has not numbered yet;
    // not with text in the box, and never a file, system or received message.
    void upKey()
    {
        const QDateTime now = QDateTime::currentDateTime();
        // With no messages in the chat there is nothing to take back, so the key must not start an
        // edit.
        press(box, Qt::Key_Up);
        QVERIFY(!box->isEditing());
        // The order matters: the file message and Anna's message are newer than "pending", so the
        // search has to pass over both to reach local id 2, and must stop there before "first".
        window->addMessage(textMessage(1, 11, me, now, "first"));
        window->addMessage(textMessage(2, 0, me, now, "pending"));
        window->addMessage(makeFileMessage(3, 13, me, now, "a.txt"));
        window->addMessage(textMessage(4, 14, anna, now, "theirs"));
        box->setPlainText(QStringLiteral("draft"));
        press(box, Qt::Key_Up);
        QVERIFY(!box->isEditing());
        box->clear();
        press(box, Qt::Key_Up);
        QVERIFY(box->isEditing());
        QCOMPARE(box->getEditingMessage()->getUniqueId(), quint64(2));
        QCOMPARE(box->toPlainText(), QStringLiteral("pending"));
        // Emptying the box cancels the edit.
        box->selectAll();
        press(box, Qt::Key_Delete);
        QVERIFY(!box->isEditing());
    }

    // Escape closes the search bar, then ends an edit, and only then closes the window.
    void escapeOrder()
    {
        QPointer<ChatWindow> watched(window.data());
        // The search bar and the edit are both active at the start, so each Escape can be seen to
        // undo just one of them.
        searchBarOf(window.data())->show();
        window->startEditing(textMessage(4, 40, me, QDateTime::currentDateTime(), "old"));
        press(window.data(), Qt::Key_Escape);
        QVERIFY(!searchBarOf(window.data())->isVisible());
        QVERIFY(box->isEditing());
        press(window.data(), Qt::Key_Escape);
        QVERIFY(!box->isEditing());
        QVERIFY(window->isVisible());
        press(window.data(), Qt::Key_Escape);
        QVERIFY(!window->isVisible());
    }

    // A choice is reported; the chat's value is shown without a report; a value the menu
    // does not have changes nothing.
    void lifetimeMenu()
    {
        QSignalSpy reported(window.data(), &ChatWindow::timerValueUpdated);
        auto *label = box->findChild<QLabel *>(QStringLiteral("timerLabel"));
        const QList<QAction *> actions = box->findChildren<QActionGroup *>().first()->actions();
        // The tests pick entries by position, so this guards the positions: 0 is no limit, 2 is 15
        // seconds and 5 is 3600 seconds.
        QCOMPARE(actions.size(), 9);
        actions.at(5)->trigger();
        QCOMPARE(reported.count(), 1);
        QCOMPARE(reported.last().at(1).toUInt(), 3600u);
        const QString hour = label->text();
        QVERIFY(!hour.isEmpty());
        actions.at(0)->trigger();
        QCOMPARE(reported.last().at(1).toUInt(), 0u);
        QCOMPARE(label->text(), QString());
        // Setting the value from outside must give the same label as choosing it. The count of 2
        // at the end proves that neither this call nor the one with 7200 emitted a report.
        box->setCheckedTimer(3600);
        QCOMPARE(label->text(), hour);
        QVERIFY(actions.at(5)->isChecked());
        // No entry stands for 7200, so the tick and the label stay at 3600.
        box->setCheckedTimer(7200);
        QVERIFY(actions.at(5)->isChecked());
        QCOMPARE(label->text(), hour);
        QCOMPARE(reported.count(), 2);
    }

    // The menu follows the chat's value as the server reports it: one entry ticked at a time,
    // and one click on another entry reports it.
    void lifetimeMenuFollowsTheChat()
    {
        QSignalSpy reported(window.data(), &ChatWindow::timerValueUpdated);
        const QList<QAction *> actions = box->findChildren<QActionGroup *>().first()->actions();
        // Collects every ticked entry instead of stopping at the first, so two ticks at once would
        // fail the comparison.
        const auto ticked = [&actions] {
            QStringList names;
            for (QAction *action : actions) {
                if (action->isChecked())
                    names << action->text();
            }
            return names;
        };
        box->setCheckedTimer(0);
        QCOMPARE(ticked(), QStringList{"Not limited"});
        actions.at(2)->trigger();
        QCOMPARE(ticked(), QStringList{"15 seconds"});
        // Plays the server's echo of the choice just made. It must not be reported again, so the
        // count stays at 1 until the next click.
        box->setCheckedTimer(15);
        QCOMPARE(reported.count(), 1);
        actions.at(0)->trigger();
        QCOMPARE(ticked(), QStringList{"Not limited"});
        QCOMPARE(reported.count(), 2);
        QCOMPARE(reported.last().at(1).toUInt(), 0u);
    }

    // A participant's code is refused in any case, with a warning; other text goes in plain.
    void pasteFilter()
    {
        // Maps a code to the id of the participant it belongs to; the signal checked below carries
        // that id.
        box->setInsertFilterMap({{QStringLiteral("ab12 Cd34"), anna}});
        QSignalSpy refused(box, &CustomTextEdit::insertFiltered);
        QApplication::clipboard()->setText(QStringLiteral("AB12 cd34"));
        box->paste();
        QCOMPARE(refused.count(), 1);
        QCOMPARE(refused.first().at(0).toUInt(), anna);
        QCOMPARE(box->toPlainText(), QString());
        QCOMPARE(services->calls.filter("warning(Warning").size(), 1);
        // Both formats hold the same characters. If the box took the HTML as rich text, its plain
        // text would read "bold" without the tags. The clipboard takes ownership of the object, so
        // it is not deleted here.
        auto *html = new QMimeData;
        html->setHtml(QStringLiteral("<b>bold</b>"));
        html->setText(QStringLiteral("<b>bold</b>"));
        QApplication::clipboard()->setMimeData(html);
        box->paste();
        QCOMPARE(box->toPlainText(), QStringLiteral("<b>bold</b>"));
    }

    // The entries under the cursor for each kind of element.
    void menuContents_data()
    {
        QTest::addColumn<QString>("element"); // JS expression of the element clicked
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QVariant>("copyData");
        // Only an own text message from today offers all five entries; the rows below lose "Edit
        // message" for being older, received or a file.
        const QStringList all{"Copy", "Delete message", "Edit message", "Quote", "Server ID"};
        QTest::newRow("own today") << "document.getElementById('1')" << all << QVariant(QByteArray("today"));
        QTest::newRow("own yesterday") << "document.getElementById('2')"
                                       << QStringList{"Copy", "Delete message", "Quote", "Server ID"}
                                       << QVariant(QByteArray("yesterday"));
        QTest::newRow("received") << "document.getElementById('3')"
                                  << QStringList{"Copy", "Delete message", "Quote", "Server ID"}
                                  << QVariant(QByteArray("theirs"));
        // Not the file-message text: that carries the file's key.
        QTest::newRow("file beside its link") << "document.getElementById('s4')"
                                              << QStringList{"Copy", "Delete message", "Quote", "Server ID"}
                                              << QVariant(QByteArray("a.txt"));
        // There is no Copy entry on the link, so the empty variant is not compared in this row.
        // For the sender name it is: Copy is offered there but carries no data.
        QTest::newRow("file link") << "document.getElementById('f4')"
                                   << QStringList{"Open folder", "Delete message", "Quote", "Server ID"} << QVariant();
        QTest::newRow("sender name") << "document.getElementsByClassName('name_in_chat')[0]" << QStringList{"Copy"}
                                     << QVariant();
    }

    void menuContents()
    {
        QFETCH(QString, element);
        QFETCH(QStringList, expected);
        QFETCH(QVariant, copyData);
        const QDateTime now = QDateTime::currentDateTime();
        window->addMessage(textMessage(1, 11, me, now, "today"));
        window->addMessage(textMessage(2, 12, me, now.addDays(-1), "yesterday"));
        window->addMessage(textMessage(3, 13, anna, now, "theirs"));
        window->addMessage(makeFileMessage(4, 14, me, now, "a.txt"));
        // Two pixels in from the top left corner, so that the click falls inside the element and
        // not on its edge.
        const QVariantList rect =
            js(window.data(), QStringLiteral("var r = %1.getBoundingClientRect(); [r.left + 2, r.top + 2]").arg(element))
                .toList();
        QCOMPARE(rect.size(), 2);
        QMenu *menu = menuAt(window.data(), QPoint(rect.at(0).toInt(), rect.at(1).toInt()));
        QCOMPARE(entries(menu), expected);
        if (QAction *copy = entry(menu, QStringLiteral("Copy")))
            QCOMPARE(copy->data(), copyData);
    }

    // Own messages younger than a day may go for everyone; older ones and received ones only
    // here; one the server never numbered goes without a question.
    void deleteBox_data()
    {
        QTest::addColumn<int>("age");
        QTest::addColumn<uint>("from");
        QTest::addColumn<bool>("forAll");
        // One day is 86400 seconds. At 86399 the message may still be removed for everyone; at
        // exactly 86400 it may not.
        QTest::newRow("86399 s") << 86399 << me << true;
        QTest::newRow("86400 s") << 86400 << me << false;
        QTest::newRow("received") << 10 << anna << false;
    }

    void deleteBox()
    {
        QFETCH(int, age);
        QFETCH(uint, from);
        QFETCH(bool, forAll);
        QSignalSpy removed(window.data(), &ChatWindow::removeMessages);
        QAction action(nullptr);
        // The message travels in the action's data, so a bare action connected to the slot can
        // take the place of the menu entry.
        action.setData(QVariant::fromValue(textMessage(1, 11, from, QDateTime::currentDateTime().addSecs(-age))));
        connect(&action, &QAction::triggered, window.data(), &ChatWindow::onDeleteActionTriggered);
        bool visible = false;
        ModalDriver driver;
        driver.answerNextDialog([&](QDialog *dialog) {
            // Asks whether the box would show within its dialog, which does not depend on the
            // dialog itself being on screen. The box is left as found, so in the first row
            // accepting without a click must mean removal for everyone.
            visible = dialog->findChild<QCheckBox *>()->isVisibleTo(dialog);
            dialog->accept();
        });
        action.trigger();
        QVERIFY(driver.answered());
        QCOMPARE(visible, forAll);
        QCOMPARE(removed.count(), 1);
        // The signal carries server id 11, not local id 1.
        QCOMPARE(removed.first().at(0).value<QList<quint64>>(), QList<quint64>{11});
        QCOMPARE(removed.first().at(1).toBool(), forAll);

        // With server id 0 no removal is signalled, so the count stays at 1. The withdrawal names
        // the local id, the only one this message has.
        action.setData(QVariant::fromValue(textMessage(2, 0, me, QDateTime::currentDateTime())));
        action.trigger();
        QCOMPARE(removed.count(), 1);
        // The outbox decides what becomes of it; the window keeps it until it asks to go.
        QVERIFY(services->calls.contains("withdrawMessage(2)"));
    }

    // Quote replaces the box's text, ends an edit and keeps markup as written.
    void quote()
    {
        window->startEditing(textMessage(4, 40, me, QDateTime::currentDateTime(), "old"));
        QAction action(nullptr);
        const QDateTime date(QDate(2026, 12, 3), QTime(9, 5));
        // The length of 20 is given because the literal contains a zero byte, at which a plain
        // conversion would stop. The message therefore holds "tail", and the quote must end before
        // it.
        action.setData(QVariant::fromValue(textMessage(3, 13, anna, date, QByteArray("<b>hi</b>\nthere\0tail", 20))));
        connect(&action, &QAction::triggered, window.data(), &ChatWindow::onQuoteAction);
        action.trigger();
        QVERIFY(!box->isEditing());
        // Day 3, hour 9 and minute 5 are padded to two digits. Only the first quoted line gets the
        // ">" mark, and a final newline leaves the cursor line free for the reply.
        QCOMPARE(box->toPlainText(), QStringLiteral("(03-12-26 09:05) Anna:\n><b>hi</b>\nthere\n"));
    }

    // Copy of a mixed selection: one header per change of sender, names and images left out.
    void copySelection()
    {
        const QDateTime date(QDate(2026, 12, 3), QTime(9, 5));
        window->addMessage(textMessage(1, 11, me, date, "mine"));
        window->addMessage(textMessage(2, 12, anna, date, "one"));
        window->addMessage(textMessage(3, 13, anna, date, "two"));
        // Selects the whole page body, sender names included, so the copy has to build its own
        // headers.
        js(window.data(), QStringLiteral("window.getSelection().selectAllChildren(document.body)"));
        QVERIFY(!window->findChild<QWebView *>()->selectedHtml().isEmpty());
        press(window->findChild<QWebView *>(), Qt::Key_C, Qt::ControlModifier);
        const QString copied = QApplication::clipboard()->text();
        QVERIFY2(copied.contains(QStringLiteral("(03-12-26 09:05) me:")), qPrintable(copied));
        // Anna wrote two messages in a row, so the second one must not get a header of its own.
        QCOMPARE(copied.count(QStringLiteral("Anna:")), 1);
        QVERIFY(copied.indexOf(QStringLiteral("mine")) < copied.indexOf(QStringLiteral("Anna:")));
        QVERIFY(copied.indexOf(QStringLiteral("Anna:")) < copied.indexOf(QStringLiteral("one")));
        QVERIFY(copied.contains(QStringLiteral("two")));
    }

private:
    // Declared before the window, so if cleanup() did not run, the members' reverse destruction
    // would still remove the window first.
    QScopedPointer<RecordingChatWindowServices> services;
    // Kept here as well as given to the window, so that a test can emit the chat's signals itself.
    QSharedPointer<Chat> chat;
    QScopedPointer<ChatWindow> window;
    CustomTextEdit *box = nullptr;
};

// The moc output is included after this line because the class with Q_OBJECT is defined in a
// source file, not in a header.
ZELVO_WIDGET_TEST_MAIN(TestChatInput)
#include "tst_chatinput.moc"
