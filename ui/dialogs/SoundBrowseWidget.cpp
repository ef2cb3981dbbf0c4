/*
 * Lets the user choose one sound through an enable box, a default box, a path field with a file
 * browser, and a play button. The owner fills it through the setters and reads it back through the
 * getters. The choices live in the controls themselves; only the default path is held apart.
 * Choosing the default sound disables the path field but keeps its text, so a picked file is still
 * there after switching back.
 */
#include "ui/dialogs/SoundBrowseWidget.h"

#include "ui/platform/SoundServer.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSound>
#include <QStandardPaths>
#include <QVBoxLayout>

SoundBrowseWidget::SoundBrowseWidget(QWidget *parent)
    : QGroupBox(parent)
{
    soundPathEdit = new QLineEdit(this);
    browseButton = new QPushButton(QStringLiteral("..."), this);
    playButton = new QPushButton(tr("Play"), this);
    enableCheck = new QCheckBox(tr("Enable"), this);
    defaultCheck = new QCheckBox(tr("Default sound"), this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *checks = new QHBoxLayout;
    checks->setContentsMargins(0, 0, 0, 0);
    checks->setSpacing(5);
    checks->addWidget(playButton);
    checks->addWidget(enableCheck);
    checks->addWidget(defaultCheck);
    layout->addLayout(checks);
    auto *pathRow = new QHBoxLayout;
    pathRow->setContentsMargins(0, 0, 0, 0);
    pathRow->setSpacing(0);
    pathRow->addWidget(soundPathEdit, 5);
    pathRow->addWidget(browseButton);
    layout->addLayout(pathRow);

    connect(browseButton, &QPushButton::clicked, this, &SoundBrowseWidget::browseSound);
    connect(playButton, &QPushButton::clicked, this, &SoundBrowseWidget::playSound);
    // clicked fires on user action, not on setChecked(), so the setChecked() inside setDefault
    // does not call the slot again.
    connect(defaultCheck, &QCheckBox::clicked, this, &SoundBrowseWidget::setDefault);
}

void SoundBrowseWidget::setText(const QString &text)
{
    setTitle(text);
}

void SoundBrowseWidget::setSound(const QString &path)
{
    soundPathEdit->setText(path);
}

// Returns the field's text even while the default sound is chosen; isDefault() tells which of the
// two applies.
QString SoundBrowseWidget::getSound() const
{
    return soundPathEdit->text();
}

void SoundBrowseWidget::setDefaultPath(const QString &path)
{
    defaultPath = path;
}

// Sets the "Enable" box, not the group box's own check mark. QGroupBox::setChecked is not virtual,
// so a call through a QGroupBox pointer would not get here.
void SoundBrowseWidget::setChecked(bool checked)
{
    enableCheck->setChecked(checked);
}

bool SoundBrowseWidget::isChecked() const
{
    return enableCheck->isChecked();
}

void SoundBrowseWidget::setDefault(bool value)
{
    defaultCheck->setChecked(value);
    browseButton->setEnabled(!value);
    soundPathEdit->setEnabled(!value);
}

bool SoundBrowseWidget::isDefault() const
{
    return defaultCheck->isChecked();
}

QString SoundBrowseWidget::previewPath() const
{
    return isDefault() ? defaultPath : soundPathEdit->text();
}

void SoundBrowseWidget::browseSound()
{
    const QString file = QFileDialog::getOpenFileName(this, tr("Select sound"),
                                                      QStandardPaths::writableLocation(QStandardPaths::HomeLocation),
                                                      tr("Audio Files (*.wav)"));
    // A cancelled dialog returns an empty string, and the path already entered then stays.
    if (!file.isEmpty())
        soundPathEdit->setText(file);
}

void SoundBrowseWidget::playSound()
{
    // The "Enable" box is not consulted, so a sound can be tried while it is switched off.
    if (SoundServer::available())
        QSound::play(previewPath());
}
