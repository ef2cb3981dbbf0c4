#pragma once

#include "tools/testserver/ServerState.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

// The file server's data: the ciphertext held per file id, as the HTTPS file endpoints
// (FileEndpoints) store and serve it. Server thread only.
class FileStore : public ServerState::Part
{
public:
    bool contains(const QString &id) const { return m_files.contains(id); }
    QByteArray data(const QString &id) const { return m_files.value(id); }
    void setData(const QString &id, const QByteArray &data);
    // Later requests for the id get 410 Gone.
    void remove(const QString &id);
    bool removed(const QString &id) const { return m_removed.contains(id); }

    // Keeps the first offset bytes and appends data; false when offset is past the end.
    bool write(const QString &id, qint64 offset, const char *data, qint64 size);
    void append(const QString &id, const char *data, qint64 size);

    // A record per file ("file/<id>") and per removed id ("removed/<id>").
    bool record(const QString &key, QByteArray *value) const override;
    QStringList keys() const override;
    void restore(const ServerState::Records &records) override;

    // Test knob: an upload stops reading its connection once its file holds this many bytes
    // (the client is left hanging mid-body); negative: never.
    qint64 pauseUploadsAt = -1;
    // Test knob: a download's answer announces the whole body but sends only this many bytes
    // of it, then drops the connection, or holds it open unanswered with holdCutDownloads;
    // negative: never.
    qint64 cutDownloadsAt = -1;
    bool holdCutDownloads = false;
    // Test knob: a download answers 200 with the whole file whatever "Range" asks for.
    bool ignoreDownloadRanges = false;

private:
    void touchFile(const QString &id);

    QHash<QString, QByteArray> m_files;
    QSet<QString> m_removed;
};
