/*
 * Checks two dialogs against process-wide state: the sound settings against GlobalSettings, and
 * the user picker against user lists pushed through NetworkManager. The sound tests write
 * settings, build a widget that loads them, change rows, press a button and read the settings
 * back. The user tests go through openList, which fills a table of weak references and announces
 * it, and then compare the rows as short strings. Since settings and the own user id outlive a
 * single test, init puts them back to a known start before the next one.
 */
#include "tests/testsupport/ModalDriver.h"
#include "tests/testsupport/WidgetTestMain.h"

#include "client/Chat.h"
#include "client/NetworkManager.h"
#include "core/GlobalSettings.h"
#include "core/User.h"
#include "core/Utils.h"
#include "ui/dialogs/ConfigureSoundsWidget.h"
#include "ui/dialogs/SelectUserWidget.h"
#include "ui/dialogs/SoundBrowseWidget.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>

namespace {

// The deleter defers destruction: dropping the last reference expires weak pointers at once, while
// the object itself waits for its deferred delete event.
QSharedPointer<User> makeUser(uint id, const QString &login, const QString &nickname = {}, bool allowed = false)
{
    QSharedPointer<User> user(new User, Utils::deleteLaterDeleter);
    user->setId(id);
    user->setlogin(login);
    user->setNickname(nickname);
    user->setAllowAutoloadImageFromUrl(allowed);
    return user;
}

// Puts order and tick state into one comparable list, top to bottom: a ticked carol above an
// unticked Zed gives "carol+", "Zed". Rows hidden by the search are included unless visibleOnly is
// set, which lets a test see what happened to them.
QStringList rows(QListWidget *list, bool visibleOnly = false)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) {
        const QListWidgetItem *item = list->item(i);
        if (!visibleOnly || !item->isHidden())
            texts << item->text() + (item->checkState() == Qt::Checked ? "+" : "");
    }
    return texts;
}

} // namespace

class TestSoundsAndUsers : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void soundRowsLoad();
    void soundSave_data();
    void soundSave();
    void masterOffKeepsOwnFlags();
    void userList();
    void userListSearchAndSelectAll();
    void emptyUserListStillSends();

private:
    // A user list filled with users, after the manager's own (empty) answer.
    SelectUserWidget *openList(const QList<QSharedPointer<User>> &users);

    // Weak references, so a test must hold its users itself. Kept as a member so that a test can
    // announce the same table again.
    QHash<quint32, QWeakPointer<User>> table;
    std::unique_ptr<SelectUserWidget> dialog;
};

// Qt Test calls this before each test function and each data row. The previous dialog goes first,
// so it is gone before the settings are reset. Own id 5 is what makes user 5 "me" in the list
// tests.
void TestSoundsAndUsers::init()
{
    dialog.reset();
    GlobalSettings::resetForTesting();
    QFile::remove(GlobalSettings::getSettingsPath());
    User::setMyId(5);
}

void TestSoundsAndUsers::soundRowsLoad()
{
    // Must be stored before the widget is built, because the rows are filled from the settings at
    // construction.
    GlobalSettings::instance()->setSentMsgSound(QStringLiteral("/tmp/mine.wav"));
    ConfigureSoundsWidget sounds;
    const auto list = sounds.findChildren<SoundBrowseWidget *>();
    QCOMPARE(list.size(), 7);
    QStringList titles;
    for (SoundBrowseWidget *row : list)
        titles << row->title();
    // The order matters beyond this test: others pick rows by index, 2 for the sent message and 3
    // for the incoming file.
    QCOMPARE(titles,
             QStringList({"Received a message", "Received a group chat message", "Sent a message", "Incoming file",
                          "File transfer has completed", "New request from a user", "Startup"}));
    SoundBrowseWidget *received = list.at(0);
    QVERIFY(received->isDefault());
    QVERIFY(!received->findChild<QLineEdit *>()->isEnabled());
    // The group row plays the message row's built-in sound.
    QCOMPARE(list.at(1)->previewPath(), QStringLiteral(":/sounds/message_received.wav"));
    SoundBrowseWidget *sent = list.at(2);
    QVERIFY(!sent->isDefault());
    QCOMPARE(sent->previewPath(), QStringLiteral("/tmp/mine.wav"));
    sent->setDefault(true);
    QCOMPARE(sent->previewPath(), QStringLiteral(":/sounds/message_sent.wav"));
}

void TestSoundsAndUsers::soundSave_data()
{
    QTest::addColumn<bool>("useDefault");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("stored");
    QTest::newRow("own file") << false << "/tmp/ping.wav" << true << "/tmp/ping.wav";
    // An own sound without a path turns into the default: an empty stored path is what marks the
    // default, so the reopened row reports isDefault.
    QTest::newRow("default unchecked, empty path") << false << "" << true << "";
    // The default wins over a path that is still filled in, so "" is stored instead of
    // /tmp/ping.wav. The enabled flag is saved independently of that choice.
    QTest::newRow("default over a file") << true << "/tmp/ping.wav" << false << "";
}

void TestSoundsAndUsers::soundSave()
{
    QFETCH(bool, useDefault);
    QFETCH(QString, path);
    QFETCH(bool, enabled);
    QFETCH(QString, stored);
    GlobalSettings *s = GlobalSettings::instance();
    {
        // The inner block destroys this widget before a second one is built, so the second can
        // show only what was stored.
        ConfigureSoundsWidget sounds;
        SoundBrowseWidget *file = sounds.findChildren<SoundBrowseWidget *>().at(3);
        file->setDefault(useDefault);
        file->setSound(path);
        file->setChecked(enabled);
        ModalDriver::press(&sounds, QDialogButtonBox::Ok);
        QCOMPARE(sounds.result(), int(QDialog::Accepted));
    }
    QCOMPARE(s->getFileIncomingSound(), stored);
    QCOMPARE(s->isFileIncomingSound(), enabled);
    // Saving one changed row leaves the flag of an untouched row as it was.
    QCOMPARE(s->isReceiveMsgSound(), true);

    ConfigureSoundsWidget again;
    QCOMPARE(again.findChildren<SoundBrowseWidget *>().at(3)->isDefault(), stored.isEmpty());

    // Cancel stores nothing.
    again.findChildren<SoundBrowseWidget *>().at(3)->setChecked(!enabled);
    ModalDriver::press(&again, QDialogButtonBox::Cancel);
    QCOMPARE(s->isFileIncomingSound(), enabled);
}

// With the master switch off the boxes still show each sound's own flag, so OK
// switches none of them off.
void TestSoundsAndUsers::masterOffKeepsOwnFlags()
{
    GlobalSettings *s = GlobalSettings::instance();
    s->setFSentMsgSound(false);
    s->setFEnableSounds(false);
    ConfigureSoundsWidget sounds;
    const auto list = sounds.findChildren<SoundBrowseWidget *>();
    QVERIFY(list.at(0)->isChecked());
    QVERIFY(!list.at(2)->isChecked());
    ModalDriver::press(&sounds, QDialogButtonBox::Ok);
    // Sounds go back on before the flags are read, so the master switch cannot mask them.
    s->setFEnableSounds(true);
    QVERIFY(s->isReceiveMsgSound());
    QVERIFY(s->getFReceiveGroupMsgSound());
    QVERIFY(!s->isSentMsgSound());
    QVERIFY(s->isWelcomeSound());
}

// Events are processed between building and filling the dialog; otherwise the manager's own answer
// could arrive later and empty the rows. The users must stay alive during the call, and the
// returned pointer remains owned by the dialog member.
SelectUserWidget *TestSoundsAndUsers::openList(const QList<QSharedPointer<User>> &users)
{
    dialog.reset(new SelectUserWidget);
    QCoreApplication::processEvents();
    table.clear();
    for (const QSharedPointer<User> &user : users)
        table.insert(user->getId(), user);
    emit NetworkManager::instance()->replyUserList(table);
    return dialog.get();
}

void TestSoundsAndUsers::userList()
{
    const QSharedPointer<User> me = makeUser(5, "me");
    const QSharedPointer<User> bob = makeUser(7, "bob");
    const QSharedPointer<User> zed = makeUser(8, "Zed");
    const QSharedPointer<User> carol = makeUser(9, "carol", QString(), true);
    QSharedPointer<User> gone = makeUser(10, "gone");
    openList({me, bob, zed, carol, gone});
    gone.reset();
    // Runs the pending deletion now, so the second announcement carries a table entry for user 10
    // whose user no longer exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    emit NetworkManager::instance()->replyUserList(table); // a push rebuilds the list
    auto *list = dialog->findChild<QListWidget *>();
    // Ticked rows come first, then names compared case-sensitively: "Zed" precedes "bob" because Z
    // (90) sorts before b (98). The own user and the expired one get no row.
    QCOMPARE(rows(list), QStringList({"carol+", "Zed", "bob"}));

    // Ticking moves the row at once.
    list->item(2)->setCheckState(Qt::Checked);
    QCOMPARE(rows(list), QStringList({"bob+", "carol+", "Zed"}));
    // Index 1 is carol by now, since ticking bob moved him to the top.
    list->item(1)->setCheckState(Qt::Unchecked);

    QSignalSpy sent(dialog.get(), &SelectUserWidget::updateUserList);
    ModalDriver::press(dialog.get(), QDialogButtonBox::Ok);
    QCOMPARE(sent.count(), 1);
    QVERIFY(bob->getAllowAutoloadImageFromUrl());
    QVERIFY(!carol->getAllowAutoloadImageFromUrl());
    QVERIFY(!zed->getAllowAutoloadImageFromUrl());
    QVERIFY(!me->getAllowAutoloadImageFromUrl());
}

void TestSoundsAndUsers::userListSearchAndSelectAll()
{
    const QSharedPointer<User> alice = makeUser(7, "alice");
    const QSharedPointer<User> bob = makeUser(8, "bob", "Kalina");
    const QSharedPointer<User> carol = makeUser(9, "carol");
    // Only the display name, from the chat's custom name, holds the text.
    QSharedPointer<Chat> carolChat(new Chat(carol), Utils::deleteLaterDeleter);
    carolChat->setCustomName(QStringLiteral("ALIbaba"));
    carol->setMainChat(carolChat);
    openList({alice, bob, carol});
    auto *list = dialog->findChild<QListWidget *>();
    auto *search = dialog->findChild<QLineEdit *>(QStringLiteral("searchEdit"));

    // The search ignores case and looks at login and nickname: "ALI" finds alice by login and
    // Kalina by nickname, but not ALIbaba.
    search->setText(QStringLiteral("ALI"));
    QCOMPARE(rows(list, true), QStringList({"Kalina", "alice"}));
    search->setText(QStringLiteral("LINA"));
    QCOMPARE(rows(list, true), QStringList({"Kalina"}));

    QCheckBox *all = dialog->findChild<QCheckBox *>();
    // The search still holds "LINA" here, so this shows that the box also ticks and unticks rows
    // that are hidden.
    all->setChecked(true);
    QCOMPARE(rows(list), QStringList({"ALIbaba+", "Kalina+", "alice+"}));
    all->setChecked(false);
    QCOMPARE(rows(list), QStringList({"ALIbaba", "Kalina", "alice"}));
    search->clear();
    QCOMPARE(rows(list, true).size(), 3);
}

void TestSoundsAndUsers::emptyUserListStillSends()
{
    // The temporary list keeps the user alive until openList returns, so the count of 0 comes from
    // leaving out the own user, not from an expired pointer.
    openList({makeUser(5, "me")});
    QCOMPARE(dialog->findChild<QListWidget *>()->count(), 0);
    QSignalSpy sent(dialog.get(), &SelectUserWidget::updateUserList);
    ModalDriver::press(dialog.get(), QDialogButtonBox::Ok);
    QCOMPARE(sent.count(), 1);
}

ZELVO_WIDGET_TEST_MAIN(TestSoundsAndUsers)
#include "tst_soundsandusers.moc"
