#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>
#include <QUrl>

class QCoreApplication;

// The program's options: help, version, -t/--test_server host[:port],
// -c/--clear, -f/--force, -m/--minimized (accepted, no effect) and -d/--debug
// (the flood tester).
//
// GUI thread.
class AppCommandLine
{
public:
    AppCommandLine();

    // Handles help, version and unknown options the way the framework does: they
    // print and end the process.
    void process(const QCoreApplication &application);
    // Parses without printing or ending anything; false on an unknown option.
    bool parse(const QStringList &arguments);

    // "wss://" + the -t value, else the built-in host on port 443.
    QUrl serverUrl() const;
    bool isTestServer() const;
    bool isDebug() const;

    // True when these arguments end the process at parsing (help, version, a wrong
    // option), so it needs no display.
    static bool endsAtParsing(const QStringList &arguments);

private:
    QCommandLineParser parser;
    QCommandLineOption helpOption;
    QCommandLineOption versionOption;
    QCommandLineOption testServerOption;
    QCommandLineOption clearOption;
    QCommandLineOption forceOption;
    QCommandLineOption minimizedOption;
    QCommandLineOption debugOption;
};
