// Puts back every subsystem's services and the station's start-up steps when it ends, so
// that a test that starts the core (or the whole application) leaves nothing installed.
// Tests only.
#pragma once

#include "app/core/gcorestartup.h"
#include "devices/gnetworkdevice.h"
#include "devices/jserialport.h"
#include "foundation/gtimerservice.h"
#include "foundation/gworkqueue.h"
#include "net/gnetinstall.h"
#include "programs/gscheduler.h"
#include "scl/sclthreadtask.h"
#include "station/gshellhooks.h"
#include "station/gstationloader.h"
#include "station/gstationstartup.h"
#include "uplink/guplinkport.h"

struct gcoreServicesScope {
    gservicesScope<gfoundationServices> foundation{gfoundationServices::installed()};
    gservicesScope<gstationServices> station{gstationServices::installed()};
    gservicesScope<gregisterServices> registers{gregisterServices::installed()};
    gservicesScope<gdeviceServices> devices{gdeviceServices::installed()};
    gservicesScope<gsecurityServices> security{gsecurityServices::installed()};
    gservicesScope<gscreenServices> screens{gscreenServices::installed()};
    gservicesScope<gsclServices> scl{gsclServices::installed()};
    gservicesScope<gnetServices> net{gnetServices::installed()};
    gservicesScope<gstationHooks> steps{gstationHooks::installed()};
};

// Ends a station that a test loaded on the started core as the application's close ends
// it (CStationApp::closeStationNow), with the steps the core's parts give the application:
// its programs end first; then what makes work stops (the uplink ports, the server, whose
// peers hear of the close, network polling, the timers, the scheduler); then the ports, the
// remote references, the work queue and the server's connections, whose threads read the
// station's registers until they end; then the station itself, and last its objects.
inline void gendCoreStation() {
    gshellHooks net;
    gnetFillShellHooks(net);
    sclThreadTask::stopAll(0);
    sclThreadTask::kill();

    uplinkStationClosed();
    grunHook(net.stopServer);
    gnetworkDevice::pollingStop();
    gtimerService::instance().stop();
    gscheduler::instance().stop();

    closeAllPorts();
    grunHook(net.detachRemoteReferences);
    gworkQueue::instance().stop();
    grunHook(net.endServerConnections);

    if (gstationLoaded.load() != 0) closeStation();
    grunHook(net.resetStationCounts);
    grunHook(net.stopDataLinks);
    unloadStation();
}
