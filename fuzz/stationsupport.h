// What the fuzz targets that build station objects share: every kind this program can make
// installed, with control programs never started and port threads kept from starting, and
// a wait for the work queue to run what was posted.
#pragma once

#include "devices/family2/gdriverref.h"
#include "devices/gdeviceservices.h"
#include "devices/gnetworkdevice.h"
#include "foundation/gworkqueue.h"
#include "registers/gregister.h"
#include "registers/gregisterhooks.h"
#include "registers/gregisterservices.h"
#include "station/gkeyword.h"
#include "station/gstationobject.h"
#include "station/gstationstartup.h"

namespace fuzz {

// Inline program blocks take any line up to their END; nothing is ever started.
class inlineBlock : public gstationObject {
public:
    int parseKeyword(int id, const gstr& value) override {
        const int result = gstationObject::parseKeyword(id, value);
        return result == unknownKeyword ? accepted : result;
    }
};

class noPrograms : public gregisterProgramServices {
public:
    gstationObject* createInlineProgram() override { return new inlineBlock; }
    int canStart() override { return 0; }
    void startEventTask(gregister&, gdatabaseObject*, gstationObject*) override {}
};

// Installs the register, port and device kinds of both families, with the DEVICE binding
// of registers; a loaded station's ports are not started, and its PING sources never send
// (network polling stays off).
inline void installStationKinds() {
    static noPrograms programs;
    stationKeywordTable();
    gregisterInstallKinds();
    gdevicesInstallKinds();
    gregisterServices::install({.programs = &programs, .driverBinding = &g2makeDriverBinding});
    gstationHooks steps = gstationHooks::installed();
    steps.startPorts = nullptr;
    steps.enableNetworkPolling = nullptr;
    gstationHooks::install(steps);
    gnetworkDevice::pollingStop();
}

// Runs everything posted to the work queue so far, and what that posted in turn.
inline void drainWorkQueue() {
    struct nothing : grequest {
        void execute() override {}
    };
    for (int i = 0; i < 3; ++i) gworkQueue::instance().post(new nothing, gworkQueue::posting::waitUntilRun);
}

}  // namespace fuzz
