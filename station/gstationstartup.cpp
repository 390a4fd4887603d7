#include "station/gstationstartup.h"

#include <mutex>

#include "foundation/gtimerservice.h"
#include "foundation/gworkqueue.h"
#include "foundation/jhashtable.h"
#include "station/gbitmaphashtable.h"
#include "station/gdatabaseobject.h"
#include "station/gobjectkind.h"

namespace {

std::mutex g_hooksMutex;
gstationHooks g_hooks;

template <class Function, class... Args>
void callIfInstalled(Function function, Args... args) {
    if (function) function(args...);
}

}  // namespace

void gstationHooks::install(const gstationHooks& hooks) {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    g_hooks = hooks;
}

gstationHooks gstationHooks::installed() {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    return g_hooks;
}

int runStationChecks() {
    const gstationHooks hooks = gstationHooks::installed();

    if (auto checkPorts = hooks.checkPorts) {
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
    const gstationHooks hooks = gstationHooks::installed();

    callIfInstalled(hooks.refreshRegisters);
    gworkQueue::instance().start();
    callIfInstalled(hooks.enableProgramStarts);
    callIfInstalled(hooks.initDevices);
    // Waited for: whatever starts from here on (screens, ports, programs, the server) finds
    // every saved value already restored, and never reads one empty nor writes over it.
    gworkQueue::instance().post(new gafterLoadRequest, gworkQueue::posting::waitUntilRun);

    if (auto showScreen = hooks.showScreen) {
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

    if (auto any = hooks.anyGrandSummary) {
        if (any() != 0) gworkQueue::instance().post(new ggrandSummaryRequest(0, 0, 0));
    }

    callIfInstalled(hooks.startDataLinks);
}

void gafterLoadRequest::execute() {
    const gstationHooks hooks = gstationHooks::installed();
    callIfInstalled(hooks.runDeferredInitialisations);
    callIfInstalled(hooks.restoreSerialObjectData);
}

void ggrandSummaryRequest::execute() { callIfInstalled(gstationHooks::installed().setAllGrandSummaries, a, b, c); }
