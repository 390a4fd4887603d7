/*
 * Keeps process-wide pointers to the services that other subsystems supply and hands them out
 * singly or as one set. Installing copies the pointers only, so the objects behind them must stay
 * alive while they are installed. It also runs the install functions of the device kinds.
 */
#include "devices/gdeviceservices.h"

#include <atomic>

#include "devices/family2/g2driverprogram.h"
#include "devices/family2/g2serialdevice.h"
#include "devices/gdriverpolled.h"
#include "devices/gnetworkdevice.h"
#include "devices/gtimeoutsource.h"

namespace {
// Each pointer is atomic by itself but the set is not, so a reader running alongside install can
// see some old and some new services.
std::atomic<gdeviceProgramServices*> g_programs{nullptr};
std::atomic<gresponseProgramRunner*> g_responsePrograms{nullptr};
std::atomic<g2driverProgramRunner*> g_driverPrograms{nullptr};
std::atomic<gplaySoundFunction> g_playSound{nullptr};
std::atomic<gportDiagnosticsSink*> g_diagnostics{nullptr};
}  // namespace

void gdevicesInstallKinds() {
    ginstallSerialPorts();
    gdriverPolled::install();
    g2serialDevice::install();
    g2driverProgram::install();
    gnetworkDevice::install();
    ginstallTimeoutSourceKind();
}

// Every pointer is overwritten, including by null: installing a default gdeviceServices removes
// all five.
void gdeviceServices::install(const gdeviceServices& services) {
    g_programs.store(services.programs);
    g_responsePrograms.store(services.responsePrograms);
    g_driverPrograms.store(services.driverPrograms);
    g_playSound.store(services.playSound);
    g_diagnostics.store(services.diagnostics);
}

gdeviceServices gdeviceServices::installed() {
    return {.programs = g_programs.load(),
            .responsePrograms = g_responsePrograms.load(),
            .driverPrograms = g_driverPrograms.load(),
            .playSound = g_playSound.load(),
            .diagnostics = g_diagnostics.load()};
}

// Looks at this object's members, not at the installed ones; call it on installed() to check
// those. The two optional services are not reported.
void gdeviceServices::listMissing(gmissingServices& out) const {
    if (!programs) out.push_back("device trigger programs");
    if (!responsePrograms) out.push_back("response processor programs");
    if (!driverPrograms) out.push_back("driver programs");
}

gdeviceProgramServices* gdeviceProgramServicesInstalled() { return g_programs.load(); }

gresponseProgramRunner* gresponseProgramRunnerInstalled() { return g_responsePrograms.load(); }

gplaySoundFunction gplaySoundInstalled() { return g_playSound.load(); }

gportDiagnosticsSink* gportDiagnosticsSinkInstalled() { return g_diagnostics.load(); }
