// Sending and editing: the outgoing message, the chat key and its wraps for every device,
// and the send results coming back from the network manager.

#include "client/Chat.h"

#include "client/MessageCodec.h"
#include "client/NetworkManager.h"
#include "core/AtomicMax.h"
#include "core/Crypto.h"
#include "core/Logging.h"
#include "core/Message.h"
#include "core/RunOnThread.h"
#include "core/SecretBytes.h"
#include "core/ThreadCheck.h"
#include "core/ThreadPool.h"
#include "core/User.h"
#include "core/Utils.h"
#include "store/SQLiteManager.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QSemaphore>
#include <QThread>

#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstring>
#include <future>
#include <memory>
#include <vector>

namespace {
// How often a wait for the chat's thread looks whether that thread still runs.
const int threadCheckMs = 200;
} // namespace

void Chat::registerMessageTypes()
{
    qRegisterMetaType<QSharedPointer<Message>>("QSharedPointer<Message>");
    // History pages and search results.
    qRegisterMetaType<QList<QSharedPointer<Message>>>("QList<QSharedPointer<Message>>");
    qRegisterMetaType<QMap<quint64, Message::Status>>("QMap<quint64,Message::Status>");
    qRegisterMetaType<QMap<quint64, quint32>>("QMap<quint64,quint32>");
    qRegisterMetaType<QList<quint64>>("QList<quint64>");
}

QMap<quint32, QByteArray> Chat::keyRecipients() const
{
    QMap<quint32, QByteArray> recipients;
    for (const QSharedPointer<User> &user : getParticipants()) {
        const QHash<quint32, QString> keys = user->getKeys();
        for (auto it = keys.constBegin(); it != keys.constEnd(); ++it)
            recipients.insert(it.key(), it.value().toUtf8());
    }
    const QHash<quint32, QString> mine = User::getMyKeys();
    for (auto it = mine.constBegin(); it != mine.constEnd(); ++it)
        recipients.insert(it.key(), it.value().toUtf8());
    // This device too, so the sender can read its own messages later.
    recipients.insert(User::getMyDeviceId(), User::getMyPublicKey().toUtf8());
    return recipients;
}

size_t Chat::wrapHelpers(size_t wraps, size_t workers)
{
    // The pool pays only once each of its threads has a few milliseconds of wraps
    // (measured on a loaded machine: loses at 11 wraps a thread, never at 23).
    constexpr size_t minWrapsPerWorker = 20;
    return ThreadPool::helpersFor(wraps, minWrapsPerWorker, workers);
}

QMap<quint32, QString> Chat::wrapForDevices(const unsigned char *key, const QMap<quint32, QByteArray> &pems,
                                            size_t helpers)
{
    QMap<quint32, QString> wraps;
    if (pems.isEmpty())
        return wraps;
    // One input and one output buffer per job: a long PEM or a large key can not reach
    // another job's bytes, and encryptKey refuses a key whose wrap would not fit 512 bytes.
    struct Job
    {
        quint32 deviceId = 0;
        QByteArray pem;
        unsigned char out[MessageCodec::wrapLength];
        int outLength = 0;
    };
    std::vector<Job> jobs(size_t(pems.size()));
    size_t i = 0;
    for (auto it = pems.constBegin(); it != pems.constEnd(); ++it, ++i) {
        jobs[i].deviceId = it.key();
        jobs[i].pem = it.value();
    }
    const auto run = [key, &jobs](size_t index) {
        Job &job = jobs[index];
        encryptKey(key, job.pem.constData(), job.pem.size(), job.out, job.outLength);
        ERR_clear_error();
    };
    if (helpers == 0) {
        for (size_t index = 0; index < jobs.size(); ++index)
            run(index);
    } else {
        // This thread wraps too; the batch waits only for the wraps a helper has begun.
        ThreadPool::shared().runBatch(jobs.size(), helpers, run);
    }
    for (const Job &job : jobs) {
        if (job.outLength > 0 && job.outLength <= MessageCodec::wrapLength) {
            wraps.insert(job.deviceId, QString::fromLatin1(
                                           QByteArray(reinterpret_cast<const char *>(job.out), job.outLength).toBase64()));
        } else {
            qCDebug(lcCrypto) << "0xff-marker" << job.deviceId;
        }
    }
    return wraps;
}

QMap<quint32, QString> Chat::encryptKeys()
{
    SecretBytes copy;
    {
        QMutexLocker locker(&mutex);
        if (key.isNull())
            return QMap<quint32, QString>();
        copy = SecretBytes(key.constData(), keyLength);
    }
    return wrapKeyCopy(copy.uconstData());
}

QMap<quint32, QString> Chat::wrapKeyCopy(const unsigned char *keyBytes)
{
    qCDebug(lcCrypto) << "Send key to id" << getId();
    QElapsedTimer timer;
    timer.start();
    const QMap<quint32, QByteArray> recipients = keyRecipients();
    const QMap<quint32, QString> wraps = wrapForDevices(keyBytes, recipients,
                                                      wrapHelpers(size_t(recipients.size()), ThreadPool::defaultWorkerCount()));
    qCDebug(lcCrypto) << "encrypt first key time:" << timer.elapsed();
    return wraps;
}

bool Chat::takeKey(unsigned char *out, bool *made, QMap<quint32, QString> *wraps)
{
    *made = false;
    {
        QMutexLocker locker(&mutex);
        if (!key.isNull()) {
            std::memcpy(out, key.constData(), keyLength);
            *wraps = unconfirmedWraps;
            return true;
        }
    }
    // A new key goes in only together with its wraps: a text encrypted under it on another
    // thread meanwhile would otherwise go out with none, or with an older key's.
    SecretBytes fresh(keyLength);
    if (RAND_bytes(fresh.udata(), keyLength) != 1) {
        ERR_clear_error();
        return false;
    }
    const QMap<quint32, QString> freshWraps = wrapKeyCopy(fresh.uconstData());
    QMutexLocker locker(&mutex);
    // Another thread made one while this one wrapped: its key and wraps are the chat's.
    if (key.isNull()) {
        key = std::move(fresh);
        unconfirmedWraps = freshWraps;
        *made = true;
    }
    std::memcpy(out, key.constData(), keyLength);
    *wraps = unconfirmedWraps;
    return true;
}

bool Chat::ownDeviceKnown()
{
    return User::getMyDeviceId() != 0 && !User::getMyPublicKey().isEmpty();
}

bool Chat::encryptText(const QByteArray &plain, QString *text, QMap<quint32, QString> *wraps)
{
    if (!ownDeviceKnown()) {
        // A key made now would lack this device's wrap: the server's copy of every message
        // under it would come back unreadable here.
        qCWarning(lcChat) << "Chat: this device's id or key is not known (no completed log-in); nothing encrypted";
        return false;
    }
    SecretBytes copy(keyLength);
    bool made = false;
    QMap<quint32, QString> keyWraps;
    if (!takeKey(copy.udata(), &made, &keyWraps))
        return false;
    const QString encrypted = MessageCodec::encryptText(plain, copy.uconstData());
    if (encrypted.isEmpty()) {
        // A key whose wraps never left would leave the peers unable to read the next message.
        if (made)
            clearKey();
        return false;
    }
    *text = encrypted;
    // The text and its wraps belong to one key: until the server has taken a message or an
    // edit with the key's wraps, each one carries them (a first one it refuses takes them
    // along, and the peers could read nothing after it); once taken, none, never an older
    // key's, which would tell the server and the peers the wrong key for this text.
    *wraps = keyWraps;
    return true;
}

bool Chat::encryptForSending(const QSharedPointer<Message> &m)
{
    QElapsedTimer timer;
    timer.start();
    QString text;
    QMap<quint32, QString> wraps;
    if (!encryptText(m->getText(), &text, &wraps)) {
        // Nothing unreadable goes out: the message shows the error and can be sent again.
        qCWarning(lcChat) << "Chat: could not encrypt message" << m->getUniqueId();
        if (SQLiteManager *store = SQLiteManager::instance())
            store->updateMessageStatusByLocalId(m->getUniqueId(), Message::Error);
        setMessageErrorStatus(m);
        return false;
    }
    m->setEncryptedText(text);
    m->setEncryptedKeys(wraps);
    raiseAtomicTo(lastActivity, m->getDateMs());
    qCDebug(lcProtocol) << "sendMessage" << "time: " << timer.elapsed();
    return true;
}

bool Chat::sendTextAsync(QByteArray plainText)
{
    // Only an active chat makes messages; the status is read here so the caller learns it
    // without waiting for the chat's thread.
    if (getStatus() != Active)
        return false;
    runOnThreadOf(this, [this, plainText] {
        const QSharedPointer<Message> m = prepareMessage(plainText);
        if (!m) {
            qCWarning(lcChat) << "Chat: no message made for chat" << getId() << "- the text goes back to its sender";
            emit textNotSent(plainText);
            return;
        }
        drawAndSend(m);
    });
    return true;
}

QSharedPointer<Message> Chat::sendTextAsyncTest(QByteArray plainText)
{
    if (getStatus() != Active)
        return QSharedPointer<Message>();
    struct Made {
        QSemaphore done;
        QSharedPointer<Message> message;
    };
    const auto made = std::make_shared<Made>();
    runOnThreadOf(this, [this, plainText, made] {
        const QSharedPointer<Message> m = prepareMessage(plainText);
        made->message = m;
        made->done.release();
        if (m)
            drawAndSend(m);
    });
    // A chat whose thread has ended makes nothing: no endless wait then.
    while (!made->done.tryAcquire(1, threadCheckMs)) {
        if (!thread()->isRunning())
            return QSharedPointer<Message>();
    }
    return made->message;
}

void Chat::drawAndSend(const QSharedPointer<Message> &m)
{
    emit messageReceived(m);
    sendMessage(m);
}

QSharedPointer<Message> Chat::prepareMessage(QByteArray plainText)
{
    if (getStatus() != Active)
        return QSharedPointer<Message>();
    SQLiteManager *store = SQLiteManager::instance();
    if (!store)
        return QSharedPointer<Message>();
    Message *created = store->createNewMessage(getId(), plainText,
                                               QDateTime::currentMSecsSinceEpoch() - User::getMyDeltaTime(),
                                               Message::Sending, 0, getMessagesLifetime(), 0.0f, User::getMyId(),
                                               QString(), false, false, true, false);
    return QSharedPointer<Message>(created, Utils::deleteLaterDeleter);
}

void Chat::sendMessage(QSharedPointer<Message> m)
{
    if (m)
        emit messageCreated(m);
}

void Chat::editMessage(QByteArray plainText, QSharedPointer<Message> m)
{
    if (m)
        emit messageEdited(m, plainText);
}

void Chat::withdrawMessage(QSharedPointer<Message> m)
{
    if (!m)
        return;
    runOnThreadOf(this, [this, m] {
        // An upload's end would send it.
        bool uploading = false;
        {
            QMutexLocker locker(&mutex);
            uploading = transfers.remove(m->getUniqueId()) != 0;
        }
        if (uploading)
            emit cancleTransfer(m->getUniqueId());
        emit messageWithdrawn(m);
    });
}

void Chat::setMessageEdited(QByteArray newText, qulonglong serverId)
{
    emit messageEditFinished(newText, serverId);
}

void Chat::updateMessageStatus(QMap<quint64, Message::Status> statusList)
{
    {
        QMutexLocker locker(&mutex);
        for (auto it = statusList.constBegin(); it != statusList.constEnd(); ++it)
            statusKnownIds.insert(it.key());
    }
    emit messagesStatusChanged(statusList);
}

void Chat::keyWrapsTaken(const QMap<quint32, QString> &wraps)
{
    QMutexLocker locker(&mutex);
    if (wraps == unconfirmedWraps)
        unconfirmedWraps.clear();
}

void Chat::setServerMsgId(qulonglong localId, qulonglong serverId)
{
    raiseAtomicTo(newestServerId, quint64(serverId));
    emit messageServerIdReceived(localId, serverId);
}

void Chat::setMessageErrorStatus(const QSharedPointer<Message> &message)
{
    message->setStatus(Message::Error);
    emit messageError(message->getUniqueId());
    emit messageNotSent(message);
}
