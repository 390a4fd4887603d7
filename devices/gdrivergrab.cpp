#include "devices/gdrivergrab.h"

#include <algorithm>

#include "devices/jserialport.h"
#include "foundation/gmutex.h"

namespace {

// Every grabbed set, the newest first. Its mutex guards the list and the ports' scans of
// it, and is never held while anyone waits.
struct grabList {
    gmutex mutex;
    std::vector<gdriverGrab*> sets;
};

grabList& grabbedSets() {
    static grabList list;
    return list;
}

// A wait may take at most this many objects at once; the rest of a larger set is still
// waited for, but a stop of its ports is seen only through the owner's stop.
constexpr size_t maxWaitObjects = 64;

}  // namespace

gdriverGrab::~gdriverGrab() {
    release();
    m_parked.waitForZero(gtimeout::infinite);
    // The last parked thread lowers the count under the list's mutex, and the counter
    // signals zero before that thread has let go of it: once this thread holds the list's
    // mutex, no thread touches the set any more.
    grabList& list = grabbedSets();
    gmutexLock lock(list.mutex, gtimeout::infinite);
}

int gdriverGrab::add(jserialPort& port) {
    if (holds(port)) return 0;
    m_ports.push_back(&port);
    return 1;
}

int gdriverGrab::holds(const jserialPort& port) const {
    return std::find(m_ports.begin(), m_ports.end(), &port) != m_ports.end() ? 1 : 0;
}

int gdriverGrab::isGrabbed() const {
    grabList& list = grabbedSets();
    gmutexLock lock(list.mutex, gtimeout::infinite);
    return std::find(list.sets.begin(), list.sets.end(), this) != list.sets.end() ? 1 : 0;
}

gdriverGrab::outcome gdriverGrab::grab(platform::Waitable* ownerStop) {
    // The threads parked by an earlier grab of this set must have left before its release
    // event is reset, or one of them could sleep through the release it was woken for.
    std::vector<platform::Waitable*> waits{&m_parked.zero.handle()};
    if (ownerStop != nullptr) waits.push_back(ownerStop);
    if (platform::waitForAny(waits, platform::infiniteWait).index != 0) return outcome::stopped;

    m_running = static_cast<int>(m_ports.size());
    m_releaseEvent.reset();
    {
        grabList& list = grabbedSets();
        gmutexLock lock(list.mutex, gtimeout::infinite);
        list.sets.insert(list.sets.begin(), this);
    }
    for (jserialPort* port : m_ports) port->wake(0);

    waits.assign({&m_running.zero.handle()});
    if (ownerStop != nullptr) waits.push_back(ownerStop);
    for (jserialPort* port : m_ports) {
        if (waits.size() == maxWaitObjects) break;
        waits.push_back(&port->stopEvent().handle());
    }
    if (platform::waitForAny(waits, platform::infiniteWait).index == 0) return outcome::grabbed;
    release();
    return outcome::stopped;
}

void gdriverGrab::release() {
    grabList& list = grabbedSets();
    gmutexLock lock(list.mutex, gtimeout::infinite);
    auto it = std::find(list.sets.begin(), list.sets.end(), this);
    if (it == list.sets.end()) return;
    list.sets.erase(it);
    m_releaseEvent.set();
}

void gdriverGrab::waitWhileGrabbed(jserialPort& port) {
    grabList& list = grabbedSets();
    for (;;) {
        gdriverGrab* holder = nullptr;
        {
            gmutexLock lock(list.mutex, gtimeout::infinite);
            for (gdriverGrab* set : list.sets) {
                if (set->holds(port)) {
                    holder = set;
                    break;
                }
            }
            if (holder == nullptr) return;
            // Counted under the list's mutex, so that the set cannot be freed before its
            // destructor sees this thread parked. The status is shown before the count
            // releases the grabber, which may look at it at once.
            ++holder->m_parked;
            port.setStatus(jserialPort::statusWaitingForControl);
            --holder->m_running;
        }
        platform::Waitable* waits[] = {&holder->m_releaseEvent.handle(), &port.stopEvent().handle()};
        const bool stopping = platform::waitForAny(waits, 2, platform::infiniteWait).index != 0;
        port.setStatus(jserialPort::statusIdle);
        {
            gmutexLock lock(list.mutex, gtimeout::infinite);
            --holder->m_parked;
        }
        if (stopping) return;
    }
}
