#include "net/gnetservices.h"

#include <atomic>

#include "net/gremoteconnection.h"

namespace {
std::atomic<gnetScreenWriter*> g_screens{nullptr};
std::atomic<gnetControlRunner*> g_controls{nullptr};
std::atomic<gremoteClientShell*> g_client{nullptr};
std::atomic<void (*)(gstream&)> g_reportDisabledDevices{nullptr};
}  // namespace

void gnetServices::install(const gnetServices& services) {
    g_screens.store(services.screens);
    g_controls.store(services.controls);
    g_client.store(services.client);
    g_reportDisabledDevices.store(services.reportDisabledDevices);
}

gnetServices gnetServices::installed() {
    return {.screens = g_screens.load(),
            .controls = g_controls.load(),
            .client = g_client.load(),
            .reportDisabledDevices = g_reportDisabledDevices.load()};
}

// Every service is optional: without them the station goes out without screens and no
// control runs for another computer.
void gnetServices::listMissing(gmissingServices&) const {}

gremoteClientShell* gremoteShell() { return g_client.load(); }
