#include "store/SQLiteManager.h"

#include "store/KeyHashCalculator.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sodium.h>

#include <cstring>
#include <optional>

// Account row, own keys, contacts' device and signing keys, device-key hashes.

namespace {
constexpr int ed25519SecretLength = 64;
constexpr unsigned long keyHashWaitMs = 1000;

void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        sodium_memzero(bytes.data(), size_t(bytes.size()));
}

// Runs a prepared statement; logs "<operation>: <error>" on failure.
bool execLogged(QSqlQuery &query, const char *operation)
{
    if (query.exec())
        return true;
    qDebug().nospace() << operation << ": " << query.lastError().text();
    return false;
}

// The first column of row 0 of a statement (NULL gives an invalid value); nothing
// when the statement fails or finds no row (logged, then noRow when given).
std::optional<QVariant> rowZeroValue(const QSqlDatabase &db, const char *operation, const QString &sql,
                                     const char *noRow = nullptr)
{
    QSqlQuery query(db);
    if (query.exec(sql) && query.next())
        return query.value(0);
    qDebug().nospace() << operation << ": " << query.lastError().text();
    if (noRow)
        qDebug() << noRow;
    return std::nullopt;
}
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
    const QSqlDatabase db = openConnection("saveUserKeyHashes");
    if (!db.isValid()) {
        userKeyHashes.clear();
        return;
    }
    // Joins a transaction the caller has open and leaves its commit to the caller.
    const bool ownTransaction = beginOwnTransaction(db);
    {
        // Only the hash column changes: a replace would drop the signing key and
        // trust signature of the row.
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral("INSERT OR IGNORE INTO users (user_id) VALUES (:user_id)"));
        QSqlQuery update(db);
        update.prepare(QStringLiteral(
            "UPDATE users SET device_key_hashes = :hash WHERE user_id = :user_id"));
        for (auto it = userKeyHashes.cbegin(); it != userKeyHashes.cend(); ++it) {
            insert.bindValue(QStringLiteral(":user_id"), it.key());
            if (!execLogged(insert, "saveUserKeyHashes"))
                continue;
            update.bindValue(QStringLiteral(":hash"), it.value());
            update.bindValue(QStringLiteral(":user_id"), it.key());
            execLogged(update, "saveUserKeyHashes");
        }
    }
    userKeyHashes.clear();
    endOwnTransaction(db, ownTransaction, "saveUserKeyHashes");
}

// --- Account row ---

void SQLiteManager::saveAccount(QString login, uint userId, uint deviceId)
{
    const QSqlDatabase db = openConnection("saveAccount");
    if (!db.isValid())
        return;
    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "INSERT OR REPLACE INTO my_account (id, user_id, device_id, login, sticker_config) "
        "VALUES (0, :user_id, :device_id, :login, "
        "(SELECT sticker_config FROM my_account WHERE id = 0))"));
    query.bindValue(QStringLiteral(":user_id"), userId);
    query.bindValue(QStringLiteral(":device_id"), deviceId);
    query.bindValue(QStringLiteral(":login"), login);
    execLogged(query, "saveAccount");
}

QString SQLiteManager::getMyLogin()
{
    const QSqlDatabase db = openConnection("getMyLogin");
    if (!db.isValid())
        return QString();
    return rowZeroValue(db, "getMyLogin", QStringLiteral("SELECT login FROM my_account WHERE id = 0"))
        .value_or(QVariant())
        .toString();
}

uint SQLiteManager::getMyDeviceId()
{
    const QSqlDatabase db = openConnection("getMyDeviceId");
    if (!db.isValid())
        return 0;
    return rowZeroValue(db, "getMyDeviceId",
                        QStringLiteral("SELECT device_id FROM my_account WHERE id = 0"))
        .value_or(QVariant())
        .toUInt();
}

uint SQLiteManager::getMyId()
{
    const QSqlDatabase db = openConnection("getMyId");
    if (!db.isValid())
        return 0;
    return rowZeroValue(db, "getMyId", QStringLiteral("SELECT user_id FROM my_account WHERE id = 0"))
        .value_or(QVariant())
        .toUInt();
}

// --- Own keys ---

void SQLiteManager::saveKeys(EVP_PKEY *rsa)
{
    if (!rsa)
        return;
    const QSqlDatabase db = openConnection("saveKeys");
    if (!db.isValid())
        return;
    // Secure memory: the BIO wipes its buffer when it grows or is freed.
    BIO *bio = BIO_new(BIO_s_secmem());
    if (!bio
        || PEM_write_bio_PrivateKey_traditional(bio, rsa, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        qDebug() << "saveKeys: the key cannot be written";
        ERR_clear_error();
        BIO_free(bio);
        return;
    }
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, int(length));
    BIO_free(bio);
    {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("UPDATE keys SET rsa_private_key = :key WHERE id = 0;"));
        query.bindValue(QStringLiteral(":key"), pem);
        execLogged(query, "saveKeys");
    }
    // The query (and its copy of the bound value) is gone, so this is the only buffer.
    wipe(pem);
}

EVP_PKEY *SQLiteManager::getKeys()
{
    qDebug() << "RSA *SQLiteManager::getKeys()";
    const QSqlDatabase db = openConnection("getKeys");
    if (!db.isValid())
        return nullptr;
    QByteArray pem;
    {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("SELECT rsa_private_key FROM keys WHERE id = 0"));
        if (execLogged(query, "getKeys") && query.next())
            pem = query.value(0).toByteArray();
    }
    if (pem.isEmpty()) {
        qDebug() << "no private key in db";
        return nullptr;
    }
    qDebug() << "private size:" << pem.size();
    EVP_PKEY *key = nullptr;
    BIO *bio = BIO_new_mem_buf(pem.constData(), pem.size());
    if (bio)
        key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    wipe(pem);
    if (key && EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    if (!key) {
        qDebug() << "parse key error";
        ERR_clear_error();
    }
    return key;
}

void SQLiteManager::saveEd25519Private(QByteArray key)
{
    const QSqlDatabase db = openConnection("saveEd25519Private");
    if (!db.isValid())
        return;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("UPDATE keys SET Ed25519_private_key = :key WHERE id = 0;"));
    // Bound as a blob, also when empty (that clears the stored key).
    query.bindValue(QStringLiteral(":key"), key.isNull() ? QByteArray("") : key);
    execLogged(query, "saveEd25519Private");
}

unsigned char *SQLiteManager::getEd25519Private()
{
    qDebug() << "unsigned char *SQLiteManager::getEd25519Private()";
    const QSqlDatabase db = openConnection("getEd25519Private");
    if (!db.isValid())
        return nullptr;
    std::optional<QVariant> value = rowZeroValue(db, "getEd25519Private",
                                                 QStringLiteral("SELECT Ed25519_private_key FROM keys WHERE id = 0"),
                                                 "no private eddsa key in db");
    if (!value)
        return nullptr;
    QByteArray stored = value->toByteArray();
    value.reset(); // leaves stored as the only holder of the bytes, for the wipe
    unsigned char *key = nullptr;
    if (stored.size() == ed25519SecretLength) {
        key = new unsigned char[ed25519SecretLength];
        std::memcpy(key, stored.constData(), ed25519SecretLength);
    }
    wipe(stored);
    return key;
}

void SQLiteManager::saveEd25519Public(QString key)
{
    if (key.isEmpty())
        return;
    const QSqlDatabase db = openConnection("saveEd25519Public");
    if (!db.isValid())
        return;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("UPDATE keys SET Ed25519_public_key = :key WHERE id = 0;"));
    query.bindValue(QStringLiteral(":key"), key);
    execLogged(query, "saveEd25519Public");
}

QString SQLiteManager::getEd25519Public()
{
    qDebug() << "QString SQLiteManager::getEd25519Public()";
    const QSqlDatabase db = openConnection("getEd25519Public");
    if (!db.isValid())
        return QString();
    return rowZeroValue(db, "getEd25519Public",
                        QStringLiteral("SELECT Ed25519_public_key FROM keys WHERE id = 0"),
                        "no public eddsa key in db")
        .value_or(QVariant())
        .toString();
}

// --- Contacts' keys ---

void SQLiteManager::setUserKeys(uint id, QHash<quint32, QString> keys, QByteArray dataToHash)
{
    const QSqlDatabase db = openConnection("setUserKeys");
    if (db.isValid()) {
        QSqlQuery remove(db);
        remove.prepare(QStringLiteral("DELETE FROM devices WHERE user_id = :user_id"));
        remove.bindValue(QStringLiteral(":user_id"), id);
        execLogged(remove, "setUserKeys");

        QSqlQuery insert(db);
        insert.prepare(QStringLiteral("INSERT OR REPLACE INTO devices (user_id, device_id, public_key) "
                                      "VALUES (:user_id, :device_id, :public_key)"));
        for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
            insert.bindValue(QStringLiteral(":user_id"), id);
            insert.bindValue(QStringLiteral(":device_id"), it.key());
            insert.bindValue(QStringLiteral(":public_key"), it.value());
            execLogged(insert, "setUserKeys");
        }
    }
    if (keyHashCalculator)
        keyHashCalculator->addKeyMap(id, dataToHash);
}

QHash<quint32, QString> SQLiteManager::getUserKeys(uint userId)
{
    QHash<quint32, QString> keys;
    const QSqlDatabase db = openConnection("getUserKeys");
    if (!db.isValid())
        return keys;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT device_id, public_key FROM devices WHERE user_id = :user_id"));
    query.bindValue(QStringLiteral(":user_id"), userId);
    if (!execLogged(query, "getUserKeys"))
        return keys;
    while (query.next())
        keys.insert(query.value(0).toUInt(), query.value(1).toString());
    return keys;
}

void SQLiteManager::saveSigningKey(uint userId, QByteArray key, QByteArray signature)
{
    const QSqlDatabase db = openConnection("saveSigningKey");
    if (!db.isValid())
        return;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("UPDATE users SET signing_key = :key, trust_signature = :signature "
                                 "WHERE user_id = :user_id"));
    query.bindValue(QStringLiteral(":key"), key);
    query.bindValue(QStringLiteral(":signature"), signature);
    query.bindValue(QStringLiteral(":user_id"), userId);
    execLogged(query, "saveSigningKey");
}

QHash<quint32, QPair<QByteArray, QByteArray>> SQLiteManager::getSigningKeys()
{
    QHash<quint32, QPair<QByteArray, QByteArray>> keys;
    const QSqlDatabase db = openConnection("getSigningKeys");
    if (!db.isValid())
        return keys;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT signing_key,trust_signature,user_id FROM users"));
    if (!execLogged(query, "getSigningKeys"))
        return keys;
    while (query.next()) {
        keys.insert(query.value(2).toUInt(),
                    qMakePair(query.value(0).toByteArray(), query.value(1).toByteArray()));
    }
    return keys;
}

QHash<quint32, QString> SQLiteManager::getContactsKeyHashes()
{
    QHash<quint32, QString> hashes;
    const QSqlDatabase db = openConnection("getContactsKeyHashes");
    if (!db.isValid())
        return hashes;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT device_key_hashes,user_id FROM users"));
    if (!execLogged(query, "getContactsKeyHashes"))
        return hashes;
    while (query.next()) {
        const QString hash = query.value(0).toString();
        if (!hash.isEmpty())
            hashes.insert(query.value(1).toUInt(), hash);
    }
    return hashes;
}

void SQLiteManager::removeFromConstatsKeyHashes(QList<quint32> list)
{
    const QSqlDatabase db = openConnection("removeFromConstatsKeyHashes");
    if (!db.isValid())
        return;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("DELETE FROM users WHERE user_id = :user_id"));
    for (const quint32 id : qAsConst(list)) {
        query.bindValue(QStringLiteral(":user_id"), id);
        execLogged(query, "removeFromConstatsKeyHashes");
    }
}
