// zelvo-testserver: the stand-in server as a program, for running the client by hand
// (scripts/run-client.sh) and for tests that need a separate process.

#include "tools/testserver/ProtocolActions.h"
#include "tools/testserver/TestServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <csignal>
#include <cstdio>

namespace {

// ZELVO_DEV_CA_DIR is a string literal set by the build and is joined to its neighbours at compile
// time, so the help shows the actual folder.
const char *const usageNotes =
    "\nThe server listens on 127.0.0.1 only and speaks TLS 1.2 WebSocket with JSON requests,\n"
    "and HTTPS on the same port for the file endpoints under /file/.\n"
    "Its first output line is \"listening on 127.0.0.1:PORT\". SIGINT or SIGTERM stop it.\n"
    "Without --cert and --key it uses the build's development CA certificate:\n"
    "  " ZELVO_DEV_CA_DIR "/server.pem and server.key\n"
    "and without --service-key the development service key the client is built with:\n"
    "  " ZELVO_DEV_CA_DIR "/service.key (when the build made one)\n"
    "With --state it keeps its accounts, chats, history and files in DIR/state.sqlite, each\n"
    "change saved before it is answered or pushed, and, without --port, comes back on the\n"
    "port of its last run (DIR/port).\n"
    "Run the client against it with:  zelvo -t 127.0.0.1:PORT\n"
    "The log (--log) holds every frame clients sent, in clear, as JSON lines.\n";

// Reads an optional number from 0 to max. An option that was not given counts as success and
// leaves *value alone, so the caller puts the default there first. On bad input it prints the
// reason itself and the caller only has to exit.
bool readCount(const QCommandLineParser &parser, const QCommandLineOption &option, qulonglong max,
               qulonglong *value)
{
    if (!parser.isSet(option))
        return true;
    bool ok = false;
    const qulonglong number = parser.value(option).toULongLong(&ok);
    // Text that is no number and a number that is too large end the same way: "--port abc" fails
    // the conversion, "--port 70000" exceeds 65535.
    if (!ok || number > max) {
        std::fprintf(stderr, "zelvo-testserver: bad value for --%s: %s\n",
                     qPrintable(option.names().constFirst()), qPrintable(parser.value(option)));
        return false;
    }
    *value = number;
    return true;
}

} // namespace

// Exit codes: 0 after help or a stop by signal, 1 when the server cannot start, 2 for a bad
// command line.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);  // for the parser's help text; no event loop runs
    QCoreApplication::setApplicationName(QStringLiteral("zelvo-testserver"));
    const QStringList arguments = QCoreApplication::arguments();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Stand-in Zelvo server for tests and local runs."));
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Show this help."));
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Port to listen on; 0 (default) takes the one of the last run with --state, else a free one."),
        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption certOption(QStringLiteral("cert"), QStringLiteral("PEM server certificate."),
                                        QStringLiteral("file"));
    const QCommandLineOption keyOption(QStringLiteral("key"), QStringLiteral("PEM private key of it."),
                                       QStringLiteral("file"));
    const QCommandLineOption logOption(QStringLiteral("log"),
                                       QStringLiteral("Append every received frame to this file (JSON lines)."),
                                       QStringLiteral("file"));
    const QCommandLineOption maxConnectionsOption(QStringLiteral("max-connections"),
                                                  QStringLiteral("Connections held at once (default 64)."),
                                                  QStringLiteral("n"));
    const QCommandLineOption maxMessageOption(QStringLiteral("max-message"),
                                              QStringLiteral("Largest incoming message in bytes (default 16 MiB)."),
                                              QStringLiteral("bytes"));
    const QCommandLineOption noDeflateOption(QStringLiteral("no-deflate"),
                                             QStringLiteral("Decline permessage-deflate."));
    const QCommandLineOption stopReadingOption(
        QStringLiteral("stop-reading"),
        QStringLiteral("Read nothing after the upgrade: no pongs, no answer to a close."));
    const QCommandLineOption stallTlsOption(QStringLiteral("stall-tls"),
                                            QStringLiteral("Accept TCP connections but never start TLS."));
    const QCommandLineOption stateOption(QStringLiteral("state"),
                                         QStringLiteral("Keep the server's data in this folder across restarts."),
                                         QStringLiteral("dir"));
    const QCommandLineOption serviceKeyOption(
        QStringLiteral("service-key"), QStringLiteral("PEM Ed25519 private key of the service account (user 1)."),
        QStringLiteral("file"));
    parser.addOptions({helpOption, portOption, certOption, keyOption, logOption, maxConnectionsOption,
                       maxMessageOption, noDeflateOption, stopReadingOption, stallTlsOption, stateOption,
                       serviceKeyOption});

    // parse() reports errors back, where process() would print and exit on its own; this keeps the
    // message prefix and the exit code in our hands.
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "zelvo-testserver: %s\n", qPrintable(parser.errorText()));
        return 2;
    }
    // Handled before any value is checked, so "--help --port abc" still shows the help. The notes
    // are added after the parser's own text.
    if (parser.isSet(helpOption)) {
        std::printf("%s%s", qPrintable(parser.helpText()), usageNotes);
        return 0;
    }

    ServerOptions options;
    qulonglong port = 0;
    // The defaults come from ServerOptions, so an option left out keeps the value the server would
    // use anyway.
    qulonglong maxConnections = static_cast<qulonglong>(options.maxConnections);
    qulonglong maxMessage = options.maxMessageSize;
    // The limits also make the casts below lossless: 65535 fits quint16, 100000 fits int and 1 GiB
    // fits size_t. The first bad option ends the chain, so only one message is printed.
    if (!readCount(parser, portOption, 65535, &port)
        || !readCount(parser, maxConnectionsOption, 100000, &maxConnections)
        || !readCount(parser, maxMessageOption, 1024ull * 1024 * 1024, &maxMessage))
        return 2;
    // readCount() checks only the upper limit, so zero has to be refused here. Port 0 stays
    // allowed because it asks for a port to be chosen.
    if (maxConnections == 0 || maxMessage == 0) {
        std::fprintf(stderr, "zelvo-testserver: --max-connections and --max-message must be above 0\n");
        return 2;
    }
    options.port = static_cast<quint16>(port);
    options.maxConnections = static_cast<int>(maxConnections);
    options.maxMessageSize = static_cast<std::size_t>(maxMessage);
    // The certificate and the key fall back separately, so giving only one of them pairs it with
    // the development file for the other.
    options.certPath = parser.isSet(certOption) ? parser.value(certOption)
                                                : QStringLiteral(ZELVO_DEV_CA_DIR "/server.pem");
    options.keyPath = parser.isSet(keyOption) ? parser.value(keyOption)
                                              : QStringLiteral(ZELVO_DEV_CA_DIR "/server.key");
    options.logPath = parser.value(logOption);
    options.keepLogInMemory = false;  // nothing reads it here; a long run would only grow
    // The command line names the exception while the option holds the normal case, hence the
    // negation.
    options.deflate = !parser.isSet(noDeflateOption);
    options.stopReading = parser.isSet(stopReadingOption);
    options.stallTls = parser.isSet(stallTlsOption);
    options.stateDir = parser.value(stateOption);
    const QString devServiceKey = QStringLiteral(ZELVO_DEV_CA_DIR "/service.key");
    // A key named on the command line is taken without looking whether the file exists; the
    // development key is used only if it is there. With neither, the path keeps its default and
    // the run goes on after a notice.
    if (parser.isSet(serviceKeyOption))
        options.serviceKeyPath = parser.value(serviceKeyOption);
    else if (QFileInfo::exists(devServiceKey))
        options.serviceKeyPath = devServiceKey;
    else
        std::fprintf(stderr, "zelvo-testserver: no service key; user 1 signs with a key of this run's own\n");

    // Block the stop signals in every thread; the main thread waits for them below.
    sigset_t stopSignals;
    // A sigset_t has no defined content until it is emptied, so this comes before the additions.
    // The same set is used again for the wait.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // New threads inherit the mask of the thread that starts them, so this must come before the
    // server exists. Otherwise SIGTERM could reach the server thread and end the process by its
    // default action, skipping stop(). A signal that arrives during start-up stays pending until
    // sigwait() takes it.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    TestServer server(options);
    // Registered before start(), so no client can connect while the protocol's actions are still
    // unknown.
    registerProtocolActions(server);
    QString error;
    // On failure the return destroys the server, whose destructor calls stop() even though nothing
    // was started.
    if (!server.start(&error)) {
        std::fprintf(stderr, "zelvo-testserver: %s\n", qPrintable(error));
        return 1;
    }
    // Asks the server for the port, since options.port may be 0 and would not tell a client where
    // to connect.
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.port()));
    // When stdout is a pipe it is fully buffered, and a process waiting for this line would not
    // see it until much later.
    std::fflush(stdout);

    int received = 0;
    // The main thread sleeps here while the server thread does the work. sigwait() takes the
    // pending signal and stores its number, so Ctrl+C gives SIGINT and no signal handler is
    // needed.
    sigwait(&stopSignals, &received);
    // Stopping before the last line is printed means that line appears only after the connections
    // and the server thread have ended.
    server.stop();
    std::printf("stopped by signal %d\n", received);
    return 0;
}
