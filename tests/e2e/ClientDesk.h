#pragma once

#include "ui/main/MainWindow.h"

#include <QJsonObject>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class ClientProcess;
class DesktopDriver;
class TestServer;

// What a user does at a real client's windows, and what the stand-in server saw of it:
// the end-to-end test and the client benchmark share it. Places in the client's main window
// come from a twin of it made here, laid out at the real window's size.
//
// GUI thread of the test program.
class ClientDesk
{
public:
    ClientDesk(TestServer &server, DesktopDriver &driver);
    ~ClientDesk();

    // The requests of one account (0: any) with this action, oldest first, as frame log entries.
    QList<QJsonObject> requestsOf(quint32 user, const QString &action) const;
    // Waits for a request of the account, the after-th and later; its frame, or an empty object.
    QJsonObject waitForRequest(quint32 user, const QString &action, int timeoutMs, int after = 0,
                               const std::function<bool(const QJsonObject &frame)> &match = {}) const;
    // The server's id of the account; 0 when there is none.
    quint32 userIdOf(const QString &login) const;

    // -t with the server's address.
    QStringList serverArguments() const;
    // Starts the client, waits for its window and moves it to place.
    bool startClient(ClientProcess &client, const QPoint &place, int timeoutMs = 20000);

    // The main window's twin on the page, at the size of the real window.
    MainWindow &mainTwin(const QString &window, MainWindow::Page page);
    QPoint mainWindowSpot(const QString &window, MainWindow::Page page,
                          const std::function<QWidget *(MainWindow &)> &part);

    // Signs up through the login page: the registration tab, the login, the password and
    // Return; true once the server has the sign_up.
    bool signUp(ClientProcess &client, const QString &login, const QString &password);

private:
    TestServer &server;
    DesktopDriver &driver;
    std::unique_ptr<MainWindow> twin;
};
