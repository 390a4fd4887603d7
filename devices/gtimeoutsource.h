// gtimeoutSource: the TIMEOUT source of a bistate register. It shows whether the latest
// command step of one device (DEVICE for the first family, G2DEVICE for the second, or
// DRIVER) or of any device of a port (PORT) timed out: ON after a step that timed out, OFF
// after any other outcome. At its END it joins the device's list of failure registers, or
// the port's list of port-state sources; both are set on the executor after each step.
#pragma once

#include <cstdint>

#include "devices/gdriver.h"
#include "devices/jserialport.h"
#include "registers/gbistatesupplement.h"

class gtimeoutSource : public gbistateSourceBase, public gportStateSource, public gdriverStateNode {
public:
    explicit gtimeoutSource(gbistateSupplement* owner) : gbistateSourceBase(owner) {}

    // DEVICE port, device; G2DEVICE port, device; DRIVER name; PORT name.
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override { return port != nullptr ? 1 : 0; }
    bool needsRefresh() override { return true; }

    // A step of the port (PORT) or of the device ended: timed out 1, any other outcome 0.
    void setTimedOut(int32_t timedOut) override { report(timedOut); }
    void setFailed(int32_t failed) override { report(failed); }
    // The device was disabled (true) or enabled (false).
    void setAutoMasked(bool masked) override;

    jserialPort* port = nullptr;
    gdriver* device = nullptr;  // null: every step of the port counts

private:
    int readDevice(gdriverFamily family, const gstr& value);
    int readDriver(const gstr& value);
    int readPort(const gstr& value);
    void report(int32_t state) {
        supplement->setState(state, gbistateSupplement::throughPolarityAndDelay, gregisterSupplement::tellSource);
    }

    // DRIVER given before any port: the device of that name in the port PORT names.
    gstr m_driverName;
    bool m_driverGiven = false;
};

// Adds TIMEOUT to the bistate class.
void ginstallTimeoutSourceKind();
