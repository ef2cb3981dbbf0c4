/*
 * Fills the gallery with windows for comparing keys, checking a group's members, exporting and
 * importing history, and following its progress. Each entry pairs a scene name with a function
 * that builds a new window, so scenes share no widgets. The key and group scenes get their people
 * from one helper that makes users with or without a key. The finished-progress scene has a second
 * function that changes the window already built.
 */
#include "tests/testsupport/gallery/Gallery.h"

#include "client/Chat.h"
#include "core/User.h"
#include "core/Utils.h"
#include "ui/dialogs/ExportDialog.h"
#include "ui/dialogs/GroupChatVerifyWidget.h"
#include "ui/dialogs/HistoryProgressWidget.h"
#include "ui/dialogs/KeyWidget.h"
#include "ui/main/WaitingDialog.h"

#include <QCoreApplication>
#include <QLineEdit>

namespace {

// The key is the low byte of id repeated 32 times and written as hex: 301 is 0x12d, so its key is
// "2d" 32 times, and 401 gives "91". Ids that differ by a multiple of 256 would share a key.
// Without withKey the signing key is left unset.
QSharedPointer<User> contact(uint id, const QString &login, const QString &nickname, bool withKey, bool trusted)
{
    QSharedPointer<User> user(new User, Utils::deleteLaterDeleter);
    user->setId(id);
    user->setlogin(login);
    user->setNickname(nickname);
    if (withKey)
        user->setSigningKey(QString::fromLatin1(QByteArray(32, char(id)).toHex()));
    user->setTrusted(trusted);
    return user;
}

QWidget *keyWindow(bool withKey, const QString &pasted)
{
    // The own key is static state of User, so it has to be in place before setData() and the
    // pasted text reach the widget.
    User::setMyPublicEddsaKey(QString::fromLatin1(QByteArray::fromHex("3b6a27bcceb6a42d62a3a8d02a6f0d73"
                                                                      "653215771de243a63ac048a18b59da29").toHex()));
    auto *window = new KeyWidget;
    window->setData(contact(301, QStringLiteral("bob"), QStringLiteral("Bob Marley"), withKey, false));
    if (auto *edit = window->findChild<QLineEdit *>(QStringLiteral("compareEdit")))
        edit->setText(pasted);
    // Cleared again so that the scenes built after this one do not start with an own key.
    User::setMyPublicEddsaKey(QString());
    return window;
}

} // namespace

void addVerificationDialogs(Gallery &gallery)
{
    gallery.add(QStringLiteral("keywidget"), [] { return keyWindow(true, QStringLiteral("C5 DA 1D 9F")); });
    gallery.add(QStringLiteral("keywidget_nokey"), [] { return keyWindow(false, QString()); });
    gallery.add(QStringLiteral("groupchatverify"), [] {
        QSharedPointer<Chat> chat(new Chat, Utils::deleteLaterDeleter);
        chat->setGroup(true);
        chat->setChatName(QStringLiteral("Weekend plans"));
        chat->setCustomName(QStringLiteral("Cabin trip"));
        // The four members differ in what a row has to show: trusted with a key, untrusted with a
        // key, a Cyrillic nickname, and no key at all. Alice and Eve have no nickname, only a
        // login.
        chat->addParticipant(contact(401, QStringLiteral("alice"), QString(), true, true));
        chat->addParticipant(contact(402, QStringLiteral("bob"), QStringLiteral("Bob Marley"), true, false));
        chat->addParticipant(contact(403, QStringLiteral("dmitry"), QStringLiteral("Дмитрий"), true, true));
        chat->addParticipant(contact(404, QStringLiteral("eve"), QString(), false, false));
        return new GroupChatVerifyWidget(chat);
    });
    gallery.add(QStringLiteral("exportdialog"), [] {
        auto *dialog = new ExportDialog(false);
        dialog->findChild<QLineEdit *>(QStringLiteral("pathEdit"))->setText(QStringLiteral("/home/alice/history.sqlite"));
        dialog->findChild<QLineEdit *>(QStringLiteral("passphraseEdit"))->setText(QStringLiteral("secret"));
        return dialog;
    });
    gallery.add(QStringLiteral("exportdialog_empty"), [] { return new ExportDialog(false); });
    gallery.add(QStringLiteral("importdialog"), [] { return new ExportDialog(true); });
    gallery.add(QStringLiteral("historyprogress"), [] {
        auto *widget = new HistoryProgressWidget;
        widget->setProgress(1200, 450);
        return widget;
    });
    // The main window's wait while the store reads a history file.
    gallery.add(QStringLiteral("historyimport_waiting"), [] {
        return new WaitingDialog(QCoreApplication::translate("MainWindow", "Importing the history, please wait... "));
    });
    // A download ends in a window shown while it ran.
    gallery.addChanged(
        QStringLiteral("historyprogress_finished"),
        [] {
            auto *widget = new HistoryProgressWidget;
            widget->setProgress(1200, 450);
            // The cast holds only because the builder above returns this very type; change both
            // together.
            return widget;
        },
        [](QWidget *widget) { static_cast<HistoryProgressWidget *>(widget)->setFinished(); });
}
