#pragma once

#include <QList>
#include <QString>

#include <functional>

class QWidget;

// The list of windows and dialogs the gallery renders. Each UI area adds its own in a
// function of its own (declared below, called from main), building them with fixture
// data; the gallery owns and deletes what the factory returns.
class Gallery
{
public:
    void add(const QString &name, std::function<QWidget *()> make);

    // Renders every entry once per sheet into outDir as NAME_light.png and
    // NAME_dark.png; returns the number of images that could not be written.
    int render(const QString &outDir) const;

private:
    struct Entry
    {
        QString name;
        std::function<QWidget *()> make;
    };
    QList<Entry> entries;
};

// Small shared widgets, secure text entry and password change.
void addSharedWidgets(Gallery &gallery);
// Main window, tray pop-ups.
void addMainShell(Gallery &gallery);
// Chat windows: empty, one voice message, a sample conversation.
void addChatWindows(Gallery &gallery);
// The contact list with rows of every status.
void addContactList(Gallery &gallery);
// Chat window headers: one-to-one and group, in every chat status.
void addChatHeaders(Gallery &gallery);
// Login page (both tabs) and PIN lock page.
void addLoginPages(Gallery &gallery);
// Settings dialog, PIN set-up, sound settings and the image-autoload user list.
void addSettingsDialogs(Gallery &gallery);
// Key and group verification, the history file dialog and the history download progress.
void addVerificationDialogs(Gallery &gallery);
