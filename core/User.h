#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QReadWriteLock>
#include <QSharedPointer>
#include <QString>
#include <QWeakPointer>

#include <atomic>

class Chat;
class Device;

// One user of the service as this client knows it, plus (as statics) the
// state of the own account while signed in.
//
// Users are created and written on the worker thread; the GUI thread reads
// them through shared pointers. The flags are atomic; the keys and names, which
// the GUI reads while the worker may change them, are guarded by a mutex.
class User : public QObject
{
    Q_OBJECT
public:
    // Runs the new-user hook, when the client has handed one in.
    explicit User(QObject *parent = nullptr);
    ~User() override;

    uint getId() const { return id; }
    void setId(uint value) { id = value; }

    QString getLogin() const;
    void setlogin(const QString &value);

    QString getNickname() const;
    void setNickname(const QString &value);

    bool getActivity() const { return activity.load(); }
    void setActivity(const bool &value);

    bool getTrusted() const { return trusted.load(); }
    void setTrusted(bool value);

    bool getAllowAutoloadImageFromUrl() const { return allowAutoloadImages.load(); }
    void setAllowAutoloadImageFromUrl(bool value) { allowAutoloadImages.store(value); }

    // Hex form of the user's Ed25519 public key; empty when the user has none.
    QString getSigningKey() const;
    void setSigningKey(const QString &value);

    // Device id to that device's RSA public key (PEM).
    QHash<quint32, QString> getKeys() const;
    void setKeys(const QHash<quint32, QString> &value);
    // Emits keysChanged every time, even for an unchanged key.
    void addKey(const quint32 &deviceId, const QString &pem);
    void removeKey(const quint32 &deviceId);

    QWeakPointer<Chat> getMainChat() const { return mainChat; }
    void setMainChat(const QWeakPointer<Chat> &value) { mainChat = value; }

    // Custom name of the one-to-one chat, else nickname, else login, else "User <id>".
    QString getName() const;
    // The custom name of the one-to-one chat while that chat is alive.
    QString getCustomName() const;
    // Hex XOR of the user's and the own Ed25519 public keys: the same value on
    // both sides. Empty (and not cached) while the two keys differ in length.
    QString getSharedKey();

    // --- Own account (numeric values: any thread, atomic) ---
    // What the client library hands in (it sits above this one): how a chat tells its custom
    // name, and what every new user gets wired to (offline when the connection drops).
    using ChatNameReader = QString (*)(const Chat *chat);
    using NewUserHook = void (*)(User *user);
    static void setChatNameReader(ChatNameReader reader);
    static void setNewUserHook(NewUserHook hook);

    static quint32 getMyId();
    static void setMyId(const quint32 &value);
    static quint32 getMyDeviceId();
    static void setMyDeviceId(const quint32 &value);
    static quint32 getMyChatId();
    static void setMyChatId(const quint32 &value);
    // The local clock minus the server's, in milliseconds: an outgoing message is dated now
    // minus this, and a stored (server) date is shown plus this.
    static qint64 getMyDeltaTime();
    static void setMyDeltaTime(const qint64 &value);

    // --- Own account (written on the worker thread, read from any thread) ---
    static QString getMyLogin();
    static void setMylogin(const QString &value);
    static QString getMyNickname();
    static void setMyNickname(const QString &value);
    // Own nickname when set, else own login.
    static QString getMyName();
    static QString getMyPublicKey();
    // Also sets the key hash (lower-case hex SHA-1 of the PEM text).
    static void setMyPublicKey(const QString &value);
    static QString getMyPulicKeyHash();
    static QString getMyPublicKeySign();
    static void setMyPublicKeySign(const QString &value);
    static QString getMyPublicEddsaKey();
    static void setMyPublicEddsaKey(const QString &value);

    // The other own devices' RSA public keys.
    static QHash<quint32, QString> getMyKeys();
    static void setMyKeys(const QHash<quint32, QString> &value);
    static void addMyKey(const quint32 &deviceId, const QString &pem);
    static void removeMyKey(const quint32 &deviceId);

    static QHash<quint32, QSharedPointer<Device>> getMyDevices();
    static void addMyDevice(const QSharedPointer<Device> &device);
    static void removeMyDevice(const quint32 &deviceId);
    static void clearMyDevices();

    static bool getPinSet();
    static void setPinSet(bool value);
    static bool getDPinSet();
    static void setDPinSet(bool value);
    static bool getAllowNewDevices();
    static void setAllowNewDevices(bool value);

    // Forgets the own account's identity; keeps the chat with oneself, the
    // device keys and devices, the key signature, the Ed25519 key, the
    // new-device flag and the key hash.
    static void clearMyUser();

public slots:
    void setOffline();

signals:
    // A shown property changed.
    void dataChanged();
    // A device key was added or replaced.
    void keysChanged();

private:
    std::atomic<bool> trusted{false};
    std::atomic<bool> allowAutoloadImages{true};
    uint id = 0;
    QWeakPointer<Chat> mainChat;
    QHash<quint32, QString> keys;
    QString signingKey;
    QString sharedKey;
    QString login;
    QString nickname;
    std::atomic<bool> activity{false};
    // Guards keys, signingKey, sharedKey, login and nickname.
    mutable QMutex dataMutex;

    static std::atomic<quint32> myId;
    static std::atomic<quint32> myDeviceId;
    static std::atomic<quint32> myChatId;
    static std::atomic<qint64> myDeltaTime;
    // Guards every static below.
    static QReadWriteLock myLock;
    static QString mylogin;
    static QString myNickname;
    static QString myPublicKey;
    static QString myPulicKeyHash;
    static QString myPublicKeySign;
    static QString myPublicEddsaKey;
    static QHash<quint32, QString> myKeys;
    static QHash<quint32, QSharedPointer<Device>> myDevices;
    static bool pinSet;
    static bool dPinSet;
    static bool allowNewDevices;
};
