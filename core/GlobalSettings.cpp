/*
 * Keeps the user's preferences in memory behind one mutex and mirrors them in an INI file. The
 * constructor loads them and the destructor saves them; in between, the plain setters change
 * memory only, so a new value reaches the disk with the next saveSettings. Getters hand out copies
 * taken under the lock, and signals are emitted after it is released. The proxy goes its own way:
 * getProxy and setProxy work on the file and the keychain directly, and memory holds its password
 * only while the keychain has not taken it.
 */
#include "core/GlobalSettings.h"

#include "core/LogSafe.h"
#include "core/Logging.h"
#include "core/Singleton.h"
#include "core/platform/Keychain.h"

#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <type_traits>

namespace {
// Names inside the settings file: after a change here, entries stored under the old name are no
// longer found.
const char proxyGroup[] = "Proxy";
const char onceGroup[] = "onceSection";
const char warnedArray[] = "warnedEmptyKeysChats";

// QSettings delays its writes, so status() can tell of a failed one only after sync() has forced
// it. A failure is logged and the program goes on with the values in memory.
void reportWriteFailure(QSettings &file)
{
    file.sync();
    if (file.status() != QSettings::NoError)
        qCWarning(lcApp) << "GlobalSettings: cannot write" << LogSafe::file(file.fileName());
}

// A code without a translation becomes "en", also when no translation is found at all.
QString validLanguage(const QString &code)
{
    return GlobalSettings::supportedLanguages().contains(code) ? code : QStringLiteral("en");
}
} // namespace

GlobalSettings *GlobalSettings::instance()
{
    return Singleton<GlobalSettings>::instance([] { return new GlobalSettings; });
}

// For callers that must not bring the settings to life, such as the log handler, which may run
// before they exist or after they are gone.
GlobalSettings *GlobalSettings::existingInstance()
{
    return Singleton<GlobalSettings>::existing();
}

void GlobalSettings::resetForTesting()
{
    Singleton<GlobalSettings>::resetForTesting();
}

// Qt builds this folder from the organisation and application names, so both must be set before
// the first call.
QString GlobalSettings::getSettingsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/settings.ini");
}

QStringList GlobalSettings::supportedLanguages()
{
    // Filled on first use, once the resources are registered.
    static const QStringList codes = [] {
        QStringList list;
        const QStringList files = QDir(QStringLiteral(":")).entryList({QStringLiteral("*.qm")}, QDir::Files);
        // The language is the two letters before the extension: "app_de.qm" gives "de.qm" and then
        // "de". A translation file must therefore end in a two-letter code.
        for (const QString &name : files)
            list << name.right(5).left(2);
        return list;
    }();
    return codes;
}

// Needs a running QGuiApplication, since the default message font is taken from it.
GlobalSettings::GlobalSettings(QObject *parent)
    : QObject(parent)
    , timerMap({{0, 0}, {1, 5}, {2, 15}, {3, 30}, {4, 60}, {5, 3600}, {6, 86400}, {7, 604800}, {8, 2592000}})
{
    values.msgFont = QGuiApplication::font();
    loadSettings();
}

GlobalSettings::~GlobalSettings()
{
    saveSettings();
}

// The one list of keys that loadSettings and saveSettings share, so a key added here is both read
// and written. The strings are the names on disk: renaming one makes the next load fall back to
// the default. The fields differ in type, so fn has to be generic. The font, the language, the
// debug log switch and the warned chats need conversion or other storage and are handled by the
// two callers.
template<typename Fn>
void GlobalSettings::forEachKey(Values &v, Fn &&fn)
{
    fn("receiveMsgSound", v.receiveMsgSound);
    fn("receiveGroupMsgSound", v.receiveGroupMsgSound);
    fn("sentMsgSound", v.sentMsgSound);
    fn("fileIncomingSound", v.fileIncomingSound);
    fn("fileCompleteSound", v.fileCompleteSound);
    fn("userAddedSound", v.userAddedSound);
    fn("welcomeSound", v.welcomeSound);
    fn("fEnableSounds", v.fEnableSounds);
    fn("fReceiveMsgSound", v.fReceiveMsgSound);
    fn("fReceiveGroupMsgSound", v.fReceiveGroupMsgSound);
    fn("fSentMsgSound", v.fSentMsgSound);
    fn("fFileIncomingSound", v.fFileIncomingSound);
    fn("fFileCompleteSound", v.fFileCompleteSound);
    fn("fUserAddedSound", v.fUserAddedSound);
    fn("fWelcomeSound", v.fWelcomeSound);
    fn("newDialogMode", v.newDialogMode);
    fn("ignoreDPIScaling", v.ignoreDPIScaling);
    fn("fEnableImageDownloadRestriction", v.fEnableImageDownloadRestriction);
    fn("fFilesAutoload", v.fFilesAutoload);
    fn("downloadPath", v.downloadPath);
    fn("fUrlImageDownload", v.fUrlImageDownload);
    fn("fOpenNewDialogs", v.fOpenNewDialogs);
    fn("fRestoreDialogs", v.fRestoreDialogs);
    fn("fShowImages", v.fShowImages);
    fn("showPopupOnMessages", v.showPopupOnMessages);
    fn("timeToClosePopup", v.timeToClosePopup);
}

// Reads everything into a local copy first and swaps it in under the lock, so other threads see
// either the old values or the new ones, and no file access happens while they wait.
void GlobalSettings::loadSettings()
{
    QSettings file(getSettingsPath(), QSettings::IniFormat);
    Values loaded; // the defaults of a first start

    QFont defaultFont = QGuiApplication::font();
    // Only the fallback for a file without a font; a stored font keeps its own size.
    defaultFont.setPixelSize(14);
    loaded.msgFont.fromString(file.value(QStringLiteral("font"), defaultFont.toString()).toString());

    // Each field still holds its default here and serves as the fallback for a missing key.
    // decay_t strips the reference from the type, which value<T>() needs. An int stored as
    // unreadable text becomes 0, not the default.
    forEachKey(loaded, [&file](const char *key, auto &value) {
        using T = std::decay_t<decltype(value)>;
        value = file.value(QLatin1String(key), value).template value<T>();
    });
    writeDebugLogs.store(file.value(QStringLiteral("writeDebugLogs"), false).toBool());
    // Without a stored choice the system locale decides: "de_DE" gives "de" if that translation
    // exists, while the locale "C" ends up as "en".
    loaded.language = validLanguage(file.value(QStringLiteral("language"), QLocale::system().name().left(2)).toString());

    file.beginGroup(QLatin1String(onceGroup));
    const int count = file.beginReadArray(QLatin1String(warnedArray));
    for (int i = 0; i < count; ++i) {
        file.setArrayIndex(i);
        loaded.warnedEmptyKeysChats.insert(file.value(QStringLiteral("id")).toUInt());
    }
    file.endArray();
    file.endGroup();

    // Copied before the swap so that the signal can go out with the lock released; a slot may then
    // call the getters.
    const QFont font = loaded.msgFont;
    {
        QMutexLocker locker(&mutex);
        values = loaded;
    }
    emit fontChanged(font);

    // Comes after the locked block because getProxy takes the same mutex. It makes the stored
    // proxy the default for the whole application.
    QNetworkProxy::setApplicationProxy(getProxy());
}

// Copies the values under the lock and writes them without it, so a slow disk does not hold up the
// getters.
void GlobalSettings::saveSettings()
{
    Values copy;
    {
        QMutexLocker locker(&mutex);
        copy = values;
    }
    QSettings file(getSettingsPath(), QSettings::IniFormat);
    file.setValue(QStringLiteral("font"), copy.msgFont.toString());
    forEachKey(copy, [&file](const char *key, auto &value) { file.setValue(QLatin1String(key), value); });
    // This switch is not part of the copied values and is read on its own.
    file.setValue(QStringLiteral("writeDebugLogs"), getWriteDebugLogs());
    file.setValue(QStringLiteral("language"), copy.language);

    // A QSet has no fixed order; sorting keeps the file the same from one save to the next when
    // the chats are the same.
    QList<quint32> ids = copy.warnedEmptyKeysChats.values();
    std::sort(ids.begin(), ids.end());
    file.beginGroup(QLatin1String(onceGroup));
    // Giving the size writes it even for an empty set, and loadSettings reads only that many
    // entries.
    file.beginWriteArray(QLatin1String(warnedArray), ids.size());
    for (int i = 0; i < ids.size(); ++i) {
        file.setArrayIndex(i);
        file.setValue(QStringLiteral("id"), ids.at(i));
    }
    file.endArray();
    file.endGroup();
    reportWriteFailure(file);
}

// The member pointer picks the field. The result is a copy, so nothing outside refers to data that
// another thread may change.
template<typename T>
T GlobalSettings::get(T Values::*member) const
{
    QMutexLocker locker(&mutex);
    return values.*member;
}

template<typename T>
void GlobalSettings::set(T Values::*member, const T &value)
{
    QMutexLocker locker(&mutex);
    values.*member = value;
}

// A sound counts as on only when its own switch and the master switch are both on, read under one
// lock. With fSentMsgSound true and fEnableSounds false the result is false.
bool GlobalSettings::getSound(bool Values::*member) const
{
    QMutexLocker locker(&mutex);
    return values.*member && values.fEnableSounds;
}

// Emits on every call, also when the path is unchanged, and only after set has released the lock.
void GlobalSettings::setSoundPath(QString Values::*member, const QString &value)
{
    set(member, value);
    emit soundChanged();
}

QFont GlobalSettings::getMsgFont() const { return get(&Values::msgFont); }
void GlobalSettings::setMsgFont(const QFont &value)
{
    set(&Values::msgFont, value);
    emit fontChanged(value);
}

QString GlobalSettings::getReceiveMsgSound() const { return get(&Values::receiveMsgSound); }
QString GlobalSettings::getReceiveGroupMsgSound() const { return get(&Values::receiveGroupMsgSound); }
QString GlobalSettings::getSentMsgSound() const { return get(&Values::sentMsgSound); }
QString GlobalSettings::getFileIncomingSound() const { return get(&Values::fileIncomingSound); }
QString GlobalSettings::getFileCompleteSound() const { return get(&Values::fileCompleteSound); }
QString GlobalSettings::getUserAddedSound() const { return get(&Values::userAddedSound); }
QString GlobalSettings::getWelcomeSound() const { return get(&Values::welcomeSound); }
void GlobalSettings::setReceiveMsgSound(const QString &value) { setSoundPath(&Values::receiveMsgSound, value); }
void GlobalSettings::setReceiveGroupMsgSound(const QString &value) { setSoundPath(&Values::receiveGroupMsgSound, value); }
void GlobalSettings::setSentMsgSound(const QString &value) { setSoundPath(&Values::sentMsgSound, value); }
void GlobalSettings::setFileIncomingSound(const QString &value) { setSoundPath(&Values::fileIncomingSound, value); }
void GlobalSettings::setFileCompleteSound(const QString &value) { setSoundPath(&Values::fileCompleteSound, value); }
void GlobalSettings::setUserAddedSound(const QString &value) { setSoundPath(&Values::userAddedSound, value); }
void GlobalSettings::setWelcomeSound(const QString &value) { setSoundPath(&Values::welcomeSound, value); }

bool GlobalSettings::getFEnableSounds() const { return get(&Values::fEnableSounds); }
void GlobalSettings::setFEnableSounds(bool value) { set(&Values::fEnableSounds, value); }
bool GlobalSettings::isReceiveMsgSound() const { return getSound(&Values::fReceiveMsgSound); }
bool GlobalSettings::getFReceiveGroupMsgSound() const { return getSound(&Values::fReceiveGroupMsgSound); }
bool GlobalSettings::isSentMsgSound() const { return getSound(&Values::fSentMsgSound); }
bool GlobalSettings::isFileIncomingSound() const { return getSound(&Values::fFileIncomingSound); }
bool GlobalSettings::isFileCompleteSound() const { return getSound(&Values::fFileCompleteSound); }
bool GlobalSettings::isUserAddedSound() const { return getSound(&Values::fUserAddedSound); }
bool GlobalSettings::isWelcomeSound() const { return getSound(&Values::fWelcomeSound); }
// The own... getters leave out the master switch. A settings page needs them: writing back the
// combined value while the master switch is off would turn off each sound for good.
bool GlobalSettings::ownReceiveMsgSound() const { return get(&Values::fReceiveMsgSound); }
bool GlobalSettings::ownReceiveGroupMsgSound() const { return get(&Values::fReceiveGroupMsgSound); }
bool GlobalSettings::ownSentMsgSound() const { return get(&Values::fSentMsgSound); }
bool GlobalSettings::ownFileIncomingSound() const { return get(&Values::fFileIncomingSound); }
bool GlobalSettings::ownFileCompleteSound() const { return get(&Values::fFileCompleteSound); }
bool GlobalSettings::ownUserAddedSound() const { return get(&Values::fUserAddedSound); }
bool GlobalSettings::ownWelcomeSound() const { return get(&Values::fWelcomeSound); }
void GlobalSettings::setFReceiveMsgSound(bool value) { set(&Values::fReceiveMsgSound, value); }
void GlobalSettings::setFReceiveGroupMsgSound(bool value) { set(&Values::fReceiveGroupMsgSound, value); }
void GlobalSettings::setFSentMsgSound(bool value) { set(&Values::fSentMsgSound, value); }
void GlobalSettings::setFFileIncomingSound(bool value) { set(&Values::fFileIncomingSound, value); }
void GlobalSettings::setFFileCompleteSound(bool value) { set(&Values::fFileCompleteSound, value); }
void GlobalSettings::setFUserAddedSound(bool value) { set(&Values::fUserAddedSound, value); }
void GlobalSettings::setFWelcomeSound(bool value) { set(&Values::fWelcomeSound, value); }

// Stored as an int, the type that forEachKey reads and writes.
void GlobalSettings::setNewDialogueMode(GlobalSettings::NewDialogMode value) { set(&Values::newDialogMode, int(value)); }

bool GlobalSettings::getIgnoreDPIScaling() const { return get(&Values::ignoreDPIScaling); }
void GlobalSettings::setIgnoreDPIScaling(bool value) { set(&Values::ignoreDPIScaling, value); }
bool GlobalSettings::getFEnableImageDownloadRestriction() const { return get(&Values::fEnableImageDownloadRestriction); }
void GlobalSettings::setFEnableImageDownloadRestriction(bool value) { set(&Values::fEnableImageDownloadRestriction, value); }

QString GlobalSettings::getLanguage() const { return get(&Values::language); }
void GlobalSettings::setLanguage(const QString &value) { set(&Values::language, validLanguage(value)); }

bool GlobalSettings::getFFilesAutoload() const { return get(&Values::fFilesAutoload); }
void GlobalSettings::setFFilesAutoload(bool value) { set(&Values::fFilesAutoload, value); }

// Returns a folder that exists, or an empty string when none is set or it cannot be created. A
// missing folder is created with its parents first; only if that fails is the setting dropped. The
// lock is held for each access to the value, not during the disk checks.
QString GlobalSettings::getDownloadPath()
{
    const QString path = get(&Values::downloadPath);
    if (!path.isEmpty() && QDir(path).exists())
        return path;
    if (path.isEmpty() || !QDir().mkpath(path)) {
        if (!path.isEmpty())
            qCWarning(lcApp) << "GlobalSettings: cannot create the download folder; forgetting it";
        set(&Values::downloadPath, QString());
        // Saved at once, so that the next start does not try the dropped folder again.
        saveSettings();
    }
    return get(&Values::downloadPath);
}
void GlobalSettings::setDownloadPath(const QString &value) { set(&Values::downloadPath, value); }

bool GlobalSettings::getFUrlImageDownload() const { return get(&Values::fUrlImageDownload); }
void GlobalSettings::setFUrlImageDownload(bool value) { set(&Values::fUrlImageDownload, value); }
bool GlobalSettings::getFOpenNewDialogs() const { return get(&Values::fOpenNewDialogs); }
void GlobalSettings::setFOpenNewDialogs(bool value) { set(&Values::fOpenNewDialogs, value); }
bool GlobalSettings::getFRestoreDialogs() const { return get(&Values::fRestoreDialogs); }
void GlobalSettings::setFRestoreDialogs(bool value) { set(&Values::fRestoreDialogs, value); }
bool GlobalSettings::getFShowImages() const { return get(&Values::fShowImages); }
void GlobalSettings::setFShowImages(bool value) { set(&Values::fShowImages, value); }
bool GlobalSettings::getShowPopupOnMessages() const { return get(&Values::showPopupOnMessages); }
void GlobalSettings::setShowPopupOnMessages(bool value) { set(&Values::showPopupOnMessages, value); }
int GlobalSettings::getTimeToClosePopup() const { return get(&Values::timeToClosePopup); }
void GlobalSettings::setTimeToClosePopup(int value) { set(&Values::timeToClosePopup, value); }

QSet<quint32> GlobalSettings::getWarnedEmptyKeysChats() const { return get(&Values::warnedEmptyKeysChats); }
void GlobalSettings::markChatAsWarnedEmptyKeys(uint id)
{
    // Inserts in place under one lock. Reading the set and storing it back through get and set
    // could lose a chat that another thread adds in between. A repeated id changes nothing.
    QMutexLocker locker(&mutex);
    values.warnedEmptyKeysChats.insert(id);
}

// With keep true the password stays in memory for this run; with false an earlier one is wiped.
// The flag is separate because an empty password may be kept too, and both change under one lock
// so getProxy sees a matching pair.
void GlobalSettings::keepUnsavedProxyPassword(const QString &password, bool keep)
{
    QMutexLocker locker(&mutex);
    unsavedProxyPassword = keep ? password : QString();
    hasUnsavedProxyPassword = keep;
}

// Reads the proxy afresh from the file. The password comes from the first source that applies: the
// one kept in memory, then a "pass" entry in the file, then the keychain.
QNetworkProxy GlobalSettings::getProxy()
{
    QSettings file(getSettingsPath(), QSettings::IniFormat);
    file.beginGroup(QLatin1String(proxyGroup));

    // Checked before the cast to the enum: a stored 9 lies outside Qt's range of 0 to 5 and
    // becomes NoProxy.
    int type = file.value(QStringLiteral("type"), int(QNetworkProxy::NoProxy)).toInt();
    if (type < QNetworkProxy::DefaultProxy || type > QNetworkProxy::FtpCachingProxy) {
        qCWarning(lcApp) << "GlobalSettings: unknown proxy type" << type << "- using no proxy";
        type = QNetworkProxy::NoProxy;
    }
    QNetworkProxy proxy(QNetworkProxy::ProxyType(type), file.value(QStringLiteral("address")).toString(),
                        quint16(file.value(QStringLiteral("port"), 0).toInt()),
                        file.value(QStringLiteral("login")).toString());

    QString password;
    bool unsaved = false;
    {
        // Copied out in a short block, because keepUnsavedProxyPassword further down locks the
        // same mutex and the keychain calls should not run under it.
        QMutexLocker locker(&mutex);
        unsaved = hasUnsavedProxyPassword;
        password = unsavedProxyPassword;
    }
    if (!unsaved && file.contains(QStringLiteral("pass"))) {
        // Written by an earlier version: move it to the keychain, and drop it
        // from the file only once the keychain holds it.
        password = file.value(QStringLiteral("pass")).toString();
        if (Keychain::setProxyPassword(password)) {
            file.remove(QStringLiteral("pass"));
            reportWriteFailure(file);
        } else {
            qCWarning(lcApp) << "GlobalSettings: the proxy password could not be moved to the keychain; kept for this run";
            // From now on getProxy finds the kept password and skips the move for the rest of this
            // run. The entry stays in the file, so the next start tries again.
            keepUnsavedProxyPassword(password, true);
        }
    } else if (!unsaved && !Keychain::getProxyPassword(&password)) {
        // Only logged; the caller still gets the proxy with its address and login.
        qCWarning(lcApp) << "GlobalSettings: the proxy password could not be read from the keychain";
    }
    file.endGroup();
    proxy.setPassword(password);
    return proxy;
}

// Stores the proxy first, then applies it to the application and tells the listeners. The password
// goes to the keychain and not into the file.
void GlobalSettings::setProxy(const QNetworkProxy &value)
{
    QSettings file(getSettingsPath(), QSettings::IniFormat);
    file.beginGroup(QLatin1String(proxyGroup));
    file.setValue(QStringLiteral("address"), value.hostName());
    file.setValue(QStringLiteral("port"), int(value.port()));
    file.setValue(QStringLiteral("type"), int(value.type()));
    file.setValue(QStringLiteral("login"), value.user());

    const bool stored = Keychain::setProxyPassword(value.password());
    if (!stored)
        qCWarning(lcApp) << "GlobalSettings: the proxy password could not be stored in the keychain; kept for this run";
    // Success passes false and wipes a password kept from an earlier failure; otherwise getProxy
    // would go on preferring that old one over the keychain.
    keepUnsavedProxyPassword(value.password(), !stored);
    // The new password replaces any legacy one, stored or not.
    file.remove(QStringLiteral("pass"));
    file.endGroup();
    reportWriteFailure(file);

    // Applied even if the file or the keychain failed, so the user's choice holds at least for
    // this run. Listeners are told last and find the new proxy in place.
    QNetworkProxy::setApplicationProxy(value);
    emit proxySet(value, true);
}
