#include "tests/testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace TestSupport {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(data) == data.size();
}

QString dataDir()
{
    return QString::fromLocal8Bit(qgetenv("ZELVO_TEST_DATA"));
}

QJsonObject keyVectors()
{
    return QJsonDocument::fromJson(readFile(dataDir() + QStringLiteral("/key_vectors.json"))).object();
}

} // namespace TestSupport
