#pragma once

#include <QDialog>
#include <QString>

class ChangePassowordWidget;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The settings dialog: copies GlobalSettings into its controls and back on OK.
// Secrets leave it only as new[] buffers with their lengths, owned by the
// receiver.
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
    // False after a disconnection: the nickname field is empty then and must not
    // be applied.
    bool isLogined() const { return logined; }

signals:
    void passwordChanged(char *oldpass, int oldpassLen, char *newpass, int newpassLen);
    void pinCodeSeted(bool enable, char *pass, int passlen, QString pin = QString());
    void dpinCodeSeted(bool enable, char *pass, int passlen, QString pin = QString());
    void needRestart();

public slots:
    void onChangePasswordButtonClicked();
    void loadCurrentSettings();
    void setDPinCode();
    void onUserListAutoloadUrlClicked();
    void setPinCode();
    void setEnabledPinCode(bool checked);
    void setEnabledDPinCode(bool checked);
    void revertPinSettings();
    void accept() override;
    void reject() override;

private slots:
    void changeFont();

private:
    // The steps of the constructor.
    void createControls();
    QGroupBox *buildAccountGroup();
    QGroupBox *buildAppearanceGroup();
    QGroupBox *buildChatsGroup();
    QGroupBox *buildMediaGroup();
    QGroupBox *buildGeneralGroup();
    // One item per language of the translation files.
    void fillLanguages();
    void connectControls();

    void chooseDownloadFolder();
    void configureSounds();
    // Runs a set-up dialog; on OK emits the PIN and the password through emitter.
    template <typename Dialog, typename Signal> void runPinSetup(Signal signal);
    template <typename Signal> void confirmPinRemoval(Signal signal);
    bool ensureDownloadFolder();
    void showFont(const QFont &font, double pointSize);

    QLabel *fontLabel;
    QCheckBox *openNewDialogsBox;
    QCheckBox *enableSoundsBox;
    QCheckBox *runOnStartupBox;
    QCheckBox *filesAutoloadBox;
    QCheckBox *showImagesBox;
    QCheckBox *urlImageDownloadBox;
    QCheckBox *imageDownloadRestrictionBox;
    QCheckBox *restoreDialogsBox;
    QCheckBox *pinBox;
    QCheckBox *dpinBox;
    QPushButton *pinChangeButton;
    QPushButton *dpinChangeButton;
    QPushButton *selectUsersButton;
    QCheckBox *showPopupsBox;
    QSpinBox *popupTimeSpin;
    QLineEdit *nicknameEdit;
    QLineEdit *downloadPathEdit;
    QComboBox *languageCombo;
    QCheckBox *ignoreDpiBox;
    QCheckBox *writeDebugLogsBox;
    ChangePassowordWidget *passwordWidget;
    QPushButton *configureSoundsButton;
    bool logined = false;
};
