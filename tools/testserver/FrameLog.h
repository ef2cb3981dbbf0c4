#pragma once

#include <QFile>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <functional>

// Thread-safe record of what the server received, one JSON object per entry, optionally
// also written to a file as JSON lines. Every entry has "time" (ms since 1970), "connection",
// "user" and "kind":
//   "open"    upgrade done: "tls", "sni", "target", "host", "extensions", "deflate"
//   "text"    a text message: "frame" (the JSON object) or, when it is not one, "text" and "error"
//   "binary"  a binary message: "size"
//   "ping", "pong"  control frames: "payload"
//   "close"   the client's close frame: "code", "reason"
//   "end"     the connection ended: "reason"
//   "http"    a plain HTTPS request header: "method", "target", "headers" (lower-case names)
// All methods: any thread.
class FrameLog
{
public:
    using Match = std::function<bool(const QJsonObject &entry)>;

    FrameLog() = default;
    FrameLog(const FrameLog &) = delete;
    FrameLog &operator=(const FrameLog &) = delete;

    // Appends every later entry to the file; false (with a reason) when it cannot be opened.
    bool setFile(const QString &path, QString *error = nullptr);

    // Whether entries are also kept for entries(), requests(), count() and waitFor().
    void setKeepEntries(bool keep);
    void append(const QJsonObject &entry);
    QList<QJsonObject> entries() const;
    void clear();

    // The received request objects, all or those of one action, oldest first.
    QList<QJsonObject> requests(const QString &action = QString()) const;
    int count(const Match &match) const;

    // The first entry that matches, waiting up to timeoutMs for it; an empty object when none
    // came. Runs the caller's Qt events while it waits, so a client on the same thread goes on.
    QJsonObject waitFor(const Match &match, int timeoutMs = 5000) const;
    QJsonObject waitForRequest(const QString &action, int timeoutMs = 5000) const;

    static bool isRequest(const QJsonObject &entry, const QString &action = QString());

private:
    mutable QMutex m_mutex;
    mutable QWaitCondition m_added;
    QList<QJsonObject> m_entries;
    QFile m_file;
    bool m_keep = true;
};
