/*
 * Shows the stored proxy as an editable form and writes the result back on OK. The constructor
 * copies the settings into the widgets, which hold the edit from then on. accept() builds a new
 * QNetworkProxy from them and stores it before the dialog closes, while reject() closes without
 * touching the settings. The enable box decides whether accept() stores the typed fields or a bare
 * NoProxy, and it also greys out the fields it makes irrelevant.
 */
#include "ui/main/ProxySettingsWindow.h"

#include "core/GlobalSettings.h"
#include "core/LogSafe.h"
#include "core/Logging.h"
#include "ui/widgets/ShellDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QRegExpValidator>

namespace {

// At most five digits and no more than 65535: a port the 16-bit field cannot
// hold is refused as it is typed rather than stored as another port.
const char portPattern[] = "[0-9]{0,4}|[0-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5]";

} // namespace

ProxySettingsWindow::ProxySettingsWindow(QWidget *parent)
    : QDialog(parent)
{
    setShellDialogFlags(this);

    enableBox = new QCheckBox(tr("Enable proxy"), this);
    hostEdit = new QLineEdit(this);
    hostEdit->setObjectName(QStringLiteral("hostEdit"));
    portEdit = new QLineEdit(this);
    portEdit->setObjectName(QStringLiteral("portEdit"));
    // The pattern also matches an empty field, which accept() reads as port 0. setValidator()
    // takes no ownership, so the edit is made the validator's parent.
    portEdit->setValidator(new QRegExpValidator(QRegExp(QLatin1String(portPattern)), portEdit));
    userEdit = new QLineEdit(this);
    userEdit->setObjectName(QStringLiteral("userEdit"));
    passwordEdit = new QLineEdit(this);
    passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    passwordEdit->setEchoMode(QLineEdit::Password);
    typeBox = new QComboBox(this);
    // The enum value travels as item data, so accept() can read the type back without relying on
    // the order or the text of the entries.
    typeBox->addItem(QStringLiteral("HTTP"), int(QNetworkProxy::HttpProxy));
    typeBox->addItem(QStringLiteral("SOCKS5"), int(QNetworkProxy::Socks5Proxy));

    const QNetworkProxy proxy = GlobalSettings::instance()->getProxy();
    enableBox->setChecked(proxy.type() != QNetworkProxy::NoProxy);
    hostEdit->setText(proxy.hostName());
    portEdit->setText(QString::number(proxy.port()));
    userEdit->setText(proxy.user());
    passwordEdit->setText(proxy.password());
    // findData() gives -1 for a type the box does not list, such as NoProxy; qMax turns that into
    // 0, so HTTP is preselected.
    typeBox->setCurrentIndex(qMax(0, typeBox->findData(int(proxy.type()))));

    const QList<QWidget *> fields{hostEdit, portEdit, userEdit, passwordEdit, typeBox};
    for (QWidget *field : fields) {
        // clicked() comes from a click and not from setChecked(), so the initial state has to be
        // set by hand.
        field->setEnabled(enableBox->isChecked());
        connect(enableBox, &QCheckBox::clicked, field, &QWidget::setEnabled);
    }

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &ProxySettingsWindow::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ProxySettingsWindow::reject);

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setSpacing(0);
    // The labels are as wide as their texts: without a gap they would run into the fields.
    grid->setHorizontalSpacing(10);
    grid->addWidget(new QLabel(tr("Proxy address:"), this), 0, 0);
    grid->addWidget(hostEdit, 0, 1);
    grid->addWidget(new QLabel(tr("Port:"), this), 1, 0);
    grid->addWidget(portEdit, 1, 1);
    grid->addWidget(new QLabel(tr("User:"), this), 2, 0);
    grid->addWidget(userEdit, 2, 1);
    grid->addWidget(new QLabel(tr("Password:"), this), 3, 0);
    grid->addWidget(passwordEdit, 3, 1);
    grid->addWidget(new QLabel(tr("Type:"), this), 4, 0);
    grid->addWidget(typeBox, 4, 1);
    grid->addWidget(enableBox, 5, 1);
    grid->addWidget(buttons, 6, 0, 1, 2, Qt::AlignRight);
}

void ProxySettingsWindow::accept()
{
    QNetworkProxy proxy;
    if (enableBox->isChecked()) {
        proxy.setType(QNetworkProxy::ProxyType(typeBox->currentData().toInt()));
        proxy.setHostName(hostEdit->text());
        // The validator keeps the number within 65535, so the cast loses nothing.
        proxy.setPort(quint16(portEdit->text().toUInt()));
        proxy.setUser(userEdit->text());
        proxy.setPassword(passwordEdit->text());
        // The host is an address and the user a name: tags tell a change apart all the same.
        qCDebug(lcUi) << "ProxySettingsWindow: type" << proxy.type() << "host" << LogSafe::tag(proxy.hostName())
                      << "user" << LogSafe::tag(proxy.user()) << "port" << proxy.port();
    } else {
        // A default-constructed QNetworkProxy has the type DefaultProxy, which defers to the
        // application-wide proxy, so "no proxy" must be set explicitly. Host, port, user and
        // password are left out of what is stored.
        proxy.setType(QNetworkProxy::NoProxy);
    }
    GlobalSettings::instance()->setProxy(proxy);
    QDialog::accept();
}

void ProxySettingsWindow::reject()
{
    QDialog::reject();
}
