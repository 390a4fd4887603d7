/*
 * Holds one process-wide pointer per service, written by install() and read back by the getters.
 */
#include "foundation/gfoundationservices.h"

#include <atomic>

namespace {
std::atomic<gguiServices*> g_gui{nullptr};
std::atomic<gscreenFlushFunction> g_screenFlush{nullptr};
}  // namespace

// Replaces both pointers, so a null field clears what was installed. The two stores are separate:
// a concurrent reader can see the new gui beside the old screenFlush.
void gfoundationServices::install(const gfoundationServices& services) {
    g_gui.store(services.gui);
    g_screenFlush.store(services.screenFlush);
}

gfoundationServices gfoundationServices::installed() {
    return {.gui = g_gui.load(), .screenFlush = g_screenFlush.load()};
}

void gfoundationServices::listMissing(gmissingServices& out) const {
    if (!gui) out.push_back("user interface");
}

gguiServices* gguiServicesInstalled() { return g_gui.load(); }

gscreenFlushFunction gscreenFlushInstalled() { return g_screenFlush.load(); }
