// Steps that the connection and log-in roads take into parts of the client that
// do not exist yet. Each stays empty until its part is written; the callers are final.

#include "client/NetworkManager.h"

#include "services/FileTransferer.h"

#include <QThread>

// Session clean-up: FileTransferer::close.
void NetworkManager::abortFileTransfers()
{
    // Both live on the worker thread; a transferer elsewhere (tests) gets the call queued.
    if (FileTransferer *transferer = FileTransferer::existing())
        QMetaObject::invokeMethod(transferer, &FileTransferer::close,
                                  transferer->thread() == QThread::currentThread() ? Qt::DirectConnection
                                                                                   : Qt::QueuedConnection);
}
