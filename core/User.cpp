/*
 * Keeps per-user data in User objects and the own account in statics. An object's names and keys
 * are read and written under its dataMutex, the statics declared after myLock under that lock,
 * while activity, trust and the own ids are atomics. Getters hand out copies, so a caller never
 * holds a lock, and setters that signal do so after releasing theirs. The two halves meet in
 * getSharedKey, which combines the own public key with the user's.
 */
#include "core/User.h"

#include "core/Device.h"
#include "core/Logging.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QMutexLocker>
#include <QReadLocker>
#include <QWriteLocker>

std::atomic<quint32> User::myId{0};
std::atomic<quint32> User::myDeviceId{0};
std::atomic<quint32> User::myChatId{0};
std::atomic<qint64> User::myDeltaTime{0};
QReadWriteLock User::myLock;
QString User::mylogin;
QString User::myNickname;
QString User::myPublicKey;
QString User::myPulicKeyHash;
QString User::myPublicKeySign;
QString User::myPublicEddsaKey;
QHash<quint32, QString> User::myKeys;
QHash<quint32, QSharedPointer<Device>> User::myDevices;
bool User::pinSet = false;
bool User::dPinSet = false;
bool User::allowNewDevices = true;

namespace {
// Both pointers stay null until their setters store them: without a reader getCustomName is empty,
// without a hook the constructor does nothing more. Being atomic, they may be set while another
// thread creates users.
std::atomic<User::ChatNameReader> chatNameReader{nullptr};
std::atomic<User::NewUserHook> newUserHook{nullptr};

// The result is copied before locker goes out of scope, so no reference to guarded data gets out.
// Qt strings and hashes share their contents until one side writes, which keeps this copy short.
template <typename T>
T readLocked(QReadWriteLock &lock, const T &value)
{
    QReadLocker locker(&lock);
    return value;
}

template <typename T>
void writeLocked(QReadWriteLock &lock, T &target, const T &value)
{
    QWriteLocker locker(&lock);
    target = value;
}
} // namespace

User::User(QObject *parent)
    : QObject(parent)
{
    // The hook runs inside the constructor, before anyone could call setId or setNickname, so it
    // sees id 0 and empty names. One load makes the tested pointer the called one.
    if (const NewUserHook hook = newUserHook.load())
        hook(this);
}

void User::setChatNameReader(ChatNameReader reader)
{
    chatNameReader.store(reader);
}

// Users created before this call have missed the hook, so it must be set before the first user is
// made.
void User::setNewUserHook(NewUserHook hook)
{
    newUserHook.store(hook);
}

User::~User()
{
    qCDebug(lcChat) << "User released:" << id;
}

QString User::getLogin() const
{
    QMutexLocker locker(&dataMutex);
    return login;
}

void User::setlogin(const QString &value)
{
    QMutexLocker locker(&dataMutex);
    login = value;
}

QString User::getNickname() const
{
    QMutexLocker locker(&dataMutex);
    return nickname;
}

// The inner block releases dataMutex before the signal. A directly connected slot calling
// getNickname or getName would otherwise block on this non-recursive mutex. An unchanged nickname
// emits nothing.
void User::setNickname(const QString &value)
{
    {
        QMutexLocker locker(&dataMutex);
        if (nickname == value)
            return;
        nickname = value;
    }
    emit dataChanged();
}

void User::setActivity(const bool &value)
{
    // exchange stores the new value and returns the old one in a single step, so when two threads
    // both set true on an inactive user, one of them sees the change and dataChanged goes out
    // once.
    if (activity.exchange(value) != value)
        emit dataChanged();
}

void User::setTrusted(bool value)
{
    if (trusted.exchange(value) != value)
        emit dataChanged();
}

// Takes no argument so that it can be connected straight to a signal; an already inactive user
// emits nothing.
void User::setOffline()
{
    if (activity.exchange(false))
        emit dataChanged();
}

QString User::getSigningKey() const
{
    QMutexLocker locker(&dataMutex);
    return signingKey;
}

void User::setSigningKey(const QString &value)
{
    QMutexLocker locker(&dataMutex);
    // sharedKey is derived from signingKey, so a different key drops the cached result and the
    // next getSharedKey computes it afresh.
    if (signingKey != value)
        sharedKey.clear();
    signingKey = value;
}

QHash<quint32, QString> User::getKeys() const
{
    QMutexLocker locker(&dataMutex);
    return keys;
}

void User::setKeys(const QHash<quint32, QString> &value)
{
    QMutexLocker locker(&dataMutex);
    keys = value;
}

void User::addKey(const quint32 &deviceId, const QString &pem)
{
    {
        QMutexLocker locker(&dataMutex);
        keys.insert(deviceId, pem);
    }
    // Emitted after the mutex is released, so a slot may call getKeys at once.
    emit keysChanged();
}

// An unknown device id is ignored. Of the methods that change keys, addKey alone emits
// keysChanged.
void User::removeKey(const quint32 &deviceId)
{
    QMutexLocker locker(&dataMutex);
    keys.remove(deviceId);
}

QString User::getName() const
{
    // Asked before dataMutex is taken, because getCustomName calls the handed-in reader, which
    // could call back into this user and block on the mutex.
    const QString custom = getCustomName();
    if (!custom.isEmpty())
        return custom;
    QMutexLocker locker(&dataMutex);
    if (!nickname.isEmpty())
        return nickname;
    if (!login.isEmpty())
        return login;
    // Reached when there is no name at all: a user with id 7 is shown as "User 7", with the text
    // around the number translated.
    return tr("User %0").arg(id);
}

QString User::getCustomName() const
{
    const ChatNameReader reader = chatNameReader.load();
    // The strong reference keeps the chat alive while the reader runs, even if its last other
    // owner lets go meanwhile. A dead or unset chat gives an empty name.
    const QSharedPointer<Chat> chat = mainChat.toStrongRef();
    return chat && reader ? reader(chat.data()) : QString();
}

QString User::getSharedKey()
{
    // Read before dataMutex is taken, so myLock and dataMutex are not held together and no lock
    // order between them has to be kept.
    const QByteArray own = QByteArray::fromHex(getMyPublicEddsaKey().toLatin1());
    QMutexLocker locker(&dataMutex);
    if (!sharedKey.isEmpty())
        return sharedKey;
    QByteArray mixed = QByteArray::fromHex(signingKey.toLatin1());
    // Equal lengths also keep own.at(i) in range below. A user without a key has length 0 and gets
    // no shared value while the own key is set.
    if (mixed.size() != own.size())
        return QString();
    // XOR gives the same result in either order, which is why both sides agree: 0f with 35 is 3a,
    // and 35 with 0f is 3a too.
    for (int i = 0; i < mixed.size(); ++i)
        mixed[i] = static_cast<char>(mixed.at(i) ^ own.at(i));
    sharedKey = QString::fromLatin1(mixed.toHex());
    return sharedKey;
}

quint32 User::getMyId()
{
    return myId.load();
}

void User::setMyId(const quint32 &value)
{
    myId.store(value);
}

quint32 User::getMyDeviceId()
{
    return myDeviceId.load();
}

void User::setMyDeviceId(const quint32 &value)
{
    myDeviceId.store(value);
}

quint32 User::getMyChatId()
{
    return myChatId.load();
}

void User::setMyChatId(const quint32 &value)
{
    myChatId.store(value);
}

qint64 User::getMyDeltaTime()
{
    return myDeltaTime.load();
}

void User::setMyDeltaTime(const qint64 &value)
{
    myDeltaTime.store(value);
}

QString User::getMyLogin()
{
    return readLocked(myLock, mylogin);
}

void User::setMylogin(const QString &value)
{
    writeLocked(myLock, mylogin, value);
}

QString User::getMyNickname()
{
    return readLocked(myLock, myNickname);
}

void User::setMyNickname(const QString &value)
{
    writeLocked(myLock, myNickname, value);
}

QString User::getMyName()
{
    // Both names are read under one lock; two separate getter calls could combine values from
    // before and after a change.
    QReadLocker locker(&myLock);
    return myNickname.isEmpty() ? mylogin : myNickname;
}

QString User::getMyPublicKey()
{
    return readLocked(myLock, myPublicKey);
}

void User::setMyPublicKey(const QString &value)
{
    // Hashing is done before the lock, so readers wait for two assignments only. Key and hash then
    // change under the same write lock.
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(value.toUtf8(), QCryptographicHash::Sha1).toHex());
    QWriteLocker locker(&myLock);
    myPublicKey = value;
    myPulicKeyHash = hash;
}

QString User::getMyPulicKeyHash()
{
    return readLocked(myLock, myPulicKeyHash);
}

QString User::getMyPublicKeySign()
{
    return readLocked(myLock, myPublicKeySign);
}

void User::setMyPublicKeySign(const QString &value)
{
    writeLocked(myLock, myPublicKeySign, value);
}

QString User::getMyPublicEddsaKey()
{
    return readLocked(myLock, myPublicEddsaKey);
}

void User::setMyPublicEddsaKey(const QString &value)
{
    writeLocked(myLock, myPublicEddsaKey, value);
}

QHash<quint32, QString> User::getMyKeys()
{
    return readLocked(myLock, myKeys);
}

void User::setMyKeys(const QHash<quint32, QString> &value)
{
    writeLocked(myLock, myKeys, value);
}

void User::addMyKey(const quint32 &deviceId, const QString &pem)
{
    QWriteLocker locker(&myLock);
    myKeys.insert(deviceId, pem);
}

void User::removeMyKey(const quint32 &deviceId)
{
    QWriteLocker locker(&myLock);
    myKeys.remove(deviceId);
}

// The returned table holds shared pointers, so its devices stay alive for the caller even after
// removeMyDevice or clearMyDevices.
QHash<quint32, QSharedPointer<Device>> User::getMyDevices()
{
    return readLocked(myLock, myDevices);
}

void User::addMyDevice(const QSharedPointer<Device> &device)
{
    // The table key comes from the device itself, so a null pointer has nothing to be filed under.
    if (!device)
        return;
    QWriteLocker locker(&myLock);
    myDevices.insert(device->getId(), device);
}

void User::removeMyDevice(const quint32 &deviceId)
{
    QWriteLocker locker(&myLock);
    myDevices.remove(deviceId);
}

void User::clearMyDevices()
{
    // The devices die outside the lock: their deleter may run code of its own.
    QHash<quint32, QSharedPointer<Device>> old;
    {
        QWriteLocker locker(&myLock);
        old.swap(myDevices);
    }
}

bool User::getPinSet()
{
    return readLocked(myLock, pinSet);
}

void User::setPinSet(bool value)
{
    writeLocked(myLock, pinSet, value);
}

bool User::getDPinSet()
{
    return readLocked(myLock, dPinSet);
}

void User::setDPinSet(bool value)
{
    writeLocked(myLock, dPinSet, value);
}

bool User::getAllowNewDevices()
{
    return readLocked(myLock, allowNewDevices);
}

void User::setAllowNewDevices(bool value)
{
    writeLocked(myLock, allowNewDevices, value);
}

void User::clearMyUser()
{
    // The atomics are reset before myLock is taken, so another thread may briefly read id 0
    // together with the old login.
    myId.store(0);
    myDeviceId.store(0);
    myDeltaTime.store(0);
    QWriteLocker locker(&myLock);
    mylogin.clear();
    myNickname.clear();
    myPublicKey.clear();
    pinSet = false;
    dPinSet = false;
}
