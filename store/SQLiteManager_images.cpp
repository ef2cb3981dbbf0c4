#include "store/SQLiteManager.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>

// Image-preview cache: previews keyed by a digest of the image, dropped after a month unused.

QString SQLiteManager::getImageData(QString imageHash)
{
    const QString notCached = QLatin1String("");
    const QSqlDatabase db = openConnection("getImageData");
    if (!db.isValid())
        return notCached;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT data, timestamp FROM image_cache WHERE image_hash = ?"));
    query.addBindValue(imageHash);
    if (!query.exec()) {
        qDebug() << "getImageData:" << query.lastError().text();
        return notCached;
    }
    if (!query.next())
        return notCached;
    const QByteArray data = query.value(0).toByteArray();

    // Every lookup keeps the preview alive for another month.
    QSqlQuery touch(db);
    touch.prepare(QStringLiteral(
        "UPDATE image_cache SET timestamp = datetime('now','localtime') WHERE image_hash = ?"));
    touch.addBindValue(imageHash);
    touch.exec();
    return QString::fromUtf8(data.constData());
}

void SQLiteManager::saveImage(QString imageHash, QString imageData)
{
    const QSqlDatabase db = openConnection("saveImage");
    if (!db.isValid())
        return;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO image_cache (data, image_hash) VALUES (:data, :hash)"));
    query.bindValue(QStringLiteral(":data"), imageData);
    query.bindValue(QStringLiteral(":hash"), imageHash);
    if (!query.exec())
        qDebug() << "saveImage:" << query.lastError().text();
}

void SQLiteManager::removeOldImageCache()
{
    const QSqlDatabase db = openConnection("removeOldImageCache");
    if (!db.isValid())
        return;
    QElapsedTimer timer;
    timer.start();
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral(
            "DELETE FROM image_cache WHERE timestamp <= datetime('now','-1 month')")))
        qDebug() << "removeOldImageCache:" << query.lastError().text();
    qDebug() << "remove old image cache time:" << timer.elapsed();
}

void SQLiteManager::removeAllImageCache()
{
    const QSqlDatabase db = openConnection("removeAllImageCache");
    if (!db.isValid())
        return;
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("DELETE FROM image_cache")))
        qDebug() << "removeAllImageCache:" << query.lastError().text();
}
