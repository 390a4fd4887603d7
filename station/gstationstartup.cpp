#include "station/gstationstartup.h"

#include "foundation/gtimerservice.h"
#include "foundation/gworkqueue.h"
#include "foundation/jhashtable.h"
#include "station/gbitmaphashtable.h"
#include "station/gdatabaseobject.h"
#include "station/gobjectkind.h"

gstationHooks& gstationStartupHooks() {
    static gstationHooks hooks;
    return hooks;
}

namespace {

template <class Function, class... Args>
void callIfInstalled(const std::atomic<Function>& slot, Args... args) {
    if (Function function = slot.load()) function(args...);
}

}  // namespace

int runStationChecks() {
    gstationHooks& hooks = gstationStartupHooks();

    if (auto checkPorts = hooks.checkPorts.load()) {
        if (checkPorts() == 0) return 0;
    }

    // A station that brought its own pictures (IMAGE objects entered them into the
    // library at their END) gets the built-in default and never reads the library file.
    gbitmapHashtable& library = glocalImageLibrary();
    library.createDefaultBitmap();
    // The IMAGE objects have handed their pictures over; they are of no further use.
    gobjectKind::image().table.clear();
    callIfInstalled(hooks.resolveScreenPictures);
    // Pictures not looked up by now are not needed; the file need not stay open.
    library.closeFile();
    return 1;
}

void runStationStartup() {
    gstationHooks& hooks = gstationStartupHooks();

    callIfInstalled(hooks.refreshRegisters);
    gworkQueue::instance().start();
    callIfInstalled(hooks.enableProgramStarts);
    callIfInstalled(hooks.initDevices);
    gworkQueue::instance().post(new gafterLoadRequest);

    if (auto showScreen = hooks.showScreen.load()) {
        jhashIterator screens(&gobjectKind::screen().table);
        gdatabaseObject* screen = nullptr;
        while (screens.get(screen)) showScreen(*screen);
    }

    callIfInstalled(hooks.attachRemoteReferences);
    callIfInstalled(hooks.startPorts);
    callIfInstalled(hooks.enableNetworkPolling);
    callIfInstalled(hooks.startPrograms);
    callIfInstalled(hooks.startScheduler);
    gtimerService::instance().start();
    callIfInstalled(hooks.startServer);
    callIfInstalled(hooks.attachUplinks);

    if (auto any = hooks.anyGrandSummary.load()) {
        if (any() != 0) gworkQueue::instance().post(new ggrandSummaryRequest(0, 0, 0));
    }

    callIfInstalled(hooks.startDataLinks);
}

void gafterLoadRequest::execute() {
    gstationHooks& hooks = gstationStartupHooks();
    callIfInstalled(hooks.runDeferredInitialisations);
    callIfInstalled(hooks.restoreSerialObjectData);
}

void ggrandSummaryRequest::execute() { callIfInstalled(gstationStartupHooks().setAllGrandSummaries, a, b, c); }
