#include "core/DebugLog.h"
#include "core/GlobalSettings.h"
#include "core/LogSafe.h"
#include "core/Logging.h"
#include "tests/testsupport/TestSupport.h"

#include <QDebug>
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <ctime>
#include <limits>
#include <mutex>

namespace {
std::mutex sunkMutex;
QList<QByteArray> sunk;
void sinkLine(const QByteArray &line)
{
    std::lock_guard<std::mutex> lock(sunkMutex);
    sunk << line;
}

// CPU time of this thread: what a scrub costs, whatever else the machine runs.
qint64 threadNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The least CPU time of some scrubs of text, and what the last one gave.
qint64 scrubTime(QString (*scrub)(const QString &), const QString &text, int runs, QString *scrubbed)
{
    qint64 least = std::numeric_limits<qint64>::max();
    for (int i = 0; i < runs; ++i) {
        const qint64 start = threadNanoseconds();
        *scrubbed = scrub(text);
        least = std::min(least, threadNanoseconds() - start);
    }
    return least;
}
} // namespace

// What a log line may say of files and links: tags in place of paths, addresses and ids.
class TestLogSafe : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void tags();
    void withoutAddresses_data();
    void withoutAddresses();
    void quotedSpansOfForeignLines_data();
    void quotedSpansOfForeignLines();
    void foreignLinesFailClosed_data();
    void foreignLinesFailClosed();
    void linearOnHostileLines_data();
    void linearOnHostileLines();
    void matcherGivingUpHidesTheRest();
    void handlerWritesAddressesAsTags();
    void handlerCutsLongMessagesFirst();

private:
    // safe, scrubbed from text, holds none of the parts gone, and the tags in this order.
    static void verifyScrubbed(const QString &safe, const QString &text, const QStringList &gone,
                               const QStringList &tags);
    // The user's home folder for this run; its last part stands for the login.
    QTemporaryDir root;
    QString home;
    // The runtime folder Qt falls back to, named after the login.
    QString runtime;
};

void TestLogSafe::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.2.133"));
    // Before the first scrub, which reads it once.
    home = root.path() + QStringLiteral("/home/annakarenina");
    QVERIFY(QDir().mkpath(home));
    qputenv("HOME", QFile::encodeName(home));
    const QByteArray runtimeSet = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    qputenv("XDG_RUNTIME_DIR", runtimeSet);
    QVERIFY(runtime.contains(QLatin1String("/runtime-")));
}

// One value, one tag within the run; another value, another tag; the value never shows.
void TestLogSafe::tags()
{
    const QString path = QStringLiteral("/home/anna/Documents/contract.pdf");
    const QRegularExpression form(QStringLiteral("^#[0-9a-f]{8}$"));
    QVERIFY(form.match(LogSafe::tag(path)).hasMatch());
    QCOMPARE(LogSafe::tag(path), LogSafe::tag(path));
    QVERIFY(LogSafe::tag(path) != LogSafe::tag(path + QLatin1Char('x')));
    QCOMPARE(LogSafe::file(path), QStringLiteral("file ") + LogSafe::tag(path));
    QCOMPARE(LogSafe::file(QString()), QStringLiteral("no file"));
    QVERIFY(!LogSafe::file(path).contains(QStringLiteral("contract")));

    const QUrl https(QStringLiteral("https://example.org/private/page?token=abc"));
    QVERIFY(LogSafe::link(https).startsWith(QStringLiteral("https link #")));
    QVERIFY(!LogSafe::link(https).contains(QStringLiteral("example")));
    const QUrl file(QStringLiteral("file:///?filetext=AAAAZmlsZQAAeyJrZXkiOiJzZWNyZXQifQ=="));
    QVERIFY(LogSafe::link(file).startsWith(QStringLiteral("file link #")));
    QVERIFY(!LogSafe::link(file).contains(QStringLiteral("filetext")));
    QCOMPARE(LogSafe::link(QUrl(QStringLiteral("user/7"))), QStringLiteral("link ") + LogSafe::tag(QStringLiteral("user/7")));
}

void TestLogSafe::withoutAddresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("gone");
    QTest::addColumn<QStringList>("tags");
    const QStringList none;
    QTest::newRow("streamed file QUrl") << R"(link clicked QUrl("file:///?filetext=c2VjcmV0") now)"
                                        << QStringList{"filetext", "c2VjcmV0"} << QStringList{"file link #"};
    QTest::newRow("two file addresses, any case") << "from FILE:///a/b.wav to file:/c%20d.png"
                                                  << QStringList{"/a/b.wav", "c%20d"}
                                                  << QStringList{"file link #", "file link #"};
    QTest::newRow("quoted file path") << "Error decoding source 'file:///home/u/ring.wav'" << QStringList{"home"}
                                      << QStringList{"file link #"};
    QTest::newRow("Qt's browser warning")
        << "Unable to detect a web browser to launch 'https://private.example.net/alpha?token=XYZ123'"
        << QStringList{"private", "example", "alpha", "token", "XYZ123"} << QStringList{"https link #"};
    QTest::newRow("QUrl with a blank") << R"(opening QUrl("https://example.org/a b?q=two words") done)"
                                       << QStringList{"example", "two", "words"} << QStringList{"https link #"};
    QTest::newRow("other schemes") << "wss://chat.example.net:443/ws, qrc:/html/styles.html and mailto:anna@example.org"
                                   << QStringList{"chat.", ":443", "styles", "anna", "example"}
                                   << QStringList{"wss link #", "qrc link #", "mailto link #"};
    QTest::newRow("ftps link") << "download ftps://files.example.net/plan.pdf?token=XYZ123 failed"
                               << QStringList{"files", "example", "plan", "XYZ123"} << QStringList{"ftps link #"};
    QTest::newRow("mail address") << "contact anna.b@mail.example.org." << QStringList{"anna", "mail.example"}
                                  << QStringList{"address #"};
    QTest::newRow("host and port") << "proxy proxy.example.net:3128 and localhost:8080 refused"
                                   << QStringList{"proxy.example", "3128", "localhost", "8080"}
                                   << QStringList{"address #", "address #"};
    QTest::newRow("IPv4") << "peer 192.168.10.42 via 10.0.0.1:443." << QStringList{"192.168", "10.0.0.1"}
                          << QStringList{"address #", "address #"};
    QTest::newRow("IPv6") << "from [2001:db8::7]:443 and fe80::1c:2d, ::1 too"
                          << QStringList{"2001", "db8", "fe80", "1c:2d", "::1"}
                          << QStringList{"address #", "address #", "address #"};
    QTest::newRow("IPv4 in brackets") << "from [192.168.1.20], [10.0.0.1]:8080 and bob@[192.168.0.9]"
                                      << QStringList{"192.168", "10.0.0.1", "8080", "bob"}
                                      << QStringList{"address #", "address #", "address #"};
    QTest::newRow("IPv6 holding an IPv4 address") << "peer 0:0:0:0:0:ffff:10.1.2.3 and ::ffff:10.1.2.4 left"
                                                  << QStringList{"ffff", "10.1.2"} << QStringList{"address #", "address #"};
    QTest::newRow("IPv6 of letters in brackets") << "to [dead::beef]:443 and anna@[IPv6:2001:db8::5]"
                                                 << QStringList{"dead", "beef", "443", "anna", "2001", "db8"}
                                                 << QStringList{"address #", "address #"};
    QTest::newRow("no address: names of code") << "Face::add and Cafe::fade at [1.2.3] or [a:b]" << none << none;
    QTest::newRow("no address: words") << "profile: 3, file size 7" << none << none;
    QTest::newRow("no address: times and versions")
        << "QDateTime(2026-12-17 09:05:07.042 UTC Qt::UTC) Qt 5.15.2, took 1.5 s" << none << none;
    QTest::newRow("no address: the program's version") << "version 1.0.2.133 user 3" << none << none;
    QTest::newRow("a dotted quad not the version") << "version 1.0.2.134" << QStringList{"1.0.2.134"} << QStringList{"address #"};
    QTest::newRow("no address: code") << "QObject::connect: No such signal Chat::add(int) at 10:30" << none << none;
    QTest::newRow("no address: masked JSON")
        << "Sent: {\n    \"action\": \"sign_in\",\n    \"login\": \"<hidden>\",\n    \"request_id\": 2\n}" << none << none;

    QTest::newRow("mail without a dot") << "to root@localhost now" << QStringList{"root", "localhost"}
                                        << QStringList{"address #"};
    QTest::newRow("mail beyond ASCII") << "to josé@exämple.de" << QStringList{"josé", "exämple"}
                                       << QStringList{"address #"};
    QTest::newRow("link without a scheme")
        << "from (//cdn.example.net/secret/path?k=XYZ123) and (//myserver:8443/a)"
        << QStringList{"cdn", "example", "secret", "XYZ123", "myserver", "8443"} << QStringList{"link #", "link #"};
    QTest::newRow("host and port without a dot") << "proxy myserver:8443 refused" << QStringList{"myserver", "8443"}
                                                 << QStringList{"address #"};
    QTest::newRow("escaped quote in QDebug's QUrl")
        << R"x(link "QUrl(\"https://h/a\\\"b?token=XYZ123\")" now and QUrl("https://h/c\"d?token=XYZ124"))x"
        << QStringList{"token", "XYZ123", "XYZ124"} << QStringList{"https link #", "https link #"};
    QTest::newRow("QDebug's QUrl cut off") << R"x(opening QUrl("https://h/a b?token=XYZ123)x" << QStringList{"token", "XYZ123"}
                                          << QStringList{"https link #"};
    // A peer's JSON may carry "\ud800": the matcher refuses such a text as a whole.
    QTest::newRow("after a lone surrogate") << QString(QStringLiteral("name ") + QChar(0xD800)
                                                       + QStringLiteral(" from 10.0.0.1 and a@b.org"))
                                            << QStringList{"10.0.0.1", "b.org"} << QStringList{"address #", "address #"};
    QTest::newRow("no address: source locations")
        << "Chat.cpp:123: at qlist.h:571, jsscripts.js:120:15 and ChatWindow.cpp:88" << none << none;
    QTest::newRow("no address: a time in brackets") << "[12:30:45.123] - Info: x" << none << none;
    QTest::newRow("a domain like a source file is still one") << "peer evil.example.com:443 x.cc:80"
                                                               << QStringList{"evil", "x.cc"}
                                                               << QStringList{"address #", "address #"};

    // The home folder, as Qt and QDebug write it, blanks and all.
    QTest::newRow("home folder, quoted") << QString("Data folder \"" + home + "/.local/share/zelvo\"")
                                         << QStringList{home, "annakarenina", "zelvo"} << QStringList{"file #"};
    QTest::newRow("home folder, quoted with blanks")
        << QString("Cannot open '" + home + "/My Files/a b.txt' and \"" + home + "/x \\\"y\\\".pdf\" now")
        << QStringList{"annakarenina", "Files", "b.txt", "y\\\".pdf"} << QStringList{"file #", "file #"};
    QTest::newRow("home folder, bare") << QString("QFileSystemWatcher: failed to add paths: " + home + "/notes.txt")
                                       << QStringList{"annakarenina", "notes"} << QStringList{"file #"};
    QTest::newRow("home folder itself") << QString("HOME is " + home) << QStringList{"annakarenina"}
                                        << QStringList{"file #"};
    QTest::newRow("Qt's fallback runtime folder")
        << QString("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '" + runtime + "'")
        << QStringList{runtime, "runtime-"} << QStringList{"file #"};
    QTest::newRow("no home: a folder beside it") << QString("in " + home + "x/y.txt and " + home + ".old") << none
                                                 << none;
}

void TestLogSafe::withoutAddresses()
{
    QFETCH(QString, text);
    QFETCH(QStringList, gone);
    QFETCH(QStringList, tags);
    verifyScrubbed(LogSafe::withoutAddresses(text), text, gone, tags);
}

void TestLogSafe::quotedSpansOfForeignLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("gone");
    QTest::addColumn<QStringList>("tags");
    const QStringList none;
    // Qt writes the %20 of a link as a blank, and quotes the link.
    QTest::newRow("Qt's browser warning, a blank in the link")
        << "Unable to detect a web browser to launch 'https://private.example.net/my plan.pdf?token=XYZ123'"
        << QStringList{"private", "example", "my ", "plan.pdf", "token", "XYZ123"} << QStringList{"https link #"};
    QTest::newRow("cut before the closing quote")
        << "Unable to detect a web browser to launch 'https://private.example.net/my plan.pdf?tok"
        << QStringList{"private", "plan.pdf", "tok"} << QStringList{"https link #"};
    QTest::newRow("a path outside the home folder")
        << R"(QIODevice::read (QFile, "/media/usb/My Files/plan.pdf"): device not open)"
        << QStringList{"media", "usb", "Files", "plan.pdf"} << QStringList{"file #"};
    QTest::newRow("quoted ftps link")
        << "Unable to detect a web browser to launch 'ftps://private.example.net/my plan.pdf?token=XYZ123'"
        << QStringList{"private", "example", "plan.pdf", "XYZ123"} << QStringList{"ftps link #"};
    QTest::newRow("typographic quotes") << "opening \u201Chttps://h.example/a b\u201D from \u2018/srv/x y.txt\u2019"
                                        << QStringList{"h.example", "a b", "srv", "x y"}
                                        << QStringList{"https link #", "file #"};
    QTest::newRow("apostrophes inside words") << "Can't open 'file:///x y.png' for the users' list"
                                              << QStringList{"x y.png"} << QStringList{"file link #"};
    QTest::newRow("escaped quotes in QDebug's string")
        << R"x(failed: "a \"quoted\" /tmp/x y/z" and more)x" << QStringList{"quoted", "tmp", "x y"}
        << QStringList{"file #"};
    QTest::newRow("an address among words") << "cannot reach 'the proxy at 10.0.0.1:3128 now' again"
                                             << QStringList{"the proxy", "10.0.0.1", "3128", "now'"}
                                             << QStringList{"address #"};
    QTest::newRow("no address: quoted words") << "No such signal 'clicked' in \"QPushButton\", don't 'x'" << none
                                              << none;
    QTest::newRow("no address: empty quotes") << "value '' and \"\" at 1.5" << none << none;
}

// A line that Qt or a library wrote: a quoted span that holds an address or a path goes whole,
// wherever the address in it seems to end.
void TestLogSafe::quotedSpansOfForeignLines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, gone);
    QFETCH(QStringList, tags);
    verifyScrubbed(LogSafe::foreignWithoutAddresses(text), text, gone, tags);
}

void TestLogSafe::foreignLinesFailClosed_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("gone");
    // Whether our own lines must lose it too: it needs no guess at where a quote ends.
    QTest::addColumn<bool>("own");
    const QStringList link{"private", "example", "XYZ123"};
    // Qt writes a link as it is: its apostrophe closes the quote, its %20 is a blank.
    QTest::newRow("an apostrophe in a quoted link")
        << "Unable to detect a web browser to launch 'https://private.example.net/teams' final plan.pdf?token=XYZ123'"
        << (link + QStringList{"teams", "final", "plan", "token"}) << false;
    QTest::newRow("an apostrophe before the link's path")
        << "Unable to detect a web browser to launch 'https://private.example.net/x'/secret/path?token=XYZ123'"
        << (link + QStringList{"secret", "path"}) << false;
    QTest::newRow("an apostrophe in a link without a scheme")
        << "Unable to detect a web browser to launch 'teams' final plan.pdf?token=XYZ123'"
        << QStringList{"final", "plan", "XYZ123"} << false;
    QTest::newRow("unbalanced quotes") << R"(cannot open "/srv/a" secret b.pdf" now)"
                                       << QStringList{"srv", "secret", "b.pdf"} << false;
    // The text before a ":" is no scheme: the tag holds none of the value.
    QTest::newRow("quoted host and port, words after")
        << R"x(proxy "proxy.corp.example:3128 (HTTP)" refused)x" << QStringList{"corp", "3128", "HTTP"} << false;
    QTest::newRow("quoted host, port and path") << R"(connecting to "localhost:46200/ws")"
                                                << QStringList{"localhost", "46200"} << false;
    QTest::newRow("quoted login and password") << "proxy 'bob:hunter2@proxy.corp.example:3128' refused"
                                               << QStringList{"bob", "hunter2", "corp", "3128"} << false;
    QTest::newRow("login and password") << "proxy bob:hunter2@proxy.corp.example:3128 refused"
                                        << QStringList{"bob", "hunter2", "corp", "3128"} << false;
    QTest::newRow("a link after a sign")
        << "at -https://private.example.net/a?token=XYZ123, +https://private.example.net/b?token=XYZ123"
        << link << true;
    QTest::newRow("a file link after a dot") << "see .file:///srv/secret/plan.pdf" << QStringList{"srv", "secret", "plan"}
                                             << true;
    QTest::newRow("a link after a login") << "by bob@https://private.example.net/a?token=XYZ123"
                                          << (link + QStringList{"bob"}) << true;
    QTest::newRow("a link after a mail address's sign") << "by %bob@https://private.example.net/a?token=XYZ123"
                                                        << (link + QStringList{"bob"}) << true;
    QTest::newRow("a phone link after a mail address's sign") << "by %bob@tel:+15551234567 now"
                                                              << QStringList{"bob", "5551234567"} << true;
    QTest::newRow("a link after a login and password") << "by bob:pw20@https://private.example.net/a?token=XYZ123"
                                                       << (link + QStringList{"bob", "pw20"}) << true;
    QTest::newRow("a link after a login and no password") << "by bob:@https://private.example.net/a?token=XYZ123"
                                                          << (link + QStringList{"bob"}) << true;
    QTest::newRow("a mail link after a login and password") << "by bob:pw20@mailto:anna@example.org now"
                                                            << QStringList{"bob", "pw20", "anna", "example"} << true;
    // A password may hold any sign, an "@" too: the login and password go whole all the same.
    for (const char *sign : {"!", "#", "$", "&", "'", "(", ")", "*", "+", ",", ";", "=", "~", "?", "/", ":", "[", "]",
                             "^", "`", "{", "}", "|"}) {
        QTest::addRow("a link after a password with %s", sign)
            << QStringLiteral("by bob:Hunter2%1x@https://private.example.net/a?token=XYZ123").arg(QLatin1String(sign))
            << (link + QStringList{"bob", "Hunter2"}) << true;
    }
    QTest::newRow("a link after a password in brackets") << "by bob:p(ss)@https://private.example.net/a?token=XYZ123"
                                                         << (link + QStringList{"bob", "p(ss", "ss)"}) << true;
    QTest::newRow("a link after a password with an at sign") << "by bob:p@ss!@https://private.example.net/a?token=XYZ123"
                                                             << (link + QStringList{"bob", "p@ss", "ss!"}) << true;
    QTest::newRow("a quoted link after a password with a sign")
        << "launch 'bob:Hunter2!@https://private.example.net/a?token=XYZ123'" << (link + QStringList{"bob", "Hunter2"})
        << true;
    QTest::newRow("a mail link after a password with a sign") << "by bob:Hunter2!@mailto:anna@example.org now"
                                                              << QStringList{"bob", "Hunter2", "anna", "example"} << true;
    QTest::newRow("a phone link after a password with a sign") << "by bob:Hunter2#x@tel:+15551234567 now"
                                                               << QStringList{"bob", "Hunter2", "5551234567"} << true;
    QTest::newRow("a host and port after a password with a sign") << "proxy bob:Hunter2!@proxy.corp.example:3128 refused"
                                                                  << QStringList{"bob", "Hunter2", "corp", "3128"} << true;
    QTest::newRow("an address in brackets after a password with a sign") << "proxy bob:Hunter2!@[::1]:3128 refused"
                                                                        << QStringList{"bob", "Hunter2", "::1", "3128"} << true;
    QTest::newRow("IPv4 after a time") << "at 12:30:10.1.2.3" << QStringList{"10.1", "1.2.3"} << true;
    QTest::newRow("IPv4 after a mapped prefix, with a port") << "from ::ffff:10.1.2.3:443 now"
                                                             << QStringList{"10.1", "1.2.3", "443"} << true;
    QTest::newRow("a path outside quotes")
        << "QFile::open: File (/media/x/USB Disk/plan secret.pdf) already open"
        << QStringList{"media", "USB", "Disk", "plan", "secret"} << false;
    QTest::newRow("a link outside quotes") << "Error decoding source file:///srv/my song.wav"
                                           << QStringList{"srv", "song"} << false;
}

// Qt's lines fail closed: nothing of an address or a path survives, however it is quoted.
void TestLogSafe::foreignLinesFailClosed()
{
    QFETCH(QString, text);
    QFETCH(QStringList, gone);
    QFETCH(bool, own);
    const QString safe = TestSupport::withoutTags(LogSafe::foreignWithoutAddresses(text));
    for (const QString &part : gone)
        QVERIFY2(!safe.contains(part), qPrintable(safe));
    if (!own)
        return;
    const QString ownSafe = TestSupport::withoutTags(LogSafe::withoutAddresses(text));
    for (const QString &part : gone)
        QVERIFY2(!ownSafe.contains(part), qPrintable(ownSafe));
}

void TestLogSafe::verifyScrubbed(const QString &safe, const QString &text, const QStringList &gone,
                                 const QStringList &tags)
{
    const QString untagged = TestSupport::withoutTags(safe);
    for (const QString &part : gone)
        QVERIFY2(!untagged.contains(part), qPrintable(safe));
    // The tags stand where the addresses were, in their order.
    const QRegularExpression tagged(QStringLiteral("(\\w+ link|link|address|file) #[0-9a-f]{8}"));
    QStringList found;
    for (auto it = tagged.globalMatch(safe); it.hasNext();)
        found << it.next().captured().chopped(8);
    QCOMPARE(found, tags);
    if (tags.isEmpty())
        QCOMPARE(safe, text);
}

void TestLogSafe::linearOnHostileLines_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<bool>("foreign");
    // What every part of the pattern starts or goes on with; each repeated to a whole line.
    for (const char *unit : {".", ":", "@", "a.", "1.", "a:", "1:", "a@", "@a.", "a.a:", "ab:", "::a", "1.1.1.1:1", "[1:", "//a.",
                             "a:/", "mailto:", "QUrl(\"", "QUrl(\\\"", "\\\"", "a-", "a%", "a+", "é.", "a.1:2@b/",
                             "Chat.cpp:1 ", "a@[1:", "[1.1.1.1]:1 ", "0:0:0:0:0:f:1.1.1.1 ", "-a:/", "a@a:/",
                             "-a.file", "1:2:1.1.1.1 ", "::f:1.1.1.1:1", "%a@a:", "a:a@", "a:%a@a:/", "a:a@-a.file",
                             "a:!a@", "a:(@1.1.1.1 ", "\"a:!a@a.a ", "a:!@a:/"})
        QTest::newRow(unit) << QString::fromUtf8(unit) << false;
    QTest::newRow("home") << home << false;
    QTest::newRow("quoted home") << QString(QLatin1Char('"') + home) << false;
    // Quoted spans of Qt's lines: opened and never closed, closed at every turn, escaped.
    for (const char *unit : {"'", " '", "'a/", "' '/", "'1.1.1.1:1' ", " \"a\\\"", "\u2018a.", " \u201Ca:/\u201D", "'a'b/", "a/b ", "(a:b@c:1", "a@b.c ", "'a.' "})
        QTest::newRow(qPrintable(QStringLiteral("Qt's ") + QString::fromUtf8(unit))) << QString::fromUtf8(unit) << true;
}

// A line 16 times as long takes about 16 times as long to scrub, not 256 times (or up to
// seconds on one line, as a pattern that tries every dot of "a.a.a..." as a start would); and the
// matcher does not give up on a line as long as the ring keeps.
void TestLogSafe::linearOnHostileLines()
{
    QFETCH(QString, unit);
    QFETCH(bool, foreign);
    const auto scrub = foreign ? &LogSafe::foreignWithoutAddresses : &LogSafe::withoutAddresses;
    QString scrubbed;
    const qint64 shortLine = scrubTime(scrub, TestSupport::repeatedTo(unit, 4096), 5, &scrubbed);
    const QString longLine = TestSupport::repeatedTo(unit, 65536);
    qint64 longest = 0;
    // Four times what linear growth gives, tried again when the machine got in the way.
    for (int attempt = 0; attempt < 3; ++attempt) {
        longest = scrubTime(scrub, longLine, 1, &scrubbed);
        if (longest <= 64 * shortLine)
            break;
    }
    QVERIFY2(longest <= 64 * shortLine, qPrintable(QStringLiteral("4 KB: %1 us, 64 KB: %2 us")
                                                       .arg(shortLine / 1000)
                                                       .arg(longest / 1000)));
    QVERIFY2(!scrubbed.endsWith(QLatin1String("<hidden>")), qPrintable(scrubbed.left(80)));
}

// When the matcher gives up (a limit of its own), what it did not read is hidden, not kept.
void TestLogSafe::matcherGivingUpHidesTheRest()
{
    const QString line = QStringLiteral("peer 10.0.0.1 said hello from https://example.org/x");
    LogSafe::setMatchLimitForTesting(1);
    const QString safe = LogSafe::withoutAddresses(line);
    LogSafe::setMatchLimitForTesting(0);
    QCOMPARE(safe, QStringLiteral("<hidden>"));
    // Lines that cannot hold an address are not matched at all.
    QCOMPARE(LogSafe::withoutAddresses(QStringLiteral("plain words")), QStringLiteral("plain words"));
    QVERIFY(LogSafe::withoutAddresses(line).startsWith(QLatin1String("peer address #")));
}

// The handler is the last guard: an address that some line carries, ours or Qt's, becomes a tag;
// in Qt's lines (any category not ours) a quoted link or path goes whole, blanks and all.
void TestLogSafe::handlerWritesAddressesAsTags()
{
    GlobalSettings::instance()->setWriteDebugLogs(true);
    setDebugLogSink(sinkLine);
    {
        std::lock_guard<std::mutex> lock(sunkMutex);
        sunk.clear();
    }
    const QtMessageHandler previous = qInstallMessageHandler(myMessageHandler);
    qDebug() << "link clicked" << QUrl(QStringLiteral("file:///?filetext=c2VjcmV0a2V5"));
    qWarning("QSoundEffect(pulseaudio): Error decoding source file:///home/anna/ring.wav");
    qWarning("Unable to detect a web browser to launch '%s'", "https://private.example.net/alpha?token=XYZ123");
    qDebug() << "opening" << QUrl(QStringLiteral("https://private.example.net/beta?token=XYZ123"));
    qWarning("Unable to detect a web browser to launch '%s'",
             qPrintable(QUrl(QStringLiteral("https://private.example.net/my%20plan.pdf?token=XYZ123")).toString()));
    const QLoggingCategory qtCategory("qt.network.access");
    qCWarning(qtCategory, "QNetworkReplyFileImpl: cannot open \"/media/anna/My Files/alpha.pdf\"");
    // Ours name no link (they log its tag): their quoted texts stay, as the protocol log needs.
    qCInfo(lcProtocol).noquote() << "Received: {\"mime\": \"text/plain\", \"event\": \"got it\"}";
    qInstallMessageHandler(previous);
    setDebugLogSink(nullptr);
    GlobalSettings::instance()->setWriteDebugLogs(false);

    std::lock_guard<std::mutex> lock(sunkMutex);
    QCOMPARE(sunk.size(), 7);
    const QList<QByteArray> tags{"file link #", "file link #", "https link #", "https link #", "https link #", "file #"};
    for (int i = 0; i < tags.size(); ++i) {
        const QByteArray &line = sunk.at(i);
        QVERIFY2(line.contains(tags.at(i)), line.constData());
        for (const char *part : {"c2VjcmV0a2V5", "anna", "private", "example", "alpha", "beta", "token", "XYZ123", "plan",
                                 "media", "Files"})
            QVERIFY2(!TestSupport::withoutTags(line).contains(part), line.constData());
    }
    QVERIFY2(sunk.last().endsWith(" - Info: Received: {\"mime\": \"text/plain\", \"event\": \"got it\"}"),
             sunk.last().constData());
}

// A message longer than the ring keeps is cut before it is scrubbed or queued: what is queued
// is one line of the ring, valid UTF-8; and the word the cut went through (here the start of
// an address) is not part of it, though the line, shorter once its link is a tag, has room.
// The cut goes back to a blank or any other sign that ends a word: a compact JSON frame keeps
// all of itself up to there; a message of one word has nothing to keep.
void TestLogSafe::handlerCutsLongMessagesFirst()
{
    GlobalSettings::instance()->setWriteDebugLogs(true);
    setDebugLogSink(sinkLine);
    {
        std::lock_guard<std::mutex> lock(sunkMutex);
        sunk.clear();
    }
    const QtMessageHandler previous = qInstallMessageHandler(myMessageHandler);
    // The address starts 8 characters before the cut and is cut in its third number.
    QString text = QStringLiteral("https://example.org/") + QString(40000, QLatin1Char('x'))
        + TestSupport::repeatedTo(QStringLiteral(" word"), 25000);
    text += QString(maxDebugLogLineBytes - 8 - text.size(), QLatin1Char(' '));
    // One of ours: in a line of Qt's the link would take the rest of the line with it.
    qCInfo(lcApp).noquote() << text + QStringLiteral("192.168.10.42 ") + TestSupport::repeatedTo(QStringLiteral("a.b "), 1 << 22);
    qInfo().noquote() << TestSupport::repeatedTo(QStringLiteral("éé "), 1 << 20);
    qInfo().noquote() << TestSupport::repeatedTo(QStringLiteral("a."), 1 << 21);
    // A frame of the protocol log without a blank, cut in the address it carries.
    QString frame = QStringLiteral("Received: {\"link\":\"https://example.org/") + QString(40000, QLatin1Char('y'))
        + QStringLiteral("\",\"ids\":[") + TestSupport::repeatedTo(QStringLiteral("1,"), 24000);
    frame += QString(maxDebugLogLineBytes - 8 - 7 - frame.size(), QLatin1Char('2')) + QStringLiteral("],\"ip\":\"");
    qCInfo(lcProtocol).noquote() << frame + QStringLiteral("192.168.10.42\",\"z\":[") + TestSupport::repeatedTo(QStringLiteral("3,"), 1 << 21);
    qInstallMessageHandler(previous);
    setDebugLogSink(nullptr);
    GlobalSettings::instance()->setWriteDebugLogs(false);

    std::lock_guard<std::mutex> lock(sunkMutex);
    QCOMPARE(sunk.size(), 4);
    for (const QByteArray &line : sunk) {
        QVERIFY(line.size() <= maxDebugLogLineBytes);
        QCOMPARE(QString::fromUtf8(line).toUtf8(), line);
        QVERIFY2(!TestSupport::withoutTags(line).contains("192"), line.right(60).constData());
    }
    QVERIFY2(sunk.at(0).contains(" - Info: https link #"), sunk.at(0).left(60).constData());
    QVERIFY2(sunk.at(0).trimmed().endsWith(" word"), sunk.at(0).right(60).constData());
    QVERIFY(sunk.at(1).size() > maxDebugLogLineBytes - 2);
    QVERIFY2(sunk.at(2).endsWith("] - Info: <hidden>"), sunk.at(2).right(60).constData());
    const QByteArray expectedTail = QString(frame).remove(0, frame.indexOf(QLatin1String("\",\"ids\""))).toUtf8();
    QVERIFY2(sunk.at(3).contains(" - Info: Received: {\"link\":\"https link #"), sunk.at(3).left(80).constData());
    QVERIFY2(sunk.at(3).endsWith(expectedTail), sunk.at(3).right(60).constData());
}

QTEST_MAIN(TestLogSafe)
#include "tst_logsafe.moc"
