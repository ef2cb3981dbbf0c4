/*
 * Builds three pictures of the main window as seen before the chats: a refused sign-in, a
 * registration attempt and the PIN lock. Each builder opens a new window on the wanted page
 * through onPage, then brings that page into its state by filling fields, clicking buttons or
 * setting an answer.
 */
#include "tests/testsupport/gallery/Gallery.h"

#include "tests/testsupport/ModalDriver.h"

#include "ui/main/LoginWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/main/PinWidget.h"
#include "ui/main/Sound.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

namespace {

MainWindow *onPage(MainWindow::Page page)
{
    auto *window = new MainWindow;
    // The enum value serves directly as the stack index, so the order of Page must match the order
    // of the stacked pages.
    window->getPages()->setCurrentIndex(page);
    return window;
}

} // namespace

void addLoginPages(Gallery &gallery)
{
    // Pictures only: no audio device.
    Sound::setPlayerForTests([](const QString &) {});

    gallery.add(QStringLiteral("login_signin"), [] {
        MainWindow *window = onPage(MainWindow::LoginPage);
        ModalDriver::fill(window->getLoginWindow(), QStringLiteral("loginEdit"), QStringLiteral("alice"));
        window->getLoginWindow()->setAnswer(QStringLiteral("Incorrect login or password"), false);
        return window;
    });
    gallery.add(QStringLiteral("login_registration"), [] {
        MainWindow *window = onPage(MainWindow::LoginPage);
        LoginWindow *page = window->getLoginWindow();
        page->findChild<QPushButton *>(QStringLiteral("registrationTabButton"))->click();
        ModalDriver::fill(page, QStringLiteral("loginEdit"), QStringLiteral("new.user"));
        ModalDriver::fill(page, QStringLiteral("passwordEdit"), QStringLiteral("1234"));
        // Clicked last, so that the page reacts to the login and password filled in above.
        page->findChild<QPushButton *>(QStringLiteral("newAccountButton"))->click();
        return window;
    });
    gallery.add(QStringLiteral("pin_lock"), [] {
        MainWindow *window = onPage(MainWindow::PinPage);
        window->getPinWidget()->setAnswer(QStringLiteral("Please enter PIN code"), true);
        return window;
    });
}
