/*
 * Checks how a message keeps its ids, dates, lifetime timers and file transfer state, and which
 * calls it makes to the store. init() puts a recording object in the store's place before each
 * test; cleanup() removes it and clears the own user, because both are static state that would
 * leak into the next test. Messages call the store by method name and the tests then read the
 * recorded lists, letting the event loop run first where a call may arrive queued. Long lifetimes
 * are tested by calling the timer slot by hand.
 */
#include "core/FileMessage.h"
#include "core/Message.h"
#include "core/User.h"
#include "store/SQLiteManager.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <limits>

// Stands in for the store: records the by-name calls a message makes.
class FakeStore : public QObject
{
    Q_OBJECT
public:
    // One recorded updateMessageFileData() call. The fields follow the argument order, since
    // append() fills them by position: swapping path and error would still compile and mix them
    // up.
    struct FileData
    {
        quint64 id;
        float progress;
        QString path;
        QByteArray iv;
        qint64 bytes;
        QString error;
    };
    QList<FileData> fileData;
    QList<quint64> removed;
    QList<quint64> renumbered;
    // Given as the new id for each renumbering, without counting up; 0 plays the part of a row
    // that no longer exists.
    quint64 nextId = 100;

    // Q_INVOKABLE makes the method callable by name although it is not a slot.
    Q_INVOKABLE quint64 updateMessageId(quint64 localId)
    {
        renumbered.append(localId);
        return nextId;
    }

public slots:
    void updateMessageFileData(quint64 localId, float progress, QString path, QByteArray lastiv,
                               qint64 transferredBytes, QString errStr)
    {
        fileData.append({localId, progress, path, lastiv, transferredBytes, errStr});
    }
    void removeMessageByLocalId(quint64 id) { removed.append(id); }
};

class TestMessage : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void storeSignatures();
    void realStoreAcceptsTheCalls();
    void serverIds();
    void defaults();
    void date();
    void lifetimeRunsOnce();
    void doNotStartTimer();
    void deathTimeSetup();
    void chainArithmetic_data();
    void chainArithmetic();
    void progress();
    void transferError();
    void transferFinished();

private:
    FakeStore *store = nullptr;
};

namespace {
// Looks through the timers the message owns and picks the running one, as a message with a
// lifetime owns two. Null means that no countdown is running.
QTimer *activeTimer(const Message &message)
{
    const auto timers = message.findChildren<QTimer *>();
    for (QTimer *timer : timers) {
        if (timer->isActive())
            return timer;
    }
    return nullptr;
}
} // namespace

// A new store for each test means empty lists and nextId back at 100, whatever the last test left
// there.
void TestMessage::init()
{
    store = new FakeStore;
    Message::setStoreForTesting(store);
}

void TestMessage::cleanup()
{
    // Detached before the delete, so that the static pointer never refers to a destroyed store.
    Message::setStoreForTesting(nullptr);
    delete store;
    store = nullptr;
    User::clearMyUser();
}

void TestMessage::storeSignatures()
{
    // The message reaches these by name: a renamed or retyped slot would fail only at run time.
    for (const char *slot : {"updateMessageFileData(quint64,float,QString,QByteArray,qint64,QString)",
                             "removeMessageByLocalId(quint64)"}) {
        // indexOfSlot() gives -1 for an unknown signature and also for a method that is not a
        // slot, which is why updateMessageId() is not in this list.
        QVERIFY2(SQLiteManager::staticMetaObject.indexOfSlot(slot) >= 0, slot);
        QVERIFY2(FakeStore::staticMetaObject.indexOfSlot(slot) >= 0, slot);
    }
    QVERIFY(Message::staticMetaObject.indexOfSlot("startDeathTimer()") >= 0);
    QVERIFY(Message::staticMetaObject.indexOfSignal("deleteMe()") >= 0);
}

void TestMessage::realStoreAcceptsTheCalls()
{
    Message::setStoreForTesting(nullptr);
    // Static because a message handler is a plain function pointer: the lambda cannot capture, but
    // it can use a static local.
    static QStringList warnings;
    warnings.clear();
    // Qt's complaints about the calls count; the store's own (no database is open) do not.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
        if (type != QtDebugMsg && qstrcmp(context.category, "zelvo.store") != 0)
            warnings.append(text);
    });
    Message message(5);
    message.setProgress(0.5f, 10);
    message.setFileTranserError(QStringLiteral("e"));
    QMetaObject::invokeMethod(&message, "onDeathTimerTimeout");
    // Delivers queued calls while the handler is still installed; later their warnings would be
    // missed.
    QCoreApplication::processEvents();
    // Restored before the comparison, because a failing QCOMPARE returns at once and would leave
    // the handler in place.
    qInstallMessageHandler(previous);
    QCOMPARE(warnings, QStringList());
}

// With false the virtual id fills in until a real one exists; with true only the real id counts,
// so 7 reads as 0. Once 12 is set, a later virtual 3 does not displace it.
void TestMessage::serverIds()
{
    Message message(1);
    message.setVirtualServerId(7);
    QCOMPARE(message.getServerId(false), quint64(7));
    QCOMPARE(message.getServerId(true), quint64(0));
    message.setServerId(12);
    QCOMPARE(message.getServerId(false), quint64(12));
    QCOMPARE(message.getServerId(true), quint64(12));
    message.setVirtualServerId(3);
    QCOMPARE(message.getServerId(false), quint64(12));
}

void TestMessage::defaults()
{
    FileMessage file;
    QCOMPARE(file.getUniqueId(), quint64(0));
    QCOMPARE(file.getStatus(), Message::New);

    Message message(1);
    message.setFromId(42);
    QVERIFY(!message.IsFromMe());
    // The message is not touched here, yet the answer changes: IsFromMe() compares with the own id
    // at the time of the call.
    User::setMyId(42);
    QVERIFY(message.IsFromMe());

    message.setProgress(0.999f, 0, QByteArray(), false);
    QVERIFY(!message.isFileTransferFinished());
    message.setProgress(1.0f, 0, QByteArray(), false);
    QVERIFY(message.isFileTransferFinished());

    // Entry 1 exists but is empty, so it does not count as cached. The indexes 2 and -1 lie
    // outside the list and must give an empty array.
    message.setImageCache({QByteArray("png"), QByteArray()});
    QCOMPARE(message.getImageCache(0), QByteArray("png"));
    QVERIFY(message.hasImageCache(0));
    QVERIFY(!message.hasImageCache(1));
    QCOMPARE(message.getImageCache(2), QByteArray());
    QCOMPARE(message.getImageCache(-1), QByteArray());
    QVERIFY(!message.hasImageCache(-1));
}

void TestMessage::date()
{
    Message message(1);
    const QDateTime noon(QDate(2024, 5, 1), QTime(12, 0));
    message.setDate(noon);
    User::setMyDeltaTime(1500);
    QCOMPARE(message.getDate().time(), QTime(12, 0, 1, 500));
    // The offset is applied on reading and not added to the stored date: after +1500 ms, -1500 ms
    // gives 11:59:58.500, not 12:00 again.
    User::setMyDeltaTime(-1500);
    QCOMPARE(message.getDate().time(), QTime(11, 59, 58, 500));

    // A date kept in UTC (as the store sets it) still reads as local time.
    message.setDate(QDateTime::fromMSecsSinceEpoch(noon.toMSecsSinceEpoch(), Qt::UTC));
    // Comparing two QDateTime values compares moments, whatever their time specs, so local time
    // needs a check of its own.
    QCOMPARE(message.getDate().timeSpec(), Qt::LocalTime);
    QCOMPARE(message.getDate(), noon.addMSecs(-1500));
    QCOMPARE(Message(2).getDate().timeSpec(), Qt::LocalTime);
}

void TestMessage::lifetimeRunsOnce()
{
    Message message(9);
    QSignalSpy deleted(&message, &Message::deleteMe);
    message.setDeathTime(1);
    QCoreApplication::processEvents();
    QVERIFY(!activeTimer(message)); // a lifetime alone starts nothing

    message.setStatus(Message::Read);
    // The repeated status must not begin a second countdown.
    message.setStatus(Message::Read);
    QTRY_COMPARE_WITH_TIMEOUT(deleted.count(), 1, 10000);
    QCOMPARE(store->removed, QList<quint64>{9});
    // Longer than the lifetime of one second, so a second countdown would have fired by the time
    // the counts are read again.
    QTest::qWait(1500);
    QCOMPARE(deleted.count(), 1);
    QCOMPARE(store->removed.size(), 1);
}

void TestMessage::doNotStartTimer()
{
    Message message(9);
    message.setDeathTime(1);
    message.setStatus(Message::Read, true);
    // Gives a queued timer start the chance to show up before its absence is checked.
    QCoreApplication::processEvents();
    QVERIFY(!activeTimer(message));
    QCOMPARE(message.getStatus(), Message::Read);
}

void TestMessage::deathTimeSetup()
{
    Message message(1);
    message.setDeathTime(0);
    QVERIFY(message.findChildren<QTimer *>().isEmpty());

    message.setDeathTime(30);
    message.setDeathTime(60);
    // A lifetime of 0 created no timers, 30 created both, and 60 reused them while replacing the
    // value: 60 s become 60000 ms.
    QCOMPARE(message.findChildren<QTimer *>().size(), 2);
    message.startDeathTimer();
    QTimer *timer = activeTimer(message);
    QVERIFY(timer);
    QCOMPARE(timer->interval(), 60000);
}

// A QTimer interval is an int in milliseconds, at most 2147483647, so a chain period covers
// 2147483 whole seconds. Longer lifetimes are cut down by that amount: 5000000 leaves 2852517,
// then 705034, which fits a single timer.
void TestMessage::chainArithmetic_data()
{
    QTest::addColumn<uint>("lifetime");
    QTest::addColumn<QList<uint>>("afterEachChain");

    QTest::newRow("30 days") << 2592000u << QList<uint>{444517};
    QTest::newRow("5,000,000 s") << 5000000u << QList<uint>{2852517, 705034};
    QTest::newRow("just over") << 2147484u << QList<uint>{1};
}

void TestMessage::chainArithmetic()
{
    QFETCH(uint, lifetime);
    QFETCH(QList<uint>, afterEachChain);

    Message message(1);
    message.setDeathTime(lifetime);
    // Each chain period ends in startDeathTimer: call it in place of the 24-day wait.
    for (uint remaining : afterEachChain) {
        message.startDeathTimer();
        QTimer *chain = activeTimer(message);
        QVERIFY(chain);
        QCOMPARE(chain->interval(), std::numeric_limits<int>::max());
        // The period is deducted when the chain timer starts, not when it ends.
        QCOMPARE(message.getDeathTime(), remaining);
        // Stopped so that the next activeTimer() can find only what the next startDeathTimer()
        // call starts.
        chain->stop();
    }
    message.startDeathTimer();
    QTimer *death = activeTimer(message);
    QVERIFY(death);
    QCOMPARE(death->interval(), int(afterEachChain.last()) * 1000);
}

void TestMessage::progress()
{
    Message message(4);
    message.setFilepath(QStringLiteral("/tmp/f"));
    QSignalSpy changed(&message, &Message::fileProgressChanged);

    message.setProgress(0.25f, 1024, QByteArray("iv"), false);
    QCOMPARE(message.getProgress(), 0.25f);
    QCOMPARE(message.getTransferredBytes(), qint64(1024));
    QCOMPARE(message.getLastIv(), QByteArray("iv"));
    // A queued store call would arrive here; with false as the last argument there must be neither
    // a call nor a signal.
    QCoreApplication::processEvents();
    QCOMPARE(changed.count(), 0);
    QVERIFY(store->fileData.isEmpty());

    message.setProgress(0.5f, 2048, QByteArray("iv2"));
    QCOMPARE(changed.count(), 1);
    QTRY_COMPARE(store->fileData.size(), 1);
    const FakeStore::FileData row = store->fileData.first();
    QCOMPARE(row.id, quint64(4));
    QCOMPARE(row.progress, 0.5f);
    QCOMPARE(row.path, QStringLiteral("/tmp/f"));
    QCOMPARE(row.iv, QByteArray("iv2"));
    QCOMPARE(row.bytes, qint64(2048));
    QCOMPARE(row.error, QString());
}

void TestMessage::transferError()
{
    Message message(4);
    QSignalSpy errors(&message, &Message::fileTransferError);
    message.setProgress(0.5f, 2048, QByteArray("iv"), false);

    message.setTransfering();
    // An empty error ends the transfer without a signal, but a row is still written: the progress
    // stays at 0.5 and the iv in the row is empty.
    message.setFileTranserError(QString());
    QVERIFY(!message.isTransfering());
    QCOMPARE(errors.count(), 0);
    QTRY_COMPARE(store->fileData.size(), 1);
    QCOMPARE(store->fileData.first().iv, QByteArray());
    QCOMPARE(store->fileData.first().progress, 0.5f);

    message.setFileTranserError(QStringLiteral("Network error"));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toULongLong(), 4ull);
    QTRY_COMPARE(store->fileData.size(), 2);
    QCOMPARE(store->fileData.last().error, QStringLiteral("Network error"));
    QCOMPARE(message.getLastIv(), QByteArray("iv")); // kept for the resume

    message.setTransfering();
    // With false only the message itself changes, so the signal count stays at 1 and the row count
    // at 2.
    message.setFileTranserError(QStringLiteral("quiet"), false);
    QVERIFY(!message.isTransfering());
    QCOMPARE(message.getFileTransferError(), QStringLiteral("quiet"));
    QCoreApplication::processEvents();
    QCOMPARE(errors.count(), 1);
    QCOMPARE(store->fileData.size(), 2);
}

void TestMessage::transferFinished()
{
    Message message(4);
    message.setFilepath(QStringLiteral("/tmp/f"));
    message.setFileTranserError(QStringLiteral("old"), false);
    message.setTransfering();
    QSignalSpy finished(&message, &Message::fileTransferFinished);

    message.setFileTranserFinished();
    QVERIFY(!message.isTransfering());
    QCOMPARE(message.getFilePath(), QStringLiteral("/tmp/f"));
    QCOMPARE(message.getUniqueId(), quint64(100));
    QCOMPARE(store->renumbered, QList<quint64>{4});
    QCOMPARE(finished.count(), 1);
    // The signal carries the old id 4, by which listeners know the message, although the message
    // already answers with 100. The store row is written under the new id.
    QCOMPARE(finished.first().first().toULongLong(), 4ull);
    QCOMPARE(message.getFileTransferError(), QString());
    QVERIFY(message.isFileTransferFinished());
    QTRY_COMPARE(store->fileData.size(), 1);
    QCOMPARE(store->fileData.first().id, quint64(100));
    QCOMPARE(store->fileData.first().progress, 1.0f);

    // A row that vanished meanwhile: the message keeps its id.
    store->nextId = 0;
    // Must come before the call that warns. The text names message 100 because the first finish
    // has already renumbered it, and the test fails if the warning does not appear.
    QTest::ignoreMessage(QtWarningMsg, "Message: no stored row to renumber for message 100");
    message.setFileTranserFinished(QStringLiteral("/tmp/g"));
    QCOMPARE(message.getFilePath(), QStringLiteral("/tmp/g"));
    QCOMPARE(message.getUniqueId(), quint64(100));
}

// Timers and queued calls need the event loop of a QCoreApplication, but nothing here needs a
// display.
QTEST_GUILESS_MAIN(TestMessage)
#include "tst_message.moc"
