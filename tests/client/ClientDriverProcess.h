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

// One client driver process with its own home; its output lines kept in order. Not the
// e2e kit's ClientProcess (tests/testsupport), which runs the real program.
class ClientDriverProcess
{
public:
    explicit ClientDriverProcess(const QString &name)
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
        process.setStandardErrorFile(QDir::temp().filePath(name + "-driver.log"));
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            while (process.canReadLine())
                lines.append(QJsonDocument::fromJson(process.readLine()).object());
        });
        process.start(QStringLiteral(ZELVO_CLIENT_DRIVER), QStringList());
    }
    ~ClientDriverProcess()
    {
        send({{"cmd", "quit"}});
        if (!process.waitForFinished(5000))
            process.kill();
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

