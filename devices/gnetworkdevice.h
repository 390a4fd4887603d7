// gnetworkDevice: the PING source of a bistate register. At each tick of its own timer it
// starts a short poll thread that sends ICMP echoes to one host: the register's source
// state is 0 while the host answers and 1 when it stays silent; an ICMP error makes the
// register invalid (or counts as silence with ERROR_AS_ALARM YES). The station turns
// network polling on when it starts; turning it off waits for every poll still running.
#pragma once

#include <cstdint>

#include "foundation/gtimerservice.h"
#include "platform/ping.h"
#include "registers/gbistatesupplement.h"

class gnetworkDevice : public gbistateSourceBase {
public:
    explicit gnetworkDevice(gbistateSupplement* owner);
    // Leaves the timer service's list (a station whose load failed still has it there).
    ~gnetworkDevice() override;

    int parseKeyword(int id, const gstr& value) override;
    // Fills in the defaults and adds the poll timer to the timer service, due at once.
    void end() override;
    int validate() override;
    // Unmasked (0): the register is invalid until the next poll, which is made due now.
    void setMasked(bool masked) override;

    // The timer's tick: starts one poll thread unless the register is masked.
    void tick();
    // One poll, on its own thread (public for tests): the echo attempts and the posted result.
    void poll();

    // Network polling on (station start) and off (station close, waiting for every poll).
    // Starting logs a failure when PING sources exist but no ICMP socket can be had.
    static void pollingStart();
    static void pollingStop();
    // Makes PING a bistate source kind and network polling part of the station start.
    static void install();

    uint32_t address = 0;  // bytes in text order; 0 = not given
    gtimeout timeout = gtimeout::infinite;
    int32_t retries = 0;
    int32_t errorAsAlarm = -1;
    // How an echo is sent: the system's ICMP echo; a test puts a host of its own here.
    using pingFunction = platform::pingResult (*)(uint32_t hostOrderAddress, uint32_t timeoutMs);
    pingFunction sendEcho = &platform::gping;
    // Which ICMP socket this computer gives (platform::pingSocketKind); a test puts its own here.
    static inline int (*socketKind)() = &platform::pingSocketKind;

    class pollTimer : public gtimer {
    public:
        // The period stays infinite until INTERVAL is given.
        explicit pollTimer(gnetworkDevice& device) : gtimer(gtimeout::infinite), device(device) {}
        void fire() override { device.tick(); }
        gnetworkDevice& device;
    };
    pollTimer timer{*this};

private:
    uint32_t hostOrderAddress() const;
};
