// The start-up of the program's core, in one place: every subsystem's station kinds and
// services, installed in the order they depend on each other. The application (the Qt
// layer) builds the services it implements (the user interface, the main window, the
// screens, later the scripting side and networking) and calls gstartCore once, after it
// has opened the event log and before it loads a station.
#pragma once

#include "devices/gdeviceservices.h"
#include "foundation/gfoundationservices.h"
#include "net/gnetservices.h"
#include "registers/gregisterservices.h"
#include "scl/sclservices.h"
#include "screens/gscreenwindow.h"
#include "security/gsecurityservices.h"
#include "station/gstationservices.h"

// What the application provides to the core, one structure per subsystem. Each member's
// header says which of its services are required and what happens without the optional
// ones.
struct gcoreServices {
    gfoundationServices foundation{};
    gstationServices station{};
    gregisterServices registers{};
    gdeviceServices devices{};
    gsecurityServices security{};
    gscreenServices screens{};
    gsclServices scl{};
    gnetServices net{};
};

// Installs the kinds and services of every subsystem in order. The station's programs
// serve the registers, devices and screens wherever the caller left their program services
// empty. Every required service
// that is missing is written to the event log once (and so reaches the log window when
// the user interface is installed); the program runs on without what needs it. Returns
// the names of the missing services.
gmissingServices gstartCore(const gcoreServices& services);
