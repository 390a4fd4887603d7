/*
 * Adds the REQUEST factory and the uplink's station-opening step, keeping the other start-up hooks
 * already installed.
 */
#include "uplink/guplinkinstall.h"

#include "station/gstationstartup.h"
#include "uplink/guplinkport.h"
#include "uplink/guplinkrequest.h"

void guplinkInstall() {
    guplinkRequestInstallKind();
    gstationHooks hooks = gstationHooks::installed();
    hooks.attachUplinks = [] { uplinkStationOpened(); };
    gstationHooks::install(hooks);
}
