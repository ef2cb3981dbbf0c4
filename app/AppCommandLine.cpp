/*
 * Declares the program's options on a Qt parser and answers questions about what was given. The
 * constructor registers the options; process() or parse() must then run before serverUrl(),
 * isTestServer() or isDebug() can see a value. endsAtParsing() does the same on a throwaway
 * instance.
 */
#include "app/AppCommandLine.h"

#include "core/BuiltInCa.h"

#include <QCoreApplication>

// Members are built in declaration order, not list order: parser must stay declared first, since
// the help and version options come from calls on it.
AppCommandLine::AppCommandLine()
    : helpOption(parser.addHelpOption())
    , versionOption(parser.addVersionOption())
    , testServerOption({QStringLiteral("t"), QStringLiteral("test_server")},
                       QCoreApplication::translate("main", "Connect to test server"),
                       QCoreApplication::translate("main", "test_server"))
    , clearOption({QStringLiteral("c"), QStringLiteral("clear")},
                  QCoreApplication::translate("main", "clear update cache."))
    , forceOption({QStringLiteral("f"), QStringLiteral("force")},
                  QCoreApplication::translate("main", "force start copy of application"))
    , minimizedOption({QStringLiteral("m"), QStringLiteral("minimized")},
                      QCoreApplication::translate("main", "start minimized."))
    , debugOption({QStringLiteral("d"), QStringLiteral("debug")},
                  QCoreApplication::translate("debug", "debug options enable"))
{
    // Help and version are absent here because the parser added them itself above.
    parser.addOptions({testServerOption, clearOption, forceOption, minimizedOption, debugOption});
}

void AppCommandLine::process(const QCoreApplication &application)
{
    parser.process(application);
}

bool AppCommandLine::parse(const QStringList &arguments)
{
    return parser.parse(arguments);
}

QUrl AppCommandLine::serverUrl() const
{
    if (isTestServer())
        return QUrl(QStringLiteral("wss://") + parser.value(testServerOption));
    return QUrl(QStringLiteral("wss://") + BuiltInCa::serverHost() + QStringLiteral(":443"));
}

bool AppCommandLine::isTestServer() const
{
    return parser.isSet(testServerOption);
}

bool AppCommandLine::isDebug() const
{
    return parser.isSet(debugOption);
}

bool AppCommandLine::endsAtParsing(const QStringList &arguments)
{
    // parse() works on the list it is given, so this can run before the application object exists.
    AppCommandLine commandLine;
    if (!commandLine.parse(arguments))
        return true;
    // --help-all is the framework's too.
    return commandLine.parser.isSet(commandLine.helpOption) || commandLine.parser.isSet(commandLine.versionOption)
           || commandLine.parser.isSet(QStringLiteral("help-all"));
}
