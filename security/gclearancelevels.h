// The level that each guarded kind of action requires. They are machine-wide settings in
// the registry (key Security), held in memory inside the signed-on user's record.
#pragma once

#include <cstdint>

class guserRecord;

// Whether a user of `level` may take an action whose clearance is `required`: the one rule
// that every "may this user do it?" asks, at this computer, for a peer, a port or a screen.
constexpr bool gclearanceReached(int32_t level, int32_t required) { return level >= required; }

class gclearanceLevels {
public:
    // The actions, in the order by which station objects name them (USER_LEVEL 5 + index).
    enum index : int {
        acknowledge = 0,
        control = 1,
        diagnostics = 2,
        disableDriver = 3,
        mask = 4,
        calibrate = 5,
        setLimits = 6,
        setResponseTime = 7,
        setName = 8,
        logFile = 9,
        uplinkPort = 10,
        count = 11,
    };

    // The defaults: 2, 2, 2, 3, 2, 3, 3, 3, 4, 4, 4 in index order.
    gclearanceLevels();

    int32_t& operator[](int i) { return m_levels[i]; }
    int32_t operator[](int i) const { return m_levels[i]; }

    static int32_t defaultLevel(int i);
    static const char* registryName(int i);

    // Reads the eleven values of the Security key into the record's clearances; a missing
    // value gives its default, and a stored value outside 1 to 4 is brought into that
    // range, so a damaged value can never open an action to everyone.
    static void read(guserRecord& record);
    // Writes the record's eleven clearances to the Security key.
    static void write(const guserRecord& record);

private:
    int32_t m_levels[count];
};
