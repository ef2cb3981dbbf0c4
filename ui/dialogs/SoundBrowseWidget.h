#pragma once

#include <QGroupBox>
#include <QString>

class QCheckBox;
class QLineEdit;
class QPushButton;

// One notification sound in the sound settings: whether it plays, the built-in
// sound or a file of the user's, and a preview. GUI thread.
class SoundBrowseWidget : public QGroupBox
{
    Q_OBJECT

public:
    explicit SoundBrowseWidget(QWidget *parent = nullptr);

    void setText(const QString &text);
    void setSound(const QString &path);
    QString getSound() const;
    void setDefaultPath(const QString &path);
    QString getDefaultPath() const { return defaultPath; }
    void setChecked(bool checked);
    bool isChecked() const;
    void setDefault(bool value);
    bool isDefault() const;

    // What "Play" plays: the built-in sound when "Default sound" is checked.
    QString previewPath() const;

private slots:
    void browseSound();
    void playSound();

private:
    QString defaultPath;
    QLineEdit *soundPathEdit;
    QPushButton *browseButton;
    QPushButton *playButton;
    QCheckBox *enableCheck;
    QCheckBox *defaultCheck;
};
