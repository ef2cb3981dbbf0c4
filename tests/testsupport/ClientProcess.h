#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QTimer;

// One real client process with a home of its own (HOME, XDG data, config, cache and
// runtime folders), kept over restarts, so that several copies run side by side as
// different users would.
//
// Its output is kept in the build folder (outputFolder(), "<name>.log"), also what a copy it
// started itself prints (it inherits the file), and read as it comes: a sanitizer report, or a
// warning that is not on the kit's short list of expected ones, fails the running test
// function, naming the line and the log. The client runs with UBSAN_OPTIONS=halt_on_error=1
// and its Qt messages carry their level. A test must end its clients within a test function
// (cleanupTestCase at the latest): output read later is only printed.
//
// A client that restarts itself (a detached copy of itself) is followed with
// followRestart(); the test program stays that copy's parent, so nothing outlives it.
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
    // Ends the client if it runs and starts it again with the arguments of the last start.
    bool restart();
    // The arguments of the running copy (of the last start before followRestart()).
    QStringList arguments() const;
    // Waits up to timeoutMs for the client to have ended and a copy it started of itself (same
    // program, same home) to run, and takes that copy as this client from then on; false when
    // none came. Its arguments are read from the system once it has put up a window.
    bool followRestart(int timeoutMs);
    bool isRunning() const;
    qint64 pid() const;
    // Waits for the end and tells whether it ended by itself with status 0.
    bool waitForCleanExit(int timeoutMs);
    // Ends the copy that is still running (kill), and any copy it started of itself.
    void stop();
    // Everything the client printed so far, over its restarts, with a "--- start" line before
    // each start.
    QByteArray output();

    // The main window, once found: the first window the process shows.
    QString mainWindow;

private:
    // Reads what the client printed since the last time and checks each complete line.
    void takeOutput();
    void checkLine(const QByteArray &line);
    // Running processes of the binary with this client's home, other than the ones started here.
    QList<qint64> copiesOfItself() const;
    // Whether the followed copy still runs; reaps it once it ended.
    bool followedRunning() const;
    void endFollowed();

    QString label;
    QString binary;
    QTemporaryDir home;
    QProcessEnvironment extra;
    QStringList lastArguments;
    std::unique_ptr<QProcess> child;
    // A copy the client started of itself, taken over by followRestart(); 0 when none.
    qint64 followed = 0;
    // Once it ended: its wait status.
    mutable bool followedEnded = false;
    mutable int followedStatus = 0;
    // Where the client's output goes (it appends, as do the "--- start" lines).
    QFile log;
    qint64 readAt = 0;
    std::unique_ptr<QTimer> reader;
    // The start of a line whose end has not come yet.
    QByteArray pending;
};
