// What device communication needs from the other subsystems, and what it offers. The
// services below come from the scripting side (trigger, processor and grab programs) and
// from the user interface (sounds, the port diagnostics window). Device communication
// offers the PORT, DRIVER and MASK kinds, the first driver family, the response-fed value
// sources of the four register classes, and its steps of a station's start-up through
// gdevicesInstallKinds.
#pragma once

#include "devices/family2/g2programcall.h"
#include "devices/gdriver.h"
#include "devices/gresponsesource.h"
#include "devices/jserialport.h"
#include "foundation/gservices.h"

struct gdeviceServices {
    // Required: starts the trigger programs of devices; without it no trigger program runs.
    gdeviceProgramServices* programs = nullptr;
    // Required: runs the data processors of response-fed sources; without it PROCESSOR
    // sources cannot be defined.
    gresponseProgramRunner* responsePrograms = nullptr;
    // Required: runs the programs of second-family drivers (PROCESSOR check values);
    // without it such a check value is never computed.
    g2driverProgramRunner* driverPrograms = nullptr;
    // Optional: the shell's sound events; without it a device timeout is silent.
    gplaySoundFunction playSound = nullptr;
    // Optional: the port diagnostics window; without it step notices are not shown.
    gportDiagnosticsSink* diagnostics = nullptr;

    static void install(const gdeviceServices& services);
    static gdeviceServices installed();
    void listMissing(gmissingServices& out) const;
};

// Installs the kinds of device communication and its steps of a station's start-up and
// unload (the ports' check after the load, the devices' restored states, the port
// threads). Called once at program start-up, after gregisterInstallKinds (the response-fed
// sources extend the register classes); calling it again changes nothing.
void gdevicesInstallKinds();

// The installed services, one by one (null when not installed).
gdeviceProgramServices* gdeviceProgramServicesInstalled();
gresponseProgramRunner* gresponseProgramRunnerInstalled();
gplaySoundFunction gplaySoundInstalled();
gportDiagnosticsSink* gportDiagnosticsSinkInstalled();
