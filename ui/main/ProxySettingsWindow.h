#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;

// The proxy for the server connection. Reads the stored proxy once, when it is
// built; OK hands the edited one to GlobalSettings::setProxy, which keeps the
// password in the keychain and passes the proxy on to the transport.
//
// GUI thread.
class ProxySettingsWindow : public QDialog
{
    Q_OBJECT

public:
    explicit ProxySettingsWindow(QWidget *parent = nullptr);

private slots:
    void accept() override;
    void reject() override;

private:
    QCheckBox *enableBox = nullptr;
    QLineEdit *hostEdit = nullptr;
    QLineEdit *portEdit = nullptr;
    QLineEdit *userEdit = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QComboBox *typeBox = nullptr;
};
