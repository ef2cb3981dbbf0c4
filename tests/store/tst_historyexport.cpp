#include "core/Message.h"
#include "store/SQLiteManager.h"
#include "tests/testsupport/LogCapture.h"
#include "tests/testsupport/StoreFixture.h"
#include "tests/testsupport/TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

namespace {
const QString apostrophePassword = QStringLiteral("it's a 'secret'");

// Every exported column of every message with a server id, one text per row in server id
// order, the stored text as it stands (Base64).
QStringList messageRows()
{
    QStringList rows;
    QSqlQuery query(StoreFixture::db());
    query.exec(QStringLiteral("SELECT server_msg_id, chat_id, from_id, date, lifetime, status, "
                              "is_system, is_edited, is_verified, CAST(text AS BLOB) "
                              "FROM messages WHERE server_msg_id > 0 ORDER BY server_msg_id"));
    while (query.next()) {
        QStringList values;
        for (int i = 0; i < 9; ++i)
            values << query.value(i).toString();
        values << QString::fromLatin1(query.value(9).toByteArray());
        rows << values.join(QLatin1Char('|'));
    }
    return rows;
}

int messageCount()
{
    return StoreFixture::scalar(QStringLiteral("SELECT count(*) FROM messages")).toInt();
}

// The account's chat the messages are in, as the contact list stores it.
constexpr qint64 accountChat = 7;
bool storeAccountChat()
{
    return StoreFixture::insert(QStringLiteral("chats"), {{QStringLiteral("chat_id"), accountChat}});
}
} // namespace

class TestHistoryExport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void exportAndImport();
    void exportedFileIsOwnerOnly();
    void exportNotOwnerOnlySaysSo();
    void importKeepsToTheAccountsChats();
    void failures_data();
    void failures();

private:
    // (count, error) of one export.
    QVariantList exportTo(const QString &path, const QString &password);
    // (totalCount, count, error) of one import.
    QVariantList importFrom(const QString &path, const QString &password);
    void addMessage(quint64 serverId, int status, qint64 fromId = 42, bool system = false,
                    bool edited = false, bool verified = true, uint lifetime = 0);

    StoreFixture fixture;
    QTemporaryDir dir;
};

void TestHistoryExport::initTestCase()
{
    QVERIFY(dir.isValid());
}

void TestHistoryExport::init()
{
    QVERIFY(fixture.open());
    QVERIFY(storeAccountChat());
}

void TestHistoryExport::cleanup()
{
    fixture.reset();
}

// The arguments of the one result signal that call emits; the file's connection is gone
// whatever the outcome.
template <typename Signal, typename Call>
QVariantList outcome(SQLiteManager *store, Signal signal, Call call)
{
    QSignalSpy finished(store, signal);
    call();
    if (QSqlDatabase::contains(QStringLiteral("IMPORTConnection")))
        return {QStringLiteral("connection left")};
    return finished.count() == 1 ? finished.first() : QVariantList{QStringLiteral("no signal")};
}

QVariantList TestHistoryExport::exportTo(const QString &path, const QString &password)
{
    SQLiteManager *store = fixture.store();
    return outcome(store, &SQLiteManager::exportFinished, [&] { store->exportHistory(path, password); });
}

QVariantList TestHistoryExport::importFrom(const QString &path, const QString &password)
{
    SQLiteManager *store = fixture.store();
    return outcome(store, &SQLiteManager::importFinished, [&] { store->importHistory(path, password); });
}

void TestHistoryExport::addMessage(quint64 serverId, int status, qint64 fromId, bool system,
                                   bool edited, bool verified, uint lifetime)
{
    // Bytes that are no valid UTF-8, a NUL and a byte-order mark: the text is raw bytes.
    const QByteArray text = QByteArray("\xef\xbb\xbfmsg\0\xff ", 9) + QByteArray::number(serverId);
    std::unique_ptr<Message> message(fixture.store()->createNewMessage(
        accountChat, text, 1700000000000 + qint64(serverId), status, serverId, lifetime, 0.0f, fromId,
        QString(), system, edited, verified));
    QVERIFY(message);
}

void TestHistoryExport::exportAndImport()
{
    addMessage(10, Message::Sent, -1, true, false, false, 60);
    addMessage(11, Message::Delivered, 42, false, true, true);
    addMessage(12, Message::Read, 43);
    addMessage(13, Message::Sending); // exported with status 0, never imported
    addMessage(0, Message::Sending);  // no server id: not exported
    const QStringList stored = messageRows();
    const QString path = dir.filePath(QStringLiteral("history.db"));

    // A file of an earlier export is replaced.
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("not a database") > 0);
    old.close();
    QCOMPARE(exportTo(path, apostrophePassword), (QVariantList{4, QString()}));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray head = file.read(16);
    QCOMPARE(head.size(), 16);
    QVERIFY(head != QByteArray("SQLite format 3\0", 16));
    file.close();

    // Into the same account: nothing is new, and no chat is told of new messages. Nothing
    // failed, and the log says nothing failed (it goes out with every later report).
    QSignalSpy added(fixture.store(), &SQLiteManager::historyImported);
    LogCapture::start();
    const QVariantList imported = importFrom(path, apostrophePassword);
    LogCapture::stop();
    QCOMPARE(imported, (QVariantList{3, 0, QString()}));
    QCOMPARE(LogCapture::lines().filter(QRegularExpression(QStringLiteral("journal|not a database|encrypted"))),
             QStringList());
    QCOMPARE(messageCount(), 5);
    QCOMPARE(added.count(), 0);

    // Into an empty account database: all eligible rows are new, as they were stored; the chat's
    // windows learn the stretch they came in.
    QVERIFY(fixture.open());
    QVERIFY(storeAccountChat());
    QSignalSpy addedHere(fixture.store(), &SQLiteManager::historyImported);
    QCOMPARE(importFrom(path, apostrophePassword), (QVariantList{3, 3, QString()}));
    QCOMPARE(addedHere.count(), 1);
    QCOMPARE(addedHere.first(), (QVariantList{7u, quint64(10), quint64(12)}));
    QStringList expected = stored.mid(0, 3);
    // The sender is an unsigned 32-bit number in the file.
    expected[0].replace(QStringLiteral("10|7|-1|"), QStringLiteral("10|7|4294967295|"));
    QCOMPARE(messageRows(), expected);

    // The same file again: every row is there already. Skipped without a warning each, told
    // in one line, and the rows stay as they are.
    LogCapture::start();
    QCOMPARE(importFrom(path, apostrophePassword), (QVariantList{3, 0, QString()}));
    LogCapture::stop();
    QCOMPARE(LogCapture::lines().filter(QStringLiteral("Can not store")), QStringList());
    QCOMPARE(LogCapture::lines().filter(QStringLiteral("History import:")).size(), 1);
    QVERIFY(LogCapture::lines().filter(QStringLiteral("History import:")).first().contains(QStringLiteral("3 stored already")));
    QCOMPARE(messageRows(), expected);
    QCOMPARE(addedHere.count(), 1);
}

// The export is the whole history behind a passphrase: only its owner may read it, whether
// the file is new or takes the place of an earlier one, whatever the umask would give.
void TestHistoryExport::exportedFileIsOwnerOnly()
{
    addMessage(10, Message::Read);
    const QString fresh = dir.filePath(QStringLiteral("fresh.db"));
    const QString replaced = dir.filePath(QStringLiteral("replaced.db"));
    QVERIFY(TestSupport::writeFile(replaced, "an earlier export"));
    QVERIFY(::chmod(QFile::encodeName(replaced).constData(), 0644) == 0);

    const mode_t userMask = ::umask(022);
    const QVariantList freshResult = exportTo(fresh, QStringLiteral("pw"));
    const QVariantList replacedResult = exportTo(replaced, QStringLiteral("pw"));
    ::umask(userMask);
    QCOMPARE(freshResult, (QVariantList{1, QString()}));
    QCOMPARE(replacedResult, (QVariantList{1, QString()}));
    QCOMPARE(TestSupport::modeOf(fresh), 0600);
    QCOMPARE(TestSupport::modeOf(replaced), 0600);
}

// Where the file cannot be owner-only (here a dangling link in its place, whose target comes
// out with the usual modes), the export goes on and the log says so, without the path.
void TestHistoryExport::exportNotOwnerOnlySaysSo()
{
    addMessage(10, Message::Read);
    const QString target = dir.filePath(QStringLiteral("target.db"));
    const QString link = dir.filePath(QStringLiteral("link.db"));
    QVERIFY(QFile::link(target, link));

    const mode_t userMask = ::umask(022);
    LogCapture::start();
    const QVariantList result = exportTo(link, QStringLiteral("pw"));
    LogCapture::stop();
    ::umask(userMask);
    QCOMPARE(result, (QVariantList{1, QString()}));
    QCOMPARE(TestSupport::modeOf(target), 0644);
    const QStringList lines = LogCapture::lines();
    QCOMPARE(lines.filter(QStringLiteral("could not be made owner-only; the export goes on")).size(), 1);
    QCOMPARE(lines.filter(dir.path()), QStringList());
}

// Only messages of the account's chats are imported and counted: another account's export
// adds nothing, and says so.
void TestHistoryExport::importKeepsToTheAccountsChats()
{
    addMessage(10, Message::Read);
    addMessage(11, Message::Delivered);
    std::unique_ptr<Message> other(fixture.store()->createNewMessage(accountChat + 1, "other chat", 1700000000000,
                                                                    Message::Read, 12, 0, 0.0f, 42));
    QVERIFY(other);
    const QString path = dir.filePath(QStringLiteral("two chats.db"));
    QCOMPARE(exportTo(path, QStringLiteral("pw")), (QVariantList{3, QString()}));

    QVERIFY(fixture.open());
    QVERIFY(storeAccountChat());
    QCOMPARE(importFrom(path, QStringLiteral("pw")), (QVariantList{2, 2, QString()}));
    QCOMPARE(messageCount(), 2);

    QVERIFY(fixture.open());
    QVERIFY(StoreFixture::insert(QStringLiteral("chats"), {{QStringLiteral("chat_id"), accountChat + 2}}));
    QCOMPARE(importFrom(path, QStringLiteral("pw")),
             (QVariantList{0, 0,
                           QStringLiteral("None of the messages in file %1 belong to a chat of this account, "
                                          "so nothing was imported")
                               .arg(path)}));
    QCOMPARE(messageCount(), 0);
}

void TestHistoryExport::failures_data()
{
    QTest::addColumn<bool>("exporting");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QVariantList>("result");
    QTest::addColumn<bool>("fileAfter");

    const QString exported = QStringLiteral("exported.db");
    QTest::newRow("export with an empty passphrase")
        << true << QStringLiteral("new.db") << QString()
        << QVariantList{0, QStringLiteral("Passphrase cannot be empty")} << false;
    QTest::newRow("export into a missing folder")
        << true << QStringLiteral("missing/new.db") << QStringLiteral("pw")
        << QVariantList{0, QStringLiteral("Can not create database %1/missing/new.db")} << false;
    QTest::newRow("import with a wrong passphrase")
        << false << exported << QStringLiteral("wrong")
        << QVariantList{0, 0, QStringLiteral("Incorrect password or file %1/exported.db is corrupted")}
        << true;
    QTest::newRow("import with an empty passphrase")
        << false << exported << QString()
        << QVariantList{0, 0, QStringLiteral("Incorrect password or file %1/exported.db is corrupted")}
        << true;
    QTest::newRow("import of a missing file")
        << false << QStringLiteral("missing.db") << QStringLiteral("pw")
        << QVariantList{0, 0, QStringLiteral("Can not open file %1/missing.db")} << false;
}

void TestHistoryExport::failures()
{
    QFETCH(bool, exporting);
    QFETCH(QString, file);
    QFETCH(QString, password);
    QFETCH(QVariantList, result);
    QFETCH(bool, fileAfter);

    addMessage(20, Message::Read);
    const QString exported = dir.filePath(QStringLiteral("exported.db"));
    QCOMPARE(exportTo(exported, apostrophePassword), (QVariantList{1, QString()}));
    QVERIFY(fixture.open()); // an empty account: an import adds nothing

    const QString path = dir.filePath(file);
    QVariant &error = result.last();
    if (error.toString().contains(QLatin1String("%1")))
        error = error.toString().arg(dir.path());
    QCOMPARE(exporting ? exportTo(path, password) : importFrom(path, password), result);
    QCOMPARE(QFile::exists(path), fileAfter);
    QCOMPARE(messageCount(), 0);
}

QTEST_GUILESS_MAIN(TestHistoryExport)
#include "tst_historyexport.moc"
