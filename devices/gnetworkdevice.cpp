/*
 * Polls one host for a bistate register, with a timer tick starting a thread for each poll. The
 * thread sends echoes until one is answered or the attempts run out, and posts the outcome to the
 * work queue instead of changing the register itself. All sources share one polling state, whose
 * flag and count of running threads let pollingStop() refuse new polls and wait for those under
 * way. end() must have filled in the defaults before validate() compares the interval with the
 * longest poll.
 */
#include "devices/gnetworkdevice.h"

#include <atomic>

#include "foundation/gthread.h"
#include "foundation/gthreadsynchcounter.h"
#include "foundation/gworkqueue.h"
#include "foundation/plog.h"
#include "registers/gregister.h"
#include "resources/stringids.h"
#include "station/gkeywordids.h"
#include "station/gstationstartup.h"

namespace {

constexpr uint32_t minimumInterval = 1000;   // ms
constexpr uint32_t defaultTimeout = 500;     // ms
constexpr uint32_t pollMargin = 500;         // ms an interval must leave beyond the attempts
constexpr int32_t defaultRetries = 1;

// Whether polls may run; the mutex orders a poll thread's test-and-count against the stop.
struct networkPolling {
    gmutex mutex;
    bool on = true;
    gthreadSynchCounter running;
};

// A function-local static is constructed at the first call, safely even if several threads arrive
// together.
networkPolling& polling() {
    static networkPolling state;
    return state;
}

// The PING sources that exist, so that a station without any says nothing of sockets.
std::atomic<int> g_devices{0};

// Makes a register invalid, with its messages and notifications, on the executor.
class grequestRegisterInvalid : public grequest {
public:
    explicit grequestRegisterInvalid(gregister& reg) : reg(reg) {}
    void execute() override { reg.markInvalid(); }
    gregister& reg;
};

void pollThread(void* data) {
    networkPolling& state = polling();
    {
        // Test and count happen under one lock; otherwise a stop could find the count at zero
        // while this thread has passed the test and is about to poll.
        gmutexLock lock(state.mutex, gtimeout::infinite);
        if (!state.on) return;
        ++state.running;
    }
    static_cast<gnetworkDevice*>(data)->poll();
    // Comes after the last use of the device, because pollingStop() may return as soon as the
    // count reaches zero.
    --state.running;
}

gbistateSourceBase* makeNetworkDevice(gbistateSupplement* owner) { return new gnetworkDevice(owner); }

}  // namespace

gnetworkDevice::gnetworkDevice(gbistateSupplement* owner) : gbistateSourceBase(owner) { ++g_devices; }

gnetworkDevice::~gnetworkDevice() {
    gtimerService::instance().remove(timer);
    --g_devices;
}

int gnetworkDevice::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordAddress: {
        // Zero marks an address not yet given, and validate() refuses a register that still has
        // it.
        if (address != 0) return givenTwice;
        uint32_t parsed = 0;
        if (gparseIpAddress(value.c_str(), parsed, 1) != 1) return badValue;
        address = parsed;
        return accepted;
    }
    case keywordInterval: {
        if (!(timer.period == gtimeout::infinite)) return givenTwice;
        gtimeout parsed;
        if (parsed.parse(value.c_str()) != 1 || parsed.milliseconds() < minimumInterval) return badValue;
        timer.period = parsed;
        return accepted;
    }
    case keywordTimeout: {
        if (!(timeout == gtimeout::infinite)) return givenTwice;
        gtimeout parsed;
        if (parsed.parse(value.c_str()) != 1 || parsed.milliseconds() == 0) return badValue;
        timeout = parsed;
        return accepted;
    }
    case keywordRetries: return readCountItem(retries, value, 1);
    case keywordErrorAsAlarm: return readBooleanKeyword(value, errorAsAlarm, keywordYes, keywordNo);
    default: return gbistateSourceBase::parseKeyword(id, value);
    }
}

void gnetworkDevice::end() {
    if (timeout == gtimeout::infinite) timeout = gtimeout(defaultTimeout);
    // Zero can only mean "not given" here, and poll() would otherwise send no echo and report
    // silence.
    if (retries == 0) retries = defaultRetries;
    if (errorAsAlarm == -1) errorAsAlarm = 0;
    gtimerService::instance().add(timer, 1);
}

int gnetworkDevice::validate() {
    if (address == 0 || timer.period == gtimeout::infinite) return 0;
    // Computed in double so that a long timeout times many retries cannot overflow 32 bits. The
    // defaults give 500 x 1 + 500 = 1000 ms, so an interval of 1000 is refused and 1001 accepted.
    const double longestPoll = static_cast<double>(timeout.milliseconds()) * retries + pollMargin;
    return static_cast<double>(timer.period.milliseconds()) > longestPoll ? gbistateSourceBase::validate() : 0;
}

void gnetworkDevice::setMasked(bool masked) {
    // Masking needs no action, since tick() skips a masked register.
    if (masked) return;
    // Through the normal path, so that peers, listeners and summaries learn of it.
    supplement->reg.markInvalid();
    gtimerService::instance().wake(timer, 1);
}

void gnetworkDevice::tick() {
    const gregister& reg = supplement->reg;
    if (reg.isMasked()) return;
    // A poll can block for the timeout times the retries, so it must not run inside the timer's
    // tick.
    gthread starter;
    starter.name = "network device";
    starter.start(&pollThread, this);
}

uint32_t gnetworkDevice::hostOrderAddress() const {
    return (address & 0xFF) << 24 | (address >> 8 & 0xFF) << 16 | (address >> 16 & 0xFF) << 8 | address >> 24;
}

void gnetworkDevice::poll() {
    for (int32_t left = retries; left > 0;) {
        const platform::pingResult result = sendEcho(hostOrderAddress(), timeout.milliseconds());
        // An ICMP error ends the poll at once; with errorAsAlarm set it falls through and uses up
        // an attempt like silence.
        if (result == platform::pingResult::failed && errorAsAlarm == 0) {
            gworkQueue::instance().post(new grequestRegisterInvalid(supplement->reg));
            return;
        }
        if (result == platform::pingResult::answered) {
            gworkQueue::instance().post(new grequestSetBistate(supplement, 0));
            return;
        }
        // Leaves before the stop test, so the result of the last attempt is posted even if polling
        // has just been turned off.
        if (--left == 0) break;
        networkPolling& state = polling();
        // Held only until the end of this pass, not during the next echo, so a stop can set the
        // flag without waiting for the host.
        gmutexLock lock(state.mutex, gtimeout::infinite);
        if (!state.on) return;
    }
    gworkQueue::instance().post(new grequestSetBistate(supplement, 1));
}

void gnetworkDevice::pollingStart() {
    {
        networkPolling& state = polling();
        gmutexLock lock(state.mutex, gtimeout::infinite);
        state.on = true;
    }
    // Without a socket every echo goes unanswered: said once, so that the alarms it brings
    // are not taken for silent hosts.
    if (g_devices.load() > 0 && socketKind() == 0) {
        gstr text;
        text.loadString(stringPingNoSocket);
        plog::write(text, plog::kindFailure, plog::window::shown, plog::reach::distributed);
    }
}

void gnetworkDevice::pollingStop() {
    networkPolling& state = polling();
    {
        gmutexLock lock(state.mutex, gtimeout::infinite);
        // The flag is cleared first, so the count can no longer rise. The lock is released before
        // the wait because a running poll needs it between attempts and would otherwise never
        // finish.
        state.on = false;
    }
    state.running.waitForZero(gtimeout::infinite);
}

void gnetworkDevice::install() {
    gbistateSourceBase::installKind(keywordPing, &makeNetworkDevice);
    // The installed hooks are copied, changed in one place and put back, which keeps those set by
    // others.
    gstationHooks hooks = gstationHooks::installed();
    hooks.enableNetworkPolling = &gnetworkDevice::pollingStart;
    gstationHooks::install(hooks);
}
