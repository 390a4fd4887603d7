#include "net/gnetservices.h"

#include <atomic>

namespace {
std::atomic<gnetScreenWriter*> g_screens{nullptr};
std::atomic<gnetControlRunner*> g_controls{nullptr};
std::atomic<void (*)(gstream&)> g_reportDisabledDevices{nullptr};
}  // namespace

void gnetServices::install(const gnetServices& services) {
    g_screens.store(services.screens);
    g_controls.store(services.controls);
    g_reportDisabledDevices.store(services.reportDisabledDevices);
}

gnetServices gnetServices::installed() {
    return {.screens = g_screens.load(),
            .controls = g_controls.load(),
            .reportDisabledDevices = g_reportDisabledDevices.load()};
}

// Every service is optional: without them the station goes out without screens and no
// control runs for another computer.
void gnetServices::listMissing(gmissingServices&) const {}
