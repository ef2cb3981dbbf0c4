#include "tools/testserver/ProtocolActions.h"

#include "tools/testserver/AccountActions.h"
#include "tools/testserver/DeviceActions.h"
#include "tools/testserver/StickerSite.h"
#include "tools/testserver/UpdateSite.h"

void registerProtocolActions(TestServer &server)
{
    registerAccountActions(server);
    registerDeviceActions(server);
    registerUpdateSite(server);
    registerStickerSite(server);
}
