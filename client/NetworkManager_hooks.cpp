// What a session clean-up asks of the file services.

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
