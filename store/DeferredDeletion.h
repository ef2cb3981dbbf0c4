#pragma once

#include <QByteArray>
#include <QList>

// An own message the user deleted before the server was known to have taken it. Its row is
// gone; what finds its copy on the server stays until that copy is deleted for everyone, or
// is known never to have been taken.
struct DeferredDeletion
{
    // The row's local id: the number its sends went under.
    quint64 localId = 0;
    quint32 chatId = 0;
    // The row's place: a copy's id lies above it.
    quint64 virtualId = 0;
    // The copy's server id once known; 0 until then.
    quint64 copyId = 0;
    // The digests of the row's sends (SendRecord::digestOf); empty when none is known.
    QList<QByteArray> digests;
};
