#include "tools/testserver/ProtocolActions.h"

#include "tools/testserver/AccountActions.h"
#include "tools/testserver/ContactActions.h"
#include "tools/testserver/DeviceActions.h"

void registerProtocolActions(TestServer &server)
{
    registerAccountActions(server);
    registerDeviceActions(server);
    registerContactActions(server);
}
