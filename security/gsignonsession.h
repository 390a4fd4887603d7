// The signed-on state of this computer in one object: the user table and the salt of its
// digests, the record of the sign-on (whose mutex is the user-record lock that guards
// everything here), the signed-on user and where that user came from, the shift end and the
// counter the shift timer checks, and the AllowSignOn setting. Every sign-on, sign-off and
// privilege check takes the session it acts on; the program's session is reached through
// the security services (gsecuritySession), and a test installs a session of its own there.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/gdatetime.h"
#include "foundation/gmutex.h"
#include "security/guserentry.h"
#include "security/guserrecord.h"

class gsignOnPeer;

class gsignOnSession {
public:
    gsignOnSession() = default;
    gsignOnSession(const gsignOnSession&) = delete;
    gsignOnSession& operator=(const gsignOnSession&) = delete;

    // The user-record lock. It is recursive: a sign-on holds it across the take-over rules,
    // the log lines and the announcements, which take it again.
    gmutex& mutex() { return current.mutex; }

    guserTable users;
    uint32_t salt = 0;
    // What the sign-on gives this computer: the level, the names, the clearances, the shift end.
    guserRecord current{true};
    guserEntry* signedOnUser = nullptr;
    // Where the signed-on user came from: null for this computer, guplinkConnection for any
    // uplink port, else the server connection of the remote computer.
    gsignOnPeer* signedOnConnection = nullptr;
    gdateTime shiftEnd;                       // when the signed-on user's shift ends
    uint32_t signOnCount = 0;                 // raised at every sign-on
    uint32_t shiftTimerSignOnCount = 0;       // signOnCount when the shift timer was armed
    // The AllowSignOn setting: 0 refuses every sign-on from another computer.
    std::atomic<int> allowSignOn{1};
};

// The session every path of the program acts on: the one installed in gsecurityServices,
// else the program's own.
gsignOnSession& gsecuritySession();
