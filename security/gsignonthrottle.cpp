#include "security/gsignonthrottle.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "foundation/gmutex.h"
#include "platform/clock.h"
#include "security/gsignonpeer.h"

namespace {

// How often a waiting attempt looks whether its connection is still there.
constexpr uint32_t sleepSlice = 100;

bool connectionOpen(gsignOnPeer& connection) {
    gmutexLock lock(connection.peerMutex(), gtimeout::infinite);
    return connection.isOpen() != 0;
}

// Waits in slices, so that a connection that closes meanwhile does not keep its thread.
void sleepWhileOpen(uint32_t milliseconds, gsignOnPeer& connection) {
    const uint64_t end = platform::monotonicMilliseconds() + milliseconds;
    while (connectionOpen(connection)) {
        const uint64_t now = platform::monotonicMilliseconds();
        if (now >= end) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint64_t>(end - now, sleepSlice)));
    }
}

std::string keyOf(const gstr& origin) { return std::string(origin.view()); }

}  // namespace

gsignOnThrottle::gsignOnThrottle() : m_clock(platform::monotonicMilliseconds), m_sleep(sleepWhileOpen) {}

uint32_t gsignOnThrottle::delayAfter(uint32_t failures) {
    if (failures < freeFailures) return 0;
    uint64_t delay = firstDelay;
    for (uint32_t i = freeFailures; i < failures && delay < maximumDelay; ++i) delay *= 2;
    return static_cast<uint32_t>(std::min<uint64_t>(delay, maximumDelay));
}

gsignOnThrottle::originState* gsignOnThrottle::find(const std::string& origin, uint64_t now) {
    auto it = m_origins.find(origin);
    if (it == m_origins.end()) return nullptr;
    // Attempts still queued keep the origin in mind, however long ago it last failed.
    if (now - it->second.lastFailure >= forgetAfter && it->second.notBefore <= now) {
        m_origins.erase(it);
        return nullptr;
    }
    return &it->second;
}

void gsignOnThrottle::makeRoom(uint64_t now) {
    if (m_origins.size() < maximumOrigins) return;
    std::erase_if(m_origins, [&](const auto& entry) {
        return now - entry.second.lastFailure >= forgetAfter && entry.second.notBefore <= now;
    });
    if (m_origins.size() < maximumOrigins) return;
    auto oldest = std::min_element(m_origins.begin(), m_origins.end(), [](const auto& a, const auto& b) {
        return a.second.lastFailure < b.second.lastFailure;
    });
    m_origins.erase(oldest);
}

void gsignOnThrottle::waitTurn(const gstr& origin, gsignOnPeer& connection) {
    uint32_t wait = 0;
    sleepFunction sleep;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sleep = m_sleep;
        const uint64_t now = m_clock();
        originState* state = find(keyOf(origin), now);
        if (!state) return;
        // The attempt takes the next turn and holds the one after it for as long as a
        // failure would cost, so that attempts arriving together follow one another.
        const uint64_t turn = std::max(now, state->notBefore);
        state->notBefore = turn + delayAfter(state->failures);
        wait = static_cast<uint32_t>(turn - now);
    }
    if (wait > 0) sleep(wait, connection);
}

void gsignOnThrottle::failed(const gstr& origin) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t now = m_clock();
    const std::string key = keyOf(origin);
    originState* state = find(key, now);
    if (!state) {
        makeRoom(now);
        state = &m_origins[key];
    }
    ++state->failures;
    state->lastFailure = now;
    state->notBefore = std::max(state->notBefore, now + delayAfter(state->failures));
}

void gsignOnThrottle::succeeded(const gstr& origin) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_origins.erase(keyOf(origin));
}

void gsignOnThrottle::setClock(clockFunction clock, sleepFunction sleep) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clock = clock ? clock : platform::monotonicMilliseconds;
    m_sleep = sleep ? sleep : sleepWhileOpen;
}

void gsignOnThrottle::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_origins.clear();
}

gsignOnThrottle& signOnThrottle() {
    // Never destroyed: a connection thread may still sign on while static objects go away.
    static gsignOnThrottle* throttle = new gsignOnThrottle;
    return *throttle;
}
