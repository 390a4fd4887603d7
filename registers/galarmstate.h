// The alarm state every register carries, and the one rule that moves it: a pure function
// from a state and an event to the next state and the effects, in the order the register
// carries them out. Nothing here touches a register, a log, a screen or a peer, so every
// transition can be checked on its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Whether a register's alarm outlives its condition: a register that does not latch, a
// latching one with no alarm held (armed), or one holding its alarm until it is
// acknowledged (latched). The numbers are those the peer stream carries.
enum class glatch : int32_t { none = 0, armed = 1, latched = 2 };

// How a report of the condition is taken: as it comes (a repeat of the condition changes
// nothing), forced (the first report after the value was invalid, always a visible
// change), or as a re-evaluation of the same value (a bistate whose polarity the operator
// turned round), which lets a latched alarm that clears show.
enum class galarmReport { asItComes, forced, reevaluation };

struct galarmState {
    bool invalid = true;
    bool condition = false;
    // The side the last true condition was reported on (an analog register below its low
    // limit is -1, above its high limit +1, every other report 1), so that a value that
    // jumps from one limit to the other is a new alarm although the condition stays true.
    int32_t conditionSide = 0;
    glatch latch = glatch::none;
    bool acknowledged = false;
    bool maskedByUser = false;
    bool autoMasked = false;
    bool internallyMasked = false;

    bool isMasked() const { return maskedByUser || autoMasked || internallyMasked; }
    bool isPresent() const { return !isMasked() && !invalid && (condition || latch == glatch::latched); }
    bool operator==(const galarmState&) const = default;
};

// What of the register's definition the transitions depend on.
struct galarmSettings {
    bool alarmLevel = false;  // LEVEL ALARM (or LATCHING ALARM): alarms count and sound
    bool summary = false;     // a repeated ON condition raises the alarm again
    bool userMaskAllowed = true;

    bool isActive(const galarmState& state) const {
        return alarmLevel && state.isPresent() && !state.acknowledged;
    }
};

// How a mirror takes a state from its peer: the flags that come ahead of the alarm state
// in one message, one changed flag, or the alarm state itself (which may sound a new alarm).
enum class galarmReceived { silently, change, alarmState };

struct galarmEvent {
    enum class kind : uint8_t {
        report,          // the supplement's condition: 0 clear, else in alarm on its sign's side
        acknowledge,     // the operator's
        validity,        // the value became invalid (flag) or valid
        userMask,        // the operator's mask (flag) or unmask
        programMasks,    // the automatic and internal masks, together
        unmaskedReplay,  // the rest of the unmasked steps, once the source knows it is unmasked
        received,        // a mirror takes its peer's state as given
    };
    kind what;
    int32_t condition = 0;
    galarmReport how = galarmReport::asItComes;
    bool flag = false;
    bool quiet = false;
    bool automatic = false;
    bool internal = false;
    // Asked of the supplement before an internal mask goes: the value the source showed while
    // masked cannot be trusted.
    bool sourceNeedsRefresh = false;
    galarmReceived receivedAs = galarmReceived::silently;
    galarmState given{};

    static galarmEvent report(int32_t condition, galarmReport how) {
        return {.what = kind::report, .condition = condition, .how = how};
    }
    static galarmEvent acknowledgement() { return {.what = kind::acknowledge}; }
    static galarmEvent validity(bool invalid, bool quiet) {
        return {.what = kind::validity, .flag = invalid, .quiet = quiet};
    }
    static galarmEvent userMask(bool masked, bool quiet) {
        return {.what = kind::userMask, .flag = masked, .quiet = quiet};
    }
    static galarmEvent programMasks(bool automatic, bool internal, bool sourceNeedsRefresh) {
        return {.what = kind::programMasks, .automatic = automatic, .internal = internal,
                .sourceNeedsRefresh = sourceNeedsRefresh};
    }
    static galarmEvent unmaskedReplay() { return {.what = kind::unmaskedReplay}; }
    static galarmEvent received(const galarmState& state, galarmReceived as) {
        return {.what = kind::received, .receivedAs = as, .given = state};
    }
};

// The steps a change sets in motion. The register runs them in order, each on the state as
// it is when the step runs (a step may change the register again: a source that learns it
// is unmasked may report the value invalid).
enum class galarmEffect : uint8_t {
    sendInvalid,           // the invalid flag to every client
    sendAlarmState,        // the alarm state to every client
    sendUserMask,          // the user mask to every client
    sendProgramMasks,      // the automatic mask (and validity) to every client
    notifyLinks,           // the data-link update to every subscriber
    listenersBlinkOff,     // listeners redraw, blinking off, the pending alarms left as they are
    listenersFollow,       // listeners redraw, blink and pending alarm while active
    listenersQuiet,        // listeners redraw, blinking off, no pending alarm
    listenersWhenActive,   // listeners redraw, blink while active; pending alarm when active
    summariesStateChanged,
    summariesConditionSet,
    summariesAcknowledged,
    summariesMemberMasked,
    summariesMemberUnmasked,
    totals,                // the station's alarm totals from the state before the event
    supplementStateChanged,
    stateLog,
    acknowledgeLog,
    userMaskLog,           // the masked or unmasked line, by the new user mask
    storeUserMask,
    newAlarm,              // the alarm sound, and the window forward when asked for
    startOnControl,
    startOffControl,
    startAckControl,
    startMaskControl,
    startUnmaskControl,
    sourceMasked,
    sourceUnmasked,
    valueLog,
    runValueControl,
    unmaskedReplay,        // the transition of galarmEvent::unmaskedReplay, here
    receivedChange,        // a mirror's totals, status nodes, listeners
    receivedAlarmState,    // the same, and a new alarm sounds
};

struct galarmTransition {
    static constexpr size_t capacity = 16;

    galarmState next;
    // setAlarmState's answer: 1 when the report showed, 0 when nothing was to be shown.
    int shown = 0;
    std::array<galarmEffect, capacity> effects{};
    size_t effectCount = 0;

    void add(galarmEffect effect) { effects.at(effectCount++) = effect; }
    const galarmEffect* begin() const { return effects.data(); }
    const galarmEffect* end() const { return effects.data() + effectCount; }
};

galarmTransition galarmTransit(const galarmState& state, const galarmSettings& settings, const galarmEvent& event);
