// Puts back every subsystem's services and the station's start-up steps when it ends, so
// that a test that starts the core (or the whole application) leaves nothing installed.
// Tests only.
#pragma once

#include "app/core/gcorestartup.h"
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
