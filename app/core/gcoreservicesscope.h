// Puts back every subsystem's services and the station's start-up steps when it ends, so
// that a test that starts the core (or the whole application) leaves nothing installed.
// Tests only.
#pragma once

#include "app/core/gcorestartup.h"
#include "devices/jserialport.h"
#include "foundation/gtimerservice.h"
#include "programs/gscheduler.h"
#include "scl/sclthreadtask.h"
#include "station/gstationloader.h"
#include "station/gstationstartup.h"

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

// Ends a station that a test loaded on the started core: its programs end before its objects
// go, as the application's close has them, then its ports, then the station itself.
inline void gendCoreStation() {
    sclThreadTask::stopAll(0);
    sclThreadTask::kill();
    gtimerService::instance().stop();
    gscheduler::instance().stop();
    closeAllPorts();
    if (gstationLoaded.load() != 0) closeStation();
    unloadStation();
}
