#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// One real client process with a home of its own (HOME, XDG data, config, cache and
// runtime folders), kept over restarts, so that several copies run side by side as
// different users would. Its output goes to a log file in the home.
//
// GUI thread of the test program.
class ClientProcess
{
public:
    // name tells the copies apart in logs and screenshots.
    ClientProcess(const QString &name, const QString &binary);
    ~ClientProcess();
    ClientProcess(const ClientProcess &) = delete;
    ClientProcess &operator=(const ClientProcess &) = delete;

    bool isValid() const { return home.isValid(); }
    QString name() const { return label; }
    // The folder under which the client keeps its data ("data/zelvo/...").
    QString homePath() const { return home.path(); }
    QString dataPath() const;
    QString logPath() const;

    // Added to the environment at the next start.
    void setEnvironment(const QString &name, const QString &value);

    // Starts the client; false when it could not be started.
    bool start(const QStringList &arguments);
    bool isRunning() const;
    qint64 pid() const;
    QProcess *process() const { return child.get(); }
    // Waits for the end and tells whether it ended by itself with status 0.
    bool waitForCleanExit(int timeoutMs);
    // Ends a copy that is still running (kill).
    void stop();

    // The main window, once found: the first window the process shows.
    QString mainWindow;

private:
    QString label;
    QString binary;
    QTemporaryDir home;
    QProcessEnvironment extra;
    std::unique_ptr<QProcess> child;
};
