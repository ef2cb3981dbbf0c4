#pragma once

#include "client/Chat.h"
#include "tools/testserver/LogReports.h"
#include "ui/main/MainWindow.h"

#include <QJsonObject>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class ChatWindow;
class ClientProcess;
class QAbstractButton;
class DesktopDriver;
class ScriptedPeer;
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
    // Makes the scripted peer an account named login and a contact of the account me, in an
    // accepted one-to-one chat, with what the peer sends keyed for me's first device (the
    // client learns of it at its next log-in). The chat's id; 0 when me has no device.
    quint32 addScriptedContact(quint32 me, ScriptedPeer &peer, const QString &login);

    // What the server's problem-report endpoint ("/logs") took in so far, oldest first (the
    // bodies as sent: TestSupport::gunzip gives the log).
    QList<LogReports::Report> problemReports() const;

    // -t with the server's address. The server keeps its port over stop() and start(), so a
    // client can be started while it is down and meet it once it is up.
    QStringList serverArguments() const;
    // Starts the client (-t and moreArguments), waits for its window and moves it to place.
    bool startClient(ClientProcess &client, const QPoint &place, int timeoutMs = 20000,
                     const QStringList &moreArguments = {});
    // Follows a client that restarted itself (ClientProcess::followRestart), waits for the new
    // copy's window and moves it to place.
    bool followRestart(ClientProcess &client, const QPoint &place, int timeoutMs = 20000);

    // The main window's twin on the page, at the size of the real window.
    MainWindow &mainTwin(const QString &window, MainWindow::Page page);
    QPoint mainWindowSpot(const QString &window, MainWindow::Page page,
                          const std::function<QWidget *(MainWindow &)> &part);

    // Signs up through the login page: the registration tab, the login, the password and
    // Return; true once the server has the sign_up.
    bool signUp(ClientProcess &client, const QString &login, const QString &password);
    // Signs in the same way from the log-in tab; true once the server has the sign_in.
    bool signIn(ClientProcess &client, const QString &login, const QString &password);

    // Picks an entry of a menu in the main window's menu bar: a click on the menu's title,
    // then one on the entry in the menu that opened (screenshot "<client>-menu-<title>").
    bool pickMenuEntry(ClientProcess &client, const QString &title, const QString &entry);
    // Opens a popup of the process with a click (button 1 left, 3 right) at opener in the
    // window; the popup's window, or empty when none came.
    static QString openPopup(qint64 pid, const QString &window, const QPoint &opener, int button = 1);
    // Clicks the entry at entrySpot, in the popup's own coordinates; true once the popup has gone.
    static bool clickPopupEntry(qint64 pid, const QString &popup, const QPoint &entrySpot);
    // The chat window with name, opened from the main window as a user does: the name typed in
    // the search line leaves its row on top, Return opens it (and brings back a minimized one).
    // Moved to place; empty when none came.
    QString openChatFromList(ClientProcess &client, const QString &name, const QPoint &place);
    // Waits up to timeoutMs for the client to bring up its chat window with name by itself (a
    // request's, a restored one). A window manager shows such a window minimized: the user opens
    // it from the contact list. Moved to place; empty when none came.
    QString chatWindowWhenItComes(ClientProcess &client, const QString &name, const QPoint &place, int timeoutMs);
    // A new visible window of the process, not among before; empty after the time-out.
    static QString newWindow(qint64 pid, const QStringList &before, int timeoutMs);
    // Where the button showing buttonText is in a one-to-one chat window with peer in the
    // status: a twin of the window at the real one's size (the caller has set the chat
    // window services the twin uses). Outside the window when there is no such button.
    QPoint chatWindowSpot(const QString &window, const QString &peer, Chat::Status status, const QString &buttonText);
    // Where part of such a twin lies, in the window's coordinates; invalid when the twin has
    // no such part.
    QRect chatWindowPlace(const QString &window, const QString &peer, Chat::Status status,
                          const std::function<QWidget *(ChatWindow &)> &part);
    // The button among the widget's children that shows text; null when none does.
    static QAbstractButton *buttonWithText(QWidget *widget, const QString &text);
    // The input box fills the bottom of a chat window.
    static QPoint inputSpot(const QString &window);
    // Selects the whole history of a chat window with the mouse and copies it; the text, read
    // from the clipboard the window filled (screenshot shotName of the selection).
    QString copiedHistory(const QString &window, const QString &shotName);

    // One side of a contact request: its client, account, login and where its chat window goes.
    struct Party {
        ClientProcess &client;
        quint32 id;
        QString login;
        QPoint chatPlace;
    };
    // A contact request through the windows: the asker finds the other with the server search
    // (the login in the search line, Return), opens the found user's chat and asks; the other's
    // chat window with the request comes up by itself or from the contact list, and accepts.
    // Each side's chat window, at its place; false with the reason in failure.
    bool requestContact(const Party &asker, const Party &other, QString *askerWindow, QString *otherWindow,
                        QString *failure);

private:
    // Waits for the client's main window and moves it to place.
    bool placeMainWindow(ClientProcess &client, const QPoint &place, int timeoutMs);
    // The login page's tab, the login, the password and Return; true once the server has
    // the action's request with the login.
    bool logIn(ClientProcess &client, const char *tab, const QString &action, const QString &login,
               const QString &password);

    TestServer &server;
    DesktopDriver &driver;
    std::unique_ptr<MainWindow> twin;
};
