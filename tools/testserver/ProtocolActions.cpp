#include "tools/testserver/ProtocolActions.h"

#include "tools/testserver/AccountActions.h"
#include "tools/testserver/DeviceActions.h"
#include "tools/testserver/FileEndpoints.h"

void registerProtocolActions(TestServer &server)
{
    registerAccountActions(server);
    registerDeviceActions(server);
    registerFileEndpoints(server);
}
