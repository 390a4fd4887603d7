// Slows down whoever keeps guessing passwords from another computer. Each origin of
// sign-ons (a remote computer's address) that keeps failing waits longer before each
// further attempt is checked: the first few failures cost nothing, so an operator who
// mistypes never notices; after them the wait doubles with every failure up to a ceiling.
// A good password from the origin, or a quiet spell, forgets its failures. Attempts of one
// origin that arrive together on several connections take turns, so that opening more
// connections does not buy more guesses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "foundation/gstr.h"

class gsignOnPeer;

class gsignOnThrottle {
public:
    // Failures that cost no wait.
    static constexpr uint32_t freeFailures = 3;
    // The wait after the first failure past them, in milliseconds; it doubles from there.
    static constexpr uint32_t firstDelay = 500;
    static constexpr uint32_t maximumDelay = 16000;
    // An origin without a failure for this long starts afresh.
    static constexpr uint64_t forgetAfter = 15 * 60 * 1000;
    // Origins remembered at most; beyond, the one that failed longest ago is forgotten.
    static constexpr size_t maximumOrigins = 1024;

    // Milliseconds from a clock that never goes back.
    using clockFunction = uint64_t (*)();
    // Waits that long, or less once the attempt's connection has closed.
    using sleepFunction = void (*)(uint32_t milliseconds, gsignOnPeer& connection);

    gsignOnThrottle();

    // The wait before the next attempt of an origin that failed that many times in a row.
    static uint32_t delayAfter(uint32_t failures);

    // Called before an attempt of the origin is checked: waits for the origin's turn.
    void waitTurn(const gstr& origin, gsignOnPeer& connection);
    // The attempt's password was wrong, or its name unknown.
    void failed(const gstr& origin);
    // The attempt's password was right.
    void succeeded(const gstr& origin);

    // Tests: a clock and a sleeper of their own (null for the real ones), and a clean slate.
    void setClock(clockFunction clock, sleepFunction sleep);
    void clear();

private:
    struct originState {
        uint32_t failures = 0;
        uint64_t notBefore = 0;     // no attempt is checked before this time
        uint64_t lastFailure = 0;
    };
    // The origin's state, forgetting it when it has been quiet long enough; null when
    // nothing is known of it. Mutex held.
    originState* find(const std::string& origin, uint64_t now);
    void makeRoom(uint64_t now);

    std::mutex m_mutex;
    clockFunction m_clock;
    sleepFunction m_sleep;
    std::unordered_map<std::string, originState> m_origins;
};

// The one throttle of this station's server.
gsignOnThrottle& signOnThrottle();
