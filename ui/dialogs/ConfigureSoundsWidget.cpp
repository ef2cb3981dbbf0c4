/*
 * Shows one row per notification sound and copies the rows to GlobalSettings when OK is pressed.
 * Each sound has two separate settings, a file path and an on/off flag. makeRow turns that pair
 * into a row and pathToStore turns the row's path back, so the two must agree on what an empty
 * path means. Cancel writes nothing.
 */
#include "ui/dialogs/ConfigureSoundsWidget.h"

#include "core/GlobalSettings.h"
#include "ui/widgets/ShellDialog.h"
#include "ui/dialogs/SoundBrowseWidget.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

namespace {

// The default mark is derived from the path: an empty storedPath selects builtIn, any other is
// shown as the chosen file. enabled is independent of both.
SoundBrowseWidget *makeRow(QWidget *parent, const QString &title, const QString &storedPath, const QString &builtIn,
                           bool enabled)
{
    auto *row = new SoundBrowseWidget(parent);
    row->setText(title);
    row->setDefault(storedPath.isEmpty());
    row->setSound(storedPath);
    row->setDefaultPath(builtIn);
    row->setChecked(enabled);
    return row;
}

// An empty stored path means the built-in sound.
QString pathToStore(const SoundBrowseWidget *row)
{
    // A row set to default stores no path, so a file chosen for it before is forgotten on OK.
    return row->isDefault() ? QString() : row->getSound();
}

} // namespace

ConfigureSoundsWidget::ConfigureSoundsWidget(QWidget *parent)
    : QDialog(parent)
{
    setShellDialogFlags(this);
    const GlobalSettings *s = GlobalSettings::instance();
    const QString received = QStringLiteral(":/sounds/message_received.wav");
    // The boxes show each sound's own flag: with the master switch off the
    // combined getters say false for all, and OK would then switch every sound
    // off.
    receiveMsgRow = makeRow(this, tr("Received a message"), s->getReceiveMsgSound(), received, s->ownReceiveMsgSound());
    receiveGroupMsgRow = makeRow(this, tr("Received a group chat message"), s->getReceiveGroupMsgSound(), received,
                                 s->ownReceiveGroupMsgSound());
    sentMsgRow = makeRow(this, tr("Sent a message"), s->getSentMsgSound(), QStringLiteral(":/sounds/message_sent.wav"),
                         s->ownSentMsgSound());
    fileIncomingRow = makeRow(this, tr("Incoming file"), s->getFileIncomingSound(),
                              QStringLiteral(":/sounds/file_incoming.wav"), s->ownFileIncomingSound());
    fileCompleteRow = makeRow(this, tr("File transfer has completed"), s->getFileCompleteSound(),
                              QStringLiteral(":/sounds/file_complete.wav"), s->ownFileCompleteSound());
    userAddedRow = makeRow(this, tr("New request from a user"), s->getUserAddedSound(),
                           QStringLiteral(":/sounds/user_added.wav"), s->ownUserAddedSound());
    welcomeRow = makeRow(this, tr("Startup"), s->getWelcomeSound(), QStringLiteral(":/sounds/welcome.wav"),
                         s->ownWelcomeSound());

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    // This list sets the order on screen. A new sound needs its row here as well as a path and a
    // flag in saveSettings.
    for (SoundBrowseWidget *row :
         {receiveMsgRow, receiveGroupMsgRow, sentMsgRow, fileIncomingRow, fileCompleteRow, userAddedRow, welcomeRow})
        layout->addWidget(row);
    layout->addWidget(buttonBox);

    // Connected ahead of accept, and Qt keeps that order: the settings are written before the
    // dialog closes.
    connect(buttonBox, &QDialogButtonBox::accepted, this, &ConfigureSoundsWidget::saveSettings);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void ConfigureSoundsWidget::saveSettings()
{
    GlobalSettings *s = GlobalSettings::instance();
    // Paths are saved for switched-off sounds too, so turning one on again brings back its file.
    s->setReceiveMsgSound(pathToStore(receiveMsgRow));
    s->setSentMsgSound(pathToStore(sentMsgRow));
    s->setFileIncomingSound(pathToStore(fileIncomingRow));
    s->setFileCompleteSound(pathToStore(fileCompleteRow));
    s->setUserAddedSound(pathToStore(userAddedRow));
    s->setWelcomeSound(pathToStore(welcomeRow));
    s->setReceiveGroupMsgSound(pathToStore(receiveGroupMsgRow));

    // Written from the same boxes that the constructor filled with each sound's own flag, so
    // pressing OK without changes keeps them.
    s->setFReceiveMsgSound(receiveMsgRow->isChecked());
    s->setFReceiveGroupMsgSound(receiveGroupMsgRow->isChecked());
    s->setFSentMsgSound(sentMsgRow->isChecked());
    s->setFFileIncomingSound(fileIncomingRow->isChecked());
    s->setFFileCompleteSound(fileCompleteRow->isChecked());
    s->setFUserAddedSound(userAddedRow->isChecked());
    s->setFWelcomeSound(welcomeRow->isChecked());
}
