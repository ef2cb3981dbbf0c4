#include "tests/e2e/ClientDesk.h"

#include "tests/testsupport/ClientProcess.h"
#include "tests/testsupport/DesktopDriver.h"
#include "tools/testserver/AccountRegistry.h"
#include "tools/testserver/TestServer.h"
#include "ui/main/LoginWindow.h"

#include <QStackedWidget>
#include <QTest>

ClientDesk::ClientDesk(TestServer &testServer, DesktopDriver &desktop)
    : server(testServer)
    , driver(desktop)
{
}

ClientDesk::~ClientDesk() = default;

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
    server.runInServerThread([&] {
        if (const AccountRegistry::Account *account = server.state().part<AccountRegistry>().findByLogin(login))
            id = account->userId;
    });
    return id;
}

QStringList ClientDesk::serverArguments() const
{
    return {"-t", QStringLiteral("127.0.0.1:%1").arg(server.port())};
}

bool ClientDesk::startClient(ClientProcess &client, const QPoint &place, int timeoutMs)
{
    if (!client.start(serverArguments()))
        return false;
    if (!QTest::qWaitFor([&] { return !(client.mainWindow = DesktopDriver::mainWindowOf(client.pid())).isEmpty(); },
                         timeoutMs))
        return false;
    DesktopDriver::move(client.mainWindow, place);
    return true;
}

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
    const QString window = client.mainWindow;
    const auto spot = [&](const char *name) {
        return mainWindowSpot(window, MainWindow::LoginPage, [name](MainWindow &made) {
            return made.getLoginWindow()->findChild<QWidget *>(QLatin1String(name));
        });
    };
    const QPoint tab = spot("registrationTabButton");
    const QPoint loginEdit = spot("loginEdit");
    const QPoint passwordEdit = spot("passwordEdit");
    driver.screenshot(window, client.name() + QStringLiteral("-login-page"));
    // Until the tab switches (the page changes) the program is not answering clicks yet.
    const QImage before = DesktopDriver::grab(window);
    if (!DesktopDriver::retry([&] { DesktopDriver::click(window, tab); },
                              [&] { return DesktopDriver::grab(window) != before; }, 8, 3000))
        return false;
    const int sent = requestsOf(0, QStringLiteral("sign_up")).size();
    // Typed keys can still get lost right after start: type again until the request comes.
    return DesktopDriver::retry(
        [&] {
            DesktopDriver::click(window, loginEdit);
            DesktopDriver::keys(window, {"ctrl+a", "BackSpace"});
            DesktopDriver::type(window, login);
            DesktopDriver::click(window, passwordEdit);
            DesktopDriver::keys(window, {"ctrl+a", "BackSpace"});
            DesktopDriver::type(window, password);
            DesktopDriver::keys(window, {"Return"});
        },
        [&] {
            return !waitForRequest(0, QStringLiteral("sign_up"), 0, sent, [&](const QJsonObject &frame) {
                        return frame.value("login").toString() == login;
                    }).isEmpty();
        },
        4, 8000);
}
