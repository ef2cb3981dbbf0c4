/*
 * Reads and writes the image_cache table through SqlStatement on the manager's database. A lookup
 * renews the row's timestamp, the one column removeOldImageCache goes by, so reading a preview
 * decides whether it outlives the next cleanup.
 */
#include "store/SQLiteManager.h"

#include "core/Logging.h"
#include "store/SqlStatement.h"

#include <QDebug>
#include <QElapsedTimer>

// Image-preview cache: previews keyed by a digest of the image, dropped after a month unused.

QString SQLiteManager::getImageData(QString imageHash)
{
    const QString notCached = QLatin1String("");
    const QVariant cached = SqlStatement::scalar(
        database, "getImageData",
        QStringLiteral("SELECT data, timestamp FROM image_cache WHERE image_hash = ?"), {imageHash});
    // A missing row ends here, before the timestamp update. The caller gets an empty string, the
    // same as for a preview that was stored empty.
    if (!cached.isValid())
        return notCached;
    const QByteArray data = cached.toByteArray();

    // Every lookup keeps the preview alive for another month.
    SqlStatement::exec(database, "getImageData",
                       QStringLiteral("UPDATE image_cache SET timestamp = datetime('now','localtime') "
                                      "WHERE image_hash = ?"),
                       {imageHash});
    // This form of fromUtf8 reads up to the first zero byte, so the column has to hold text.
    return QString::fromUtf8(data.constData());
}

void SQLiteManager::saveImage(QString imageHash, QString imageData)
{
    // The timestamp is not in the column list, so a new row takes that column's default.
    SqlStatement::exec(database, "saveImage",
                       QStringLiteral("INSERT OR REPLACE INTO image_cache (data, image_hash) VALUES (?, ?)"),
                       {imageData, imageHash});
}

void SQLiteManager::removeOldImageCache()
{
    if (!SqlStatement::usable(database, "removeOldImageCache"))
        return;
    QElapsedTimer timer;
    timer.start();
    SqlStatement::exec(database, "removeOldImageCache",
                       QStringLiteral("DELETE FROM image_cache WHERE timestamp <= datetime('now','-1 month')"));
    qCDebug(lcStore) << "remove old image cache time:" << timer.elapsed();
}

void SQLiteManager::removeAllImageCache()
{
    SqlStatement::exec(database, "removeAllImageCache", QStringLiteral("DELETE FROM image_cache"));
}
