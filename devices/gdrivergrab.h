// gdriverGrab: a set of ports that a station program or the terminal takes away from
// polling. Grabbing parks each port's thread between two transactions until the set is
// released, so that the grabber can run its own commands on the ports from its thread.
// Every wait in here also ends when its owner or the port stops, so a closing station
// never hangs on a grab.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/gevent.h"
#include "foundation/gthreadsynchcounter.h"
#include "platform/sync.h"

class jserialPort;

class gdriverGrab {
public:
    gdriverGrab() = default;
    // Releases the set when it is still grabbed and waits until no port thread is parked on it.
    ~gdriverGrab();
    gdriverGrab(const gdriverGrab&) = delete;
    gdriverGrab& operator=(const gdriverGrab&) = delete;

    // Adds a port to the set: 1 added, 0 when the set already holds it. Only while the set
    // is not grabbed.
    int add(jserialPort& port);
    int holds(const jserialPort& port) const;
    const std::vector<jserialPort*>& ports() const { return m_ports; }

    enum class outcome { grabbed, stopped };
    // Grabs every port of the set and returns once each port's thread is parked
    // (grabbed), or as soon as ownerStop (when given) is signalled or one of the ports is
    // told to stop (stopped: the set is released again).
    outcome grab(platform::Waitable* ownerStop = nullptr);
    // Ends the grab; returns at once. Nothing when the set is not grabbed.
    void release();
    int isGrabbed() const;

    // On a port's thread between two transactions: returns once no grabbed set holds the
    // port, or the port is told to stop.
    static void waitWhileGrabbed(jserialPort& port);

private:
    std::vector<jserialPort*> m_ports;
    gthreadSynchCounter m_running;        // ports still to park for the current grab
    gevent m_releaseEvent{0, 0};          // manual reset, set: reset while grabbed
    gthreadSynchCounter m_parked;         // port threads waiting for this set's release
};
