#pragma once

#include <QFont>
#include <QMap>
#include <QMutex>
#include <QNetworkProxy>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>

// The user's options for the whole process, kept in memory and in settings.ini
// (application data location). Other components write their own keys to the
// same file; every load, save and proxy operation opens the file anew.
//
// Lives on the GUI thread; getters and setters may be called from any thread
// (one mutex guards the values, the debug-log switch is atomic). Signals are
// emitted on the calling thread.
class GlobalSettings : public QObject
{
    Q_OBJECT
public:
    enum NewDialogMode { DefaultNewDialogMode = 1 };
    Q_ENUM(NewDialogMode)

    // Created on first use under a mutex and deleted at program exit; null after that.
    static GlobalSettings *instance();
    // The object if it exists, never creating it (the log handler, any thread).
    static GlobalSettings *existingInstance();
    // Tests only: deletes the object (saving it) so that the next instance() makes a new one.
    static void resetForTesting();

    // settings.ini in the application data location.
    static QString getSettingsPath();
    // Two-letter codes of the translation files at the resource root, read on first use.
    static QStringList supportedLanguages();

    ~GlobalSettings() override;

    QFont getMsgFont() const;

    QString getReceiveMsgSound() const;
    QString getReceiveGroupMsgSound() const;
    QString getSentMsgSound() const;
    QString getFileIncomingSound() const;
    QString getFileCompleteSound() const;
    QString getUserAddedSound() const;
    QString getWelcomeSound() const;

    // Master switch; every sound switch below already includes it.
    bool getFEnableSounds() const;
    void setFEnableSounds(bool value);
    bool isReceiveMsgSound() const;
    bool getFReceiveGroupMsgSound() const;
    bool isSentMsgSound() const;
    bool isFileIncomingSound() const;
    bool isFileCompleteSound() const;
    bool isUserAddedSound() const;
    bool isWelcomeSound() const;
    // Each sound's own flag, without the master switch (the sound settings edit these).
    bool ownReceiveMsgSound() const;
    bool ownReceiveGroupMsgSound() const;
    bool ownSentMsgSound() const;
    bool ownFileIncomingSound() const;
    bool ownFileCompleteSound() const;
    bool ownUserAddedSound() const;
    bool ownWelcomeSound() const;

    // Atomic: read by the log handler on every thread without the lock.
    bool getWriteDebugLogs() const { return writeDebugLogs.load(std::memory_order_relaxed); }
    void setWriteDebugLogs(bool value) { writeDebugLogs.store(value, std::memory_order_relaxed); }

    bool getIgnoreDPIScaling() const;
    void setIgnoreDPIScaling(bool value);
    bool getFEnableImageDownloadRestriction() const;
    void setFEnableImageDownloadRestriction(bool value);

    QString getLanguage() const;
    // A code that is not supported is stored as "en".
    void setLanguage(const QString &value);

    bool getFFilesAutoload() const;
    void setFFilesAutoload(bool value);

    // The download folder, created when missing; one that cannot be created is
    // forgotten (settings saved at once) and "" returned. "" means none chosen.
    QString getDownloadPath();
    void setDownloadPath(const QString &value);

    bool getFUrlImageDownload() const;
    void setFUrlImageDownload(bool value);
    bool getFOpenNewDialogs() const;
    void setFOpenNewDialogs(bool value);
    bool getFRestoreDialogs() const;
    void setFRestoreDialogs(bool value);
    bool getFShowImages() const;
    void setFShowImages(bool value);
    bool getShowPopupOnMessages() const;
    void setShowPopupOnMessages(bool value);
    // Seconds.
    int getTimeToClosePopup() const;
    void setTimeToClosePopup(int value);

    QSet<quint32> getWarnedEmptyKeysChats() const;

    // Read from the "Proxy" group on every call; the password comes from the
    // keychain (a legacy "pass" key is moved there).
    QNetworkProxy getProxy();

    // Message-lifetime choices: menu index to seconds.
    QMap<int, int> getTimerMap() const { return timerMap; }

public slots:
    void loadSettings();
    // Every top-level key and "onceSection"; not the "Proxy" group.
    void saveSettings();

    void setMsgFont(const QFont &value);

    void setReceiveMsgSound(const QString &value);
    void setReceiveGroupMsgSound(const QString &value);
    void setSentMsgSound(const QString &value);
    void setFileIncomingSound(const QString &value);
    void setFileCompleteSound(const QString &value);
    void setUserAddedSound(const QString &value);
    void setWelcomeSound(const QString &value);

    void setFReceiveMsgSound(bool value);
    void setFReceiveGroupMsgSound(bool value);
    void setFSentMsgSound(bool value);
    void setFFileIncomingSound(bool value);
    void setFFileCompleteSound(bool value);
    void setFUserAddedSound(bool value);
    void setFWelcomeSound(bool value);

    void setNewDialogueMode(GlobalSettings::NewDialogMode value);

    void markChatAsWarnedEmptyKeys(uint id);

    // Writes the "Proxy" group at once (the password to the keychain), installs
    // the proxy application-wide and emits proxySet with restart true.
    void setProxy(const QNetworkProxy &value);

signals:
    void fontChanged(QFont value);
    void soundChanged();
    void proxySet(QNetworkProxy value, bool restart);

private:
    explicit GlobalSettings(QObject *parent = nullptr);

    // Everything guarded by the mutex; defaults are those of a first start.
    struct Values
    {
        QFont msgFont;
        QString receiveMsgSound;
        QString receiveGroupMsgSound;
        QString sentMsgSound;
        QString fileIncomingSound;
        QString fileCompleteSound;
        QString userAddedSound;
        QString welcomeSound;
        bool fEnableSounds = true;
        bool fReceiveMsgSound = true;
        bool fReceiveGroupMsgSound = true;
        bool fSentMsgSound = true;
        bool fFileIncomingSound = true;
        bool fFileCompleteSound = true;
        bool fUserAddedSound = true;
        bool fWelcomeSound = true;
        int newDialogMode = DefaultNewDialogMode;
        bool ignoreDPIScaling = true;
        bool fEnableImageDownloadRestriction = false;
        QString language;
        bool fFilesAutoload = false;
        QString downloadPath;
        bool fUrlImageDownload = false;
        bool fOpenNewDialogs = true;
        bool fRestoreDialogs = true;
        bool fShowImages = true;
        bool showPopupOnMessages = true;
        int timeToClosePopup = 11;
        QSet<quint32> warnedEmptyKeysChats;
    };

    // Calls fn(key, member) for every plain top-level key (not font, language, debug logs).
    template<typename Fn>
    static void forEachKey(Values &v, Fn &&fn);

    template<typename T>
    T get(T Values::*member) const;
    template<typename T>
    void set(T Values::*member, const T &value);
    bool getSound(bool Values::*member) const;
    void setSoundPath(QString Values::*member, const QString &value);
    void keepUnsavedProxyPassword(const QString &password, bool keep);

    mutable QMutex mutex;
    Values values;
    // A proxy password the keychain refused, kept for this run only (guarded by the mutex).
    QString unsavedProxyPassword;
    bool hasUnsavedProxyPassword = false;
    std::atomic<bool> writeDebugLogs{false};
    const QMap<int, int> timerMap;
};
