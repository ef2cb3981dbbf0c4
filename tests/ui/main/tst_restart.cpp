#include "tests/testsupport/WidgetTestMain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <sys/types.h>

// The language-change restart with real processes: the new copy must become the
// running one, not hand over to the copy that is ending.
class TestRestart : public QObject
{
    Q_OBJECT

private:
    QStringList log() const
    {
        QFile file(QDir(dir.path()).filePath(QStringLiteral("log")));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    static bool alive(qint64 pid) { return ::kill(pid_t(pid), 0) == 0; }
    QProcess *helper()
    {
        auto *process = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZELVO_RESTART_DIR"), dir.path());
        process->setProcessEnvironment(env);
        process->setProgram(QStringLiteral(ZELVO_RESTART_HELPER));
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        return process;
    }

    QTemporaryDir dir;
    QList<qint64> started;

private slots:
    void cleanup()
    {
        for (const QString &line : log()) {
            const qint64 pid = line.section(QLatin1Char(' '), 1, 1).toLongLong();
            if (line.startsWith(QLatin1String("running")) && pid > 0 && alive(pid))
                ::kill(pid_t(pid), SIGTERM);
        }
    }

    void restartLeavesExactlyOneCopy()
    {
        QVERIFY(dir.isValid());
        QFile request(QDir(dir.path()).filePath(QStringLiteral("restart-request")));
        QVERIFY(request.open(QIODevice::WriteOnly));
        request.close();

        // The new copy gets the same command line: one started against a test server
        // comes back to it.
        const QStringList arguments{QStringLiteral("-t"), QStringLiteral("127.0.0.1:4433"), QStringLiteral("-d")};
        QProcess *first = helper();
        first->setArguments(arguments);
        first->start();
        QVERIFY(first->waitForStarted());
        // The first copy restarts itself and ends through the quit chain.
        QVERIFY(first->waitForFinished(60000));
        QCOMPARE(first->exitCode(), 0);

        QTRY_COMPARE_WITH_TIMEOUT(log().size(), 2, 30000);
        const QStringList lines = log();
        QVERIFY(lines.at(0).startsWith(QLatin1String("running ")));
        QVERIFY2(lines.at(1).startsWith(QLatin1String("running ")), qPrintable(lines.join(QLatin1Char('|'))));
        const qint64 second = lines.at(1).section(QLatin1Char(' '), 1, 1).toLongLong();
        QVERIFY(alive(second));
        QCOMPARE(lines.at(0).section(QLatin1Char(' '), 2), arguments.join(QLatin1Char(' ')));
        QCOMPARE(lines.at(1).section(QLatin1Char(' '), 2), arguments.join(QLatin1Char(' ')));

        // The new copy holds the guard: another start hands over to it and ends.
        QProcess *third = helper();
        third->start();
        QVERIFY(third->waitForFinished(60000));
        QCOMPARE(third->exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(log().size(), 3, 10000);
        QVERIFY(log().at(2).startsWith(QLatin1String("activated ")));
        QVERIFY(alive(second));
    }
};

ZELVO_WIDGET_TEST_MAIN(TestRestart)
#include "tst_restart.moc"
