// What a station load asks of the other subsystems once the whole file has been read: the
// checks that can still refuse the station, and the start-up that brings it to life. Each
// subsystem's install function fills its part (gregisterInstallKinds, gdevicesInstallKinds)
// at program start-up, before the first load; a step left empty is skipped (its subsystem
// has nothing to do, or is not part of this program yet). The steps below are listed in the
// order the loader runs them, which is fixed: later steps rely on earlier ones (the work
// queue runs before anything posts to it or delivers to it, devices are initialised before
// their port threads start).
#pragma once

#include <cstdint>

#include "foundation/grequest.h"
#include "foundation/gservices.h"

class gdatabaseObject;

struct gstationHooks {
    // ---- checks after the last line, while gstationMutex is held
    // 1. Every port checks its polling sequence and prepares its buffers; 0 refuses the
    //    station (result 14). Filled by the serial ports (checkAllPorts).
    int (*checkPorts)() = nullptr;
    // 2. The pictures: the local image library gets its default when the station brought
    //    pictures of its own, the IMAGE objects are released, then every screen object of
    //    every local screen looks its pictures up again (this slot: the screens' part, for
    //    the screens to fill), and the library file is closed.
    void (*resolveScreenPictures)() = nullptr;
    // 3. Outside the mutex: a name referred to but never defined refuses the station (13).

    // ---- start-up after a good load, without gstationMutex
    // 1. Every register of the local station refreshes its text indicators and listeners
    //    (gregister::refreshAllListeners for the local station).
    void (*refreshRegisters)() = nullptr;
    // 2. The work queue's executor starts.
    // 3. Control programs may be started again (for the program threads to fill).
    void (*enableProgramStarts)() = nullptr;
    // 4. Every device of every port is initialised (the serial ports: restoreDeviceStates).
    void (*initDevices)() = nullptr;
    // 5. A gafterLoadRequest is posted, and the start-up waits until it has run, so that no
    //    later step starts anything before the saved values are back; on the executor it
    //    runs these two, in this order:
    //    the register initialisations that sources deferred while they were parsed, and
    //    the restoring of the saved values of the second driver family's objects
    //    (gregisterInitialiser::runDeferredInitialisations; the second slot is for the
    //    second driver family to fill).
    void (*runDeferredInitialisations)() = nullptr;
    void (*restoreSerialObjectData)() = nullptr;
    // 6. Called for every object of the SCREEN table: shows it when its SHOW is YES (for
    //    the screens to fill).
    void (*showScreen)(gdatabaseObject& screen) = nullptr;
    // 7. References to remote stations by name are attached to those that exist (for the
    //    network to fill).
    void (*attachRemoteReferences)() = nullptr;
    // 8. One polling thread per port starts (the serial ports: startAllPorts).
    void (*startPorts)() = nullptr;
    // 9. Network-polled devices may poll (for the network to fill).
    void (*enableNetworkPolling)() = nullptr;
    // 10. Programs marked to run at start-up run; their intervals and schedules are armed
    //     (for the programs to fill).
    void (*startPrograms)() = nullptr;
    // 11. The scheduler starts (for the scheduler to fill).
    void (*startScheduler)() = nullptr;
    // 12. The timer service starts.
    // 13. The server's listening thread starts (for the network to fill).
    void (*startServer)() = nullptr;
    // 14. The uplink ports learn the station's ports (for the uplink to fill).
    void (*attachUplinks)() = nullptr;
    // 15. When the station has grand-summary bistates (anyGrandSummary answers non-zero),
    //     a ggrandSummaryRequest is posted; on the executor it calls setAllGrandSummaries
    //     with its three arguments, all 0: every grand summary goes OFF with notification
    //     (the registers: anyGrandSummarySource, updateGrandSummaries).
    int (*anyGrandSummary)() = nullptr;
    void (*setAllGrandSummaries)(int32_t, int32_t, int32_t) = nullptr;
    // 16. The data links to remote stations start (for the network to fill).
    void (*startDataLinks)() = nullptr;

    // ---- unload
    // Answers non-zero while threads that use the station's objects still run (port
    // threads that did not end when the station closed): the unload then frees nothing.
    int (*threadsStillRunning)() = nullptr;
    // Under gstationMutex, after every table has been emptied:
    // The subsystems forget what they counted of the station (the alarm totals).
    void (*stationUnloaded)() = nullptr;

    // The steps are installed as a whole; a subsystem that fills its part reads what is
    // installed, sets its steps and installs the result. Every step is optional.
    static void install(const gstationHooks& hooks);
    static gstationHooks installed();
    void listMissing(gmissingServices&) const {}
};

// The checks, as the loader runs them while it holds gstationMutex: 1 when the station
// passed, 0 when the ports refused it.
int runStationChecks();
// The start-up, in the order above.
void runStationStartup();

// Runs the deferred register initialisations, then restores the driver objects' saved values;
// the start-up waits for it.
class gafterLoadRequest : public grequest {
public:
    void execute() override;
};

// Sets every grand-summary bistate with the three arguments (all 0 after a load: OFF).
class ggrandSummaryRequest : public grequest {
public:
    ggrandSummaryRequest(int32_t a, int32_t b, int32_t c) : a(a), b(b), c(c) {}
    void execute() override;

    int32_t a;
    int32_t b;
    int32_t c;
};
