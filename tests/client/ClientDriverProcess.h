#pragma once

// A client driver process (ClientDriver.cpp) for the tests with two real clients: its own
// home, JSON commands in, JSON lines out.

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

// One client driver process with its own home; its output lines kept in order, over restarts
// too. Not the e2e kit's ClientProcess (tests/testsupport), which runs the real program.
class ClientDriverProcess
{
public:
    // started false: the caller prepares the home first, then calls start().
    explicit ClientDriverProcess(const QString &name, bool started = true)
        : name(name)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *folder : {"home", "data", "config", "cache"})
            QDir().mkpath(home.filePath(QLatin1String(folder)));
        env.insert("HOME", home.filePath("home"));
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_CACHE_HOME", home.filePath("cache"));
        process.setProcessEnvironment(env);
        // One log over the restarts; ZELVO_KEEP_LOGS names a folder that outlives the test.
        const QDir logs(qEnvironmentVariable("ZELVO_KEEP_LOGS", QDir::tempPath()));
        QFile::remove(logs.filePath(name + "-driver.log"));
        process.setStandardErrorFile(logs.filePath(name + "-driver.log"), QIODevice::Append);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            while (process.canReadLine())
                lines.append(QJsonDocument::fromJson(process.readLine()).object());
        });
        if (started)
            start();
    }
    ~ClientDriverProcess()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        send({{"cmd", "quit"}});
        if (!process.waitForFinished(5000))
            process.kill();
    }

    // Starts the driver on the home (again after killNow: the same device and database).
    // ZELVO_CLIENT_DRIVER in the environment runs another build's driver (an older client).
    void start()
    {
        process.start(qEnvironmentVariable("ZELVO_CLIENT_DRIVER", QStringLiteral(ZELVO_CLIENT_DRIVER)), QStringList());
    }
    // Ends the driver at once with SIGKILL, as a crash or a power cut would.
    void killNow()
    {
        process.kill();
        process.waitForFinished(5000);
        // A line cut by the kill is no line.
        process.readAll();
    }

    void send(const QJsonObject &command)
    {
        process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    }
    int mark() const { return lines.size(); }
    // The first line from index from on that matches; empty after the timeout.
    QJsonObject waitFor(const std::function<bool(const QJsonObject &)> &match, int from = 0, int timeoutMs = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            for (int i = from; i < lines.size(); ++i) {
                if (match(lines.at(i)))
                    return lines.at(i);
            }
            if (timer.elapsed() > timeoutMs)
                return QJsonObject();
            QTest::qWait(20);
        }
    }
    QJsonObject waitEvent(const QString &ev, const std::function<bool(const QJsonObject &)> &match, int from = 0,
                          int timeoutMs = 30000)
    {
        return waitFor([&](const QJsonObject &line) { return line.value("ev").toString() == ev && match(line); },
                       from, timeoutMs);
    }
    // Asks and waits for the answer.
    QJsonObject ask(const QJsonObject &command, const QString &ev)
    {
        const int from = mark();
        send(command);
        return waitEvent(ev, [](const QJsonObject &) { return true; }, from);
    }
    QJsonObject stored(quint64 serverId)
    {
        return ask({{"cmd", "stored"}, {"server_id", qint64(serverId)}}, "stored");
    }
    int statusOf(quint64 chatId) { return ask({{"cmd", "chat"}, {"chat_id", qint64(chatId)}}, "chat").value("status").toInt(); }
    int unreadOf(quint64 chatId) { return ask({{"cmd", "chat"}, {"chat_id", qint64(chatId)}}, "chat").value("unread").toInt(); }

    const QString name;
    QTemporaryDir home;
    QProcess process;
    QList<QJsonObject> lines;
};

inline qint64 number(const QJsonObject &line, const char *member)
{
    return qint64(line.value(QLatin1String(member)).toDouble());
}


// Two connected clients sign up as "alice" and "bob" (alicePassword, bobPassword) and make each
// other contacts. Their chat's id once both see it active; 0 when that does not come about. The
// log-in lines go to aliceLogin and bobLogin when given.
inline const QString alicePassword = QStringLiteral("alice password 1");
inline const QString bobPassword = QStringLiteral("bob password 2");
inline qint64 signUpAndMeet(ClientDriverProcess &alice, ClientDriverProcess &bob, QJsonObject *aliceLogin = nullptr,
                            QJsonObject *bobLogin = nullptr)
{
    const auto loggedIn = [](const QJsonObject &line) { return line.value("ok").toBool(); };
    alice.send({{"cmd", "signup"}, {"login", "alice"}, {"password", alicePassword}});
    bob.send({{"cmd", "signup"}, {"login", "bob"}, {"password", bobPassword}});
    const QJsonObject aliceIn = alice.waitEvent("login", loggedIn, 0, 120000);
    const QJsonObject bobIn = bob.waitEvent("login", loggedIn, 0, 120000);
    if (aliceIn.isEmpty() || bobIn.isEmpty())
        return 0;
    if (aliceLogin)
        *aliceLogin = aliceIn;
    if (bobLogin)
        *bobLogin = bobIn;
    alice.send({{"cmd", "add_contact"}, {"user_id", number(bobIn, "user_id")}});
    const QJsonObject request = bob.waitEvent("chat_added", [](const QJsonObject &) { return true; });
    if (request.isEmpty())
        return 0;
    const qint64 chatId = number(request, "chat_id");
    bob.send({{"cmd", "add_contact"}, {"user_id", number(aliceIn, "user_id")}});
    const bool active =
        QTest::qWaitFor([&] { return alice.statusOf(quint64(chatId)) == 3 && bob.statusOf(quint64(chatId)) == 3; }, 20000);
    return active ? chatId : 0;
}

// A driver connected to the stand-in on port, reconnecting 200 ms after a lost connection, at
// the log-in page (connected without a session); null when it did not get there.
inline std::unique_ptr<ClientDriverProcess> startConnectedDriver(const QString &name, quint16 port)
{
    const auto any = [](const QJsonObject &) { return true; };
    auto client = std::make_unique<ClientDriverProcess>(name);
    if (client->waitEvent("ready", any).isEmpty())
        return nullptr;
    client->send({{"cmd", "connect"}, {"url", QStringLiteral("wss://127.0.0.1:%1").arg(port)}});
    client->send({{"cmd", "fast_reconnect"}, {"ms", 200}});
    // Connected without a session: the log-in page, where the account is typed in. Earlier, the
    // connection's start would forget the login typed.
    if (client->waitEvent("login", any).isEmpty())
        return nullptr;
    return client;
}
