/*
 * Holds the services that other subsystems install for the registers, and announces the registers'
 * own kinds and station steps to the station side. install() fills the atomic pointers, and the
 * small accessors below read them afresh on each call. A null pointer means the service is absent,
 * so callers must test for it.
 */
#include "registers/gregisterservices.h"

#include <atomic>

#include "registers/galarmtotals.h"
#include "registers/ganalogsupplement.h"
#include "registers/gbistatesupplement.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gnamedstring.h"
#include "registers/gregister.h"
#include "registers/gregistersource.h"
#include "registers/gregistersourcekinds.h"
#include "registers/gstringsupplement.h"
#include "station/gobjectkind.h"
#include "station/gstationstartup.h"

namespace {
std::atomic<gregisterProgramServices*> g_programs{nullptr};
std::atomic<gsummaryProgramRunner*> g_summaryPrograms{nullptr};
std::atomic<gregisterClientList*> g_clients{nullptr};
std::atomic<gactivateMainWindowFunction> g_activateMainWindow{nullptr};
std::atomic<gdriverBinding::factory> g_driverBinding{nullptr};
gdatabaseObject* makeRegister() { return new gregister; }

}  // namespace

void gregisterInstallKinds() {
    // The four register kinds share one table, so one factory serves them all; a class
    // whose supplement is not available yet still fails at its END.
    gobjectKind::bistateRegister().setFactory(makeRegister);
    // The bistate supplement is registered here directly; the analog, digital and string classes
    // do the same through their own install().
    gregisterSupplement::installFactory(gregisterSupplement::bistateClass,
                                        [](gregister& owner) -> gregisterSupplement* {
                                            return new gbistateSupplement(owner);
                                        });
    ginstallBistateSourceKinds();
    ganalogSupplement::install();
    gdigitalSupplement::install();
    gstringSupplement::install();
    gnamedString::installKind();

    // The registers' steps of a station's start-up and unload.
    gstationHooks hooks = gstationHooks::installed();
    // The hooks are changed in a copy of the installed set, so steps that other subsystems put
    // there survive when the copy is written back.
    hooks.refreshRegisters = [] { gregister::refreshAllListeners(localRegisterTable()); };
    hooks.runDeferredInitialisations = &gregisterInitialiser::runDeferredInitialisations;
    hooks.anyGrandSummary = [] { return anyGrandSummarySource() ? 1 : 0; };
    hooks.setAllGrandSummaries = [](int32_t anyPresent, int32_t anyActive, int32_t raise) {
        updateGrandSummaries(anyPresent, anyActive, raise);
    };
    hooks.stationUnloaded = [] { resetLocalAlarmCounts(); };
    gstationHooks::install(hooks);
}

// Replaces all five pointers, nulls included: installing a struct with only clients set drops the
// programs installed before. To change one service, start from installed().
void gregisterServices::install(const gregisterServices& services) {
    g_programs.store(services.programs);
    g_summaryPrograms.store(services.summaryPrograms);
    g_clients.store(services.clients);
    g_activateMainWindow.store(services.activateMainWindow);
    g_driverBinding.store(services.driverBinding);
}

gregisterServices gregisterServices::installed() {
    // Designated initialisers must follow the order in which the struct declares its fields.
    return {.programs = g_programs.load(),
            .summaryPrograms = g_summaryPrograms.load(),
            .clients = g_clients.load(),
            .activateMainWindow = g_activateMainWindow.load(),
            .driverBinding = g_driverBinding.load()};
}

// Appends to the list without clearing it, and names only the required services; absent optional
// ones go unreported.
void gregisterServices::listMissing(gmissingServices& out) const {
    if (!programs) out.push_back("register control programs");
    if (!summaryPrograms) out.push_back("summary programs");
}

gregisterProgramServices* gregisterPrograms() { return g_programs.load(); }

gsummaryProgramRunner* gsummaryPrograms() { return g_summaryPrograms.load(); }

gregisterClientList* gregisterClients() { return g_clients.load(); }

gdriverBinding::factory gdriverBinding::installedFactory() { return g_driverBinding.load(); }

void postActivateOnAlarm() {
    // Loaded once, so the pointer tested is the one called even if install() replaces it in
    // between.
    if (gactivateMainWindowFunction f = g_activateMainWindow.load()) f();
}
