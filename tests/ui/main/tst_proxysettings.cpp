/*
 * Tests the proxy settings dialog by working its child widgets and comparing the outcome with the
 * GlobalSettings singleton, its proxySet signal and the settings file on disk. The singleton and
 * the file are shared by all the tests, so both are put back to "no proxy" before each test and
 * each data row. A test builds the dialog, wraps its widgets in a Form, changes or reads them,
 * then presses OK or Cancel. Stored values have to be set before the dialog is built, and signal
 * spies attached before the button is pressed.
 */
#include "tests/testsupport/LogCapture.h"
#include "tests/testsupport/ModalDriver.h"
#include "tests/testsupport/TestSupport.h"
#include "tests/testsupport/WidgetTestMain.h"

#include "core/GlobalSettings.h"
#include "ui/main/ProxySettingsWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QSignalSpy>

namespace {

// Typed into the dialog and later searched for in the settings file and the log, so it must not be
// text that could occur there for another reason.
const QString secret = QStringLiteral("pr0xy-s3cret");

// Borrowed pointers into a dialog, which must outlive the Form. The check box and the combo box
// are looked up by type alone, so a second one of either in the dialog could be picked instead;
// the line edits depend on their object names.
struct Form
{
    QCheckBox *enable;
    QLineEdit *host;
    QLineEdit *port;
    QLineEdit *user;
    QLineEdit *password;
    QComboBox *type;

    explicit Form(ProxySettingsWindow &dialog)
        : enable(dialog.findChild<QCheckBox *>())
        , host(dialog.findChild<QLineEdit *>(QStringLiteral("hostEdit")))
        , port(dialog.findChild<QLineEdit *>(QStringLiteral("portEdit")))
        , user(dialog.findChild<QLineEdit *>(QStringLiteral("userEdit")))
        , password(dialog.findChild<QLineEdit *>(QStringLiteral("passwordEdit")))
        , type(dialog.findChild<QComboBox *>())
    {
    }

    // The widgets that follow the check box; the box itself is left out because it must stay
    // usable.
    QList<QWidget *> fields() const { return {host, port, user, password, type}; }
};

// A file that cannot be opened gives an empty array, so a check that some text is absent also
// passes when there is no file.
QByteArray settingsFile()
{
    QFile file(GlobalSettings::getSettingsPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(QNetworkProxy::ProxyType)

class TestProxySettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void storedProxyShown_data();
    void storedProxyShown();
    void accept_data();
    void accept();
    void portAbove65535Refused();
    void cancelStoresNothing();
};

// Qt Test runs this before every test function and every data row. The file is removed last, so
// nothing that setProxy writes to it can remain.
void TestProxySettings::init()
{
    GlobalSettings::instance()->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    QFile::remove(GlobalSettings::getSettingsPath());
}

void TestProxySettings::storedProxyShown_data()
{
    QTest::addColumn<QNetworkProxy::ProxyType>("stored");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("typeShown");

    QTest::newRow("nothing stored") << QNetworkProxy::NoProxy << false << "HTTP";
    QTest::newRow("SOCKS5") << QNetworkProxy::Socks5Proxy << true << "SOCKS5";
    QTest::newRow("HTTP") << QNetworkProxy::HttpProxy << true << "HTTP";
    // The combo box shows HTTP for a stored type that is neither SOCKS5 nor HTTP.
    QTest::newRow("another type") << QNetworkProxy::HttpCachingProxy << true << "HTTP";
}

void TestProxySettings::storedProxyShown()
{
    QFETCH(QNetworkProxy::ProxyType, stored);
    QFETCH(bool, checked);
    QFETCH(QString, typeShown);

    // The dialog is never shown here, so its fields must be filled by the time the constructor
    // returns; the proxy is therefore stored first.
    if (stored != QNetworkProxy::NoProxy)
        GlobalSettings::instance()->setProxy(
            QNetworkProxy(stored, QStringLiteral("proxy.example"), 3128, QStringLiteral("ann"), secret));
    ProxySettingsWindow dialog;
    const Form form(dialog);
    QCOMPARE(form.enable->isChecked(), checked);
    for (QWidget *field : form.fields())
        QCOMPARE(field->isEnabled(), checked);
    QCOMPARE(form.type->currentText(), typeShown);
    if (checked) {
        QCOMPARE(form.host->text(), QStringLiteral("proxy.example"));
        QCOMPARE(form.port->text(), QStringLiteral("3128"));
        QCOMPARE(form.user->text(), QStringLiteral("ann"));
        QCOMPARE(form.password->text(), secret);
        QCOMPARE(form.password->echoMode(), QLineEdit::Password);
    }

    // Unchecking disables the fields and keeps what they hold.
    form.enable->click();
    // In the "nothing stored" row the same click ticks the box, so there the fields become
    // enabled.
    for (QWidget *field : form.fields())
        QCOMPARE(field->isEnabled(), !checked);
    if (checked)
        QCOMPARE(form.host->text(), QStringLiteral("proxy.example"));
}

void TestProxySettings::accept_data()
{
    QTest::addColumn<bool>("enable");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("typeIndex");
    QTest::addColumn<QNetworkProxy>("expected");

    QTest::newRow("unchecked: no proxy") << false << "8080" << 1 << QNetworkProxy(QNetworkProxy::NoProxy);
    QTest::newRow("SOCKS5") << true << "1080" << 1
                            << QNetworkProxy(QNetworkProxy::Socks5Proxy, "127.0.0.1", 1080, "bob", secret);
    // Index 0 is HTTP and index 1 SOCKS5. An empty port is stored as 0.
    QTest::newRow("HTTP, empty port") << true << "" << 0
                                      << QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", 0, "bob", secret);
}

// OK stores what the form says, announces it to the transport, and keeps the
// password out of settings.ini and out of the log.
void TestProxySettings::accept()
{
    QFETCH(bool, enable);
    QFETCH(QString, port);
    QFETCH(int, typeIndex);
    QFETCH(QNetworkProxy, expected);

    ProxySettingsWindow dialog;
    const Form form(dialog);
    form.enable->click();
    QVERIFY(ModalDriver::fill(&dialog, QStringLiteral("hostEdit"), QStringLiteral("127.0.0.1")));
    QVERIFY(ModalDriver::fill(&dialog, QStringLiteral("portEdit"), port));
    QVERIFY(ModalDriver::fill(&dialog, QStringLiteral("userEdit"), QStringLiteral("bob")));
    QVERIFY(ModalDriver::fill(&dialog, QStringLiteral("passwordEdit"), secret));
    form.type->setCurrentIndex(typeIndex);
    // Unticked only after filling, so this row has a complete form and must still give NoProxy.
    if (!enable)
        form.enable->click();

    QSignalSpy announced(GlobalSettings::instance(), &GlobalSettings::proxySet);
    LogCapture::start();
    QVERIFY(ModalDriver::press(&dialog, QDialogButtonBox::Ok));
    LogCapture::stop();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    QCOMPARE(announced.count(), 1);
    QCOMPARE(announced.first().at(0).value<QNetworkProxy>(), expected);
    QCOMPARE(announced.first().at(1).toBool(), true);
    const QNetworkProxy stored = GlobalSettings::instance()->getProxy();
    QCOMPARE(stored.type(), expected.type());
    // Without a proxy only the type has to match.
    if (enable)
        QCOMPARE(stored, expected);

    const QByteArray ini = settingsFile();
    // Shows that the file was written; otherwise the next check would pass on empty content.
    QVERIFY(ini.contains("Proxy"));
    QVERIFY(!ini.contains(secret.toUtf8()));
    // Nor the proxy's address and the user's name, which its debug line gives as tags.
    const QString log = TestSupport::withoutTags(LogCapture::lines().join('\n'));
    for (const QString &named : {secret, QStringLiteral("127.0.0.1"), QStringLiteral("bob")})
        QVERIFY2(!log.contains(named), qPrintable(log));
}

void TestProxySettings::portAbove65535Refused()
{
    ProxySettingsWindow dialog;
    const Form form(dialog);
    form.enable->click();
    const auto typed = [&form](const QString &text) {
        form.port->clear();
        ModalDriver::type(form.port, text);
        return form.port->text();
    };
    QCOMPARE(typed(QStringLiteral("65535")), QStringLiteral("65535"));
    // The digit that would take the value past 65535 is dropped and the earlier ones stay: 6553 is
    // accepted, the final 6 would make 65536.
    QCOMPARE(typed(QStringLiteral("65536")), QStringLiteral("6553"));
    QCOMPARE(typed(QStringLiteral("99999")), QStringLiteral("9999"));
    QCOMPARE(typed(QStringLiteral("080")), QStringLiteral("080"));
    QCOMPARE(typed(QStringLiteral("123456")), QStringLiteral("12345"));
    QCOMPARE(typed(QStringLiteral("8a0")), QStringLiteral("80"));

    // The field still holds "80" from the last call above.
    ModalDriver::press(&dialog, QDialogButtonBox::Ok);
    QCOMPARE(GlobalSettings::instance()->getProxy().port(), quint16(80));
}

// Cancel stores nothing, and the dialog, built once, shows what was typed next time.
void TestProxySettings::cancelStoresNothing()
{
    ProxySettingsWindow dialog;
    const Form form(dialog);
    form.enable->click();
    QVERIFY(ModalDriver::fill(&dialog, QStringLiteral("hostEdit"), QStringLiteral("typed.example")));
    QSignalSpy announced(GlobalSettings::instance(), &GlobalSettings::proxySet);

    ModalDriver driver;
    // Set up before exec(), which blocks until the dialog closes.
    driver.answerNextDialog([](QDialog *d) { ModalDriver::press(d, QDialogButtonBox::Cancel); });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(driver.answered());
    QCOMPARE(announced.count(), 0);
    QCOMPARE(GlobalSettings::instance()->getProxy().type(), QNetworkProxy::NoProxy);
    QVERIFY(!settingsFile().contains("typed.example"));

    QString hostShown;
    // The text is read while the dialog is open for the second time, before Cancel closes it
    // again.
    driver.answerNextDialog([&hostShown](QDialog *d) {
        hostShown = d->findChild<QLineEdit *>(QStringLiteral("hostEdit"))->text();
        ModalDriver::press(d, QDialogButtonBox::Cancel);
    });
    dialog.exec();
    QCOMPARE(hostShown, QStringLiteral("typed.example"));
    QVERIFY(form.enable->isChecked());
}

ZELVO_WIDGET_TEST_MAIN(TestProxySettings)
#include "tst_proxysettings.moc"
