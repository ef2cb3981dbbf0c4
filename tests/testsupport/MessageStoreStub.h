#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// Takes the by-name store calls a Message makes (Message::setStoreForTesting) where a test
// or a benchmark needs no store: file data updates are dropped, a renumbered row gets
// the old id plus one.
class MessageStoreStub : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE quint64 updateMessageId(quint64 localId) { return localId + 1; }

public slots:
    void updateMessageFileData(quint64, float, QString, QByteArray, qint64, QString) {}
};
