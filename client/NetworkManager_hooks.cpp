// Steps that the connection and log-in roads take into parts of the client that
// do not exist yet. Each stays empty until its part is written; the callers are final.

#include "client/NetworkManager.h"

// Session clean-up: FileTransferer::close.
void NetworkManager::abortFileTransfers()
{
}
