/*
 * Checks the window in which two parties compare a key text, and the picker that chooses a group
 * member for it. The text is the XOR of the contact's key and the own key, written as grouped hex
 * digits, so both sides see the same. The own key is static state in User: it is set before a
 * window is filled and cleared after a test. From the text itself the tests move on to comparing,
 * unusable keys, names with markup, copying, trusting and dragging, and end with the picker's
 * order and labels.
 */
#include "tests/testsupport/ModalDriver.h"
#include "tests/testsupport/WidgetTestMain.h"

#include "client/Chat.h"
#include "core/User.h"
#include "core/Utils.h"
#include "ui/dialogs/GroupChatVerifyWidget.h"
#include "ui/dialogs/KeyWidget.h"

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBrowser>

namespace {

// Contact key 00 01 … 1F against an own key of 32 × FF.
const QString contactKey = QString::fromLatin1(QByteArray::fromHex("000102030405060708090a0b0c0d0e0f"
                                                                   "101112131415161718191a1b1c1d1e1f").toHex());
const QString ownKey = QString(64, QLatin1Char('f'));
// XOR with FF, byte by byte: 00 gives FF, 01 gives FE, and the last byte 1F gives E0. A line holds
// eight bytes in two groups of four, with three spaces between the groups.
const QString fixtureText = QStringLiteral("FF FE FD FC   FB FA F9 F8\n"
                                           "F7 F6 F5 F4   F3 F2 F1 F0\n"
                                           "EF EE ED EC   EB EA E9 E8\n"
                                           "E7 E6 E5 E4   E3 E2 E1 E0");
const QString fixtureDigits = QString(fixtureText).remove(QLatin1Char(' ')).remove(QLatin1Char('\n'));

// Without a nickname the windows name the user by login, so tests that expect "bob" leave it out.
// The signing key is hex text and may be empty for a user who has none.
QSharedPointer<User> makeUser(uint id, const QString &login, const QString &signingKey, const QString &nickname = {},
                              bool trusted = false)
{
    QSharedPointer<User> user(new User, Utils::deleteLaterDeleter);
    user->setId(id);
    user->setlogin(login);
    user->setNickname(nickname);
    user->setSigningKey(signingKey);
    user->setTrusted(trusted);
    return user;
}

// Object name and widget class must both fit, otherwise the result is null. With QWidget as W, a
// named part is found whatever its widget class.
template <typename W> W *part(QWidget *root, const char *name)
{
    return root->findChild<W *>(QLatin1String(name));
}

// The window for contact "bob" with these keys.
void fill(KeyWidget &widget, const QString &theirs = contactKey, const QString &mine = ownKey)
{
    // Set first, because setData() works out the key text from the own key that User holds at that
    // time.
    User::setMyPublicEddsaKey(mine);
    widget.setData(makeUser(5, "bob", theirs));
}

QString shownKey(KeyWidget &widget)
{
    return part<QLabel>(&widget, "keyLabel")->text();
}

} // namespace

class TestKeyVerification : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void keyTextIsSymmetric();
    void comparison_data();
    void comparison();
    void unusableKeyLeavesNothingToTrust_data();
    void unusableKeyLeavesNothingToTrust();
    void peerMarkupShowsLiterally();
    void copyGivesDigitsOnly();
    void trustAsksFirst();
    void dragAndEscape();
    void groupOrderAndVerified();
    void groupWithoutKeys();
};

void TestKeyVerification::initTestCase()
{
    // Lets QSignalSpy record the user carried by showVerifyWindow.
    qRegisterMetaType<QSharedPointer<User>>();
}

// Qt Test calls this after each test function and data row, so an own key set in one cannot decide
// the outcome of the next.
void TestKeyVerification::cleanup()
{
    User::setMyPublicEddsaKey(QString());
}

// Both devices show the same text: XOR is symmetric.
void TestKeyVerification::keyTextIsSymmetric()
{
    User::setMyPublicEddsaKey(ownKey);
    KeyWidget mine;
    mine.setData(makeUser(5, "bob", contactKey));
    QCOMPARE(shownKey(mine), fixtureText);

    User::setMyPublicEddsaKey(contactKey);
    KeyWidget theirs;
    theirs.setData(makeUser(6, "alice", ownKey.toUpper()));
    QCOMPARE(shownKey(theirs), fixtureText);
    QCOMPARE(mine.windowTitle(), QStringLiteral("Public key"));
}

// The comparison ignores spacing and letter case, but not the number or value of the digits; the
// rows cover both sides of that rule.
void TestKeyVerification::comparison_data()
{
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("result");

    const QString match = QStringLiteral("The keys match");
    const QString noMatch = QStringLiteral("The keys do not match");
    QTest::newRow("empty clears") << QString() << QString();
    QTest::newRow("digits as copied") << fixtureDigits << match;
    QTest::newRow("grouped with line breaks") << fixtureText << match;
    QTest::newRow("lower case") << fixtureText.toLower() << match;
    QTest::newRow("extra spaces") << "  " + QString(fixtureText).replace(" ", "    ") + " " << match;
    // 65 digits against 64: a correct beginning is not enough. The next row has 63, which shifts
    // every digit by one place.
    QTest::newRow("one digit more") << fixtureDigits + "0" << noMatch;
    QTest::newRow("first digit missing") << fixtureDigits.mid(1) << noMatch;
    // 62 digits are kept and the last byte changes from E0 to E1, a single bit.
    QTest::newRow("last byte differs") << fixtureDigits.left(62) + "E1" << noMatch;
    // Input without any digits is still input, so it is a mismatch and not the cleared state.
    QTest::newRow("no hex digits") << QStringLiteral("xyz ...") << noMatch;
}

void TestKeyVerification::comparison()
{
    QFETCH(QString, pasted);
    QFETCH(QString, result);
    KeyWidget widget;
    fill(widget);
    auto *edit = part<QLineEdit>(&widget, "compareEdit");
    auto *label = part<QLabel>(&widget, "compareResultLabel");
    // A result shown before must not linger.
    edit->setText(QStringLiteral("12"));
    QCOMPARE(label->text(), QStringLiteral("The keys do not match"));

    // The earlier "12" also matters for the empty row: the edit signals a change only when its
    // text differs, so clearing has to start from something.
    edit->setText(pasted);
    QCOMPARE(label->text(), result);
    if (!result.isEmpty())
        QCOMPARE(label->styleSheet(), result.endsWith("not match") ? QString("color: red;") : QString("color: green;"));
}

void TestKeyVerification::unusableKeyLeavesNothingToTrust_data()
{
    QTest::addColumn<QString>("theirs");
    QTest::addColumn<QString>("mine");

    QTest::newRow("no key") << QString() << ownKey;
    // Two hex digits make a byte, so 62 digits are 31 bytes and 66 are 33; a usable key has
    // exactly 32.
    QTest::newRow("31 bytes") << contactKey.left(62) << ownKey;
    QTest::newRow("33 bytes") << contactKey + "00" << ownKey;
    QTest::newRow("non-hex") << QStringLiteral("not a key at all") << ownKey;
    QTest::newRow("own key short") << contactKey << ownKey.left(62);
    // Both keys are one byte short here, so a check that merely compared their lengths with each
    // other would let this row through.
    QTest::newRow("both 31 bytes") << contactKey.left(62) << ownKey.left(62);
}

// Nothing here may say "The keys match" or offer trust for a key that was never compared.
void TestKeyVerification::unusableKeyLeavesNothingToTrust()
{
    QFETCH(QString, theirs);
    QFETCH(QString, mine);
    KeyWidget widget;
    fill(widget, theirs, mine);

    QCOMPARE(shownKey(widget), QString());
    auto *notice = part<QLabel>(&widget, "noticeLabel");
    // The window is not shown, so isVisible() would be false for every child. isVisibleTo() tells
    // whether the part would appear once the window does.
    QVERIFY(notice->isVisibleTo(&widget));
    QCOMPARE(notice->text(), QStringLiteral("bob hasn't updated to the latest version of Zelvo yet."));
    for (const char *name : {"trustButton", "compareEdit", "copyButton", "compareResultLabel"})
        QVERIFY2(!part<QWidget>(&widget, name)->isVisibleTo(&widget), name);
    QVERIFY(part<QTextBrowser>(&widget, "detailsBox")->toPlainText().startsWith("login: bob"));
    // Even typed into behind the user's back, text without hex digits matches no empty key.
    part<QLineEdit>(&widget, "compareEdit")->setText(QStringLiteral("xyz?"));
    QCOMPARE(part<QLabel>(&widget, "compareResultLabel")->text(), QStringLiteral("The keys do not match"));
}

// Names come from peers: markup in them must not reach the window as markup.
void TestKeyVerification::peerMarkupShowsLiterally()
{
    User::setMyPublicEddsaKey(ownKey);
    const QString nickname = QStringLiteral("<b>Bank</b> & <a href=\"x\">support</a>");
    KeyWidget widget;
    widget.setData(makeUser(5, "<i>bob</i>", contactKey, nickname));

    // toPlainText() returns the text as rendered, so tags that had been taken as HTML would be
    // gone from it.
    QCOMPARE(part<QTextBrowser>(&widget, "detailsBox")->toPlainText(),
             "login: <i>bob</i>\n\nNickname: " + nickname + "\n\nCustom name: ");
    // QLabel's default AutoText turns a string that looks like HTML into rich text, so each label
    // has to be set to plain text.
    for (QLabel *label : widget.findChildren<QLabel *>())
        QCOMPARE(label->textFormat(), Qt::PlainText);
    QVERIFY(part<QLabel>(&widget, "descriptionLabel")->text().contains(nickname));
    // "&" is no shortcut marker on the trust button.
    QVERIFY(part<QPushButton>(&widget, "trustButton")->text().contains("<b>Bank</b> && <a"));

    User::setMyPublicEddsaKey(QString());
    KeyWidget noKey;
    noKey.setData(makeUser(5, "bob", QString(), nickname));
    QCOMPARE(part<QLabel>(&noKey, "noticeLabel")->textFormat(), Qt::PlainText);
    QVERIFY(part<QLabel>(&noKey, "noticeLabel")->text().startsWith(nickname));
}

void TestKeyVerification::copyGivesDigitsOnly()
{
    KeyWidget widget;
    fill(widget);
    part<QPushButton>(&widget, "copyButton")->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), fixtureDigits);

    // Command-C on a selection: the selected digits without spaces; other keys pass.
    auto *key = part<QLabel>(&widget, "keyLabel");
    // Thirteen characters cover "FF FE FD FC", which is 11, and two of the three spaces after it;
    // the copy drops the spaces and leaves eight digits.
    key->setSelection(0, 13);
    QTest::keyClick(key, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("FFFEFDFC"));

    // What the other side copied compares as a match here.
    part<QLineEdit>(&widget, "compareEdit")->setText(fixtureDigits);
    QCOMPARE(part<QLabel>(&widget, "compareResultLabel")->text(), QStringLiteral("The keys match"));
}

void TestKeyVerification::trustAsksFirst()
{
    KeyWidget widget;
    fill(widget);
    widget.show();
    QSignalSpy trusted(&widget, &KeyWidget::trustClicked);
    auto *button = part<QPushButton>(&widget, "trustButton");
    QCOMPARE(button->text(), QStringLiteral("Trust.\nI have compared the key\nto the key on bob's device.\nThey match!"));

    // No comes first because it leaves the window open for the second round, while Yes closes it.
    // One spy serves both rounds, so its count goes from 0 to 1.
    for (const auto answer : {QDialogButtonBox::No, QDialogButtonBox::Yes}) {
        ModalDriver driver;
        QString question;
        driver.answerNextDialog([&](QDialog *d) {
            question = d->windowTitle() + "|" + ModalDriver::message(d);
            ModalDriver::press(d, answer);
        });
        button->click();
        QVERIFY(driver.answered());
        QCOMPARE(question, QStringLiteral("Keys verification|Are you sure the keys match?\n"
                                          "Otherwise, proceed at your own risk."));
        QCOMPARE(trusted.count(), answer == QDialogButtonBox::Yes ? 1 : 0);
        QCOMPARE(widget.isVisible(), answer == QDialogButtonBox::No);
    }

    KeyWidget alreadyTrusted;
    // Called before filling: setData() with a usable key must not bring the button back.
    alreadyTrusted.hideTrustButton();
    fill(alreadyTrusted);
    QVERIFY(!part<QPushButton>(&alreadyTrusted, "trustButton")->isVisibleTo(&alreadyTrusted));
}

void TestKeyVerification::dragAndEscape()
{
    KeyWidget widget;
    widget.move(100, 100);
    widget.show();
    const auto send = [&](QEvent::Type type, Qt::MouseButton button, QPoint screen) {
        // The local position is worked out from the window's place at that moment. A move has no
        // button of its own but reports the left one as held, as Qt does during a drag.
        QMouseEvent event(type, QPointF(screen - widget.pos()), QPointF(screen - widget.pos()), QPointF(screen),
                          button, type == QEvent::MouseMove ? Qt::LeftButton : button, Qt::NoModifier);
        QApplication::sendEvent(&widget, &event);
        return event.isAccepted();
    };
    // Pressing at 110,120 in a window at 100,100 grips it 10,20 from its corner, so moving to
    // 300,400 puts the corner at 290,380. The move takes effect although its event is left
    // unaccepted.
    send(QEvent::MouseButtonPress, Qt::LeftButton, {110, 120});
    QVERIFY(!send(QEvent::MouseMove, Qt::NoButton, {300, 400}));
    QCOMPARE(widget.pos(), QPoint(290, 380));
    // The release keeps the drag; a press of another button ends it.
    send(QEvent::MouseButtonRelease, Qt::LeftButton, {300, 400});
    // The same grip still applies after the release: 310 - 10 = 300 and 400 - 20 = 380.
    send(QEvent::MouseMove, Qt::NoButton, {310, 400});
    QCOMPARE(widget.pos(), QPoint(300, 380));
    send(QEvent::MouseButtonPress, Qt::RightButton, {310, 400});
    send(QEvent::MouseMove, Qt::NoButton, {500, 500});
    QCOMPARE(widget.pos(), QPoint(300, 380));

    QTest::keyClick(&widget, Qt::Key_A);
    QVERIFY(widget.isVisible());
    QTest::keyClick(&widget, Qt::Key_Escape);
    QVERIFY(!widget.isVisible());
}

// Unverified participants first; users without a key cannot be compared and get no button.
void TestKeyVerification::groupOrderAndVerified()
{
    QSharedPointer<Chat> chat(new Chat, Utils::deleteLaterDeleter);
    chat->setGroup(true);
    chat->setChatName(QStringLiteral("<i>Team</i>"));
    chat->setCustomName(QStringLiteral("Ours & <b>theirs</b>"));
    const auto ann = makeUser(11, "ann", contactKey, {}, true);
    const auto ben = makeUser(12, "ben", contactKey);
    const auto cid = makeUser(13, "cid & co", contactKey, {}, true);
    // With no key for dan, four participants give three buttons.
    const auto dan = makeUser(14, "dan", QString());
    for (const auto &user : {ann, ben, cid, dan})
        chat->addParticipant(user);

    GroupChatVerifyWidget widget(chat);
    QCOMPARE(widget.windowTitle(), QStringLiteral("Select a user"));
    QCOMPARE(widget.findChild<QTextBrowser *>()->toPlainText(),
             QStringLiteral("Chat title: <i>Team</i>\n\nCustom name: Ours & <b>theirs</b>"));
    const QList<QPushButton *> buttons = widget.findChildren<QPushButton *>();
    QCOMPARE(buttons.size(), 3);
    QCOMPARE(buttons[0]->text(), QStringLiteral("ben"));
    QCOMPARE(buttons[0]->styleSheet(), QStringLiteral("color: black;"));
    // The order of the two verified users is left open, so their texts are compared as a set. The
    // doubled ampersand makes the button show a plain one instead of marking a shortcut.
    QCOMPARE(QSet<QString>({buttons[1]->text(), buttons[2]->text()}),
             QSet<QString>({"ann (Verified)", "cid && co (Verified)"}));
    QCOMPARE(buttons[1]->styleSheet(), QStringLiteral("color: green;"));
    QCOMPARE(buttons[2]->styleSheet(), QStringLiteral("color: green;"));
    // The expected width is the widest button's minimum hint plus 50, worked out from the real
    // buttons because text width depends on the font.
    int widest = 0;
    for (QPushButton *button : buttons)
        widest = qMax(widest, button->minimumSizeHint().width() + 50);
    QCOMPARE(widget.minimumWidth(), widest);

    QSignalSpy chosen(&widget, &GroupChatVerifyWidget::showVerifyWindow);
    widget.move(40, 60);
    buttons[0]->click();
    buttons[0]->click();
    QCOMPARE(chosen.count(), 2);
    // Both clicks must carry ben and the picker's own position, the 40,60 it was moved to.
    for (const QList<QVariant> &args : chosen) {
        QCOMPARE(args.at(0).value<QSharedPointer<User>>(), ben);
        QCOMPARE(args.at(1).toPoint(), QPoint(40, 60));
    }
}

void TestKeyVerification::groupWithoutKeys()
{
    QSharedPointer<Chat> chat(new Chat, Utils::deleteLaterDeleter);
    chat->setGroup(true);
    chat->addParticipant(makeUser(11, "ann", QString()));
    GroupChatVerifyWidget widget(chat);
    QVERIFY(widget.findChildren<QPushButton *>().isEmpty());
    // Without a button the extra 50 is not added either, and the minimum width stays 0.
    QCOMPARE(widget.minimumWidth(), 0);
    QVERIFY(widget.findChild<QLabel *>()->text() == QStringLiteral("Select a user to compare keys with"));
}

ZELVO_WIDGET_TEST_MAIN(TestKeyVerification)
#include "tst_keyverification.moc"
