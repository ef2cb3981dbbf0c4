/*
 * Shows the application's settings and copies them to the global settings on OK. The constructor
 * creates the controls, lays them out in groups, connects them and then loads the stored values.
 * Plain settings wait in the controls until accept(), and reject() loads the stored ones again.
 * Password and PIN changes do not wait for OK: each runs its own dialog and leaves at once as a
 * signal carrying the secret's buffer. The PIN boxes are set back from the User state by
 * revertPinSettings().
 */
#include "ui/dialogs/SettingsDialog.h"

#include "core/GlobalSettings.h"
#include "core/Logging.h"
#include "core/RunOnThread.h"
#include "core/User.h"
#include "core/Utils.h"
#include "ui/dialogs/AcceptDestructivePinDialog.h"
#include "ui/dialogs/AcceptPinDialog.h"
#include "ui/dialogs/ChangePassowordWidget.h"
#include "ui/dialogs/ConfigureSoundsWidget.h"
#include "ui/dialogs/SecureInputDialog.h"
#include "ui/dialogs/SecureLineEdit.h"
#include "ui/dialogs/SelectUserWidget.h"
#include "ui/widgets/ShellDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegExpValidator>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace {

const char runOnStartupKey[] = "RunOnStartup";
// One fixed value for both directions, so converting points to pixels and back does not depend on
// the screen.
const int fontDpi = 96;

// The row has no parent yet; the layout it is added to takes ownership of it and of its widgets'
// placement.
QHBoxLayout *tightRow()
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    return row;
}

QVBoxLayout *groupLayout(QGroupBox *group)
{
    auto *layout = new QVBoxLayout(group);
    layout->setContentsMargins(14, 8, 8, 8);
    layout->setSpacing(3);
    return layout;
}

// With a null parent the caller owns the object. Both uses here hold it in a scoped pointer, whose
// end also writes pending changes to the file.
QSettings *openSettingsFile(QObject *parent)
{
    return new QSettings(GlobalSettings::getSettingsPath(), QSettings::IniFormat, parent);
}

} // namespace

SettingsDialog::SettingsDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Settings"));
    // The build functions place these controls, so they must exist first.
    createControls();
    // The order in this list is the order of the groups on screen.
    const QList<QGroupBox *> groups
        = {buildAccountGroup(), buildAppearanceGroup(), buildChatsGroup(), buildMediaGroup(), buildGeneralGroup()};

    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(0);
    for (QGroupBox *group : groups) {
        layout->addWidget(group);
        layout->addSpacing(3);
    }
    layout->addWidget(buttonBox, 0, Qt::AlignRight);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);

    fillLanguages();
    ignoreDpiBox->setChecked(GlobalSettings::instance()->getIgnoreDPIScaling());
    {
        QScopedPointer<QSettings> file(openSettingsFile(nullptr));
        runOnStartupBox->setChecked(file->value(QLatin1String(runOnStartupKey), false).toBool());
    }
    // Has to follow the build functions, since configureSoundsButton is created in
    // buildAppearanceGroup(), and precede the loading, so that loaded values already switch the
    // dependent controls.
    connectControls();

    loadCurrentSettings();
    setlogined(false);
    // Comes after setlogined(false), which disables both change buttons; this call sets them again
    // from whether a PIN exists.
    revertPinSettings();
    setShellDialogFlags(this);
}

// Creates the controls that several methods share. They start as children of the dialog and move
// to their group box when its layout takes them.
void SettingsDialog::createControls()
{
    fontLabel = new QLabel(this);
    openNewDialogsBox = new QCheckBox(tr("Open chat window when a message is received"), this);
    enableSoundsBox = new QCheckBox(tr("Enable sounds"), this);
    runOnStartupBox = new QCheckBox(tr("Start Zelvo with OS"), this);
    filesAutoloadBox = new QCheckBox(tr("Automatically download incoming files"), this);
    showImagesBox = new QCheckBox(tr("Display images in chat history"), this);
    urlImageDownloadBox = new QCheckBox(tr("Preload images from URLs"), this);
    imageDownloadRestrictionBox = new QCheckBox(tr("Preload images from URLs only for selected contacts"), this);
    restoreDialogsBox = new QCheckBox(tr("Restore previously opened windows after launch"), this);
    pinBox = new QCheckBox(tr("Enable PIN code"), this);
    dpinBox = new QCheckBox(tr("Enable destructive PIN code"), this);
    pinChangeButton = new QPushButton(tr("Change..."), this);
    dpinChangeButton = new QPushButton(tr("Change..."), this);
    selectUsersButton = new QPushButton(tr("Select"), this);
    showPopupsBox = new QCheckBox(tr("Show popup notifications"), this);
    popupTimeSpin = new QSpinBox(this);
    popupTimeSpin->setRange(1, 60);
    nicknameEdit = new QLineEdit(this);
    nicknameEdit->setObjectName(QStringLiteral("nicknameEdit"));
    // Letters, digits, white space and the listed signs, 70 characters at the most; the lower
    // bound of 0 lets the field be emptied.
    nicknameEdit->setValidator(new QRegExpValidator(
        QRegExp(QString::fromUtf8("[\\sA-Za-zА-Яа-яёЁ0-9_\\.\\,\\-@\\+\\#\\[\\]\\(\\)]{0,70}"), Qt::CaseSensitive),
        nicknameEdit));
    downloadPathEdit = new QLineEdit(this);
    downloadPathEdit->setObjectName(QStringLiteral("downloadPathEdit"));
    languageCombo = new QComboBox(this);
    languageCombo->setObjectName(QStringLiteral("languageCombo"));
    ignoreDpiBox = new QCheckBox(tr("Ignore system DPI scaling settings"), this);
    writeDebugLogsBox = new QCheckBox(tr("Write debug information"), this);
    // Kept as long as the dialog and reused, which is why onChangePasswordButtonClicked() clears
    // it after each run.
    passwordWidget = new ChangePassowordWidget(this);
    passwordWidget->setWindowModality(Qt::WindowModal);
}

QGroupBox *SettingsDialog::buildAccountGroup()
{
    // A doubled ampersand shows as a single one; a lone "&" would mark a shortcut letter.
    auto *accountGroup = new QGroupBox(tr("Account && Security"), this);
    auto *accountLayout = new QVBoxLayout(accountGroup);
    auto *nicknameRow = tightRow();
    nicknameRow->addWidget(new QLabel(tr("Nickname"), accountGroup));
    nicknameRow->addStretch();
    nicknameRow->addWidget(nicknameEdit);
    accountLayout->addLayout(nicknameRow);
    auto *pinRow = tightRow();
    pinRow->addWidget(pinBox);
    pinRow->addWidget(pinChangeButton, 0, Qt::AlignRight);
    accountLayout->addLayout(pinRow);
    auto *dpinRow = tightRow();
    dpinRow->addWidget(dpinBox);
    dpinRow->addWidget(dpinChangeButton, 0, Qt::AlignRight);
    accountLayout->addLayout(dpinRow);
    auto *explanation
        = new QLabel(tr("Account is permanently erased when it is entered as a regular PIN."), accountGroup);
    explanation->setWordWrap(true);
    auto *explanationRow = tightRow();
    explanationRow->addWidget(explanation);
    accountLayout->addLayout(explanationRow);
    auto *changePasswordButton = new QPushButton(tr("Change password"), accountGroup);
    accountLayout->addWidget(changePasswordButton);

    connect(changePasswordButton, &QPushButton::clicked, this, &SettingsDialog::onChangePasswordButtonClicked);
    return accountGroup;
}

QGroupBox *SettingsDialog::buildAppearanceGroup()
{
    auto *appearanceGroup = new QGroupBox(tr("Appearance"), this);
    auto *appearanceLayout = groupLayout(appearanceGroup);
    auto *languageRow = new QHBoxLayout;
    languageRow->addWidget(new QLabel(tr("Language"), appearanceGroup), 5);
    languageRow->addWidget(languageCombo, 5);
    appearanceLayout->addLayout(languageRow);
    auto *fontRow = tightRow();
    auto *selectFontButton = new QPushButton(tr("Select..."), appearanceGroup);
    fontRow->addWidget(new QLabel(tr("Font"), appearanceGroup));
    fontRow->addStretch();
    fontRow->addWidget(fontLabel);
    fontRow->addStretch();
    fontRow->addWidget(selectFontButton);
    appearanceLayout->addLayout(fontRow);
    auto *soundRow = new QHBoxLayout;
    // Made here rather than in createControls(); connectControls() and loadCurrentSettings() rely
    // on it.
    configureSoundsButton = new QPushButton(tr("Configure..."), appearanceGroup);
    soundRow->addWidget(enableSoundsBox);
    soundRow->addStretch();
    soundRow->addWidget(configureSoundsButton);
    appearanceLayout->addLayout(soundRow);
    appearanceLayout->addWidget(ignoreDpiBox);

    connect(selectFontButton, &QPushButton::clicked, this, &SettingsDialog::changeFont);
    return appearanceGroup;
}

QGroupBox *SettingsDialog::buildChatsGroup()
{
    auto *chatsGroup = new QGroupBox(tr("Chats"), this);
    auto *chatsLayout = groupLayout(chatsGroup);
    chatsLayout->addWidget(restoreDialogsBox, 0, Qt::AlignLeft);
    chatsLayout->addWidget(openNewDialogsBox, 0, Qt::AlignLeft);
    chatsLayout->addWidget(showPopupsBox, 0, Qt::AlignLeft);
    auto *popupRow = tightRow();
    // The indent shows that this row depends on the check box above it, as connectControls()
    // enforces.
    popupRow->addSpacing(20);
    popupRow->addWidget(new QLabel(tr("Hide popups after"), chatsGroup));
    popupRow->addStretch();
    popupRow->addWidget(popupTimeSpin);
    popupRow->addSpacing(5);
    popupRow->addWidget(new QLabel(tr("seconds"), chatsGroup));
    chatsLayout->addLayout(popupRow);
    return chatsGroup;
}

QGroupBox *SettingsDialog::buildMediaGroup()
{
    auto *mediaGroup = new QGroupBox(tr("Media"), this);
    auto *mediaLayout = groupLayout(mediaGroup);
    mediaLayout->addWidget(filesAutoloadBox);
    mediaLayout->addWidget(showImagesBox);
    auto *urlRow = tightRow();
    urlRow->addSpacing(20);
    urlRow->addWidget(urlImageDownloadBox);
    mediaLayout->addLayout(urlRow);
    auto *restrictionRow = tightRow();
    restrictionRow->addSpacing(20);
    restrictionRow->addWidget(imageDownloadRestrictionBox);
    restrictionRow->addWidget(selectUsersButton);
    mediaLayout->addLayout(restrictionRow);
    auto *downloadRow = tightRow();
    auto *browseFolderButton = new QPushButton(QStringLiteral("..."), mediaGroup);
    // The stretch factors 5, 4 and 1 share the spare width of the row between caption, path and
    // button.
    downloadRow->addWidget(new QLabel(tr("Download files to:"), mediaGroup), 5);
    downloadRow->addWidget(downloadPathEdit, 4);
    downloadRow->addWidget(browseFolderButton, 1);
    mediaLayout->addLayout(downloadRow);

    connect(browseFolderButton, &QPushButton::clicked, this, &SettingsDialog::chooseDownloadFolder);
    return mediaGroup;
}

QGroupBox *SettingsDialog::buildGeneralGroup()
{
    auto *generalGroup = new QGroupBox(tr("General"), this);
    auto *generalLayout = groupLayout(generalGroup);
    generalLayout->addWidget(writeDebugLogsBox, 0, Qt::AlignLeft);
    generalLayout->addWidget(runOnStartupBox, 0, Qt::AlignLeft);
    // Hidden, yet still filled in the constructor and written in accept(), so the stored value is
    // carried through unchanged.
    runOnStartupBox->hide();
    return generalGroup;
}

void SettingsDialog::fillLanguages()
{
    // The toolkit ships several catalogues per language.
    const QStringList translations = QDir(QStringLiteral(":/")).entryList({QStringLiteral("*.qm")}, QDir::Files);
    for (const QString &file : translations) {
        // The code is the two letters before ".qm": "app_de.qm" gives "de.qm", then "de". File
        // names must end that way to be listed correctly.
        const QString code = file.right(5).left(2);
        // Catalogues of the same language share a code, so the first adds the entry and the rest
        // are skipped.
        if (languageCombo->findData(code) < 0)
            languageCombo->addItem(Utils::languageFromCode(code), code);
    }
    const int current = languageCombo->findText(Utils::languageFromCode(GlobalSettings::instance()->getLanguage()));
    // When the stored language has no entry, the combo box keeps the selection it has.
    if (current >= 0)
        languageCombo->setCurrentIndex(current);
}

// How the controls enable one another, and what their buttons open.
void SettingsDialog::connectControls()
{
    connect(enableSoundsBox, &QCheckBox::toggled, configureSoundsButton, &QWidget::setEnabled);
    connect(configureSoundsButton, &QPushButton::clicked, this, &SettingsDialog::configureSounds);
    connect(showPopupsBox, &QCheckBox::toggled, popupTimeSpin, &QWidget::setEnabled);
    // Unticking images also unticks the URL preload, and that box's own toggled signal then
    // disables the restriction box and the user button: one click closes the whole chain. Ticking
    // images again enables the preload box but does not tick it.
    connect(showImagesBox, &QCheckBox::toggled, this, [this](bool checked) {
        urlImageDownloadBox->setEnabled(checked);
        if (!checked)
            urlImageDownloadBox->setChecked(false);
    });
    connect(urlImageDownloadBox, &QCheckBox::toggled, this, [this](bool checked) {
        imageDownloadRestrictionBox->setEnabled(checked);
        selectUsersButton->setEnabled(checked);
    });
    connect(selectUsersButton, &QPushButton::clicked, this, [this] {
        // setChecked() emits toggled but not clicked, so the handler below stays quiet and the
        // user list opens once.
        imageDownloadRestrictionBox->setChecked(true);
        onUserListAutoloadUrlClicked();
    });
    // Bound to clicked, so loading the settings, which ticks the box from code, does not open the
    // user list.
    connect(imageDownloadRestrictionBox, &QCheckBox::clicked, this, [this](bool checked) {
        if (checked)
            onUserListAutoloadUrlClicked();
    });
    connect(pinChangeButton, &QPushButton::clicked, this, [this] {
        // Ticks the box without emitting clicked, so setPinCode() runs once. If the set-up is
        // cancelled, revertPinSettings() takes the tick back.
        pinBox->setChecked(true);
        setPinCode();
    });
    connect(pinBox, &QCheckBox::clicked, this, &SettingsDialog::setEnabledPinCode);
    connect(dpinChangeButton, &QPushButton::clicked, this, [this] {
        dpinBox->setChecked(true);
        setDPinCode();
    });
    connect(dpinBox, &QCheckBox::clicked, this, &SettingsDialog::setEnabledDPinCode);
}

void SettingsDialog::setNickname(const QString &nickname)
{
    nicknameEdit->setText(nickname);
}

// simplified() trims the ends and turns inner runs of white space into one space: "  Ann   Lee "
// becomes "Ann Lee".
QString SettingsDialog::getNickname() const
{
    return nicknameEdit->text().simplified();
}

// Logging out also empties the nickname, so the next account does not start with the old one.
void SettingsDialog::setlogined(const bool &value)
{
    logined = value;
    if (!value)
        nicknameEdit->clear();
    nicknameEdit->setEnabled(value);
    pinChangeButton->setEnabled(value);
    dpinChangeButton->setEnabled(value);
}

// The label is more than a preview: accept() reads the chosen font back from it, so the font
// passed here is the one that gets saved.
void SettingsDialog::showFont(const QFont &font, double pointSize)
{
    fontLabel->setFont(font);
    fontLabel->setText(QStringLiteral("%0 %1pt").arg(font.family()).arg(pointSize));
}

// Fills the controls from the global settings; used at construction and again by reject() to
// discard edits.
void SettingsDialog::loadCurrentSettings()
{
    GlobalSettings *settings = GlobalSettings::instance();
    QFont font = settings->getMsgFont();
    // A QFont holds its size in points or in pixels, not both; pointSizeF() is -1 for a font set
    // in pixels, which then needs no conversion.
    if (font.pointSizeF() > 0)
        font.setPixelSize(int(Utils::pointToPixelSize(font.pointSizeF(), fontDpi)));
    // int() cuts the pixel size, so the way back can end just below a whole point. At 72 points to
    // the inch, 10 pt is 13.33 pixels, cut to 13, which is 9.75 pt; rounding shows 10 again.
    showFont(font, std::round(Utils::pixelToPointSize(font.pixelSize(), fontDpi)));

    imageDownloadRestrictionBox->setChecked(settings->getFEnableImageDownloadRestriction());
    enableSoundsBox->setChecked(settings->getFEnableSounds());
    restoreDialogsBox->setChecked(settings->getFRestoreDialogs());
    openNewDialogsBox->setChecked(settings->getFOpenNewDialogs());
    showPopupsBox->setChecked(settings->getShowPopupOnMessages());
    popupTimeSpin->setValue(settings->getTimeToClosePopup());
    filesAutoloadBox->setChecked(settings->getFFilesAutoload());
    // Must come before the URL preload is set: unticking this box clears the preload box and would
    // wipe a value loaded earlier.
    showImagesBox->setChecked(settings->getFShowImages());
    urlImageDownloadBox->setChecked(settings->getFUrlImageDownload());
    downloadPathEdit->setText(settings->getDownloadPath());
    writeDebugLogsBox->setChecked(settings->getWriteDebugLogs());

    // toggled only fires on a change: align the dependents with what was loaded.
    configureSoundsButton->setEnabled(enableSoundsBox->isChecked());
    popupTimeSpin->setEnabled(showPopupsBox->isChecked());
    urlImageDownloadBox->setEnabled(showImagesBox->isChecked());
    imageDownloadRestrictionBox->setEnabled(urlImageDownloadBox->isChecked());
    selectUsersButton->setEnabled(urlImageDownloadBox->isChecked());
}

void SettingsDialog::changeFont()
{
    QFont font = GlobalSettings::instance()->getMsgFont();
    // The stored font may be in pixels; giving it a point size lets the font dialog open on the
    // matching size.
    if (font.pixelSize() > 0)
        font.setPointSizeF(Utils::pixelToPointSize(font.pixelSize(), fontDpi));
    QFontDialog dialog(font, this);
    dialog.setWindowModality(Qt::WindowModal);
    if (dialog.exec() != QDialog::Accepted)
        return;
    font = dialog.selectedFont();
    // Read before setPixelSize(), after which the font no longer reports a point size; the label
    // needs the size as chosen.
    const double pointSize = font.pointSizeF();
    if (pointSize > 0)
        font.setPixelSize(int(Utils::pointToPixelSize(pointSize, fontDpi)));
    showFont(font, pointSize);
    fontLabel->repaint();
}

void SettingsDialog::chooseDownloadFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Choose a destination directory"),
                                                             downloadPathEdit->text(), QFileDialog::ShowDirsOnly);
    // An empty result means the choice was cancelled, so the old path stays.
    if (!folder.isEmpty())
        downloadPathEdit->setText(folder);
}

void SettingsDialog::configureSounds()
{
    ConfigureSoundsWidget dialog(this);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.exec();
}

void SettingsDialog::onChangePasswordButtonClicked()
{
    if (passwordWidget->exec() == QDialog::Accepted) {
        char *oldPassword = nullptr;
        char *newPassword = nullptr;
        const int oldLength = passwordWidget->getOldPassword(&oldPassword);
        const int newLength = passwordWidget->getNewPassword(&newPassword);
        // The two buffers go out with the signal, and this method does not free them afterwards.
        emit passwordChanged(oldPassword, oldLength, newPassword, newLength);
    }
    // Runs after a cancel too, so that no password waits in the reused widget.
    passwordWidget->clear();
}

void SettingsDialog::onUserListAutoloadUrlClicked()
{
    qCDebug(lcUi) << "onUserListAutoloadUrlClicked";
    // Freed after the run: a kept list would rebuild on every push of the allowed
    // set.
    SelectUserWidget dialog(this);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.exec();
}

// Returns false when the user declines the folder or it cannot be created; accept() then stops and
// the dialog stays open for another path.
bool SettingsDialog::ensureDownloadFolder()
{
    const QString path = downloadPathEdit->text();
    // Empty means no folder chosen yet: a file transfer asks for one when it needs it.
    if (path.isEmpty() || QFileInfo::exists(path))
        return true;
    if (QMessageBox::question(this, tr("Create folder?"),
                              tr("Destanation path \"%0\" does not exist\nCreate it?").arg(path),
                              QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return false;
    // mkpath() creates missing parent folders along the way.
    if (!QDir().mkpath(path)) {
        QMessageBox::warning(this, tr("Error"), tr("Can not create \"%0\" folder.").arg(path), QMessageBox::Ok);
        return false;
    }
    // Turns a relative entry into a full path before accept() stores it, so its meaning does not
    // change with the working directory.
    downloadPathEdit->setText(QFileInfo(path).absoluteFilePath());
    return true;
}

// Runs in a fixed order: the folder check and the restart question, either of which can still stop
// it, then the copying, then the save. A return before the copying leaves the global settings
// untouched.
void SettingsDialog::accept()
{
    if (!ensureDownloadFolder())
        return;

    GlobalSettings *settings = GlobalSettings::instance();
    // The restart question comes before anything is copied, so that Cancel leaves
    // every setting as it was.
    const QString language = languageCombo->currentData().toString();
    // A new language or DPI choice needs a restart. Computed before the settings are changed,
    // since afterwards the two sides would be equal.
    const bool restart
        = language != settings->getLanguage() || settings->getIgnoreDPIScaling() != ignoreDpiBox->isChecked();
    if (restart) {
        QMessageBox box(QMessageBox::Warning, QString(), tr("Zelvo will restart for changes to take effect"),
                        QMessageBox::Ok | QMessageBox::Cancel, this);
        // Pressing Enter by reflex cancels instead of restarting.
        box.setDefaultButton(QMessageBox::Cancel);
        if (box.exec() != QMessageBox::Ok)
            return;
    }

    settings->setWriteDebugLogs(writeDebugLogsBox->isChecked());
    settings->setMsgFont(fontLabel->font());
    settings->setFEnableSounds(enableSoundsBox->isChecked());
    settings->setFEnableImageDownloadRestriction(imageDownloadRestrictionBox->isChecked());
    settings->setFOpenNewDialogs(openNewDialogsBox->isChecked());
    settings->setFFilesAutoload(filesAutoloadBox->isChecked());
    settings->setFShowImages(showImagesBox->isChecked());
    settings->setFUrlImageDownload(urlImageDownloadBox->isChecked());
    settings->setFRestoreDialogs(restoreDialogsBox->isChecked());
    settings->setDownloadPath(downloadPathEdit->text());
    settings->setShowPopupOnMessages(showPopupsBox->isChecked());
    settings->setTimeToClosePopup(popupTimeSpin->value());
    if (restart) {
        // The DPI choice alone may have caused the restart, so the language is compared once more.
        if (language != settings->getLanguage())
            settings->setLanguage(language);
        settings->setIgnoreDPIScaling(ignoreDpiBox->isChecked());
    }
    {
        QScopedPointer<QSettings> file(openSettingsFile(nullptr));
        file->setValue(QLatin1String(runOnStartupKey), runOnStartupBox->isChecked());
    }

    if (restart) {
        // The new copy reads settings.ini as soon as it starts.
        settings->saveSettings();
        emit needRestart();
    } else {
        // Nothing waits for the file here, so the save is queued on the settings object's thread
        // and the dialog can close at once.
        queueOnThreadOf(settings, [settings] { settings->saveSettings(); });
    }
    QDialog::accept();
}

void SettingsDialog::reject()
{
    // The dialog can be shown again, so edits to the loaded controls are undone now rather than
    // left for the next OK.
    loadCurrentSettings();
    QDialog::reject();
}

// Shared run of both PIN set-ups. Dialog must offer the pinEdit and passwordEdit of
// PinSetupDialog, and signal is a pointer to one of this class's signals taking the on/off flag,
// the password buffer, its length and the new PIN.
template <typename Dialog, typename Signal> void SettingsDialog::runPinSetup(Signal signal)
{
    // Deleted on return, which wipes its password field; a deleteLater() would hit
    // the dialog's own run when no event loop runs yet.
    const std::unique_ptr<Dialog> dialog(new Dialog(this));
    dialog->setWindowModality(Qt::WindowModal);
    if (dialog->exec() != QDialog::Accepted) {
        // The box was ticked before the dialog opened, so a cancel has to put it back to the real
        // state.
        revertPinSettings();
        return;
    }
    char *password = nullptr;
    // A copy of its own, still valid after the dialog has been destroyed; it goes out with the
    // signal and is not freed here.
    const int length = dialog->passwordEdit->getSecureText(&password);
    emit(this->*signal)(true, password, length, dialog->pinEdit->text());
}

// The counterpart of runPinSetup() for switching a PIN off: it asks for the account password alone
// and sends false with an empty PIN. A cancel ticks the box again through revertPinSettings().
template <typename Signal> void SettingsDialog::confirmPinRemoval(Signal signal)
{
    SecureInputDialog prompt(this);
    prompt.setWindowModality(Qt::WindowModal);
    prompt.setTexts(tr("Confirm PIN change"), tr("Enter your account passoword to apply changes:"));
    if (prompt.exec() != QDialog::Accepted) {
        revertPinSettings();
        return;
    }
    char *password = nullptr;
    const int length = prompt.getSecureValue(&password);
    emit(this->*signal)(false, password, length, QString());
}

void SettingsDialog::setPinCode()
{
    runPinSetup<AcceptPinDialog>(&SettingsDialog::pinCodeSeted);
}

void SettingsDialog::setDPinCode()
{
    runPinSetup<AcceptDestructivePinDialog>(&SettingsDialog::dpinCodeSeted);
}

// checked is the state after the click, so true means the user has just asked for a PIN.
void SettingsDialog::setEnabledPinCode(bool checked)
{
    if (checked)
        setPinCode();
    else
        confirmPinRemoval(&SettingsDialog::pinCodeSeted);
}

void SettingsDialog::setEnabledDPinCode(bool checked)
{
    if (checked)
        setDPinCode();
    else
        confirmPinRemoval(&SettingsDialog::dpinCodeSeted);
}

// Sets the boxes to what the User class reports. setChecked() does not emit clicked, so no PIN
// dialog opens from here.
void SettingsDialog::revertPinSettings()
{
    const bool pinSet = User::getPinSet();
    pinBox->setChecked(pinSet);
    dpinBox->setChecked(User::getDPinSet());
    pinChangeButton->setEnabled(pinSet);
    // A destructive PIN can be set up just while a regular one exists, so its box and button
    // follow pinSet and not their own state.
    dpinBox->setEnabled(pinSet);
    dpinChangeButton->setEnabled(pinSet);
}
