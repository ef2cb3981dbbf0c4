/*
 * Checks that settings travel from setter to ini file and back into a new object, and that the
 * proxy password goes to the secret store instead of the file. Each case begins with no settings
 * object and no ini file. A restart of the program is imitated by resetForTesting, whose
 * destructor saves, followed by instance(), which loads the file again. After each case cleanup
 * searches the saved file for the marker "s3cret", which the proxy cases put into their passwords.
 */
#include "core/GlobalSettings.h"
#include "core/platform/SecretStore.h"
#include "tests/testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

class TestGlobalSettings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void freshDefaults();
    void instanceLifecycle();
    void roundTrip();
    void masterSoundSwitch();
    void language_data();
    void language();
    void downloadPath();
    void proxyRoundTrip();
    void legacyPassMigrated();
    void failedSecretWriteKeepsPass();
    void badProxyType();

private:
    // Each call opens the file anew. Changes are written when the returned object is destroyed, at
    // the end of the statement for a temporary or of the block for a named one, so GlobalSettings
    // must be created after that point to see them. Returning it by value relies on C++17, as a
    // QSettings can't be copied.
    static QSettings iniFile() { return QSettings(GlobalSettings::getSettingsPath(), QSettings::IniFormat); }
    void breakSecretStore();
    QTemporaryDir secrets;
};

void TestGlobalSettings::initTestCase()
{
    // Keeps the tests away from the user's own settings file.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(secrets.isValid());
    // The language cases build on these two: "en" is the fallback and "ru" the value that differs
    // from it.
    QVERIFY(GlobalSettings::supportedLanguages().contains(QStringLiteral("en")));
    QVERIFY(GlobalSettings::supportedLanguages().contains(QStringLiteral("ru")));
}

void TestGlobalSettings::init()
{
    // The object has to go first. Its destructor saves, so removing the file earlier would let the
    // old settings come back.
    GlobalSettings::resetForTesting();
    QFile::remove(GlobalSettings::getSettingsPath());
    QDir(secrets.path()).removeRecursively();
    // Also undoes breakSecretStore from an earlier case. The directory named here doesn't exist
    // yet.
    SecretStore::setDirectoryOverride(secrets.filePath(QStringLiteral("store")));
}

void TestGlobalSettings::cleanup()
{
    // Destroying the object forces the last save, so the search covers what that writes as well. A
    // password without the marker would slip past it.
    GlobalSettings::resetForTesting();
    const QByteArray ini = TestSupport::readFile(GlobalSettings::getSettingsPath());
    QVERIFY2(!ini.contains("s3cret"), ini.constData());
}

void TestGlobalSettings::breakSecretStore()
{
    // A regular file can't have anything beneath it, so the store can't create its directory and
    // its writes fail. Unlike removed permissions, this stops the root user too.
    QVERIFY(TestSupport::writeFile(secrets.filePath(QStringLiteral("plain")), "x"));
    SecretStore::setDirectoryOverride(secrets.filePath(QStringLiteral("plain/store")));
}

void TestGlobalSettings::freshDefaults()
{
    QVERIFY(!QFile::exists(GlobalSettings::getSettingsPath()));
    GlobalSettings *s = GlobalSettings::instance();
    QVERIFY(s);

    QCOMPARE(s->getMsgFont().pixelSize(), 14);
    QVERIFY(s->getReceiveMsgSound().isEmpty() && s->getWelcomeSound().isEmpty());
    // These need both the master switch and the sound's own flag to be on.
    QVERIFY(s->getFEnableSounds() && s->isReceiveMsgSound() && s->getFReceiveGroupMsgSound() && s->isWelcomeSound());
    QVERIFY(!s->getWriteDebugLogs());
    QVERIFY(s->getIgnoreDPIScaling());
    QVERIFY(!s->getFEnableImageDownloadRestriction());
    QVERIFY(!s->getFFilesAutoload());
    QVERIFY(!s->getFUrlImageDownload());
    QVERIFY(s->getFOpenNewDialogs() && s->getFRestoreDialogs() && s->getFShowImages());
    QVERIFY(s->getShowPopupOnMessages());
    QCOMPARE(s->getTimeToClosePopup(), 11);
    QVERIFY(s->getWarnedEmptyKeysChats().isEmpty());
    // The test locale is "C": not supported.
    QCOMPARE(s->getLanguage(), QStringLiteral("en"));

    const QNetworkProxy proxy = s->getProxy();
    QCOMPARE(proxy.type(), QNetworkProxy::NoProxy);
    QVERIFY(proxy.hostName().isEmpty() && proxy.password().isEmpty());
    QCOMPARE(proxy.port(), quint16(0));
    // Creating the settings also installs the proxy for the whole application.
    QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);

    const QMap<int, int> expected{{0, 0}, {1, 5}, {2, 15}, {3, 30}, {4, 60}, {5, 3600}, {6, 86400}, {7, 604800}, {8, 2592000}};
    QCOMPARE(s->getTimerMap(), expected);
    // The keys run from 0 to 8 without a gap, so a position in this list equals its key.
    QCOMPARE(s->getTimerMap().keys(), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

void TestGlobalSettings::instanceLifecycle()
{
    // existingInstance only looks and never creates, so after init there is nothing to find.
    QVERIFY(!GlobalSettings::existingInstance());
    GlobalSettings *s = GlobalSettings::instance();
    QCOMPARE(GlobalSettings::existingInstance(), s);
    QCOMPARE(GlobalSettings::instance(), s);
    // No saveSettings call follows, so the value read at the end can only have been saved by the
    // destructor.
    s->setWriteDebugLogs(true);
    QVERIFY(GlobalSettings::existingInstance()->getWriteDebugLogs());
    GlobalSettings::resetForTesting();
    QVERIFY(!GlobalSettings::existingInstance());
    // Saved by the destructor.
    QVERIFY(GlobalSettings::instance()->getWriteDebugLogs());
}

namespace {
// One saved setting: how it is set, how it is read back, and a value unlike its default.
struct SavedSetting
{
    const char *name;
    // std::function and QVariant hide the value's type, which lets strings, flags and numbers
    // share one table.
    std::function<void(GlobalSettings *)> set;
    std::function<QVariant(GlobalSettings *)> get;
    QVariant value;
};

// The types of setter and getter are left open because a setter may take a const reference where
// the getter returns a value. Value is deduced from the last argument and copied into the lambda,
// so the table doesn't depend on the caller's variables.
template <typename Value, typename Setter, typename Getter>
SavedSetting saved(const char *name, Setter setter, Getter getter, const Value &value)
{
    return SavedSetting{name, [setter, value](GlobalSettings *s) { (s->*setter)(value); },
                        [getter](GlobalSettings *s) { return QVariant::fromValue((s->*getter)()); },
                        QVariant::fromValue(value)};
}

// A different number for each sound file makes a setter and getter that don't belong together show
// up.
QString soundPath(int n)
{
    return QStringLiteral("/s/%1.wav").arg(n);
}
} // namespace

void TestGlobalSettings::roundTrip()
{
    using S = GlobalSettings;
    // A value equal to its default would pass even if it were never saved, so a new row needs one
    // that differs.
    const QList<SavedSetting> table{
        saved("receiveMsgSound", &S::setReceiveMsgSound, &S::getReceiveMsgSound, soundPath(1)),
        saved("receiveGroupMsgSound", &S::setReceiveGroupMsgSound, &S::getReceiveGroupMsgSound, soundPath(2)),
        saved("sentMsgSound", &S::setSentMsgSound, &S::getSentMsgSound, soundPath(3)),
        saved("fileIncomingSound", &S::setFileIncomingSound, &S::getFileIncomingSound, soundPath(4)),
        saved("fileCompleteSound", &S::setFileCompleteSound, &S::getFileCompleteSound, soundPath(5)),
        saved("userAddedSound", &S::setUserAddedSound, &S::getUserAddedSound, soundPath(6)),
        saved("welcomeSound", &S::setWelcomeSound, &S::getWelcomeSound, soundPath(7)),
        saved("fSentMsgSound", &S::setFSentMsgSound, &S::isSentMsgSound, false),
        saved("fWelcomeSound", &S::setFWelcomeSound, &S::isWelcomeSound, false),
        saved("writeDebugLogs", &S::setWriteDebugLogs, &S::getWriteDebugLogs, true),
        saved("ignoreDPIScaling", &S::setIgnoreDPIScaling, &S::getIgnoreDPIScaling, false),
        saved("fEnableImageDownloadRestriction", &S::setFEnableImageDownloadRestriction,
              &S::getFEnableImageDownloadRestriction, true),
        saved("language", &S::setLanguage, &S::getLanguage, QStringLiteral("ru")),
        saved("fFilesAutoload", &S::setFFilesAutoload, &S::getFFilesAutoload, true),
        saved("fUrlImageDownload", &S::setFUrlImageDownload, &S::getFUrlImageDownload, true),
        saved("fOpenNewDialogs", &S::setFOpenNewDialogs, &S::getFOpenNewDialogs, false),
        saved("fRestoreDialogs", &S::setFRestoreDialogs, &S::getFRestoreDialogs, false),
        saved("fShowImages", &S::setFShowImages, &S::getFShowImages, false),
        saved("showPopupOnMessages", &S::setShowPopupOnMessages, &S::getShowPopupOnMessages, false),
        saved("timeToClosePopup", &S::setTimeToClosePopup, &S::getTimeToClosePopup, 3),
    };
    {
        // Keys of other components survive our saves.
        QSettings file = iniFile();
        // The end of this block writes the keys to the file before GlobalSettings is created and
        // reads it.
        file.setValue(QStringLiteral("RunOnStartup"), true);
        file.setValue(QStringLiteral("MainWindow/geometry"), QByteArray("geo"));
    }
    GlobalSettings *s = GlobalSettings::instance();
    // The spies are connected after loading, so they count only what the setters emit.
    QSignalSpy fontSpy(s, &GlobalSettings::fontChanged);
    QSignalSpy soundSpy(s, &GlobalSettings::soundChanged);

    QFont font(QStringLiteral("Monospace"));
    font.setPixelSize(21);
    s->setMsgFont(font);
    QCOMPARE(fontSpy.size(), 1);
    QCOMPARE(fontSpy.first().first().value<QFont>(), font);

    for (const SavedSetting &setting : table)
        setting.set(s);
    // Only the seven sound files change the sounds.
    QCOMPARE(soundSpy.size(), 7);
    s->setNewDialogueMode(GlobalSettings::DefaultNewDialogMode);
    s->setDownloadPath(QStringLiteral("/dl"));
    // 42 is marked twice but kept once, so the file below holds two chats, not three.
    s->markChatAsWarnedEmptyKeys(42);
    s->markChatAsWarnedEmptyKeys(7);
    s->markChatAsWarnedEmptyKeys(42);
    // An explicit save is needed here because the file is inspected while the object still lives.
    s->saveSettings();

    {
        QSettings file = iniFile();
        // QSettings stores the length of an array under the key "size".
        QCOMPARE(file.value(QStringLiteral("onceSection/warnedEmptyKeysChats/size")).toInt(), 2);
        QCOMPARE(file.value(QStringLiteral("fSentMsgSound")).toBool(), false);
        QCOMPARE(file.value(QStringLiteral("newDialogMode")).toInt(), 1);
        QCOMPARE(file.value(QStringLiteral("RunOnStartup")).toBool(), true);
        QCOMPARE(file.value(QStringLiteral("MainWindow/geometry")).toByteArray(), QByteArray("geo"));
        // No proxy was set, and saving must not invent a group for it.
        QVERIFY(!file.childGroups().contains(QStringLiteral("Proxy")));
    }

    GlobalSettings::resetForTesting();
    s = GlobalSettings::instance();
    QCOMPARE(s->getMsgFont().family(), font.family());
    QCOMPARE(s->getMsgFont().pixelSize(), 21);
    for (const SavedSetting &setting : table)
        QVERIFY2(setting.get(s) == setting.value, setting.name);
    // This flag is missing from the table, so it must still have its default after two flags like
    // it were switched off.
    QVERIFY(s->isReceiveMsgSound());
    QCOMPARE(s->getWarnedEmptyKeysChats(), (QSet<quint32>{7, 42}));
    // The destructor has saved once more by now, and the foreign key must survive that too.
    QCOMPARE(iniFile().value(QStringLiteral("RunOnStartup")).toBool(), true);
}

void TestGlobalSettings::masterSoundSwitch()
{
    using Getter = bool (GlobalSettings::*)() const;
    using Setter = void (GlobalSettings::*)(bool);
    // Each pair joins a sound's effective state with the setter of its own flag. A new sound
    // belongs here as well, or neither loop covers it.
    const QVector<QPair<Getter, Setter>> sounds{
        {&GlobalSettings::isReceiveMsgSound, &GlobalSettings::setFReceiveMsgSound},
        {&GlobalSettings::getFReceiveGroupMsgSound, &GlobalSettings::setFReceiveGroupMsgSound},
        {&GlobalSettings::isSentMsgSound, &GlobalSettings::setFSentMsgSound},
        {&GlobalSettings::isFileIncomingSound, &GlobalSettings::setFFileIncomingSound},
        {&GlobalSettings::isFileCompleteSound, &GlobalSettings::setFFileCompleteSound},
        {&GlobalSettings::isUserAddedSound, &GlobalSettings::setFUserAddedSound},
        {&GlobalSettings::isWelcomeSound, &GlobalSettings::setFWelcomeSound},
    };
    GlobalSettings *s = GlobalSettings::instance();
    // One flag at a time is switched off and all seven getters are read. With off at 2, only the
    // getter at index 2 may return false; two sounds sharing a flag, or a getter reading its
    // neighbour's, would fail.
    for (int off = 0; off < sounds.size(); ++off) {
        // Switching all of them on first undoes the previous round.
        for (const auto &sound : sounds)
            (s->*sound.second)(true);
        (s->*sounds.at(off).second)(false);
        for (int i = 0; i < sounds.size(); ++i)
            QCOMPARE((s->*sounds.at(i).first)(), i != off);
    }

    // With each flag on, a false from a getter can come only from the master switch.
    for (const auto &sound : sounds)
        (s->*sound.second)(true);
    s->setFEnableSounds(false);
    // Reloading shows that the switch is saved and still overrides the flags afterwards.
    GlobalSettings::resetForTesting();
    s = GlobalSettings::instance();
    QVERIFY(!s->getFEnableSounds());
    for (const auto &sound : sounds)
        QVERIFY(!(s->*sound.first)());
}

void TestGlobalSettings::language_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("result");
    QTest::newRow("ru") << "ru" << "ru";
    QTest::newRow("en") << "en" << "en";
    QTest::newRow("de") << "de" << "en";
    // Codes are compared with their case, so "RU" counts as unsupported.
    QTest::newRow("RU") << "RU" << "en";
    QTest::newRow("empty") << "" << "en";
}

void TestGlobalSettings::language()
{
    QFETCH(QString, code);
    QFETCH(QString, result);
    // The first half covers a code found in the file. The temporary writes it out before the
    // settings are loaded on the next line.
    iniFile().setValue(QStringLiteral("language"), code);
    GlobalSettings *s = GlobalSettings::instance();
    QCOMPARE(s->getLanguage(), result);

    // Going through "ru" shows that an unsupported code falls back to "en" instead of leaving the
    // current language: for "de" the result must be "en", not "ru".
    s->setLanguage(QStringLiteral("ru"));
    s->setLanguage(code);
    QCOMPARE(s->getLanguage(), result);
}

void TestGlobalSettings::downloadPath()
{
    QTemporaryDir dir;
    GlobalSettings *s = GlobalSettings::instance();

    // None of the three levels exists, so the setter has to create the parents as well.
    const QString nested = dir.filePath(QStringLiteral("a/b/c"));
    s->setDownloadPath(nested);
    QCOMPARE(s->getDownloadPath(), nested);
    QVERIFY(QDir(nested).exists());

    QVERIFY(TestSupport::writeFile(dir.filePath(QStringLiteral("file")), "x"));
    // "file" is a regular file, so no directory can be made beneath it. The path must then become
    // empty, not stay at the earlier folder.
    s->setDownloadPath(dir.filePath(QStringLiteral("file/sub")));
    s->saveSettings();
    QCOMPARE(s->getDownloadPath(), QString());
    // The default "unset" tells an empty value that was saved from a key that is missing.
    QCOMPARE(iniFile().value(QStringLiteral("downloadPath"), QStringLiteral("unset")).toString(), QString());

    // Nothing chosen: stays empty, nothing is created.
    QCOMPARE(s->getDownloadPath(), QString());
}

void TestGlobalSettings::proxyRoundTrip()
{
    GlobalSettings *s = GlobalSettings::instance();
    QSignalSpy spy(s, &GlobalSettings::proxySet);
    const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128,
                              QStringLiteral("bob"), QStringLiteral("s3cret pw"));
    // The setter saves by itself: the file is checked below without a saveSettings call.
    s->setProxy(proxy);

    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.first().at(0).value<QNetworkProxy>(), proxy);
    QCOMPARE(spy.first().at(1).toBool(), true);
    QCOMPARE(QNetworkProxy::applicationProxy(), proxy);

    {
        QSettings file = iniFile();
        file.beginGroup(QStringLiteral("Proxy"));
        // childKeys returns the keys sorted. The exact list also shows that no key for the
        // password was added.
        QCOMPARE(file.childKeys(), (QStringList{"address", "login", "port", "type"}));
        // 3 is the numeric value of QNetworkProxy::HttpProxy.
        QCOMPARE(file.value(QStringLiteral("type")).toInt(), 3);
        QCOMPARE(file.value(QStringLiteral("port")).toInt(), 3128);
    }
    // Searching the raw bytes finds the password under whatever key or group it might sit.
    QVERIFY(!TestSupport::readFile(GlobalSettings::getSettingsPath()).contains("s3cret"));
    QCOMPARE(s->getProxy(), proxy);
    QCOMPARE(s->getProxy().password(), QStringLiteral("s3cret pw"));

    GlobalSettings::resetForTesting();
    s = GlobalSettings::instance();
    // The file holds no password, so after a reload it can only come from the secret store.
    QCOMPARE(s->getProxy(), proxy);
    QCOMPARE(QNetworkProxy::applicationProxy(), proxy);

    // Clearing the password clears it in the store as well.
    const QNetworkProxy socks(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), 1080);
    s->setProxy(socks);
    GlobalSettings::resetForTesting();
    // An old password left in the store would be loaded here and make the two proxies differ.
    QCOMPARE(GlobalSettings::instance()->getProxy(), socks);
}

void TestGlobalSettings::legacyPassMigrated()
{
    {
        QSettings file = iniFile();
        file.beginGroup(QStringLiteral("Proxy"));
        file.setValue(QStringLiteral("address"), QStringLiteral("old.example"));
        file.setValue(QStringLiteral("port"), 8080);
        file.setValue(QStringLiteral("type"), 3);
        file.setValue(QStringLiteral("login"), QStringLiteral("ann"));
        // The password starts out as plain text in the file, which is the state that loading has
        // to move away from.
        file.setValue(QStringLiteral("pass"), QStringLiteral("s3cret-legacy"));
    }
    // Loading installs the proxy, which moves the password.
    GlobalSettings *s = GlobalSettings::instance();
    QCOMPARE(QNetworkProxy::applicationProxy().password(), QStringLiteral("s3cret-legacy"));
    // Only the password's key may go; the rest of the group stays in the file.
    QVERIFY(!iniFile().contains(QStringLiteral("Proxy/pass")));
    QCOMPARE(iniFile().value(QStringLiteral("Proxy/address")).toString(), QStringLiteral("old.example"));

    const QNetworkProxy proxy = s->getProxy();
    QCOMPARE(proxy.hostName(), QStringLiteral("old.example"));
    QCOMPARE(proxy.user(), QStringLiteral("ann"));
    QCOMPARE(proxy.password(), QStringLiteral("s3cret-legacy"));

    GlobalSettings::resetForTesting();
    // The file has lost the password by now, so this second load proves that it reached the store.
    QCOMPARE(GlobalSettings::instance()->getProxy().password(), QStringLiteral("s3cret-legacy"));
}

void TestGlobalSettings::failedSecretWriteKeepsPass()
{
    iniFile().setValue(QStringLiteral("Proxy/pass"), QStringLiteral("legacy-pw"));
    // The store has to be broken before the settings are created, because loading already tries to
    // move the password.
    breakSecretStore();

    GlobalSettings *s = GlobalSettings::instance();
    QCOMPARE(s->getProxy().password(), QStringLiteral("legacy-pw"));
    // The file still has the only lasting copy. Removing it before the store has accepted the
    // password would lose it.
    QCOMPARE(iniFile().value(QStringLiteral("Proxy/pass")).toString(), QStringLiteral("legacy-pw"));
    // Reading once must not use the password up, even though the move failed.
    QCOMPARE(s->getProxy().password(), QStringLiteral("legacy-pw"));

    // A new password the store refuses is kept for this run only, never written to the file.
    const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("h"), 1, QStringLiteral("u"),
                              QStringLiteral("s3cret-new"));
    s->setProxy(proxy);
    QCOMPARE(s->getProxy(), proxy);
    // The old entry goes as well; otherwise the next start would pair the earlier password with
    // the new proxy.
    QVERIFY(!iniFile().contains(QStringLiteral("Proxy/pass")));
}

void TestGlobalSettings::badProxyType()
{
    // 42 is no proxy type and the port isn't a number. Both must turn into the "no proxy" defaults
    // instead of being cast to the enum or passed on.
    iniFile().setValue(QStringLiteral("Proxy/type"), 42);
    iniFile().setValue(QStringLiteral("Proxy/port"), QStringLiteral("not a number"));
    const QNetworkProxy proxy = GlobalSettings::instance()->getProxy();
    QCOMPARE(proxy.type(), QNetworkProxy::NoProxy);
    QCOMPARE(proxy.port(), quint16(0));
}

// QFont needs a GUI application object, so the guiless main won't do here.
QTEST_MAIN(TestGlobalSettings)
#include "tst_globalsettings.moc"
