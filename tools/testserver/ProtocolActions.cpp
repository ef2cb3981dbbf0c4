/*
 * Equips a test server with its whole set of actions by passing the same TestServer to the
 * register function of each module included here. It keeps no state and handles no request itself;
 * what a request does is decided in the modules.
 */
#include "tools/testserver/ProtocolActions.h"

#include "tools/testserver/AccountActions.h"
#include "tools/testserver/ContactActions.h"
#include "tools/testserver/DeviceActions.h"
#include "tools/testserver/HistoryActions.h"
#include "tools/testserver/StickerSite.h"
#include "tools/testserver/DeviceListActions.h"
#include "tools/testserver/SecurityActions.h"
#include "tools/testserver/UpdateSite.h"
#include "tools/testserver/MessageActions.h"
#include "tools/testserver/FileEndpoints.h"
#include "tools/testserver/MessageEventActions.h"
#include "tools/testserver/PushControl.h"
#include "tools/testserver/LogReports.h"
#include "tools/testserver/FaultControl.h"
#include "tools/testserver/ServiceNotifications.h"

// A new group of actions needs both its header above and a call in this function, since including
// the header alone registers nothing.
void registerProtocolActions(TestServer &server)
{
    registerAccountActions(server);
    registerDeviceActions(server);
    registerDeviceListActions(server);
    registerSecurityActions(server);
    registerUpdateSite(server);
    registerMessageActions(server);
    registerContactActions(server);
    registerHistoryActions(server);
    registerFileEndpoints(server);
    registerStickerSite(server);
    registerMessageEventActions(server);
    registerPushControl(server);
    registerLogReports(server);
    registerFaultControl(server);
    registerServiceNotifications(server);
}
