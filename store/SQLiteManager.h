#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// The local encrypted store: one object on the worker thread that owns the
// account database connection. Calls from other threads go through queued
// (or blocking queued) invocations by slot name.
class SQLiteManager : public QObject
{
    Q_OBJECT
public:
    // Created on first use under a mutex; null once the exit clean-up deleted it.
    static SQLiteManager *instance();

    ~SQLiteManager() override;

    // --- Message rows (worker thread) ---
    // Moves the row to a fresh local id and returns that id.
    quint64 updateMessageId(quint64 localId);

public slots:
    // --- Message rows, also invoked by name (queued) ---
    void updateMessageFileData(quint64 localId, float progress, QString path, QByteArray lastiv,
                               qint64 transferredBytes, QString errStr);
    void removeMessageByLocalId(quint64 id);

private:
    explicit SQLiteManager(QObject *parent = nullptr);
};
