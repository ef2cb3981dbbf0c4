/*
 * Works the settings dialog through its captions and object names and checks what arrives in the
 * settings object, in settings.ini, in the dialog's signals and in its controls. The settings and
 * the PIN flags are shared by the whole process, so init() resets them before each test. Message
 * boxes and set-up dialogs are answered by a ModalDriver that has to be armed before the action
 * that opens them, and answered() then tells whether one came. The PIN signals hand over a secret
 * buffer, which take() copies and releases.
 */
#include "tests/testsupport/ModalDriver.h"
#include "tests/testsupport/WidgetTestMain.h"

#include "core/GlobalSettings.h"
#include "core/Secret.h"
#include "core/User.h"
#include "core/Utils.h"
#include "ui/dialogs/AcceptPinDialog.h"
#include "ui/dialogs/ConfigureSoundsWidget.h"
#include "ui/dialogs/SecureInputDialog.h"
#include "ui/dialogs/SecureLineEdit.h"
#include "ui/dialogs/SettingsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>

namespace {

// Finds a box by its exact caption. A missing one ends the whole run with qFatal, so callers use
// the result without a null check.
QCheckBox *box(QWidget *root, const QString &text)
{
    for (QCheckBox *candidate : root->findChildren<QCheckBox *>())
        if (candidate->text() == text)
            return candidate;
    qFatal("no check box %s", qPrintable(text));
    return nullptr;
}

// Several buttons share a caption, so index picks one in findChildren order: 1 with "Change..." is
// the button for the destructive PIN.
QPushButton *button(QWidget *root, const QString &text, int index = 0)
{
    int seen = 0;
    // seen goes up for matching captions only, because && stops before seen++ on the others.
    for (QPushButton *candidate : root->findChildren<QPushButton *>())
        if (candidate->text() == text && seen++ == index)
            return candidate;
    qFatal("no button %s", qPrintable(text));
    return nullptr;
}

QLineEdit *edit(QWidget *root, const char *name)
{
    return root->findChild<QLineEdit *>(QLatin1String(name));
}

// Reads what was saved, not what the settings object holds in memory. A missing key gives an
// invalid QVariant, whose toBool() is false, so a test that must tell the two apart checks
// isValid().
QVariant iniValue(const QString &key)
{
    return QSettings(GlobalSettings::getSettingsPath(), QSettings::IniFormat).value(key);
}

// The secret a signal carried, released.
QByteArray take(char *data, int length)
{
    // Copied before the release. The buffer is null for an empty password, so it is not read when
    // the length is zero.
    const QByteArray bytes = length > 0 ? QByteArray(data, length) : QByteArray();
    releaseSecret(data, size_t(length));
    return bytes;
}

// Arms a driver that answers the next box with the button and records its text.
void answerBox(ModalDriver &driver, QString *text, QDialogButtonBox::StandardButton pressed)
{
    // The lambda keeps the pointer, so the string has to live until the box is answered; it stays
    // untouched if no box comes.
    driver.answerNextDialog([text, pressed](QDialog *d) {
        *text = ModalDriver::message(d);
        ModalDriver::press(d, pressed);
    });
}

} // namespace

class TestSettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void okWithoutRestart();
    void missingFolder_data();
    void missingFolder();
    void noFolderChosen();
    void eachLanguageOnce();
    void languageRestartSavesFirst();
    void cancelledRestartChangesNothing();
    void cancelRestoresControls();
    void imageBoxesDepend();
    void nicknameValidator_data();
    void nicknameValidator();
    void disconnectedNickname();
    void pinSetup_data();
    void pinSetup();
    void pinRemoval_data();
    void pinRemoval();
    void pinControlsFollowAccount();

private:
    // Lives as long as the test object, so the default download path exists in each test.
    QTemporaryDir downloads;
};

void TestSettingsDialog::init()
{
    // The object in memory and the file are both dropped; either one could carry values over from
    // the test before.
    GlobalSettings::resetForTesting();
    QFile::remove(GlobalSettings::getSettingsPath());
    // An existing folder keeps OK from asking whether to create it; the tests about that question
    // set their own path.
    GlobalSettings::instance()->setDownloadPath(downloads.path());
    User::setPinSet(false);
    User::setDPinSet(false);
}

// OK copies every control into the settings and writes settings.ini, with no
// question and no restart.
void TestSettingsDialog::okWithoutRestart()
{
    SettingsDialog dialog;
    QSignalSpy restart(&dialog, &SettingsDialog::needRestart);
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    box(&dialog, "Enable sounds")->setChecked(false);
    box(&dialog, "Automatically download incoming files")->setChecked(true);
    box(&dialog, "Show popup notifications")->setChecked(false);
    box(&dialog, "Write debug information")->setChecked(true);
    dialog.findChild<QSpinBox *>()->setValue(42);

    ModalDriver driver;
    // No box is expected, but an unexpected one would block accept(); rejecting it lets the test
    // go on to fail at answered().
    driver.answerNextDialog([](QDialog *d) { d->reject(); });
    dialog.accept();
    QVERIFY(!driver.answered());
    QCOMPARE(accepted.count(), 1);
    QCOMPARE(restart.count(), 0);

    GlobalSettings *s = GlobalSettings::instance();
    QCOMPARE(s->getFEnableSounds(), false);
    QCOMPARE(s->getFFilesAutoload(), true);
    QCOMPARE(s->getShowPopupOnMessages(), false);
    QCOMPARE(s->getWriteDebugLogs(), true);
    // Switched off again once checked, so that debug logging doesn't stay on for what follows.
    s->setWriteDebugLogs(false);
    QCOMPARE(s->getTimeToClosePopup(), 42);
    QCOMPARE(s->getDownloadPath(), downloads.path());
    // Polled, so the file may be written after accept() returns.
    QTRY_COMPARE(iniValue("timeToClosePopup").toInt(), 42);
    QCOMPARE(iniValue("RunOnStartup").toBool(), false);
}

void TestSettingsDialog::missingFolder_data()
{
    QTest::addColumn<bool>("create");
    QTest::newRow("Yes creates both levels") << true;
    QTest::newRow("No changes nothing") << false;
}

void TestSettingsDialog::missingFolder()
{
    QFETCH(bool, create);
    SettingsDialog dialog;
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    QTemporaryDir work;
    // The typed path is relative and is resolved against the current directory. Making the
    // temporary folder current puts the new folders inside it, and they are deleted with it.
    QDir::setCurrent(work.path());
    const QString typed = QStringLiteral("one/two");
    edit(&dialog, "downloadPathEdit")->setText(typed);
    box(&dialog, "Enable sounds")->setChecked(false);

    ModalDriver driver;
    QString question;
    answerBox(driver, &question, create ? QDialogButtonBox::Yes : QDialogButtonBox::No);
    dialog.accept();
    QVERIFY(driver.answered());
    QCOMPARE(question, QStringLiteral("Destanation path \"one/two\" does not exist\nCreate it?"));

    const QString absolute = work.path() + QStringLiteral("/one/two");
    QCOMPARE(QFileInfo(absolute).isDir(), create);
    QCOMPARE(accepted.count(), create ? 1 : 0);
    // After Yes the field and the setting hold the absolute path, which stays right when the
    // working directory changes; after No the typed text stays for correction.
    QCOMPARE(edit(&dialog, "downloadPathEdit")->text(), create ? absolute : typed);
    // The box was unchecked above, so false means applied. No keeps the default of true, which
    // shows that a refused folder holds back the other settings as well.
    QCOMPARE(GlobalSettings::instance()->getFEnableSounds(), !create);
    QCOMPARE(GlobalSettings::instance()->getDownloadPath(), create ? absolute : downloads.path());
    // Leaves the temporary folder before its destructor removes it.
    QDir::setCurrent(QDir::tempPath());
}

// A new account has chosen no download folder: OK applies the rest without asking about
// it, and the folder stays unchosen.
void TestSettingsDialog::noFolderChosen()
{
    // Replaces the folder set by init(), before the dialog reads it.
    GlobalSettings::instance()->setDownloadPath(QString());
    SettingsDialog dialog;
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    QCOMPARE(edit(&dialog, "downloadPathEdit")->text(), QString());
    box(&dialog, "Enable sounds")->setChecked(false);

    ModalDriver driver;
    QString question;
    answerBox(driver, &question, QDialogButtonBox::No);
    dialog.accept();
    // If a box does come, its text is printed with the failure.
    QVERIFY2(!driver.answered(), qPrintable(question));
    QCOMPARE(accepted.count(), 1);
    QCOMPARE(GlobalSettings::instance()->getFEnableSounds(), false);
    QCOMPARE(GlobalSettings::instance()->getDownloadPath(), QString());
}

// The resources hold several catalogues per language (ours and the toolkit's): the list
// names each language once, and the current one is selected.
void TestSettingsDialog::eachLanguageOnce()
{
    // Set before the dialog is built, which is when the list gets its entries and selection.
    GlobalSettings::instance()->setLanguage(QStringLiteral("ru"));
    SettingsDialog dialog;
    auto *combo = dialog.findChild<QComboBox *>();
    QStringList shown;
    // Name and code are joined so that one comparison covers both, along with the order and any
    // duplicates.
    for (int i = 0; i < combo->count(); ++i)
        shown << combo->itemText(i) + QLatin1Char('=') + combo->itemData(i).toString();
    QCOMPARE(shown, (QStringList{QStringLiteral("English=en"), QString::fromUtf8("Русский=ru")}));
    QCOMPARE(combo->currentData().toString(), QStringLiteral("ru"));
}

// The new copy reads settings.ini at once: the save comes before needRestart,
// which comes before accepted().
void TestSettingsDialog::languageRestartSavesFirst()
{
    GlobalSettings::instance()->setLanguage(QStringLiteral("en"));
    SettingsDialog dialog;
    auto *combo = dialog.findChild<QComboBox *>();
    const int russian = combo->findData(QStringLiteral("ru"));
    QVERIFY(russian >= 0);
    combo->setCurrentIndex(russian);
    box(&dialog, "Enable sounds")->setChecked(false);

    QStringList order;
    // The file is read inside the slot, which runs directly during the signal, so the text records
    // what was saved at that moment. A save made later would leave the old or missing values in
    // it.
    connect(&dialog, &SettingsDialog::needRestart, this, [&order] {
        order << "restart language=" + iniValue("language").toString()
                + " sounds=" + iniValue("fEnableSounds").toString();
    });
    // Both slots append to the same list, so its order is the order of the signals.
    connect(&dialog, &QDialog::accepted, this, [&order] { order << "accepted"; });
    ModalDriver driver;
    QString warning;
    answerBox(driver, &warning, QDialogButtonBox::Ok);
    dialog.accept();
    QCOMPARE(warning, QStringLiteral("Zelvo will restart for changes to take effect"));
    // The sound setting appears beside the language because the whole dialog has to be saved
    // before the restart, not just the value that caused it.
    QCOMPARE(order, QStringList({"restart language=ru sounds=false", "accepted"}));
    QCOMPARE(GlobalSettings::instance()->getLanguage(), QStringLiteral("ru"));
}

// Cancel in the restart warning keeps the dialog open and every setting as it
// was.
void TestSettingsDialog::cancelledRestartChangesNothing()
{
    GlobalSettings *s = GlobalSettings::instance();
    // Read instead of assumed: the box is set to the opposite, which calls for a restart whichever
    // value is current.
    const bool dpi = s->getIgnoreDPIScaling();
    SettingsDialog dialog;
    QSignalSpy restart(&dialog, &SettingsDialog::needRestart);
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    box(&dialog, "Ignore system DPI scaling settings")->setChecked(!dpi);
    box(&dialog, "Enable sounds")->setChecked(false);

    ModalDriver driver;
    QString warning;
    answerBox(driver, &warning, QDialogButtonBox::Cancel);
    dialog.accept();
    QVERIFY(driver.answered());
    QCOMPARE(accepted.count(), 0);
    QCOMPARE(restart.count(), 0);
    QCOMPARE(s->getIgnoreDPIScaling(), dpi);
    // The sound setting needs no restart of its own, yet it is held back too: OK applies
    // everything or nothing.
    QCOMPARE(s->getFEnableSounds(), true);
    // Leaves time for a delayed save, which the next check must not find.
    QTest::qWait(20);
    // No file, no such key, or a stored true all pass; a stored false means that the cancelled
    // change was written. isValid() comes before toBool() because a missing key would also read as
    // false.
    QVERIFY(!QFile::exists(GlobalSettings::getSettingsPath()) || !iniValue("fEnableSounds").isValid()
            || iniValue("fEnableSounds").toBool());
}

void TestSettingsDialog::cancelRestoresControls()
{
    SettingsDialog dialog;
    auto *combo = dialog.findChild<QComboBox *>();
    // Picks whichever of the two languages is not current, so that the index really changes.
    const int other = combo->findData(GlobalSettings::instance()->getLanguage() == "ru" ? "en" : "ru");
    combo->setCurrentIndex(other);
    box(&dialog, "Enable sounds")->setChecked(false);
    edit(&dialog, "downloadPathEdit")->setText(QStringLiteral("/elsewhere"));
    dialog.reject();
    QCOMPARE(box(&dialog, "Enable sounds")->isChecked(), true);
    QCOMPARE(edit(&dialog, "downloadPathEdit")->text(), downloads.path());
    // The language list keeps the new choice, unlike the box and the path, which go back to the
    // settings.
    QCOMPARE(combo->currentIndex(), other);
}

void TestSettingsDialog::imageBoxesDepend()
{
    SettingsDialog dialog;
    QCheckBox *images = box(&dialog, "Display images in chat history");
    QCheckBox *url = box(&dialog, "Preload images from URLs");
    images->setChecked(true);
    url->setChecked(true);
    // Both boxes are on at this point, so clearing the first must also clear the second, not
    // merely disable it.
    images->setChecked(false);
    QVERIFY(!url->isChecked());
    QVERIFY(!url->isEnabled());
    images->setChecked(true);
    // Turning images on again enables the second box but doesn't bring back its earlier tick; the
    // user has to choose it anew.
    QVERIFY(!url->isChecked());
    QVERIFY(url->isEnabled());
}

void TestSettingsDialog::nicknameValidator_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("70 characters") << QString(70, 'a') << true;
    // With the row above this pins the limit: 70 characters pass, one more fails.
    QTest::newRow("71 characters") << QString(71, 'a') << false;
    QTest::newRow("less-than sign") << "bob<" << false;
    // Ё and ё lie outside the contiguous Cyrillic range from А to я, so a pattern with just that
    // range would refuse them. The row below checks that letters nearby are not let in with them.
    QTest::newRow("yo and punctuation") << QString::fromUtf8("Ёжик ёлка_1 [x] (y) a@b.c,-+#") << true;
    QTest::newRow("other Cyrillic") << QString::fromUtf8("Ї") << false;
}

void TestSettingsDialog::nicknameValidator()
{
    QFETCH(QString, text);
    QFETCH(bool, allowed);
    SettingsDialog dialog;
    dialog.setlogined(true);
    QLineEdit *nickname = edit(&dialog, "nicknameEdit");
    int position = 0;
    // Intermediate counts as refused as well, since it would not be accepted as a finished
    // nickname.
    QCOMPARE(nickname->validator()->validate(text, position) == QValidator::Acceptable, allowed);
}

// A disconnection empties the field; the main window must not apply it.
void TestSettingsDialog::disconnectedNickname()
{
    SettingsDialog dialog;
    dialog.setlogined(true);
    // Spaces at the ends go and the three in the middle become one.
    dialog.setNickname(QStringLiteral("  Bob   Smith "));
    QCOMPARE(dialog.getNickname(), QStringLiteral("Bob Smith"));
    QVERIFY(dialog.isLogined());
    dialog.setlogined(false);
    QCOMPARE(dialog.getNickname(), QString());
    QVERIFY(!dialog.isLogined());
    QVERIFY(!button(&dialog, "Change...")->isEnabled());
    // The password button stays enabled without a connection, while the first "Change..." button
    // does not.
    QVERIFY(button(&dialog, "Change password")->isEnabled());
}

void TestSettingsDialog::pinSetup_data()
{
    QTest::addColumn<bool>("destructive");
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("warning"); // empty: accepted

    // The test types pin + "x5", so the field holds 125 against a confirmation of 12. The two also
    // differ, yet the length warning is expected: length is checked before equality.
    QTest::newRow("two digits") << false << "12"
                                << "12"
                                << "pw"
                                << "PIN code must be 4 digits long";
    QTest::newRow("mismatch") << false << "1234"
                              << "5678"
                              << "pw"
                              << "PIN codes do not match";
    // The dialog doesn't insist on a password; it passes the empty one on as a null buffer of
    // length zero.
    QTest::newRow("match, empty password") << false << "1234"
                                           << "1234"
                                           << ""
                                           << "";
    // Leading zeros must survive, so the PIN has to travel as text: as a number 0042 would become
    // 42.
    QTest::newRow("match") << false << "0042"
                           << "0042"
                           << "pw"
                           << "";
    QTest::newRow("destructive, two digits") << true << "12"
                                             << "12"
                                             << "pw"
                                             << "Destructive PIN code must be 4 digits long";
    QTest::newRow("destructive, mismatch") << true << "1234"
                                           << "5678"
                                           << "pw"
                                           << "Destructive PIN codes do not match";
    QTest::newRow("destructive, match") << true << "9876"
                                        << "9876"
                                        << "pw"
                                        << "";
}

void TestSettingsDialog::pinSetup()
{
    QFETCH(bool, destructive);
    QFETCH(QString, pin);
    QFETCH(QString, confirmation);
    QFETCH(QString, password);
    QFETCH(QString, warning);

    // The flag starts false for the ordinary PIN, so that the click turns the box on and opens the
    // set-up.
    User::setPinSet(destructive);
    SettingsDialog dialog;
    dialog.setlogined(true);
    // Copies the User flags into the controls, so it has to follow the lines that set them up.
    dialog.revertPinSettings();
    QSignalSpy seted(&dialog, destructive ? &SettingsDialog::dpinCodeSeted : &SettingsDialog::pinCodeSeted);

    ModalDriver driver;
    // A second driver is needed because the warning opens while the first one is still inside its
    // answer.
    ModalDriver warningDriver;
    QString shown;
    QString typedPin;
    driver.answerNextDialog([&](QDialog *d) {
        QVERIFY(d->windowModality() == Qt::WindowModal);
        // The fields take only digits, at most four.
        ModalDriver::type(edit(d, "pinEdit"), pin + "x5");
        typedPin = edit(d, "pinEdit")->text();
        ModalDriver::type(edit(d, "confirmEdit"), confirmation);
        ModalDriver::type(d->findChild<SecureLineEdit *>(), password);
        // Armed right before OK, which may open the warning; if OK accepts, it stays unanswered,
        // and that is checked below.
        answerBox(warningDriver, &shown, QDialogButtonBox::Ok);
        ModalDriver::press(d, QDialogButtonBox::Ok);
        // A warning leaves the set-up dialog open, so it is cancelled here, which also has the
        // settings dialog restore its box.
        if (d->result() != QDialog::Accepted)
            ModalDriver::press(d, QDialogButtonBox::Cancel);
    });
    // Without a PIN the box opens the set-up; the destructive one needs a PIN first.
    if (destructive)
        button(&dialog, "Change...", 1)->click();
    else
        box(&dialog, "Enable PIN code")->click();
    QVERIFY(driver.answered());
    // A four-digit PIN fills the field, so both x and 5 are dropped: 1234x5 stays 1234. With 12
    // the x is refused but the 5 still fits, giving 125.
    QCOMPARE(typedPin, pin.size() == 4 ? pin : pin + "5");
    if (warning.isEmpty()) {
        QVERIFY(!warningDriver.answered());
        QCOMPARE(seted.count(), 1);
        const QList<QVariant> args = seted.takeFirst();
        QCOMPARE(args.at(0).toBool(), true);
        // The spy stores the char pointer inside a QVariant, and constData() gives the address of
        // that pointer, hence the cast and one dereference. The bytes are not copied along with
        // it, so the test has to release the buffer through take().
        char *secret = *reinterpret_cast<char *const *>(args.at(1).constData());
        const int length = args.at(2).toInt();
        QCOMPARE(secret == nullptr, password.isEmpty());
        QCOMPARE(take(secret, length), password.toUtf8());
        QCOMPARE(args.at(3).toString(), pin);
    } else {
        QCOMPARE(shown, warning);
        QCOMPARE(seted.count(), 0);
        // Cancel shows the account's state again.
        QCOMPARE(box(&dialog, destructive ? "Enable destructive PIN code" : "Enable PIN code")->isChecked(),
                 destructive ? User::getDPinSet() : User::getPinSet());
    }
    // The set-up dialog is gone once the event loop runs.
    QTRY_VERIFY(dialog.findChildren<AcceptPinDialog *>().isEmpty());
}

void TestSettingsDialog::pinRemoval_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::newRow("OK removes") << true;
    QTest::newRow("Cancel checks the box again") << false;
}

void TestSettingsDialog::pinRemoval()
{
    QFETCH(bool, confirm);
    // With a PIN in place the box starts checked, and clicking it asks for removal instead of
    // set-up.
    User::setPinSet(true);
    SettingsDialog dialog;
    dialog.setlogined(true);
    dialog.revertPinSettings();
    QCheckBox *pinBox = box(&dialog, "Enable PIN code");
    QVERIFY(pinBox->isChecked());
    QSignalSpy seted(&dialog, &SettingsDialog::pinCodeSeted);

    ModalDriver driver;
    QString title;
    driver.answerNextDialog([&](QDialog *d) {
        title = d->windowTitle();
        // Typed before Cancel as well, to show that a filled-in password is not sent on when the
        // user backs out.
        ModalDriver::type(d->findChild<SecureLineEdit *>(), QStringLiteral("secret"));
        ModalDriver::press(d, confirm ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
    });
    pinBox->click();
    QVERIFY(driver.answered());
    QCOMPARE(title, QStringLiteral("Confirm PIN change"));
    if (confirm) {
        QCOMPARE(seted.count(), 1);
        const QList<QVariant> args = seted.takeFirst();
        // false asks for removal. The password still goes along to confirm it, while the PIN
        // argument below is empty.
        QCOMPARE(args.at(0).toBool(), false);
        QCOMPARE(take(*reinterpret_cast<char *const *>(args.at(1).constData()), args.at(2).toInt()),
                 QByteArray("secret"));
        QCOMPARE(args.at(3).toString(), QString());
        QVERIFY(!pinBox->isChecked()); // until the server's answer
    } else {
        QCOMPARE(seted.count(), 0);
        // The click had unchecked the box; Cancel puts the tick back, because the account still
        // has its PIN.
        QVERIFY(pinBox->isChecked());
    }
}

void TestSettingsDialog::pinControlsFollowAccount()
{
    SettingsDialog dialog;
    dialog.setlogined(true);
    dialog.revertPinSettings();
    // init() cleared both flags. Being signed in is not enough: without a PIN the destructive box
    // and both "Change..." buttons stay disabled.
    QVERIFY(!box(&dialog, "Enable destructive PIN code")->isEnabled());
    QVERIFY(!button(&dialog, "Change...", 0)->isEnabled());
    QVERIFY(!button(&dialog, "Change...", 1)->isEnabled());
    // The flags are set directly in place of a server reply; revertPinSettings() then brings the
    // controls in line.
    User::setPinSet(true);
    User::setDPinSet(true);
    dialog.revertPinSettings();
    QVERIFY(box(&dialog, "Enable destructive PIN code")->isChecked());
    QVERIFY(button(&dialog, "Change...", 1)->isEnabled());
}

ZELVO_WIDGET_TEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
