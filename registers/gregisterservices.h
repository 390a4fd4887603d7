// What the registers need from the other subsystems, and what they offer. The services
// below are implemented by the scripting side (control and summary programs), by
// networking (the server's connections), by the shell (the main window) and by device
// communication (the DEVICE binding of digital registers). The registers offer their
// station kinds, supplements, value sources and their steps of a station's start-up
// through gregisterInstallKinds.
#pragma once

#include "foundation/gservices.h"
#include "registers/gdigitaldevicesource.h"
#include "registers/gregisterhooks.h"
#include "registers/gregistersummary.h"

struct gregisterServices {
    // Required: starts the control programs of registers (ON, OFF, ACK, MASK, UNMASK,
    // VALUE); without it no control program runs.
    gregisterProgramServices* programs = nullptr;
    // Required: runs the data-processor programs of summaries; without it such a summary
    // never gets a result.
    gsummaryProgramRunner* summaryPrograms = nullptr;
    // Optional: the server's client connections; without a server nobody follows the
    // registers. The list must outlive its use; it reports no connections while the
    // server does not run.
    gregisterClientList* clients = nullptr;
    // Optional: brings the main window forward on a new alarm (ActivateOnAlarm).
    gactivateMainWindowFunction activateMainWindow = nullptr;
    // Optional: the DEVICE binding of digital registers, from the second driver family;
    // without it a DIGITAL source kind is not offered.
    gdriverBinding::factory driverBinding = nullptr;

    static void install(const gregisterServices& services);
    static gregisterServices installed();
    void listMissing(gmissingServices& out) const;
};

// Installs the register kinds (the four register kinds share one table), their
// supplements and value sources, the PARAMETER kind, and the registers' steps of a
// station's start-up and unload. Called once at program start-up; calling it again
// changes nothing.
void gregisterInstallKinds();
