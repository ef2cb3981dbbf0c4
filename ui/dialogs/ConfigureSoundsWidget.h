#pragma once

#include <QDialog>

class QDialogButtonBox;
class SoundBrowseWidget;

// Chooses, for each notification sound, whether it plays and which file it
// plays; reads GlobalSettings on construction and writes it back on OK. GUI
// thread.
class ConfigureSoundsWidget : public QDialog
{
    Q_OBJECT

public:
    explicit ConfigureSoundsWidget(QWidget *parent = nullptr);

private slots:
    void saveSettings();

private:
    QDialogButtonBox *buttonBox;
    SoundBrowseWidget *receiveMsgRow;
    SoundBrowseWidget *receiveGroupMsgRow;
    SoundBrowseWidget *sentMsgRow;
    SoundBrowseWidget *fileIncomingRow;
    SoundBrowseWidget *fileCompleteRow;
    SoundBrowseWidget *userAddedRow;
    SoundBrowseWidget *welcomeRow;
};
