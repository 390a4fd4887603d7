// Preferences of this computer that have no subsystem of their own to keep them: the alarm
// sound on the PC speaker and how the remote-station connect dialogs behave. Like every
// preference they are program-wide values that their users read at each use; start-up
// reads them from the per-user settings and the Preferences sheet changes them.
#pragma once

#include <atomic>

struct gpreferences {
    // UseSpeaker: the alarm sound is played as beeps of the PC speaker.
    static std::atomic<int> useSpeaker;
    // RedundantConnect: Connect Remote Station offers several computers per station.
    static std::atomic<int> redundantConnect;
    // ShowLocalOnly: discovery probes only broadcast, skipping the remembered hosts.
    static std::atomic<int> showLocalOnly;
};
