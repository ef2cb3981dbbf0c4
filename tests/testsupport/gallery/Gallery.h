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
    // Whether the text check applies: an entry that shows eliding itself cuts texts on purpose.
    enum class Texts { Whole, ElidedOnPurpose };

    void add(const QString &name, std::function<QWidget *()> make, Texts texts = Texts::Whole);
    // An entry that changes once it is on screen, as a window does in use: change runs after
    // the window was shown at the size of what make built, and the picture is taken after it.
    void addChanged(const QString &name, std::function<QWidget *()> make, std::function<void(QWidget *)> change);

    // Renders every entry once per sheet into outDir as NAME_light.png and
    // NAME_dark.png, then in Russian as NAME_light_ru.png and NAME_dark_ru.png, and checks
    // that every text of each shows whole; returns the number of images that could not be
    // written plus the number of texts that do not fit.
    int render(const QString &outDir) const;

private:
    struct Entry
    {
        QString name;
        std::function<QWidget *()> make;
        Texts texts;
        std::function<void(QWidget *)> change;
    };
    QList<Entry> entries;
};

// Small shared widgets, secure text entry and password change.
void addSharedWidgets(Gallery &gallery);
// Main window, tray pop-ups.
void addMainShell(Gallery &gallery);
// Chat windows: empty, one voice message, a sample conversation, the service-notifications
// chat and a window restored as it was closed.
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
// Group-chat creation and the add-users form, with chips.
void addGroupChats(Gallery &gallery);
// The sticker picker with two packs, the sticker-pack settings, the search bar and its calendar.
void addStickers(Gallery &gallery);
// Devices window and proxy settings dialog.
void addDevicesAndProxy(Gallery &gallery);
// The contact menu and the delete-history question.
void addContactActions(Gallery &gallery);
