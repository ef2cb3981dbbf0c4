/*
 * Builds the pictures of the settings, PIN, sound and user-selection dialogs. Some need state from
 * outside the dialog: the settings picture switches a static PIN flag on User for as long as it is
 * being built, and the user list arrives through a signal of the shared NetworkManager. The two
 * PIN dialogs go through one template that types the same text into both.
 */
#include "tests/testsupport/ModalDriver.h"
#include "tests/testsupport/gallery/Gallery.h"

#include "client/NetworkManager.h"
#include "core/User.h"
#include "core/Utils.h"
#include "ui/dialogs/AcceptDestructivePinDialog.h"
#include "ui/dialogs/AcceptPinDialog.h"
#include "ui/dialogs/ConfigureSoundsWidget.h"
#include "ui/dialogs/SecureLineEdit.h"
#include "ui/dialogs/SelectUserWidget.h"
#include "ui/dialogs/SettingsDialog.h"

#include <QCoreApplication>
#include <QLineEdit>

namespace {

// The users stay alive for the gallery's run: the list holds weak references
// only.
QList<QSharedPointer<User>> &galleryUsers()
{
    // The lambda runs once, on the first call; later calls return the same list. Ids follow the
    // order of the logins, from 201 for alice to 205 for eve.
    static QList<QSharedPointer<User>> users = [] {
        QList<QSharedPointer<User>> made;
        const QStringList logins = {"alice", "bob", "carol_1987", "dmitry", "eve"};
        uint id = 200;
        for (const QString &login : logins) {
            QSharedPointer<User> user(new User);
            user->setId(++id);
            user->setlogin(login);
            user->setAllowAutoloadImageFromUrl(login == "bob" || login == "eve");
            made << user;
        }
        // Index 3 is dmitry, the one user here whose nickname is set apart from the login.
        made[3]->setNickname(QStringLiteral("Дмитрий"));
        return made;
    }();
    return users;
}

// Dialog must have line edits named pinEdit and confirmEdit and a SecureLineEdit. The confirmation
// "12" stops short of the PIN "1234", so the picture shows the two not matching.
template <typename Dialog> QWidget *pinSetup()
{
    auto *dialog = new Dialog;
    ModalDriver::type(dialog->template findChild<QLineEdit *>(QStringLiteral("pinEdit")), QStringLiteral("1234"));
    ModalDriver::type(dialog->template findChild<QLineEdit *>(QStringLiteral("confirmEdit")), QStringLiteral("12"));
    ModalDriver::type(dialog->template findChild<SecureLineEdit *>(), QStringLiteral("secret"));
    return dialog;
}

} // namespace

void addSettingsDialogs(Gallery &gallery)
{
    gallery.add(QStringLiteral("settingsdialog"), [] {
        // The flag is shared by the whole program. It is on while the dialog is constructed and
        // its PIN settings are reverted, and off again before the return, so that later entries do
        // not inherit it.
        User::setPinSet(true);
        auto *dialog = new SettingsDialog;
        dialog->setlogined(true);
        dialog->setNickname(QStringLiteral("Alice Liddell"));
        dialog->revertPinSettings();
        User::setPinSet(false);
        return dialog;
    });
    gallery.add(QStringLiteral("acceptpindialog"), [] { return pinSetup<AcceptPinDialog>(); });
    gallery.add(QStringLiteral("acceptdestructivepindialog"), [] { return pinSetup<AcceptDestructivePinDialog>(); });
    gallery.add(QStringLiteral("configuresounds"), [] { return new ConfigureSoundsWidget; });
    gallery.add(QStringLiteral("selectuserwidget"), [] {
        auto *dialog = new SelectUserWidget;
        // The manager's own answer (no users) first, then the fixture's.
        QCoreApplication::processEvents();
        QHash<quint32, QWeakPointer<User>> table;
        for (const QSharedPointer<User> &user : galleryUsers())
            table.insert(user->getId(), user);
        emit NetworkManager::instance()->replyUserList(table);
        return dialog;
    });
}
