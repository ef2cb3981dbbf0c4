/*
 * Checks that folders and files made through PrivateFiles end up with modes 0700 and 0600, and
 * that an existing tree is brought to the same modes. Each test works in a fresh temporary folder
 * made by init(), sets the starting modes itself and reads them back from disk. Parents, link
 * targets and the surrounding folder are checked as well, since they must keep the modes they had.
 */
#include "core/PrivateFiles.h"
#include "tests/testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

using TestSupport::modeOf;

bool setMode(const QString &path, int mode)
{
    // chmod is not subject to the umask, so the starting modes are exact. It follows links, which
    // is why the tests call it on real files and folders.
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

} // namespace

// The application's folders and files are the user's alone; what lies around them and
// what links point to stays as it is.
class TestPrivateFiles : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void foldersAreMadeOwnerOnly();
    void filesAreMadeOwnerOnly();
    void treeOfAnEarlierVersionIsRepaired();

private:
    QScopedPointer<QTemporaryDir> root;
};

void TestPrivateFiles::init()
{
    // Runs before each test; replacing the old object also deletes the previous folder with its
    // contents.
    root.reset(new QTemporaryDir);
    QVERIFY(root->isValid());
    // QTemporaryDir makes its folder owner-only. It is opened up here so that a wrongly restricted
    // root would show as a change from 0755.
    QVERIFY(setMode(root->path(), 0755));
}

void TestPrivateFiles::foldersAreMadeOwnerOnly()
{
    const QString parent = root->filePath(QStringLiteral("share"));
    const QString folder = parent + QStringLiteral("/zelvo");
    // The umask belongs to the whole process. Fixing it at 022 makes the parent come out as 0777
    // without 022, that is 0755, whatever the caller's mask is.
    const mode_t userMask = umask(022);
    QVERIFY(PrivateFiles::makeFolder(folder));
    umask(userMask);
    QCOMPARE(modeOf(folder), 0700);
    // The parents are the user's folders: made as the user makes folders, not restricted.
    QCOMPARE(modeOf(parent), 0755);

    QVERIFY(setMode(folder, 0755));
    QVERIFY(PrivateFiles::makeFolder(folder));
    QCOMPARE(modeOf(folder), 0700);

    QVERIFY(TestSupport::writeFile(root->filePath(QStringLiteral("plain")), "x"));
    // A plain file already has the name, so no folder can be made and the call has to report
    // failure.
    QVERIFY(!PrivateFiles::makeFolder(root->filePath(QStringLiteral("plain"))));
}

void TestPrivateFiles::filesAreMadeOwnerOnly()
{
    const QString made = root->filePath(QStringLiteral("settings.ini"));
    QVERIFY(PrivateFiles::makeFile(made));
    QCOMPARE(modeOf(made), 0600);
    QCOMPARE(QFileInfo(made).size(), qint64(0));

    // An existing file keeps its content and loses the others' bits.
    const QString existing = root->filePath(QStringLiteral("old.sqlite"));
    QVERIFY(TestSupport::writeFile(existing, "content"));
    QVERIFY(setMode(existing, 0644));
    QVERIFY(PrivateFiles::makeFile(existing));
    QCOMPARE(modeOf(existing), 0600);
    QCOMPARE(TestSupport::readFile(existing), QByteArray("content"));

    // A link is not followed to a file elsewhere.
    const QString outside = root->filePath(QStringLiteral("outside"));
    QVERIFY(TestSupport::writeFile(outside, "theirs"));
    QVERIFY(setMode(outside, 0644));
    const QString link = root->filePath(QStringLiteral("link"));
    QVERIFY(QFile::link(outside, link));
    QVERIFY(!PrivateFiles::makeFile(link));
    QCOMPARE(modeOf(outside), 0644);
    // The folder around the file is missing: makeFile is expected to fail rather than create it.
    QVERIFY(!PrivateFiles::makeFile(root->filePath(QStringLiteral("missing/file"))));
}

void TestPrivateFiles::treeOfAnEarlierVersionIsRepaired()
{
    const QString data = root->filePath(QStringLiteral("zelvo"));
    for (const QString &folder : {QStringLiteral("/db"), QStringLiteral("/data/3")})
        QVERIFY(QDir().mkpath(data + folder));
    // Includes a name with a leading dot, which a plain QDir listing leaves out, and files at
    // different depths.
    const QStringList files{QStringLiteral("/settings.ini"), QStringLiteral("/db/0123abcd.sqlite"),
                            QStringLiteral("/db/0123abcd.sqlite-journal"), QStringLiteral("/data/3/title.png"),
                            QStringLiteral("/.hidden")};
    for (const QString &file : files) {
        QVERIFY(TestSupport::writeFile(data + file, "x"));
        QVERIFY(setMode(data + file, 0644));
    }
    QVERIFY(setMode(data + QStringLiteral("/db/0123abcd.sqlite-journal"), 0664));
    // The empty string stands for the top folder itself, which has to be restricted along with
    // those below it.
    for (const QString &folder : {QString(), QStringLiteral("/db"), QStringLiteral("/data"), QStringLiteral("/data/3")})
        QVERIFY(setMode(data + folder, 0755));
    const QString outside = root->filePath(QStringLiteral("outside"));
    QVERIFY(TestSupport::writeFile(outside, "theirs"));
    QVERIFY(setMode(outside, 0644));
    QVERIFY(QFile::link(outside, data + QStringLiteral("/link")));
    // This link leads back to the folder that contains the tree, so following it would leave the
    // tree and come round to it again.
    QVERIFY(QFile::link(root->path(), data + QStringLiteral("/folder link")));

    PrivateFiles::restrictTree(data);
    for (const QString &folder : {QString(), QStringLiteral("/db"), QStringLiteral("/data"), QStringLiteral("/data/3")})
        QCOMPARE(modeOf(data + folder), 0700);
    for (const QString &file : files)
        QCOMPARE(modeOf(data + file), 0600);
    // A chmod through either link would show here, as 0600 on the file or 0700 on the root.
    QCOMPARE(modeOf(outside), 0644);
    QCOMPARE(modeOf(root->path()), 0755);
}

QTEST_GUILESS_MAIN(TestPrivateFiles)
#include "tst_privatefiles.moc"
