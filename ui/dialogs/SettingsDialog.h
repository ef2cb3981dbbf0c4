#pragma once

#include <QDialog>
#include <QString>

// The settings dialog. Secrets leave it only as new[] buffers with their
// lengths, owned by the receiver.
//
// GUI thread.
class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SettingsDialog(QWidget *parent = nullptr);

    void setNickname(const QString &nickname);
    QString getNickname() const;
    void setlogined(const bool &logined);

signals:
    void passwordChanged(char *oldpass, int oldpassLen, char *newpass, int newpassLen);
    void pinCodeSeted(bool enable, char *pass, int passlen, QString pin = QString());
    void dpinCodeSeted(bool enable, char *pass, int passlen, QString pin = QString());
    void needRestart();

public slots:
    void revertPinSettings();
};
