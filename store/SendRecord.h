#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QList>
#include <QString>

// What identifies one send of an own message: the digest of the encrypted text that went
// (a fresh IV each time, so no other message shares it). Kept with the row before the send
// goes, so that a later run knows the server's copy by it.
struct SendRecord
{
    quint64 localId = 0;
    QByteArray digest;
    // The chat's last applied message event id when the row first went; later events tell
    // what became of its copy.
    quint64 eventId = 0;

    static constexpr int digestLength = 32;

    // The digest of an encrypted text as sent or as a history page gives it (base64).
    static QByteArray digestOf(const QString &encryptedText)
    {
        return QCryptographicHash::hash(QByteArray::fromBase64(encryptedText.toLatin1()), QCryptographicHash::Sha256);
    }
};

// The sends recorded for a row.
struct RecordedSends
{
    // False for a row an earlier version sent, which kept no record: what went is not known.
    bool known = true;
    QList<QByteArray> digests;
    quint64 eventId = 0;
};
