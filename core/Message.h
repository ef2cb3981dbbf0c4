#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <atomic>

class Chat;
class QTimer;

// One chat message: ids, chat, sender, date, delivery status, plaintext, the
// encrypted form being sent, file-transfer state and the lifetime timers.
//
// Messages live on the worker thread. The text (and what is derived from it)
// is guarded by a mutex and the progress is atomic, so both may be used from
// any thread; the lifetime timers belong to the message's thread.
class Message : public QObject
{
    Q_OBJECT
public:
    enum Status {
        Error = -1,
        New = 0,
        Pending = 1, // own file message whose upload has not completed
        Sending = 2,
        Sent = 3,
        Delivered = 4,
        Read = 5,
    };
    Q_ENUM(Status)

    // The 8 bytes that open a file-message text.
    static const QByteArray fileSignature;

    explicit Message(quint64 uniqueId, QObject *parent = nullptr);
    ~Message() override;

    quint64 getUniqueId() const { return uniqueId; }

    // The server id once known; else 0 with realOnly, otherwise the virtual id.
    quint64 getServerId(bool realOnly = false) const;
    // Sets the server id and the virtual server id.
    void setServerId(const quint64 &value);
    void setVirtualServerId(const qint64 &value) { virtualServerId = value; }

    uint getContactId() const { return chatId; }
    uint getFromId() const { return fromId; }
    void setFromId(const qint64 &value) { fromId = static_cast<quint32>(value); }
    bool IsFromMe() const;

    // The stored date moved by the server time offset, in local time.
    QDateTime getDate() const;
    // The same instant in milliseconds since the epoch, without the time-zone work.
    qint64 getDateMs() const;

    Status getStatus() const { return status; }

    QByteArray getText() const;

    QString getEncryptedText() const { return encryptedText; }
    void setEncryptedText(const QString &value) { encryptedText = value; }
    void setEncryptedKeys(const QMap<quint32, QString> &value) { encryptedKeys = value; }

    bool isSystem() const { return system; }
    void setSystem(bool value) { system = value; }
    bool getEdited() const { return edited; }
    void setEdited(bool value) { edited = value; }
    bool getVerified() const { return verified; }
    void setVerified(bool value) { verified = value; }
    bool isLinksChecked() const { return linksChecked; }
    void setLinkChecked(bool value) { linksChecked = value; }
    bool isImageLink() const { return linkIsImage; }
    void setLinkIsImage(bool value) { linkIsImage = value; }

    // Derived from the text by setText.
    bool isFile() const;
    QString getFilename() const;
    QString getFileIcon() const;
    bool isVoice() const;
    QJsonArray getVoicePeaks() const;
    int getDuration() const;

    QString getFilePath() const { return filePath; }
    void setFilepath(const QString &value) { filePath = value; }

    float getProgress() const { return progress.load(); }
    qint64 getTransferredBytes() const { return transferredBytes; }
    QByteArray getLastIv() const { return lastIv; }
    bool isTransfering() const { return transferring; }
    void setTransfering() { transferring = true; }
    bool isFileTransferFinished() const { return getProgress() >= 1.0f; }
    QString getFileTransferError() const { return transferError; }
    // The last transfer was cut with the connection (not by the user, not by the server's
    // answer): the upload goes on after the next log-in. Any thread.
    bool isTransferInterrupted() const { return transferInterrupted.load(); }
    void setTransferInterrupted(bool value) { transferInterrupted.store(value); }

    // Empty when n is not a valid index.
    QByteArray getImageCache(int n) const;
    bool hasImageCache(int n) const;
    void setImageCache(const QVector<QByteArray> &value) { imageCache = value; }

    uint getDeathTime() const { return lifetime; }

    static QByteArray getFileSignature() { return fileSignature; }
    // Resource path of the icon for a file name's type.
    static QString getFileIconByFilename(const QString &fileName);
    // What the chat window shows for a message: the plain text up to the first
    // zero byte, or the sentence of a chat event.
    static QString getTextFromChatEvent(const QSharedPointer<Message> &message,
                                        const QSharedPointer<Chat> &chat);

    // The store the by-name calls go to, handed in by the store (it sits above this
    // library): a function, since the store is made on first use. Null drops the calls.
    using StoreProvider = QObject *(*)();
    static void setStoreProvider(StoreProvider provider);
    // How a chat names one of its users, handed in by the client library.
    using ChatUserNameReader = QString (*)(const Chat *chat, uint userId);
    static void setChatUserNameReader(ChatUserNameReader reader);

    // Tests point the by-name store calls and the row renumbering at a stand-in
    // with slots of the store's signatures and an invokable updateMessageId;
    // null restores the store.
    static void setStoreForTesting(QObject *store);

public slots:
    void setChatId(uint value) { chatId = value; }
    void setDate(const QDateTime &value) { date = value; }
    void setText(const QByteArray &value);
    QMap<quint32, QString> getEncryptedKeys() const { return encryptedKeys; }

    // Read (5) starts the lifetime once, unless doNotStartTimer.
    void setStatus(Message::Status value, bool doNotStartTimer = false);

    // --- Lifetime (the message's thread) ---
    // Prepares the timers for a non-zero lifetime; does not start the countdown.
    void setDeathTime(uint seconds);
    void startDeathTimer();

    // --- File transfer (the transfer's thread) ---
    void setProgress(float value, qint64 transferredBytes, QByteArray lastiv = QByteArray(),
                     bool emitUpdate = true);
    // Renumbers the row; fileTransferFinished carries the id from before.
    void setFileTranserFinished(QString filename = QString());

    // --- The store's thread ---
    // Gives the row the next local id, above every one used (localIdRenewed carries the id
    // from before). False when the row is gone or could not be renumbered: the id stays.
    bool renewLocalId();
    void setFileTranserError(QString error, bool emitUpdates = true);

signals:
    void deleteMe();
    void fileProgressChanged();
    void fileTransferFinished(qulonglong oldId);
    void localIdRenewed(qulonglong oldId);
    void fileTransferError(qulonglong id);

private slots:
    void onDeathTimerTimeout();

private:
    void updateStoredFileData(const QByteArray &iv);

    QString encryptedText;
    bool countdownStarted = false;
    bool linkIsImage = false;
    bool linksChecked = false;
    quint32 lifetime = 0;
    QString filePath;
    QString fileName;
    std::atomic<float> progress{0.0f};
    Status status = New;
    quint32 chatId = 0;
    quint32 fromId = 0;
    QByteArray text;
    quint64 uniqueId;
    quint64 serverId = 0;
    qint64 virtualServerId = 0;
    QMap<quint32, QString> encryptedKeys;
    // Kept as given (a UTC one costs no time-zone work); local time is made on reading.
    QDateTime date;
    bool file = false;
    bool transferring = false;
    std::atomic<bool> transferInterrupted{false};
    QString transferError;
    bool system = false;
    bool edited = false;
    bool verified = false;
    QTimer *deathTimer = nullptr;
    QTimer *chainTimer = nullptr;
    QByteArray lastIv;
    qint64 transferredBytes = 0;
    QString fileIcon;
    bool voice = false;
    QJsonArray voicePeaks;
    int duration = 0;
    // Guards text and the fields setText derives from it.
    mutable QMutex textMutex;
    QVector<QByteArray> imageCache;
};
