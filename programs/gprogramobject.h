// gprogramObject: a station's PROGRAM object. It holds the program's text (its CODE lines)
// and its instruction limit, and says when the station itself runs it: once when the
// station opens (EXEC_AT_STARTUP), every so many seconds (INTERVAL), at the times of its
// SCHEDULE blocks. Only SHOW_ALWAYS YES lets operators below the Control clearance run it
// from a screen. Every start the station makes itself runs the program as a plain event
// task, one run at a time per trigger: an interval or schedule whose previous run still
// goes on starts nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/gtimeout.h"
#include "foundation/gtimerservice.h"
#include "devices/family2/g2driverprogram.h"
#include "scl/gcodetable.h"
#include "station/gdatabaseobject.h"

class gschedule;
class gprogramObject;

// A start of the station's own (an interval, a schedule): at most one run at a time.
class gprogramTrigger {
public:
    // Starts the program unless the trigger's previous run still goes on or controls may
    // not start; true when a run was started.
    bool fire(gprogramObject& program);
    bool isRunning() const noexcept { return m_running.load(); }

private:
    std::atomic<bool> m_running{false};
};

class gprogramObject : public gdatabaseObject {
public:
    gprogramObject();
    ~gprogramObject() override;

    gobjectKind* getKind() const override;
    int parseKeyword(int id, const gstr& value) override;
    void end() override;

    // Whether its screen controls may be run without the Control clearance: only with
    // SHOW_ALWAYS YES, so that a program nobody marked stays under the clearance.
    bool showsAlways() const noexcept { return showAlways == 1; }
    bool runsAtStartup() const noexcept { return execAtStartup == 1; }

    // Starts the station's own runs: at start-up when asked, the interval timer, the
    // schedules.
    void startStation();

    gcodeTable body;
    gcodeConverterTable converters;  // the program's ENCODER and DECODER blocks
    int32_t showAlways = -1;      // -1 not given, 0 NO, 1 YES
    int32_t execAtStartup = -1;   // -1 not given, 0 NO, 1 YES
    gtimeout interval = gtimeout::infinite;
    std::vector<std::unique_ptr<gschedule>> schedules;   // newest first

private:
    class intervalTimer : public gtimer {
    public:
        explicit intervalTimer(gprogramObject& owner) : owner(owner) {}
        void fire() override { trigger.fire(owner); }
        gprogramObject& owner;
        gprogramTrigger trigger;
    };
    intervalTimer m_timer{*this};
};

// The body of a station PROGRAM; null for anything else or a placeholder never defined.
gcodeTable* gprogramBody(gdatabaseObject* program);

// Makes the PROGRAM kind available.
void gprogramInstallKind();
