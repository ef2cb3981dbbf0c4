#include "services/Updater.h"

#include "tests/testsupport/LogCapture.h"
#include "tests/testsupport/StandInServer.h"
#include "tests/testsupport/TestSupport.h"
#include "tools/testserver/UpdateSite.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

namespace {

using Files = QMap<QString, QByteArray>;

// Upper limit for the polling waits; they end as soon as their condition holds, so a passing test
// rarely uses much of it.
constexpr int waitMs = 10000;
// How long a test waits to be sure that something does not happen.
constexpr int quietMs = 300;

// Gives the digest as lower-case hex text, the form in which the manifests built here list it.
QString md5Of(const QByteArray &content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
}

// The updater's temporary folder, shared by every updater of this program.
QString updaterTempDir()
{
    // Built from the application name, so it must stay the same path the updater uses: cleanup()
    // empties it between tests and updatesProgramFolder() checks that "clear" removes it.
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation) + QLatin1Char('/')
        + QCoreApplication::applicationName();
}

} // namespace

class TestUpdater : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void updatesProgramFolder();
    void failedRenameRestoresEveryFile();
    void failedDownloadIsNotInstalled();
    void failedRestartKeepsProgramRunning();
    void hostileManifestIsRefused_data();
    void hostileManifestIsRefused();
    void installationReportUntilAccepted();

private:
    // Publishes a release: the files under "files/<folder>/" and the manifest listing them.
    void publish(const Files &files, const QString &folder = QStringLiteral("v2"));
    // Separate from publish() so that a test can list files the server does not have or keys that
    // must be refused.
    void publishManifest(const QJsonObject &manifest);
    void setSite(const std::function<void(UpdateSite &)> &change);
    void makeUpdater();
    // Runs a slot on the updater's thread and waits for it to return.
    void run(const char *slot);
    // Checks the manifest and downloads the update, then forgets those signals.
    void checkAndDownload();
    // Counts the logged HTTP requests whose path equals the given one exactly. Paths are compared
    // in decoded form, without the query.
    int httpRequests(const QString &path);
    QString programFile(const QString &key) const { return m_program->filePath(key); }

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<QTemporaryDir> m_program;
    std::unique_ptr<QTemporaryDir> m_tools;
    std::unique_ptr<Updater> m_updater;
    // The updater's signals in the order they came: "checkFinished(true)", "updated", ...
    QStringList m_events;
    QString m_restartMarker;
};

void TestUpdater::initTestCase()
{
    // One server, and so one port, serves the whole run; init() resets its site and log because
    // both outlive a single test.
    m_server = StandInServer::startTrusted();
    registerUpdateSite(*m_server);
}

void TestUpdater::cleanupTestCase()
{
    StandInServer::stopTrusted(m_server);
}

void TestUpdater::init()
{
    // Assigning new folders deletes those of the previous test, so no installed file or restart
    // marker carries over.
    m_program = std::make_unique<QTemporaryDir>();
    m_tools = std::make_unique<QTemporaryDir>();
    QVERIFY(m_program->isValid() && m_tools->isValid());
    m_events.clear();
    m_server->log().clear();
    setSite([](UpdateSite &site) {
        site.unpublishAll();
        site.setReportStatus(200);
    });

    // The restarted "program" writes its arguments to a marker file.
    m_restartMarker = m_tools->filePath(QStringLiteral("restarted"));
    const QString script = m_tools->filePath(QStringLiteral("restart.sh"));
    // Prints one argument per line, so the arguments "-f" and "--after-update" give
    // "-f\n--after-update\n". The marker's path is in single quotes to survive blanks in the
    // temporary path.
    QVERIFY(TestSupport::writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + m_restartMarker.toUtf8() + "'\n"));
    // Without the execute permission the script could not be started as a program, and the restart
    // would fail in the tests that expect it to work.
    QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    makeUpdater();
    m_updater->setRestartProgram(script);
    m_updater->start();
}

void TestUpdater::cleanup()
{
    // The updater goes before its folder, so that none is left using the files while they are
    // deleted.
    m_updater.reset();
    QDir(updaterTempDir()).removeRecursively();
}

// Builds and connects an updater but does not start it; the caller does that after any further
// settings. It also serves in mid-test to stand for the program's next run.
void TestUpdater::makeUpdater()
{
    m_updater = std::make_unique<Updater>(QStringLiteral("https://127.0.0.1:%1/update").arg(m_server->port()));
    m_updater->setConfigPath(QStringLiteral("version.json"));
    m_updater->setUpdatePath(QStringLiteral("files"));
    m_updater->setProgramFolder(m_program->path());
    m_updater->setCommandArgs({QStringLiteral("--after-update")});

    // As the signals arrive through this thread's event loop, m_events needs no lock, but it grows
    // only while a test waits in a QTRY macro or qWait, not during a blocking call such as run().
    Updater *u = m_updater.get();
    // Recorded on this thread: the updater emits on its own.
    connect(u, &Updater::checkFinished, this,
            [this](bool available) { m_events << (available ? "checkFinished(true)" : "checkFinished(false)"); });
    connect(u, &Updater::updateReady, this, [this] { m_events << QStringLiteral("updateReady"); });
    connect(u, &Updater::updateDownloaded, this, [this] { m_events << QStringLiteral("updateDownloaded"); });
    connect(u, &Updater::updated, this, [this] { m_events << QStringLiteral("updated"); });
    connect(u, &Updater::needTerminate, this, [this] { m_events << QStringLiteral("needTerminate"); });
    connect(u, &Updater::updateError, this, [this](const QString &text) { m_events << "updateError: " + text; });
}

void TestUpdater::setSite(const std::function<void(UpdateSite &)> &change)
{
    // The change runs on the server's thread, where the site is used, and the call waits for it,
    // so callers may capture locals by reference.
    m_server->runInServerThread([this, &change] { change(m_server->state().part<UpdateSite>()); });
}

// For {"a.txt": "new a"} and folder "v2" this serves "files/v2/a.txt" and a manifest with
// "update_folder": "v2" and the digest of "new a" under "a.txt". The manifest goes out last, so it
// does not list a file before the file is there.
void TestUpdater::publish(const Files &files, const QString &folder)
{
    QJsonObject hashes;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        hashes.insert(it.key(), md5Of(it.value()));
        const QString path = QStringLiteral("files/%1/%2").arg(folder, it.key());
        setSite([&path, &it](UpdateSite &site) { site.publish(path, it.value()); });
    }
    publishManifest(QJsonObject{{QStringLiteral("files"), hashes}, {QStringLiteral("update_folder"), folder}});
}

void TestUpdater::publishManifest(const QJsonObject &manifest)
{
    const QByteArray text = QJsonDocument(manifest).toJson();
    setSite([&text](UpdateSite &site) { site.publish(QStringLiteral("version.json"), text); });
}

void TestUpdater::run(const char *slot)
{
    // A blocking call needs the updater's thread to be running and would deadlock if made from
    // that thread. A failed check here returns from this helper only: the test is marked as failed
    // but its body goes on.
    QVERIFY(QMetaObject::invokeMethod(m_updater.get(), slot, Qt::BlockingQueuedConnection));
}

void TestUpdater::checkAndDownload()
{
    QMetaObject::invokeMethod(m_updater.get(), "checkVersion");
    // The whole list is compared, so m_events must be empty on entry, and "updateReady" has to
    // come before "checkFinished(true)".
    QTRY_COMPARE_WITH_TIMEOUT(m_events, QStringList({"updateReady", "checkFinished(true)"}), waitMs);
    QMetaObject::invokeMethod(m_updater.get(), "downloadUpdate");
    QTRY_VERIFY_WITH_TIMEOUT(m_events.contains(QStringLiteral("updateDownloaded")), waitMs);
    // Leaves an empty list, so that the caller's comparisons see just the signals of the
    // installation.
    m_events.clear();
}

int TestUpdater::httpRequests(const QString &path)
{
    return m_server->log().count([&path](const QJsonObject &entry) {
        return entry.value(QStringLiteral("kind")).toString() == QLatin1String("http")
            && entry.value(QStringLiteral("path")).toString() == path;
    });
}

// Changed, unchanged and new files, from the manifest to the restart, then a clean-up.
void TestUpdater::updatesProgramFolder()
{
    // Three cases start out in the folder: a file the release changes, one it lists with the same
    // content, and one it does not mention. The fourth, a new file, comes with the release.
    QVERIFY(TestSupport::writeFile(programFile("zelvo"), "old program"));
    QVERIFY(TestSupport::writeFile(programFile("lib/same.so"), "same library"));
    QVERIFY(TestSupport::writeFile(programFile("user.dat"), "not in the manifest"));
    // The blank and the "#" test the encoding of file addresses: a bare "#" would start the URL's
    // fragment and cut the request off at "new file".
    publish({{"zelvo", "new program"}, {"lib/same.so", "same library"}, {"share/new file#1.txt", "new"}});

    // Left unencoded, the "&" would end the value at "ann+b" and turn the rest into a parameter
    // "c".
    const QString login = QStringLiteral("ann+b&c=d é");
    m_updater->appendParam(QStringLiteral("guid"), QStringLiteral("g-1"));
    // Queued ahead of checkVersion for the same object, so the login is set by the time the
    // manifest is requested.
    QMetaObject::invokeMethod(m_updater.get(), "addlogin", Q_ARG(QString, login));
    LogCapture::start();
    QMetaObject::invokeMethod(m_updater.get(), "checkVersion");
    QTRY_COMPARE_WITH_TIMEOUT(m_events, QStringList({"updateReady", "checkFinished(true)"}), waitMs);

    // The query is percent-encoded, in key order: the login arrives whole.
    const QJsonObject manifestRequest = m_server->log().waitFor([](const QJsonObject &entry) {
        return entry.value(QStringLiteral("path")).toString() == QLatin1String("/update/version.json");
    });
    const QString query = manifestRequest.value(QStringLiteral("query")).toString();
    QVERIFY2(query.startsWith(QLatin1String("guid=g-1&login=")), qPrintable(query));
    QCOMPARE(QUrlQuery(query).queryItemValue(QStringLiteral("login"), QUrl::FullyDecoded), login);

    m_events.clear();
    QMetaObject::invokeMethod(m_updater.get(), "downloadUpdate");
    QTRY_COMPARE_WITH_TIMEOUT(m_events, QStringList({"updateDownloaded"}), waitMs);
    QCOMPARE(httpRequests(QStringLiteral("/update/files/v2/zelvo")), 1);
    QCOMPARE(httpRequests(QStringLiteral("/update/files/v2/share/new file#1.txt")), 1);
    // The program folder already holds this file with the listed digest, so it is not fetched.
    QCOMPARE(httpRequests(QStringLiteral("/update/files/v2/lib/same.so")), 0);

    // Everything is downloaded already: no new request.
    m_events.clear();
    QMetaObject::invokeMethod(m_updater.get(), "downloadUpdate");
    QTRY_COMPARE_WITH_TIMEOUT(m_events, QStringList({"updateDownloaded"}), waitMs);
    QCOMPARE(httpRequests(QStringLiteral("/update/files/v2/zelvo")), 1);

    m_events.clear();
    // Returns once the slot is done, but its signals are still queued here; the next line lets
    // them in.
    run("update");
    QTRY_COMPARE_WITH_TIMEOUT(m_events, QStringList({"updated", "needTerminate"}), waitMs);
    QCOMPARE(TestSupport::readFile(programFile("zelvo")), QByteArray("new program"));
    QCOMPARE(TestSupport::readFile(programFile("share/new file#1.txt")), QByteArray("new"));
    QCOMPARE(TestSupport::readFile(programFile("lib/same.so")), QByteArray("same library"));
    QCOMPARE(TestSupport::readFile(programFile("user.dat")), QByteArray("not in the manifest"));
    // The backup holds what was replaced: "zelvo" was, while "lib/same.so" stayed in place and has
    // no copy there.
    QCOMPARE(TestSupport::readFile(programFile(".old/zelvo")), QByteArray("old program"));
    QVERIFY(!QFile::exists(programFile(".old/lib/same.so")));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_restartMarker), waitMs);
    // The shell creates the marker before printf fills it, so existence alone is not enough and
    // the content needs its own wait. The updater puts "-f" ahead of the arguments set in
    // makeUpdater().
    QTRY_COMPARE_WITH_TIMEOUT(TestSupport::readFile(m_restartMarker), QByteArray("-f\n--after-update\n"), waitMs);

    // The log of it all names neither the user, nor the server, nor a path (tags stand for them).
    LogCapture::stop();
    const QString log = TestSupport::withoutTags(LogCapture::lines().join(QLatin1Char('\n')));
    // Proves that the log was captured at all; on an empty log the checks below would pass without
    // meaning anything.
    QVERIFY2(log.contains(QLatin1String("Move:")), qPrintable(log));
    for (const QString &named : {QStringLiteral("ann+b"), QStringLiteral("ann%2B"), QStringLiteral("127.0.0.1"),
                                 m_program->path(), m_tools->path(), updaterTempDir(), QStringLiteral("new file")})
        QVERIFY2(!log.contains(named), qPrintable(named + QStringLiteral(" in:\n") + log));

    // The installed program is up to date; the clean-up takes the downloads and the backup.
    m_updater.reset();
    m_events.clear();
    makeUpdater();
    m_updater->start();
    QMetaObject::invokeMethod(m_updater.get(), "checkVersion");
    QTRY_COMPARE_WITH_TIMEOUT(m_events, QStringList({"checkFinished(false)"}), waitMs);
    bool cleared = false;
    // A slot's return value can be fetched across threads only with a blocking connection; a plain
    // queued call cannot deliver one.
    QVERIFY(QMetaObject::invokeMethod(m_updater.get(), "clear", Qt::BlockingQueuedConnection,
                                      Q_RETURN_ARG(bool, cleared)));
    QVERIFY(cleared);
    QVERIFY(!QFile::exists(updaterTempDir()));
    QVERIFY(!QFile::exists(programFile(".old")));
}

// The last file cannot go into place ("bin" is a file, not a folder): every file that was
// moved goes back, nothing restarts.
void TestUpdater::failedRenameRestoresEveryFile()
{
    QVERIFY(TestSupport::writeFile(programFile("a.txt"), "old a"));
    QVERIFY(TestSupport::writeFile(programFile("lib/b.so"), "old b"));
    QVERIFY(TestSupport::writeFile(programFile("bin"), "a file in the way"));
    // "bin/tool" needs a folder "bin", which cannot be made while a file has that name. The other
    // two files could be installed, so there is something to restore.
    publish({{"a.txt", "new a"}, {"lib/b.so", "new b"}, {"bin/tool", "new tool"}});

    checkAndDownload();
    // Qt reports the folder it cannot make under the file in the way.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^stat\\(\\) failed for .*/bin/tool")));
    run("update");
    QTRY_COMPARE_WITH_TIMEOUT(m_events, QStringList({"updateError: Update failed. Cannot install bin/tool"}), waitMs);
    QCOMPARE(TestSupport::readFile(programFile("a.txt")), QByteArray("old a"));
    QCOMPARE(TestSupport::readFile(programFile("lib/b.so")), QByteArray("old b"));
    QCOMPARE(TestSupport::readFile(programFile("bin")), QByteArray("a file in the way"));
    // The old file was moved back out of the backup, not copied.
    QVERIFY(!QFile::exists(programFile(".old/a.txt")));
    // Gives a wrongly started script or a late signal time to show up before the two checks below.
    QTest::qWait(quietMs);
    QVERIFY(!QFile::exists(m_restartMarker));
    QCOMPARE(m_events.size(), 1);

    // The downloads were kept: with the way cleared, a new attempt installs without a download.
    QVERIFY(QFile::remove(programFile("bin")));
    m_events.clear();
    // Neither checkVersion nor downloadUpdate runs again: the updater still knows the release and
    // has its files.
    run("update");
    QTRY_COMPARE_WITH_TIMEOUT(m_events, QStringList({"updated", "needTerminate"}), waitMs);
    QCOMPARE(TestSupport::readFile(programFile("a.txt")), QByteArray("new a"));
    QCOMPARE(TestSupport::readFile(programFile("bin/tool")), QByteArray("new tool"));
}

// A file the server does not have is saved as what came (nothing) and stops the
// installation at the digest check, before anything moves.
void TestUpdater::failedDownloadIsNotInstalled()
{
    QVERIFY(TestSupport::writeFile(programFile("a.txt"), "old a"));
    publish({{"a.txt", "new a"}});
    const QJsonObject files{{QStringLiteral("a.txt"), md5Of("new a")}, {QStringLiteral("b.txt"), md5Of("new b")}};
    // Replaces the manifest that publish() made. It now also lists "b.txt", which the server
    // lacks, so the empty download cannot match the digest of "new b".
    publishManifest(QJsonObject{{QStringLiteral("files"), files}, {QStringLiteral("update_folder"), "v2"}});

    // The download still ends with "updateDownloaded" although one file failed; the failure shows
    // only when installing.
    checkAndDownload();
    run("update");
    QTest::qWait(quietMs);
    // The refusal is silent: neither "updated" nor "updateError" is emitted.
    QCOMPARE(m_events, QStringList());
    // "a.txt" arrived intact but is held back as well, since one bad digest stops the whole
    // installation.
    QCOMPARE(TestSupport::readFile(programFile("a.txt")), QByteArray("old a"));
    QVERIFY(!QFile::exists(programFile("b.txt")));
    QVERIFY(!QFile::exists(programFile(".old")));

    // A manifest that is gone: the log says how the request failed, without its address.
    setSite([](UpdateSite &site) { site.unpublishAll(); });
    LogCapture::start();
    QMetaObject::invokeMethod(m_updater.get(), "checkVersion");
    // A manifest that cannot be fetched counts as "no update" and raises no updateError.
    QTRY_COMPARE_WITH_TIMEOUT(m_events, QStringList({"checkFinished(false)"}), waitMs);
    LogCapture::stop();
    const QString log = LogCapture::lines().join(QLatin1Char('\n'));
    QVERIFY2(log.contains(QLatin1String("Update manifest request failed: QNetworkReply::ContentNotFoundError 404")),
             qPrintable(log));
    QVERIFY2(!TestSupport::withoutTags(log).contains(QLatin1String("127.0.0.1")), qPrintable(log));
}

// The new version is in place but does not start: the running program must not end.
void TestUpdater::failedRestartKeepsProgramRunning()
{
    const QString missing = m_tools->filePath(QStringLiteral("missing-program"));
    // Overrides the working script from init() with a path at which nothing was created.
    m_updater->setRestartProgram(missing);
    publish({{"a.txt", "new a"}});
    checkAndDownload();
    run("update");
    QTRY_COMPARE_WITH_TIMEOUT(m_events.size(), 2, waitMs);
    // The error takes the place of "needTerminate", the signal that follows "updated" when the
    // restart works.
    QCOMPARE(m_events, QStringList({"updated", "updateError: Cannot start the updated program " + missing}));
    // A failed restart does not roll back the installation.
    QCOMPARE(TestSupport::readFile(programFile("a.txt")), QByteArray("new a"));
    // The updater still takes work.
    bool cleared = false;
    QVERIFY(QMetaObject::invokeMethod(m_updater.get(), "clear", Qt::BlockingQueuedConnection,
                                      Q_RETURN_ARG(bool, cleared)));
    QVERIFY(cleared);
}

// Each row spoils one thing, the file key or the release folder, and leaves the other valid; the
// expected outcome is the same for all of them.
void TestUpdater::hostileManifestIsRefused_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("folder");

    QTest::newRow("parent folder") << "../escaped.txt" << "v2";
    // The first ".." only cancels "lib"; the second one leaves the folder, so looking at the start
    // of the key would not be enough.
    QTest::newRow("parent inside") << "lib/../../escaped.txt" << "v2";
    QTest::newRow("absolute") << QDir::tempPath() + QStringLiteral("/escaped.txt") << "v2";
    QTest::newRow("backslash") << "..\\escaped.txt" << "v2";
    QTest::newRow("empty segment") << "lib//escaped.txt" << "v2";
    QTest::newRow("empty key") << "" << "v2";
    QTest::newRow("folder escapes") << "escaped.txt" << "../../..";
}

void TestUpdater::hostileManifestIsRefused()
{
    QFETCH(QString, key);
    QFETCH(QString, folder);

    // A valid entry stands beside the tested one, to show that a single bad entry rejects the
    // whole manifest and not just itself.
    const QJsonObject files{{QStringLiteral("good.txt"), md5Of("good")}, {key, md5Of("bad")}};
    publishManifest(QJsonObject{{QStringLiteral("files"), files}, {QStringLiteral("update_folder"), folder}});
    QMetaObject::invokeMethod(m_updater.get(), "checkVersion");
    QTRY_COMPARE_WITH_TIMEOUT(m_events, QStringList({"checkFinished(false)"}), waitMs);

    // Nothing is listed to download, so nothing is fetched or written anywhere.
    run("downloadUpdate");
    QTest::qWait(quietMs);
    QCOMPARE(m_events, QStringList({"checkFinished(false)"}));
    QCOMPARE(httpRequests(QStringLiteral("/update/version.json")), 1);
    // Counts requests to any path, so a download from an unexpected address would be noticed too;
    // the one allowed is the manifest's.
    QCOMPARE(m_server->log().count([](const QJsonObject &entry) {
        return entry.value(QStringLiteral("kind")).toString() == QLatin1String("http");
    }), 1);
}

// Sent while no flag file or a failed report says so; a 200 answer ends it.
void TestUpdater::installationReportUntilAccepted()
{
    const QString settings = programFile(QStringLiteral("settings.ini"));
    // A lambda, so that the QTRY macros count anew at each poll.
    const auto reports = [this] { return httpRequests(QStringLiteral("/update/installed")); };
    m_updater->appendParam(QStringLiteral("guid"), QStringLiteral("g 1"));

    setSite([](UpdateSite &site) { site.setReportStatus(500); });
    QMetaObject::invokeMethod(m_updater.get(), "submitInstalled");
    QTRY_COMPARE_WITH_TIMEOUT(reports(), 1, waitMs);
    // A new QSettings is made at each poll to read what the updater has stored by then. The failed
    // report leaves "InsErr" as "true", which makes the next call send again.
    QTRY_COMPARE_WITH_TIMEOUT(QSettings(settings, QSettings::IniFormat).value("InsErr").toString(),
                              QStringLiteral("true"), waitMs);
    const QJsonObject report = m_server->log().waitFor([](const QJsonObject &entry) {
        return entry.value(QStringLiteral("path")).toString() == QLatin1String("/update/installed");
    });
    QCOMPARE(report.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
    // The platform comes first, then the appended parameters; the blank in "g 1" is sent as "%20",
    // not as "+".
    QCOMPARE(report.value(QStringLiteral("query")).toString(), QStringLiteral("platform=macos&guid=g%201"));

    setSite([](UpdateSite &site) { site.setReportStatus(200); });
    QMetaObject::invokeMethod(m_updater.get(), "submitInstalled");
    QTRY_COMPARE_WITH_TIMEOUT(reports(), 2, waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(QSettings(settings, QSettings::IniFormat).value("InsErr").toString(),
                              QStringLiteral("false"), waitMs);

    // "InsErr" is now "false", so this third call sends nothing and the count stays at 2.
    QMetaObject::invokeMethod(m_updater.get(), "submitInstalled");
    QTest::qWait(quietMs);
    QCOMPARE(reports(), 2);
}

// Runs with a QCoreApplication, which supplies the event loop that delivers the signals and the
// application name used in updaterTempDir(), without needing a display.
QTEST_GUILESS_MAIN(TestUpdater)
#include "tst_updater.moc"
