/*
 * Tests the login page and the PIN page, above all how a typed secret leaves them: as a raw buffer
 * with a length, sent by a signal, which the receiver has to wipe and free. SecretSink is that
 * receiver; it copies the bytes before it releases the buffer, and a mutex lets the test read the
 * copies while a worker thread adds more. Just one sink may be connected to a signal, since a
 * second would free the same buffer again. Most tests type, click and compare the sink's copies
 * with the page's answer label and the state of its inputs, and the last one checks the page's
 * texts by language.
 */
#include "tests/testsupport/ModalDriver.h"
#include "tests/testsupport/WidgetTestMain.h"

#include "app/AppStartup.h"
#include "core/GlobalSettings.h"
#include "core/Secret.h"
#include "ui/dialogs/SecureLineEdit.h"
#include "ui/main/LoginWindow.h"
#include "ui/main/PinWidget.h"

#include <QLabel>
#include <QMutex>
#include <QPushButton>
#include <QThread>
#include <QTranslator>

namespace {

// Takes the secrets the pages hand on, as the client does: keeps a copy of the bytes
// for the test, then wipes and frees the buffer.
class SecretSink : public QObject
{
    Q_OBJECT

public:
    struct Received
    {
        QString login;
        QByteArray secret;
        // Kept apart from the bytes, because a null pointer and an empty buffer would give the
        // same empty copy.
        bool null = false;
        bool pinNull = false;
        // Only signIn() fills the two PIN fields in; -1 therefore means that the signal carried no
        // PIN length at all.
        int pinLength = -1;
    };

    // Returns a copy made under the lock: secrets arriving later do not change a list that the
    // test already holds.
    QList<Received> taken()
    {
        QMutexLocker lock(&mutex);
        return received;
    }

public slots:
    void signIn(QString login, char *pass, size_t passlen, char *pin, int pinlen)
    {
        // QByteArray copies the bytes, so the order matters: after releaseSecret the buffer is
        // gone. The PIN is only noted here, since the login page sends it as null with length 0,
        // which submit() checks.
        add({login, QByteArray(pass, int(passlen)), pass == nullptr, pin == nullptr, pinlen});
        releaseSecret(pass, passlen);
    }
    void signUp(QString login, char *pass, size_t passlen)
    {
        add({login, QByteArray(pass, int(passlen)), pass == nullptr});
        releaseSecret(pass, passlen);
    }
    void pin(char *pin, int pinlen)
    {
        // The last two members keep their defaults, as this page's secret is the PIN itself and is
        // stored as the secret.
        add({QString(), QByteArray(pin, pinlen), pin == nullptr});
        releaseSecret(pin, size_t(pinlen));
    }

private:
    void add(const Received &one)
    {
        // In the worker test this runs on the worker's thread while the test thread polls taken().
        QMutexLocker lock(&mutex);
        received << one;
    }

    QMutex mutex;
    QList<Received> received;
};

// Finds a child by object name and type; a base type such as QWidget matches any kind of widget.
// The assert stops on a wrong name only in builds that have Q_ASSERT switched on; elsewhere the
// null is returned.
template <typename T>
T *child(QWidget *page, const char *name)
{
    T *found = page->findChild<T *>(QLatin1String(name));
    Q_ASSERT(found);
    return found;
}

QColor answerColour(QWidget *page)
{
    // The colour of the Active group is read explicitly, so the result is the same whether or not
    // the page is the active window.
    return child<QLabel>(page, "answerLabel")->palette().color(QPalette::Active, QPalette::WindowText);
}

QString answerText(QWidget *page)
{
    return child<QLabel>(page, "answerLabel")->text();
}

// With the direct default the sink has run by the time click() returns, so tests can look at the
// result without waiting. The worker test passes a queued connection instead.
void connectSink(LoginWindow &page, SecretSink &sink, Qt::ConnectionType type = Qt::DirectConnection)
{
    QObject::connect(&page, &LoginWindow::loginButtonClicked, &sink, &SecretSink::signIn, type);
    QObject::connect(&page, &LoginWindow::registrateButtonClicked, &sink, &SecretSink::signUp, type);
}

// Shows the page as the active window, so that focus and visibility work offscreen.
void showActive(QWidget &page)
{
    page.show();
    QApplication::setActiveWindow(&page);
    QVERIFY(QTest::qWaitForWindowActive(&page));
}

const char sentIn[] = "Authorizing, please wait";
// The leading blank belongs to the page's text, and the comparison is exact.
const char shortLogin[] = " Login must be at least 3 characters long";
const char shortPassword[] = "Password must be at least 6 characters long";
// The label's text before any answer was set; finding it again shows that a step left the label
// alone.
const char untouched[] = "Server answer will be here";

} // namespace

class TestLoginPages : public QObject
{
    Q_OBJECT

private slots:
    void loginFieldTakesOnlyTheAllowedCharacters();
    // Qt Test calls submit_data() first and then submit() once for each row; the other _data pairs
    // work alike.
    void submit_data();
    void submit();
    void enterFollowsTheTab_data();
    void enterFollowsTheTab();
    void answerUnlocksAndFocusesThePassword();
    void pinSubmit_data();
    void pinSubmit();
    void pinFieldTakesFourDigits();
    void pinEnterAndLogout();
    void pinFocusComesBack();
    void workerReceiverFreesEveryBuffer();
    void languageSwitch_data();
    void languageSwitch();
};

void TestLoginPages::loginFieldTakesOnlyTheAllowedCharacters()
{
    LoginWindow page;
    auto *login = child<QLineEdit>(&page, "loginEdit");
    // The blank, "!", "/" and "ü" are refused one by one while the rest goes in, so typing is
    // filtered and not rejected as a whole.
    ModalDriver::type(login, QStringLiteral("a b!c@d_e.f-g/ü"));
    QCOMPARE(login->text(), QStringLiteral("abc@d_e.f-g"));
    login->clear();
    // Typing stops at 25 characters: of 30 only the first 25 remain.
    ModalDriver::type(login, QString(30, QLatin1Char('x')));
    QCOMPARE(login->text(), QString(25, QLatin1Char('x')));
}

void TestLoginPages::submit_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("registration");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<bool>("inputsEnabled");

    // A default-built QColor is invalid; submit() takes that as a sign not to check the colour,
    // for the rows whose label stays untouched.
    const QColor green(Qt::green), red(Qt::red), none;
    QTest::newRow("sign in") << "alice" << "secret" << false << true << sentIn << green << false;
    // Signing in checks only the login's length, with 3 letters being enough: an empty password is
    // sent all the same.
    QTest::newRow("sign in, 3-letter login, no password") << "bob" << "" << false << true << sentIn << green << false;
    QTest::newRow("sign in, 2-letter login") << "al" << "secret" << false << false << shortLogin << red << true;
    QTest::newRow("sign up") << "alice" << "secret" << true << true << untouched << none << false;
    // The minimum counts UTF-8 bytes: "ééé" is 3 letters but 6 bytes and is sent, while "12345" in
    // the next row is 5 bytes and is refused.
    QTest::newRow("sign up, 3 two-byte letters") << "alice" << "ééé" << true << true << untouched << none << false;
    QTest::newRow("sign up, 5 bytes") << "alice" << "12345" << true << false << shortPassword << red << true;
    QTest::newRow("sign up, 2-letter login") << "al" << "secret" << true << false << shortLogin << red << true;
}

void TestLoginPages::submit()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(bool, registration);
    QFETCH(bool, sent);
    QFETCH(QString, answer);
    QFETCH(QColor, colour);
    QFETCH(bool, inputsEnabled);

    LoginWindow page;
    SecretSink sink;
    connectSink(page, sink);
    ModalDriver::type(child<QLineEdit>(&page, "loginEdit"), login);
    auto *passwordEdit = child<SecureLineEdit>(&page, "passwordEdit");
    ModalDriver::type(passwordEdit, password);
    // Switched after typing, so the row also relies on the tab change keeping both fields.
    if (registration)
        child<QPushButton>(&page, "registrationTabButton")->click();
    auto *button = child<QPushButton>(&page, registration ? "newAccountButton" : "loginButton");
    button->click();

    const QList<SecretSink::Received> received = sink.taken();
    QCOMPARE(received.size(), sent ? 1 : 0);
    if (sent) {
        QCOMPARE(received.at(0).login, login);
        QCOMPARE(received.at(0).secret, password.toUtf8());
        // An empty password comes as a null pointer, not as a buffer of length 0.
        QCOMPARE(received.at(0).null, password.isEmpty());
        if (!registration) {
            QVERIFY(received.at(0).pinNull);
            QCOMPARE(received.at(0).pinLength, 0);
        }
    }
    // A sent password leaves the field at once; a refused one stays for correcting.
    QCOMPARE(passwordEdit->text().size(), sent ? 0 : password.size());
    QCOMPARE(answerText(&page), answer);
    if (colour.isValid())
        QCOMPARE(answerColour(&page), colour);
    // Sending locks both fields and the buttons of both tabs until an answer comes; a refusal
    // leaves them usable.
    for (const char *name : {"loginEdit", "passwordEdit", "loginButton", "newAccountButton"})
        QCOMPARE(child<QWidget>(&page, name)->isEnabled(), inputsEnabled);
}

void TestLoginPages::enterFollowsTheTab_data()
{
    QTest::addColumn<bool>("registration");
    QTest::addColumn<bool>("disabled");
    QTest::addColumn<int>("signIns");
    QTest::addColumn<int>("signUps");
    QTest::newRow("LOGIN tab") << false << false << 1 << 0;
    QTest::newRow("REGISTRATION tab") << true << false << 0 << 1;
    // With the inputs disabled Enter must send neither signal.
    QTest::newRow("inputs disabled") << false << true << 0 << 0;
}

void TestLoginPages::enterFollowsTheTab()
{
    QFETCH(bool, registration);
    QFETCH(bool, disabled);
    QFETCH(int, signIns);
    QFETCH(int, signUps);

    LoginWindow page;
    SecretSink sink;
    connectSink(page, sink);
    // The spies only count the signals; the connected sink still has to free each buffer.
    QSignalSpy signIn(&page, &LoginWindow::loginButtonClicked);
    QSignalSpy signUp(&page, &LoginWindow::registrateButtonClicked);
    showActive(page);
    ModalDriver::type(child<QLineEdit>(&page, "loginEdit"), QStringLiteral("alice"));
    auto *passwordEdit = child<SecureLineEdit>(&page, "passwordEdit");
    ModalDriver::type(passwordEdit, QStringLiteral("secret"));
    if (registration)
        QTest::mouseClick(child<QPushButton>(&page, "registrationTabButton"), Qt::LeftButton);
    if (disabled)
        page.disableInput();
    // Switching tabs keeps what was typed.
    QCOMPARE(passwordEdit->text().size(), 6);

    // Pressed in the login field, not in the password field: Enter submits from there too, and the
    // open tab decides which signal is sent.
    QTest::keyClick(child<QLineEdit>(&page, "loginEdit"), Qt::Key_Return);
    // Waiting for the sum ends on either signal, so a wrong one shows up in the checks below and
    // not as a timeout. When none is expected this passes at once, and the 20 ms after it give a
    // late or second signal time to appear.
    QTRY_COMPARE(signIn.count() + signUp.count(), signIns + signUps);
    QTest::qWait(20);
    QCOMPARE(signIn.count(), signIns);
    QCOMPARE(signUp.count(), signUps);
}

void TestLoginPages::answerUnlocksAndFocusesThePassword()
{
    LoginWindow page;
    showActive(page);
    auto *login = child<QLineEdit>(&page, "loginEdit");
    // The focus starts elsewhere, so that finding it in the password field at the end shows that
    // the answer moved it there.
    login->setFocus();
    page.disableInput();

    // With both flags true the text is green and the inputs stay locked, as for a step still in
    // progress. The refusal below turns it red and unlocks them.
    page.setAnswer(QStringLiteral("Generating"), true, true);
    QVERIFY(!login->isEnabled());
    QCOMPARE(answerColour(&page), QColor(Qt::green));

    // The server's text is shown as it came: no markup is run.
    const QString text = QStringLiteral("<b>Wrong</b> <img src=\"http://example.invalid/x.png\">");
    page.setAnswer(text, false);
    QCOMPARE(answerText(&page), text);
    QCOMPARE(child<QLabel>(&page, "answerLabel")->textFormat(), Qt::PlainText);
    QCOMPARE(answerColour(&page), QColor(Qt::red));
    for (const char *name : {"loginEdit", "passwordEdit", "loginButton", "newAccountButton"})
        QVERIFY(child<QWidget>(&page, name)->isEnabled());
    // Polled, as the focus may change only once events have been handled.
    QTRY_VERIFY(child<QWidget>(&page, "passwordEdit")->hasFocus());
}

void TestLoginPages::pinSubmit_data()
{
    QTest::addColumn<QString>("digits");
    QTest::addColumn<bool>("sent");
    // No digits at all is a valid answer and is sent as a null pointer; 1 to 3 digits are refused.
    QTest::newRow("empty") << "" << true;
    QTest::newRow("1 digit") << "1" << false;
    QTest::newRow("3 digits") << "123" << false;
    QTest::newRow("4 digits") << "1234" << true;
}

void TestLoginPages::pinSubmit()
{
    QFETCH(QString, digits);
    QFETCH(bool, sent);

    PinWidget page;
    SecretSink sink;
    // Page and sink live in the same thread, so the default connection calls the slot directly and
    // the result is ready after click().
    connect(&page, &PinWidget::pinEntered, &sink, &SecretSink::pin);
    auto *pinEdit = child<SecureLineEdit>(&page, "pinEdit");
    ModalDriver::type(pinEdit, digits);
    child<QPushButton>(&page, "loginButton")->click();

    const QList<SecretSink::Received> received = sink.taken();
    QCOMPARE(received.size(), sent ? 1 : 0);
    // Sending clears the field; a refused PIN stays so that it can be completed.
    QCOMPARE(pinEdit->text().size(), sent ? 0 : digits.size());
    if (sent) {
        QCOMPARE(received.at(0).secret, digits.toLatin1());
        QCOMPARE(received.at(0).null, digits.isEmpty());
        // Waiting for the answer: nothing can be sent twice.
        QVERIFY(!pinEdit->isEnabled());
        QVERIFY(!child<QWidget>(&page, "loginButton")->isEnabled());
        QVERIFY(!child<QWidget>(&page, "newAccountButton")->isEnabled());
        QCOMPARE(answerText(&page), QString::fromUtf8(untouched));
    } else {
        QCOMPARE(answerText(&page), QStringLiteral("PIN code must be 4 digits long!"));
        QCOMPARE(answerColour(&page), QColor(Qt::red));
        QVERIFY(pinEdit->isEnabled());
    }
}

void TestLoginPages::pinFieldTakesFourDigits()
{
    PinWidget page;
    SecretSink sink;
    connect(&page, &PinWidget::pinEntered, &sink, &SecretSink::pin);
    // Letters, blanks and the dash are skipped and the field is full after four digits: 1, 2, 3
    // and 4 go in, 5 and 6 are lost.
    ModalDriver::type(child<SecureLineEdit>(&page, "pinEdit"), QStringLiteral("1a2 3-456"));
    child<QPushButton>(&page, "loginButton")->click();
    QCOMPARE(sink.taken().size(), 1);
    QCOMPARE(sink.taken().at(0).secret, QByteArray("1234"));
}

void TestLoginPages::pinEnterAndLogout()
{
    PinWidget page;
    SecretSink sink;
    connect(&page, &PinWidget::pinEntered, &sink, &SecretSink::pin);
    auto *pinEdit = child<SecureLineEdit>(&page, "pinEdit");
    auto *logoutButton = child<QPushButton>(&page, "newAccountButton");
    // Starts at -1 to tell a logout that never came from one that found the field already empty.
    // The lambda reads the field during the signal, so the 2 expected below means that "12" was
    // still there.
    int typedAtLogout = -1;
    connect(&page, &PinWidget::logout, &page, [&] { typedAtLogout = pinEdit->text().size(); });
    showActive(page);

    // Enter in the PIN field unlocks.
    ModalDriver::type(pinEdit, QStringLiteral("4321"));
    pinEdit->setFocus();
    QTRY_VERIFY(pinEdit->hasFocus());
    QTest::keyClick(pinEdit, Qt::Key_Return);
    QTRY_COMPARE(sink.taken().size(), 1);
    QCOMPARE(sink.taken().at(0).secret, QByteArray("4321"));

    // While waiting for the answer Enter does nothing.
    QTest::keyClick(&page, Qt::Key_Return);
    QTest::qWait(20);
    QCOMPARE(sink.taken().size(), 1);

    // A wrong PIN: the answer brings the inputs back. Enter on LOGOUT logs out, and
    // the log-out runs before the field is cleared.
    page.setAnswer(QStringLiteral("Wrong PIN"), false);
    QVERIFY(pinEdit->isEnabled());
    ModalDriver::type(pinEdit, QStringLiteral("12"));
    logoutButton->setFocus();
    QTRY_VERIFY(logoutButton->hasFocus());
    QTest::keyClick(logoutButton, Qt::Key_Return);
    QTRY_COMPARE(typedAtLogout, 2);
    QCOMPARE(pinEdit->text().size(), 0);
    // Still the one PIN from before: Enter on the logout button must not submit the two typed
    // digits as well.
    QCOMPARE(sink.taken().size(), 1);
}

void TestLoginPages::pinFocusComesBack()
{
    PinWidget page;
    // A second field that can hold the focus, so the test can take it away from the PIN field
    // before each way of bringing it back.
    auto *other = new QLineEdit(&page);
    auto *pinEdit = child<SecureLineEdit>(&page, "pinEdit");
    showActive(page);
    QTRY_VERIFY(pinEdit->hasFocus());

    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    // A click on the page near its corner, not on a field, returns the focus to the PIN field.
    QTest::mouseClick(&page, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    QTRY_VERIFY(pinEdit->hasFocus());

    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    // Sent by hand, as the page already is the active window and would get no such event by
    // itself. sendEvent delivers it before returning, so it can live on the stack.
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(&page, &activate);
    QTRY_VERIFY(pinEdit->hasFocus());
}

void TestLoginPages::workerReceiverFreesEveryBuffer()
{
    // The client takes the secrets on its worker thread; a buffer it does not free
    // shows up as a leak in the sanitizer build.
    QThread worker;
    SecretSink sink;
    // From here on queued slots run on the worker's thread. The sink is declared after the thread
    // object and so is destroyed before it.
    sink.moveToThread(&worker);
    worker.start();

    LoginWindow login;
    PinWidget pin;
    // Only the pointer is queued, not the bytes: the buffer must stay valid after the signal
    // returns and belongs to the sink from then on.
    connectSink(login, sink, Qt::QueuedConnection);
    connect(&pin, &PinWidget::pinEntered, &sink, &SecretSink::pin, Qt::QueuedConnection);

    auto *loginEdit = child<QLineEdit>(&login, "loginEdit");
    auto *passwordEdit = child<SecureLineEdit>(&login, "passwordEdit");
    ModalDriver::type(loginEdit, QStringLiteral("alice"));
    ModalDriver::type(passwordEdit, QStringLiteral("pässword"));
    child<QPushButton>(&login, "loginButton")->click();
    // The sign-in has locked the inputs and no answer comes here, so they are unlocked by hand
    // before the next secret is typed.
    login.enableInput();
    ModalDriver::type(passwordEdit, QStringLiteral("longer secret"));
    child<QPushButton>(&login, "registrationTabButton")->click();
    child<QPushButton>(&login, "newAccountButton")->click();
    // Refused by the page itself: freed there.
    login.enableInput();
    // Five bytes are one too few for a registration, so this one never reaches the sink and three
    // buffers are expected below, not four.
    ModalDriver::type(passwordEdit, QStringLiteral("short"));
    child<QPushButton>(&login, "newAccountButton")->click();
    ModalDriver::type(child<SecureLineEdit>(&pin, "pinEdit"), QStringLiteral("9876"));
    child<QPushButton>(&pin, "loginButton")->click();

    // The slots run later on the other thread, so the count is polled. Queued calls from one
    // thread to one receiver arrive in sending order, which is why the secrets can be checked by
    // index.
    QTRY_COMPARE(sink.taken().size(), 3);
    const QList<SecretSink::Received> received = sink.taken();
    QCOMPARE(received.at(0).secret, QStringLiteral("pässword").toUtf8());
    QCOMPARE(received.at(1).secret, QByteArray("longer secret"));
    QCOMPARE(received.at(2).secret, QByteArray("9876"));
    // The thread must have ended before its object is destroyed, as destroying a running QThread
    // aborts the program.
    worker.quit();
    QVERIFY(worker.wait(5000));
}

void TestLoginPages::languageSwitch_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("texts"); // the button, the two placeholders, the short-login answer
    QTest::newRow("en") << "en" << QStringList({"LOG IN", "Login", "Password", shortLogin});
    QTest::newRow("ru") << "ru"
                        << QStringList({"ВОЙТИ", "Логин", "Пароль", " Логин должен содержать не менее 3 символов"});
}

// The language setting picks the catalogues the next start loads: the page then speaks it,
// while the tab captions stay as they are in every language.
void TestLoginPages::languageSwitch()
{
    QFETCH(QString, language);
    QFETCH(QStringList, texts);
    // Setting, then catalogues, then page: the page takes its texts when it is built, so the
    // translators have to be loaded before that.
    GlobalSettings::instance()->setLanguage(language);
    // They must live as long as the texts are looked up. Each removes itself from the application
    // when destroyed, so one row's language does not reach the next.
    QTranslator zelvo, qt, qtbase;
    QTranslator *translators[3] = {&zelvo, &qt, &qtbase};
    AppStartup::loadTranslators(translators, GlobalSettings::instance()->getLanguage());

    LoginWindow page;
    auto *button = page.findChild<QPushButton *>(QStringLiteral("loginButton"));
    // click() does nothing on a disabled button, so it is enabled whatever state the page starts
    // in.
    button->setEnabled(true);
    // Two letters are one too few, which brings up the short-login answer and so a translated text
    // in the label.
    page.findChild<QLineEdit *>(QStringLiteral("loginEdit"))->setText(QStringLiteral("ab"));
    button->click();
    QStringList shown = {button->text(), page.findChild<QLineEdit *>(QStringLiteral("loginEdit"))->placeholderText(),
                         page.findChild<SecureLineEdit *>()->placeholderText()};
    // Collects each label that has a text. Only the answer is expected, so a further label with
    // text would make the list longer and fail the comparison.
    for (QLabel *label : page.findChildren<QLabel *>()) {
        if (!label->text().isEmpty())
            shown << label->text();
    }
    QCOMPARE(shown, texts);
    QCOMPARE(page.findChild<QPushButton *>(QStringLiteral("loginTabButton"))->text(), QString("LOGIN"));
    QCOMPARE(page.findChild<QPushButton *>(QStringLiteral("registrationTabButton"))->text(), QString("REGISTRATION"));
    // Qt's own texts follow too.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"),
             language == "ru" ? QStringLiteral("Отмена") : QStringLiteral("Cancel"));
    // The settings object is shared by the whole process, so the language is put back for what
    // runs afterwards.
    GlobalSettings::instance()->setLanguage(QStringLiteral("en"));
}

ZELVO_WIDGET_TEST_MAIN(TestLoginPages)
#include "tst_loginpages.moc"
