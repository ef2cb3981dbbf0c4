// What a session clean-up asks of the file services.

#include "client/NetworkManager.h"

#include "core/RunOnThread.h"
#include "services/FileTransferer.h"

// Session clean-up: FileTransferer::close.
void NetworkManager::abortFileTransfers()
{
    // Both live on the worker thread; a transferer elsewhere (tests) gets the call queued.
    if (FileTransferer *transferer = FileTransferer::existing())
        runOnThreadOf(transferer, [transferer] { transferer->close(); });
}
