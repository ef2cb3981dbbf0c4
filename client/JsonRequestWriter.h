#pragma once

#include <QByteArray>
#include <QLatin1String>
#include <QString>

// Writes one request as compact UTF-8 JSON, member by member, for the requests sent
// with every message: building a QJsonObject only to serialise it again costs about
// as much as the message's own encryption. Keys and strings are escaped like any JSON
// text. Any thread, one writer per request.
class JsonRequestWriter
{
public:
    // Starts the object with its "action" member.
    explicit JsonRequestWriter(QLatin1String action);

    QLatin1String action() const { return actionName; }

    void add(QLatin1String key, qint64 value);
    void add(QLatin1String key, const QString &value);
    void add(const QString &key, const QString &value);
    // Opens a nested object under key; members added until endObject() go into it.
    void beginObject(QLatin1String key);
    void beginObject(const QString &key);
    void endObject();

    // The text, with every object still open closed. The writer is spent afterwards.
    QByteArray finish();

private:
    void appendKey(const QChar *key, int length);
    void appendKey(QLatin1String key);
    void appendString(const QChar *text, int length);

    QLatin1String actionName;
    QByteArray text;
    int depth = 1;
    bool first = true;
};
