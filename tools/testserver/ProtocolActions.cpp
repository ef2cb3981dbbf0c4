#include "tools/testserver/ProtocolActions.h"

#include "tools/testserver/DeviceActions.h"

void registerProtocolActions(TestServer &server)
{
    registerDeviceActions(server);
}
