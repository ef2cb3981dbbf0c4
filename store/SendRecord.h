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

    static constexpr int digestLength = 32;

    // The digest of an encrypted text as sent or as a history page gives it (base64).
    static QByteArray digestOf(const QString &encryptedText)
    {
        return QCryptographicHash::hash(QByteArray::fromBase64(encryptedText.toLatin1()), QCryptographicHash::Sha256);
    }
    // The digests as the store keeps them: hex, one after another.
    static QList<QByteArray> digestsOfStored(const QString &stored)
    {
        QList<QByteArray> digests;
        const QByteArray bytes = QByteArray::fromHex(stored.toLatin1());
        for (int at = 0; at + digestLength <= bytes.size(); at += digestLength)
            digests.append(bytes.mid(at, digestLength));
        return digests;
    }
};

// The sends recorded for a row.
struct RecordedSends
{
    // False for a row an earlier version sent, which kept no record: what went is not known.
    bool known = true;
    QList<QByteArray> digests;
};
