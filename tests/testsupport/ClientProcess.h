#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// One real client process with a home of its own (HOME, XDG data, config, cache and
// runtime folders), kept over restarts, so that several copies run side by side as
// different users would.
//
// Its output is kept in the build folder (outputFolder(), "<name>.log") and read as it
// comes: a sanitizer report, or a warning that is not on the kit's short list of expected
// ones, fails the running test function, naming the line and the log. The client runs with
// UBSAN_OPTIONS=halt_on_error=1 and its Qt messages carry their level. A test must end its
// clients within a test function (cleanupTestCase at the latest): output read later is only
// printed.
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

    // Where this test program keeps its clients' output: "e2e-screens/<program>" in the
    // build folder (the program's name without "tst_"), next to its screenshots.
    static QString outputFolder();
    // Why a line of a client's output fails a test: "a sanitizer report" or "a warning";
    // empty for a line that may be printed.
    static QString faultOf(const QByteArray &line);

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
    // Appends what the client printed to the log and checks each complete line.
    void takeOutput();
    void checkLine(const QByteArray &line);

    QString label;
    QString binary;
    QTemporaryDir home;
    QProcessEnvironment extra;
    std::unique_ptr<QProcess> child;
    QFile log;
    // The start of a line whose end has not come yet.
    QByteArray pending;
};
