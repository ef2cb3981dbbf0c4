/*
 * Plays the user of real client processes: it clicks and types into their windows through
 * DesktopDriver, then reads the test server's log to learn whether the input had its effect. Where
 * to click is measured on twins, windows of the same classes built in the test program and laid
 * out at the real window's size. Clients are started and their main window placed first, then
 * signed up or in, and only then are menus, chats and contacts used. Input can get lost, so many
 * steps are repeated until the log, a window or the clipboard shows the result.
 */
#include "tests/e2e/ClientDesk.h"

#include "ChatViewFixture.h"
#include "tests/testsupport/ClientProcess.h"
#include "tests/testsupport/DesktopDriver.h"
#include "tests/testsupport/ScriptedPeer.h"
#include "tools/testserver/AccountRegistry.h"
#include "tools/testserver/ContactRegistry.h"
#include "tools/testserver/TestServer.h"
#include "ui/chat/ChatWindow.h"
#include "ui/main/ClearLineEdit.h"
#include "ui/main/LoginWindow.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QStackedWidget>
#include <QTest>
#include <QWebView>

ClientDesk::ClientDesk(TestServer &testServer, DesktopDriver &desktop)
    : server(testServer)
    , driver(desktop)
{
}

ClientDesk::~ClientDesk() = default;

// Goes through the whole log and returns the matching text frames in log order, as full entries
// with the frame inside. User 0 stands for everybody, which is needed for requests sent before the
// client has a user id.
QList<QJsonObject> ClientDesk::requestsOf(quint32 user, const QString &action) const
{
    QList<QJsonObject> found;
    for (const QJsonObject &entry : server.log().entries()) {
        if (entry.value("kind").toString() == QLatin1String("text")
            && entry.value("frame").toObject().value("action").toString() == action
            && (user == 0 || quint32(entry.value("user").toDouble()) == user))
            found << entry;
    }
    return found;
}

// Polls the log until a request fits and returns its frame, or an empty object when the time runs
// out. The value after is an index into the filtered list of requestsOf, not into the log: with 2
// found before an action, passing 2 looks at the third and later ones. A timeout of 0 only asks
// what the log holds already, and without match the first such request will do.
QJsonObject ClientDesk::waitForRequest(quint32 user, const QString &action, int timeoutMs, int after,
                                       const std::function<bool(const QJsonObject &frame)> &match) const
{
    QJsonObject frame;
    (void)QTest::qWaitFor([&] {
        const QList<QJsonObject> found = requestsOf(user, action);
        for (int i = after; i < found.size(); ++i) {
            const QJsonObject candidate = found.at(i).value("frame").toObject();
            if (!match || match(candidate)) {
                frame = candidate;
                return true;
            }
        }
        return false;
    }, timeoutMs);
    return frame;
}

quint32 ClientDesk::userIdOf(const QString &login) const
{
    quint32 id = 0;
    // Server state is read in the server's own thread. The lambda writes to a local variable that
    // is returned right after, so the call must not return before the lambda has run. An unknown
    // login leaves 0.
    server.runInServerThread([&] {
        if (const AccountRegistry::Account *account = server.state().part<AccountRegistry>().findByLogin(login))
            id = account->userId;
    });
    return id;
}

// Enters the peer directly into the server's registries, as an account with one device and a chat
// that is already accepted, so no request has to be clicked through. Returns the chat's id, or 0
// when there is no account me or it has no device yet; the client must therefore have signed up
// before.
quint32 ClientDesk::addScriptedContact(quint32 me, ScriptedPeer &peer, const QString &login)
{
    const QString peerKey = QString::fromUtf8(peer.devicePublicPem());
    // The device key signed with the signing key, as the peer's own client publishes it.
    const QString peerKeySignature = peer.keysUpdate().value(QStringLiteral("public_key_signature")).toString();
    QByteArray myDeviceKey;
    quint32 chatId = 0;
    server.runInServerThread([&] {
        ServerState &state = server.state();
        AccountRegistry &accounts = state.part<AccountRegistry>();
        const AccountRegistry::Account *mine = accounts.findByUserId(me);
        // Leaves before anything is created, so a failed call adds neither an account nor a chat.
        if (!mine || mine->devices.isEmpty())
            return;
        // Takes the first device in the map's order; the keys of further devices are not handed to
        // the peer.
        myDeviceKey = mine->devices.constBegin()->publicKey.toUtf8();
        AccountRegistry::Account &account = accounts.create(peer.userId(), login, QString(64, QLatin1Char('0')));
        account.signingKey = peer.signingKey();
        account.devices[peer.deviceId()] = {peer.deviceId(), QString(), QString(), peerKey, peerKeySignature, false};
        ContactRegistry::Chat &chat = state.part<ContactRegistry>().create(state, false);
        chat.participants = {me, peer.userId()};
        chat.requester = peer.userId();
        chat.accepted = true;
        chatId = chat.id;
    });
    // The peer learns the client's device key only once the chat exists.
    if (chatId != 0)
        peer.setRecipientKey(myDeviceKey);
    return chatId;
}

QList<LogReports::Report> ClientDesk::problemReports() const
{
    QList<LogReports::Report> reports;
    // The list is copied inside the server thread, so the caller can go through it while the
    // server adds more reports.
    server.runInServerThread([&] { reports = server.state().part<LogReports>().reports; });
    return reports;
}

QStringList ClientDesk::serverArguments() const
{
    return {"-t", QStringLiteral("127.0.0.1:%1").arg(server.port())};
}

// Looks for the window only after the process has started. The timeout covers the wait for the
// window and is not passed to the start itself.
bool ClientDesk::startClient(ClientProcess &client, const QPoint &place, int timeoutMs,
                             const QStringList &moreArguments)
{
    return client.start(serverArguments() + moreArguments) && placeMainWindow(client, place, timeoutMs);
}

bool ClientDesk::followRestart(ClientProcess &client, const QPoint &place, int timeoutMs)
{
    // One deadline covers both waits: if the restart takes 12000 of 20000 ms, the window gets the
    // remaining 8000.
    QDeadlineTimer deadline(timeoutMs);
    return client.followRestart(timeoutMs) && placeMainWindow(client, place, int(deadline.remainingTime()));
}

bool ClientDesk::placeMainWindow(ClientProcess &client, const QPoint &place, int timeoutMs)
{
    // Each poll stores its result in client.mainWindow, so after a timeout that field is empty and
    // no old window id is left in it.
    if (!QTest::qWaitFor([&] { return !(client.mainWindow = DesktopDriver::mainWindowOf(client.pid())).isEmpty(); },
                         timeoutMs))
        return false;
    DesktopDriver::move(client.mainWindow, place);
    return true;
}

// The twin is built at the first call and kept for later ones. Each call sets the page and lays it
// out again at the real window's present size, so positions taken from it before may no longer
// hold.
MainWindow &ClientDesk::mainTwin(const QString &window, MainWindow::Page page)
{
    if (!twin)
        twin = std::make_unique<MainWindow>();
    twin->getPages()->setCurrentIndex(page);
    DesktopDriver::layOutTwin(twin.get(), DesktopDriver::geometryOf(window).size());
    return *twin;
}

QPoint ClientDesk::mainWindowSpot(const QString &window, MainWindow::Page page,
                                  const std::function<QWidget *(MainWindow &)> &part)
{
    return DesktopDriver::spotOf(part(mainTwin(window, page)));
}

bool ClientDesk::signUp(ClientProcess &client, const QString &login, const QString &password)
{
    return logIn(client, "registrationTabButton", QStringLiteral("sign_up"), login, password);
}

bool ClientDesk::signIn(ClientProcess &client, const QString &login, const QString &password)
{
    return logIn(client, "loginTabButton", QStringLiteral("sign_in"), login, password);
}

// Returns true as soon as the server has logged the request with this login. That says nothing
// about the server's answer or about the keys made after a sign-up; callers who need those must
// wait for them.
bool ClientDesk::logIn(ClientProcess &client, const char *tabName, const QString &action, const QString &login,
                       const QString &password)
{
    QString window = client.mainWindow;
    // Captures window by reference, so after a replacement it measures at the new window's size.
    const auto spot = [&](const char *name) {
        return mainWindowSpot(window, MainWindow::LoginPage, [name](MainWindow &made) {
            return made.getLoginWindow()->findChild<QWidget *>(QLatin1String(name));
        });
    };
    QPoint tab;
    QPoint loginEdit;
    QPoint passwordEdit;
    const auto locate = [&] {
        tab = spot(tabName);
        loginEdit = spot("loginEdit");
        passwordEdit = spot("passwordEdit");
    };
    locate();
    // A slow start can replace the first window found with another: keys sent to the old
    // one's id go nowhere, so each try makes sure the window is still there.
    const auto findWindowAgain = [&] {
        // A width of 0 means that no window has this id any longer.
        if (DesktopDriver::geometryOf(window).width() > 0)
            return;
        const QString found = DesktopDriver::mainWindowOf(client.pid());
        // Between two windows there may be none at all. The old id is then kept, and the next try
        // looks again.
        if (found.isEmpty())
            return;
        qWarning() << "ClientDesk:" << client.name() << "replaced its window" << window << "with" << found;
        // The client's record is changed too, so that later steps use the new window, and the
        // spots are measured again because its size may differ.
        window = client.mainWindow = found;
        locate();
    };
    findWindowAgain();
    driver.screenshot(window, client.name() + QStringLiteral("-login-page"));
    // Until the tab switches (the page changes) the program is not answering clicks yet. The
    // log-in tab is the one shown at first: a click on it changes nothing to wait for, so it
    // goes with every try below.
    const bool shownFirst = action == QLatin1String("sign_in");
    // Taken once, before the first click: any later difference from this picture counts as the tab
    // having switched.
    const QImage before = DesktopDriver::grab(window);
    if (!shownFirst
        && !DesktopDriver::retry([&] {
                findWindowAgain();
                DesktopDriver::click(window, tab);
            },
                                 [&] { return DesktopDriver::grab(window) != before; }, 8, 3000))
        return false;
    // Counts the requests of all users, as this client has no id yet. With 1 sign_up logged by an
    // earlier client, only entries from index 1 on are looked at below.
    const int sent = requestsOf(0, action).size();
    // Typed keys can still get lost right after start: type again until the request comes.
    return DesktopDriver::retry(
        [&] {
            findWindowAgain();
            if (shownFirst)
                DesktopDriver::click(window, tab);
            DesktopDriver::click(window, loginEdit);
            // Empties the field first, or a second try would append to what the first one managed
            // to type.
            DesktopDriver::keys(window, {"ctrl+a", "BackSpace"});
            DesktopDriver::type(window, login);
            DesktopDriver::click(window, passwordEdit);
            DesktopDriver::keys(window, {"ctrl+a", "BackSpace"});
            DesktopDriver::type(window, password);
            DesktopDriver::keys(window, {"Return"});
        },
        [&] {
            // Compares the login as well, so a request from another client at the same moment does
            // not end the retries.
            return !waitForRequest(0, action, 0, sent, [&](const QJsonObject &frame) {
                        return frame.value("login").toString() == login;
                    }).isEmpty();
        },
        4, 8000);
}

// Finds title and entry by their exact texts in the twin's menu bar, then clicks the same places
// in the real client. False when either text is missing, no popup opens or the popup stays open
// after the click.
bool ClientDesk::pickMenuEntry(ClientProcess &client, const QString &title, const QString &entry)
{
    MainWindow &twinWindow = mainTwin(client.mainWindow, MainWindow::MainPage);
    QMenuBar *bar = twinWindow.getMenuBar();
    QPoint titleSpot(-1, -1);
    QPoint entrySpot(-1, -1);
    for (QAction *action : bar->actions()) {
        if (action->text() != title || !action->menu())
            continue;
        // The title's spot is relative to the main window, the entry's to the menu itself, because
        // the opened menu is a window of its own.
        titleSpot = bar->mapTo(&twinWindow, bar->actionGeometry(action).center());
        QMenu *menu = action->menu();
        // The twin's menu has never been shown: it needs its style and then its size before the
        // entries' geometry can be relied on.
        menu->ensurePolished();
        menu->adjustSize();
        for (QAction *item : menu->actions()) {
            if (item->text() == entry)
                entrySpot = menu->actionGeometry(item).center();
        }
    }
    if (titleSpot.x() < 0 || entrySpot.x() < 0)
        return false;
    const QString popup = openPopup(client.pid(), client.mainWindow, titleSpot);
    if (popup.isEmpty())
        return false;
    driver.screenshot(popup, client.name() + QStringLiteral("-menu-") + title);
    return clickPopupEntry(client.pid(), popup, entrySpot);
}

// Returns the id of the window that the click brought up, or an empty string. The visible windows
// are listed before the first click, so one that opens late, during a further try, is still
// recognized as new.
QString ClientDesk::openPopup(qint64 pid, const QString &window, const QPoint &opener, int button)
{
    const QStringList before = DesktopDriver::visibleWindows(pid);
    QString popup;
    (void)DesktopDriver::retry([&] { DesktopDriver::click(window, opener, button); },
                               [&] { return !(popup = newWindow(pid, before, 0)).isEmpty(); }, 3, 3000);
    return popup;
}

// Clicks where the pointer rests and names no window. The popup's disappearance is taken as the
// sign that the entry was picked.
bool ClientDesk::clickPopupEntry(qint64 pid, const QString &popup, const QPoint &entrySpot)
{
    DesktopDriver::pointTo(popup, entrySpot);
    QTest::qWait(150);
    DesktopDriver::xdotool({"click", "1"});
    return QTest::qWaitFor([&] { return !DesktopDriver::visibleWindows(pid).contains(popup); }, 3000);
}

// Returns the window of the chat with this name and moves it to its place. An open one is used as
// it is; otherwise the name is typed into the search line and Return opens the match. Empty when
// no try brings it up.
QString ClientDesk::openChatFromList(ClientProcess &client, const QString &name, const QPoint &place)
{
    QString window = DesktopDriver::windowNamed(client.pid(), name);
    if (window.isEmpty()) {
        const QPoint search = mainWindowSpot(client.mainWindow, MainWindow::MainPage,
                                             [](MainWindow &made) { return made.getSearchLine(); });
        DesktopDriver::retry(
            [&] {
                DesktopDriver::click(client.mainWindow, search);
                DesktopDriver::keys(client.mainWindow, {"ctrl+a", "BackSpace"});
                DesktopDriver::type(client.mainWindow, name);
                // Gives the list time to follow the typed name before Return acts on it.
                QTest::qWait(300);
                DesktopDriver::keys(client.mainWindow, {"Return"});
            },
            [&] { return !(window = DesktopDriver::windowNamed(client.pid(), name)).isEmpty(); }, 4, 5000);
    }
    if (!window.isEmpty()) {
        DesktopDriver::move(window, place);
        QTest::qWait(300);
    }
    return window;
}

// For a chat window that the client opens by itself. It may come up minimized, where it cannot be
// clicked, and is then opened through the contact list; that path has its own tries and can go
// beyond timeoutMs.
QString ClientDesk::chatWindowWhenItComes(ClientProcess &client, const QString &name, const QPoint &place,
                                          int timeoutMs)
{
    QString window;
    bool minimized = false;
    (void)QTest::qWaitFor([&] {
        window = DesktopDriver::windowNamed(client.pid(), name);
        // A visible window takes precedence; the minimized ones are asked for only when there is
        // none.
        minimized = window.isEmpty() && !DesktopDriver::minimizedWindowNamed(client.pid(), name).isEmpty();
        return !window.isEmpty() || minimized;
    }, timeoutMs);
    if (minimized) {
        driver.screenshot(client.mainWindow, client.name() + QStringLiteral("-minimized-") + name);
        return openChatFromList(client, name, place);
    }
    if (!window.isEmpty()) {
        DesktopDriver::move(window, place);
        QTest::qWait(300);
    }
    return window;
}

// Compares with a list taken before the action that opens the window. If several are new, the last
// one listed is returned; a timeout of 0 just looks at the present state.
QString ClientDesk::newWindow(qint64 pid, const QStringList &before, int timeoutMs)
{
    QString found;
    (void)QTest::qWaitFor([&] {
        for (const QString &w : DesktopDriver::visibleWindows(pid)) {
            if (!before.contains(w))
                found = w;
        }
        return !found.isEmpty();
    }, timeoutMs);
    return found;
}

// Searches all levels below the widget for exactly this text. Null when there is none, which
// chatWindowPlace turns into an invalid rectangle.
QAbstractButton *ClientDesk::buttonWithText(QWidget *widget, const QString &text)
{
    for (QAbstractButton *button : widget->findChildren<QAbstractButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

QPoint ClientDesk::chatWindowSpot(const QString &window, const QString &peer, Chat::Status status,
                                  const QString &buttonText)
{
    const QRect place = chatWindowPlace(window, peer, status,
                                        [&](ChatWindow &twin) { return buttonWithText(&twin, buttonText); });
    // Callers test for a negative x, which no spot inside a window has.
    return place.isValid() ? place.center() : QPoint(-1, -1);
}

// Builds a throwaway chat window with the given peer and status, since the status decides what the
// window offers. The twin is destroyed on return, so part's widget must not be kept; only its
// rectangle, in window coordinates, leaves the function.
QRect ClientDesk::chatWindowPlace(const QString &window, const QString &peer, Chat::Status status,
                                  const std::function<QWidget *(ChatWindow &)> &part)
{
    const QSharedPointer<User> user = ChatViewFixture::makeUser(77, peer);
    user->setlogin(peer);
    const QSharedPointer<Chat> chat = ChatViewFixture::makeChat(77, status, false, {user});
    ChatWindow twinWindow(chat);
    QCoreApplication::processEvents();
    twinWindow.updateChatData();
    DesktopDriver::layOutTwin(&twinWindow, DesktopDriver::geometryOf(window).size());
    const QWidget *found = part(twinWindow);
    const QRect place = found ? QRect(found->mapTo(&twinWindow, QPoint(0, 0)), found->size()) : QRect();
    twinWindow.hide();
    return place;
}

QPoint ClientDesk::inputSpot(const QString &window)
{
    const QRect place = DesktopDriver::geometryOf(window);
    // Centred, 30 pixels above the lower edge: (200, 570) in a window of 400 x 600.
    return QPoint(place.width() / 2, place.height() - 30);
}

// Reads the history as a user would, by dragging over it and copying, since the text lives in
// another process. Only what is visible in the view is covered. Empty when no try put text on the
// clipboard.
QString ClientDesk::copiedHistory(const QString &window, const QString &shotName)
{
    // From above the first line of the history (below the header, as high as its font needs)
    // to below its last, or to the bottom of the history view when the history fills it.
    const QRect history = chatWindowPlace(window, QString(), Chat::Active,
                                          [](ChatWindow &twin) { return twin.findChild<QWebView *>(); });
    // For a view at (0, 60) of 500 x 400 the drag runs from (3, 64) to (479, 455); the larger
    // margin at the right keeps it away from that edge.
    const QPoint from(3, history.top() + 4);
    const QPoint to(history.right() - 20, history.bottom() - 4);
    // Without this, text left by an earlier copy would pass for the result.
    QGuiApplication::clipboard()->clear();
    QTest::qWait(100);
    QString text;
    DesktopDriver::retry(
        [&] {
            DesktopDriver::focus(window);
            DesktopDriver::pointTo(window, from);
            // A click first drops an earlier selection: a drag that starts on selected text
            // would carry it into the input box.
            DesktopDriver::xdotool({"click", "1"});
            QTest::qWait(100);
            DesktopDriver::xdotool({"mousedown", "1"});
            for (int i = 1; i <= 4; ++i) {
                // Moves in quarters, so that the client sees a drag and not one jump. With the
                // points above, the first stop is (122, 162) and the fourth is exactly the end
                // point.
                const QPoint at = from + (to - from) * i / 4;
                DesktopDriver::pointTo(window, at);
                QTest::qWait(50);
            }
            DesktopDriver::xdotool({"mouseup", "1"});
            QTest::qWait(200);
            driver.screenshot(window, shotName);
            // Goes to the window that has the focus, which is why each try begins by focusing this
            // one.
            DesktopDriver::xdotool({"key", "--delay", "60", "ctrl+c"});
        },
        [&] { return !(text = QGuiApplication::clipboard()->text()).isEmpty(); }, 3, 3000);
    return text;
}

// Takes two signed-in clients from strangers to contacts: the asker searches, opens the chat and
// asks, the other accepts. Success means that the add_contact requests of both sides are in the
// log. The three pointers must not be null; failure is written only when false is returned, and
// askerWindow may be set by then.
bool ClientDesk::requestContact(const Party &asker, const Party &other, QString *askerWindow, QString *otherWindow,
                                QString *failure)
{
    const int answerMs = 20000;
    const auto fail = [failure](const QString &why) {
        *failure = why;
        return false;
    };
    const QString main = asker.client.mainWindow;
    const QPoint search = mainWindowSpot(main, MainWindow::MainPage, [](MainWindow &made) { return made.getSearchLine(); });
    // Return in the search line with no local match asks the server.
    DesktopDriver::click(main, search);
    DesktopDriver::type(main, other.login);
    DesktopDriver::keys(main, {"Return"});
    if (waitForRequest(asker.id, QStringLiteral("search_users"), answerMs).isEmpty())
        return fail(QStringLiteral("no search_users came"));
    // The log shows that the search was sent, not that its answer has arrived, and the next Return
    // needs the result in the list.
    QTest::qWait(500);
    driver.screenshot(main, asker.client.name() + QStringLiteral("-search-result"));
    // Return again opens the found user's chat.
    if (!DesktopDriver::retry([&] { DesktopDriver::keys(main, {"Return"}); },
                              [&] { return !DesktopDriver::windowNamed(asker.client.pid(), other.login).isEmpty(); }, 3,
                              4000))
        return fail(QStringLiteral("no chat window with %1 opened").arg(other.login));
    *askerWindow = DesktopDriver::windowNamed(asker.client.pid(), other.login);
    DesktopDriver::move(*askerWindow, asker.chatPlace);
    QTest::qWait(300);
    driver.screenshot(*askerWindow, asker.client.name() + QStringLiteral("-chat-not-contact"));
    const QString addText = QStringLiteral("Add user to contact list");
    // The twin gets the status of a chat without a request yet, so that its add button lies where
    // the real one does.
    const QPoint add = chatWindowSpot(*askerWindow, other.login, Chat::Initial, addText);
    if (add.x() < 0)
        return fail(QStringLiteral("the chat window has no add button"));
    if (!DesktopDriver::retry([&] { DesktopDriver::click(*askerWindow, add); },
                              [&] { return !requestsOf(asker.id, QStringLiteral("add_contact")).isEmpty(); }, 3, 5000))
        return fail(QStringLiteral("no add_contact came from %1").arg(asker.login));

    // The request's chat window comes up by itself.
    *otherWindow = chatWindowWhenItComes(other.client, asker.login, other.chatPlace, answerMs);
    if (otherWindow->isEmpty())
        return fail(QStringLiteral("%1 has no chat window with the request").arg(other.login));
    driver.screenshot(*otherWindow, other.client.name() + QStringLiteral("-request"));
    // Accepting uses a button with the same text and sends the same action as asking. The twin's
    // status gives the place, and the user id tells the two requests apart in the log.
    const QPoint accept = chatWindowSpot(*otherWindow, asker.login, Chat::IncomingRequest, addText);
    if (!DesktopDriver::retry([&] { DesktopDriver::click(*otherWindow, accept); },
                              [&] { return !requestsOf(other.id, QStringLiteral("add_contact")).isEmpty(); }, 3, 5000))
        return fail(QStringLiteral("%1 did not accept (no add_contact)").arg(other.login));
    // Leaves both windows time to show the new state before the pictures are taken.
    QTest::qWait(1000);
    driver.screenshot(*askerWindow, asker.client.name() + QStringLiteral("-chat-contact"));
    driver.screenshot(*otherWindow, other.client.name() + QStringLiteral("-chat-contact"));
    return true;
}
