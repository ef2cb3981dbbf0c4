/*
 * Types into the secure fields of two password dialogs and reads the secrets back as UTF-8 buffers
 * with a length. One test confirms a password with Return; the other runs a table of old, new and
 * confirmed passwords through the change dialog. An empty warning in a row means that OK accepts,
 * any other text that a message box shows it and the dialog is not accepted.
 */
#include "tests/testsupport/ModalDriver.h"
#include "tests/testsupport/WidgetTestMain.h"

#include "core/Secret.h"
#include "ui/dialogs/ChangePassowordWidget.h"
#include "ui/dialogs/SecureInputDialog.h"
#include "ui/dialogs/SecureLineEdit.h"

#include <QMessageBox>

namespace {

// Takes over a getter's buffer: the bytes are copied before the release, and the caller must not
// use the pointer afterwards. With length zero data is not read, so it may be null.
QByteArray take(int length, char *data)
{
    const QByteArray bytes = length > 0 ? QByteArray(data, length) : QByteArray();
    releaseSecret(data, size_t(length));
    return bytes;
}

} // namespace

class TestSecureDialogs : public QObject
{
    Q_OBJECT

private slots:
    void inputDialogReturnAccepts();
    void changePassword_data();
    void changePassword();
};

// Return typed in the field reaches the dialog, whose default button is OK.
void TestSecureDialogs::inputDialogReturnAccepts()
{
    SecureInputDialog dialog;
    dialog.setTexts(QStringLiteral("Confirm"), QStringLiteral("Password:"));
    ModalDriver driver;
    // exec() blocks until the dialog closes, so the typing has to be arranged before it.
    driver.answerNextDialog([](QDialog *d) {
        auto *edit = d->findChild<SecureLineEdit *>();
        edit->setFocus();
        ModalDriver::type(edit, QStringLiteral("pw"));
        QTest::keyClick(edit, Qt::Key_Return);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QVERIFY(driver.answered());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Confirm"));
    char *secret = nullptr;
    const int length = dialog.getSecureValue(&secret);
    QCOMPARE(take(length, secret), QByteArray("pw"));
}

void TestSecureDialogs::changePassword_data()
{
    QTest::addColumn<QString>("oldPassword");
    QTest::addColumn<QString>("newPassword");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<QString>("warning"); // empty: accepted

    QTest::newRow("one byte differs") << "old" << "secret1" << "secret2" << "Passwords do not match";
    // The first six characters agree, so comparing over the shorter length would miss the
    // difference.
    QTest::newRow("different length") << "old" << "secret" << "secret1" << "Passwords do not match";
    // An empty new password counts as a mismatch when the confirmation is filled; the other
    // warning needs both empty.
    QTest::newRow("confirmation only") << "old" << "" << "secret" << "Passwords do not match";
    QTest::newRow("both empty") << "old" << "" << "" << "Password cannot be empty";
    QTest::newRow("empty old, equal new") << "" << "n3w" << "n3w" << "";
    QTest::newRow("equal, outside the BMP")
        << "old" << QString::fromUtf8("p\xF0\x9F\x98\x80") << QString::fromUtf8("p\xF0\x9F\x98\x80") << "";
}

void TestSecureDialogs::changePassword()
{
    QFETCH(QString, oldPassword);
    QFETCH(QString, newPassword);
    QFETCH(QString, confirmation);
    QFETCH(QString, warning);

    ChangePassowordWidget dialog;
    // The fields are used by position as old, new and confirmation; the size check guards the
    // indexes.
    const auto fields = dialog.findChildren<SecureLineEdit *>();
    QCOMPARE(fields.size(), 3);
    ModalDriver::type(fields.at(0), oldPassword);
    ModalDriver::type(fields.at(1), newPassword);
    ModalDriver::type(fields.at(2), confirmation);

    ModalDriver driver;
    QString shown;
    QString title;
    // Armed for accepted rows too, where answered() staying false shows that no box came up.
    driver.answerNextDialog([&](QDialog *box) {
        shown = ModalDriver::message(box);
        title = box->windowTitle();
        ModalDriver::press(box, QDialogButtonBox::Ok);
    });
    ModalDriver::press(&dialog, QDialogButtonBox::Ok);

    char *secret = nullptr;
    if (warning.isEmpty()) {
        QVERIFY(!driver.answered());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    } else {
        QVERIFY(driver.answered());
        QCOMPARE(title, QStringLiteral("Error"));
        QCOMPARE(shown, warning);
        // Rejected is also a dialog's initial result, so this means that OK did not accept it.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // The user stays in the dialog with every field as typed.
        QCOMPARE(fields.at(2)->text().size(), confirmation.toUcs4().size());
    }
    int length = dialog.getOldPassword(&secret);
    QCOMPARE(take(length, secret), oldPassword.toUtf8());
    length = dialog.getNewPassword(&secret);
    QCOMPARE(take(length, secret), newPassword.toUtf8());

    dialog.clear();
    for (SecureLineEdit *field : fields) {
        QCOMPARE(field->text(), QString());
        QCOMPARE(field->getSecureText(&secret), 0);
    }
}

ZELVO_WIDGET_TEST_MAIN(TestSecureDialogs)
#include "tst_securedialogs.moc"
