#include "store/SQLiteManager.h"

#include "core/Logging.h"
#include "core/SecretBytes.h"
#include "store/KeyHashCalculator_p.h"
#include "store/SqlStatement.h"

#include <QDebug>
#include <QSqlQuery>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>


// Account row, own keys, contacts' device and signing keys, device-key hashes.

namespace {
constexpr int ed25519SecretLength = 64;
constexpr unsigned long keyHashWaitMs = 1000;

} // namespace

// --- Key-hash thread ---

void SQLiteManager::setUpKeyHashCalculator()
{
    keyHashCalculator = new KeyHashCalculator;
    keyHashCalculator->moveToThread(&keyHashThread);
    connect(&keyHashThread, &QThread::started, keyHashCalculator,
            &KeyHashCalculator::startCalculation, Qt::QueuedConnection);
    connect(keyHashCalculator, &KeyHashCalculator::calculationFinished, this,
            &SQLiteManager::addUserKeyHash, Qt::QueuedConnection);
    // Direct: the worker may be blocked waiting for this thread to end.
    connect(keyHashCalculator, &KeyHashCalculator::finished, &keyHashThread, &QThread::quit,
            Qt::DirectConnection);
    connect(keyHashCalculator, &KeyHashCalculator::finished, this,
            &SQLiteManager::saveUserKeyHashes, Qt::QueuedConnection);
}

void SQLiteManager::stopKeyHashThread()
{
    if (keyHashCalculator)
        keyHashCalculator->stop();
    if (keyHashThread.isRunning()) {
        keyHashThread.exit(0);
        if (!keyHashThread.wait(keyHashWaitMs)) {
            // Destroying a running QThread aborts the program.
            keyHashThread.terminate();
            keyHashThread.wait();
        }
    }
    // Its thread has ended, so nothing else touches it; a deleteLater would never run.
    delete keyHashCalculator;
    keyHashCalculator = nullptr;
}

void SQLiteManager::reserveKeyHashes(int n)
{
    if (keyHashCalculator)
        keyHashCalculator->reserve(n);
}

void SQLiteManager::startHashCalculation()
{
    if (!keyHashCalculator)
        return;
    if (keyHashThread.isRunning())
        keyHashCalculator->stop();
    keyHashThread.wait();
    keyHashThread.start(QThread::InheritPriority);
}

void SQLiteManager::addUserKeyHash(uint id, QString hash)
{
    userKeyHashes.insert(id, hash);
}

void SQLiteManager::saveUserKeyHashes()
{
    const QSqlDatabase db = database;
    if (!SqlStatement::usable(db, "saveUserKeyHashes")) {
        userKeyHashes.clear();
        return;
    }
    // Joins a transaction the caller has open and leaves its commit to the caller.
    const bool ownTransaction = beginOwnTransaction(db);
    // Only the hash column changes: a replace would drop the signing key and trust
    // signature of the row.
    for (auto it = userKeyHashes.cbegin(); it != userKeyHashes.cend(); ++it) {
        if (!ensureUserRow(db, it.key(), "saveUserKeyHashes"))
            continue;
        SqlStatement::exec(db, "saveUserKeyHashes",
                           QStringLiteral("UPDATE users SET device_key_hashes = ? WHERE user_id = ?"),
                           {it.value(), it.key()});
    }
    userKeyHashes.clear();
    endOwnTransaction(db, ownTransaction, "saveUserKeyHashes");
}

// --- Account row ---

void SQLiteManager::saveAccount(QString login, uint userId, uint deviceId)
{
    SqlStatement::exec(database, "saveAccount",
                       QStringLiteral("INSERT OR REPLACE INTO my_account (id, user_id, device_id, "
                                      "login, sticker_config) VALUES (0, ?, ?, ?, "
                                      "(SELECT sticker_config FROM my_account WHERE id = 0))"),
                       {userId, deviceId, login});
}

QString SQLiteManager::getMyLogin()
{
    return SqlStatement::scalar(database, "getMyLogin",
                                QStringLiteral("SELECT login FROM my_account WHERE id = 0"))
        .toString();
}

uint SQLiteManager::getMyDeviceId()
{
    return SqlStatement::scalar(database, "getMyDeviceId",
                                QStringLiteral("SELECT device_id FROM my_account WHERE id = 0"))
        .toUInt();
}

uint SQLiteManager::getMyId()
{
    return SqlStatement::scalar(database, "getMyId",
                                QStringLiteral("SELECT user_id FROM my_account WHERE id = 0"))
        .toUInt();
}

// --- Own keys ---

void SQLiteManager::saveKeys(EVP_PKEY *rsa)
{
    if (!rsa)
        return;
    if (!SqlStatement::usable(database, "saveKeys"))
        return;
    // Secure memory: the BIO wipes its buffer when it grows or is freed.
    BIO *bio = BIO_new(BIO_s_secmem());
    if (!bio
        || PEM_write_bio_PrivateKey_traditional(bio, rsa, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        qCWarning(lcStore) << "saveKeys: the key cannot be written";
        ERR_clear_error();
        BIO_free(bio);
        return;
    }
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, int(length));
    BIO_free(bio);
    SqlStatement::exec(database, "saveKeys",
                       QStringLiteral("UPDATE keys SET rsa_private_key = ? WHERE id = 0;"), {pem});
    // The query (and its copy of the bound value) is gone, so this is the only buffer.
    SecretBytes::wipe(pem);
}

EVP_PKEY *SQLiteManager::getKeys()
{
    qCDebug(lcStore) << "Reading the device's RSA key";
    if (!SqlStatement::usable(database, "getKeys"))
        return nullptr;
    QByteArray stored;
    {
        QVariant value = SqlStatement::scalar(
            database, "getKeys", QStringLiteral("SELECT rsa_private_key FROM keys WHERE id = 0"));
        stored = value.toByteArray();
    } // the value goes, so that stored is the only holder of the bytes, for the wipe
    const SecretBytes pem(std::move(stored));
    if (pem.size() == 0) {
        qCDebug(lcStore) << "no private key in db";
        return nullptr;
    }
    qCDebug(lcStore) << "private size:" << pem.size();
    EVP_PKEY *key = nullptr;
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    if (bio)
        key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (key && EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    if (!key) {
        qCWarning(lcStore) << "parse key error";
        ERR_clear_error();
    }
    return key;
}

void SQLiteManager::saveEd25519Private(QByteArray key)
{
    // Bound as a blob, also when empty (that clears the stored key).
    SqlStatement::exec(database, "saveEd25519Private",
                       QStringLiteral("UPDATE keys SET Ed25519_private_key = ? WHERE id = 0;"),
                       {key.isNull() ? QByteArray("") : key});
}

SecretBytes SQLiteManager::getEd25519Private()
{
    qCDebug(lcStore) << "Reading the device's signing key";
    if (!SqlStatement::usable(database, "getEd25519Private"))
        return {};
    QByteArray stored;
    {
        const QVariant value = SqlStatement::scalar(
            database, "getEd25519Private",
            QStringLiteral("SELECT Ed25519_private_key FROM keys WHERE id = 0"));
        if (!value.isValid())
            qCDebug(lcStore) << "no private eddsa key in db";
        stored = value.toByteArray();
    } // the value goes, so that stored is the only holder of the bytes, for the wipe
    SecretBytes key(std::move(stored));
    if (key.size() != size_t(ed25519SecretLength))
        return {};
    return key;
}

void SQLiteManager::saveEd25519Public(QString key)
{
    if (key.isEmpty())
        return;
    SqlStatement::exec(database, "saveEd25519Public",
                       QStringLiteral("UPDATE keys SET Ed25519_public_key = ? WHERE id = 0;"), {key});
}

QString SQLiteManager::getEd25519Public()
{
    qCDebug(lcStore) << "Reading the device's public signing key";
    if (!SqlStatement::usable(database, "getEd25519Public"))
        return QString();
    const QVariant key = SqlStatement::scalar(
        database, "getEd25519Public", QStringLiteral("SELECT Ed25519_public_key FROM keys WHERE id = 0"));
    if (!key.isValid())
        qCDebug(lcStore) << "no public eddsa key in db";
    return key.toString();
}

// --- Contacts' keys ---

void SQLiteManager::setUserKeys(uint id, QHash<quint32, QString> keys, QByteArray dataToHash)
{
    if (SqlStatement::usable(database, "setUserKeys")) {
        SqlStatement::exec(database, "setUserKeys",
                           QStringLiteral("DELETE FROM devices WHERE user_id = ?"), {id});
        // A device id still stored for another user moves to this one. An update, and an insert
        // when there was none: INSERT OR REPLACE would copy a page to a statement journal (and
        // encrypt it) for every device of a contact list.
        for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
            const QVariantList values{id, it.value(), it.key()};
            int changed = 0;
            if (SqlStatement::exec(database, "setUserKeys",
                                   QStringLiteral("UPDATE devices SET user_id = ?, public_key = ? WHERE device_id = ?"),
                                   values, &changed)
                && changed == 0) {
                SqlStatement::exec(database, "setUserKeys",
                                   QStringLiteral("INSERT INTO devices (user_id, public_key, device_id) VALUES (?, ?, ?)"),
                                   values);
            }
        }
    }
    if (keyHashCalculator)
        keyHashCalculator->addKeyMap(id, dataToHash);
}

QHash<quint32, QString> SQLiteManager::getUserKeys(uint userId)
{
    QHash<quint32, QString> keys;
    QSqlQuery query = SqlStatement::rows(
        database, "getUserKeys",
        QStringLiteral("SELECT device_id, public_key FROM devices WHERE user_id = ?"), {userId});
    while (query.next())
        keys.insert(query.value(0).toUInt(), query.value(1).toString());
    return keys;
}

bool SQLiteManager::ensureUserRow(const QSqlDatabase &db, uint userId, const char *operation)
{
    return SqlStatement::exec(db, operation, QStringLiteral("INSERT OR IGNORE INTO users (user_id) VALUES (?)"),
                              {userId});
}

void SQLiteManager::saveSigningKey(uint userId, QByteArray key, QByteArray signature)
{
    // Trust given before the user's key hash was first written has no row yet; without one
    // a password change would not sign it again.
    if (!ensureUserRow(database, userId, "saveSigningKey"))
        return;
    SqlStatement::exec(database, "saveSigningKey",
                       QStringLiteral("UPDATE users SET signing_key = ?, trust_signature = ? "
                                      "WHERE user_id = ?"),
                       {key, signature, userId});
}

QHash<quint32, QPair<QByteArray, QByteArray>> SQLiteManager::getSigningKeys()
{
    QHash<quint32, QPair<QByteArray, QByteArray>> keys;
    QSqlQuery query = SqlStatement::rows(
        database, "getSigningKeys", QStringLiteral("SELECT signing_key,trust_signature,user_id FROM users"));
    while (query.next()) {
        keys.insert(query.value(2).toUInt(),
                    qMakePair(query.value(0).toByteArray(), query.value(1).toByteArray()));
    }
    return keys;
}

QHash<quint32, QString> SQLiteManager::getContactsKeyHashes()
{
    QHash<quint32, QString> hashes;
    QSqlQuery query = SqlStatement::rows(database, "getContactsKeyHashes",
                                         QStringLiteral("SELECT device_key_hashes,user_id FROM users"));
    while (query.next()) {
        const QString hash = query.value(0).toString();
        if (!hash.isEmpty())
            hashes.insert(query.value(1).toUInt(), hash);
    }
    return hashes;
}

void SQLiteManager::removeFromConstatsKeyHashes(QList<quint32> list)
{
    if (!SqlStatement::usable(database, "removeFromConstatsKeyHashes"))
        return;
    for (const quint32 id : qAsConst(list)) {
        SqlStatement::exec(database, "removeFromConstatsKeyHashes",
                           QStringLiteral("DELETE FROM users WHERE user_id = ?"), {id});
    }
}
