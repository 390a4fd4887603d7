// The record of a sign-on: who is signed on, the level the sign-on gives, the station's
// required clearances and the end of the shift. The sign-on session holds this station's
// record, and its mutex is the user-record lock, which guards the user table and all
// sign-on state. Each remote station keeps a record of what it reported about its own sign-on.
#pragma once

#include <cstdint>

#include "foundation/gdatetime.h"
#include "foundation/gmutex.h"
#include "foundation/gstr.h"
#include "security/gclearancelevels.h"

class gstream;
class guserEntry;
class gsignOnSession;

class guserRecord {
public:
    // The levels of a record with nobody signed on: this computer's own (global) record
    // keeps level 1, any other falls to 0.
    static constexpr int32_t signedOffGlobalLevel = 1;
    static constexpr int32_t signedOffOtherLevel = 0;

    // The global record starts at level 1 (nobody signed on here); any other at level 0.
    explicit guserRecord(bool global = false);

    guserRecord(const guserRecord&) = delete;
    guserRecord& operator=(const guserRecord&) = delete;

    // Nobody signed on: level 1 for the global record, else 0; names null; no shift end.
    // The clearances stay.
    void reset();
    // Fills the record from a user who just signed on. remote: the user signed on from
    // another computer or an uplink port, so the local level is 0 and the shift end is
    // kept only in the session's shift end.
    void setFromEntry(const guserEntry& user, bool remote);

    // The form sent to the computer whose user is signed on here (the caller frames and
    // flushes): name, second name (peers from gpeerSince::secondName on), the signed-on user's own level, the
    // acknowledge and control clearances, the shift end.
    void write(gstream& stream, int32_t userLevel, const gdateTime& shiftEnd) const;
    // Reads that form; stream errors pass to the caller.
    void read(gstream& stream);
    // Reads another computer's user: name and, from peers of gpeerSince::secondName on, the second name.
    void readOther(gstream& stream);

    gmutex mutex;
    double shiftEndTime;           // seconds since 1601 (UTC); minus infinity when none
    gclearanceLevels clearances;
    gstr name;
    gstr secondName;               // the uplink port the user signed on through
    int32_t level;
    gdateTime shiftEndDate;        // UTC; unset when none

private:
    bool m_global;
};

// Sets the session's shift end for the signed-on user (unset when nobody) and arms the
// shift timer. The caller holds the user-record lock.
void updateShiftEnd(gsignOnSession& session);
// Restarts the main window's shift timer for the signed-on user, or stops it when nobody
// is signed on or the user's shift is unlimited.
void armShiftTimer(gsignOnSession& session);
// The shift timer's callback, in the GUI thread: ends the shift of the user it was armed
// for; a stale event (another sign-on since, or nobody) does nothing.
void gsignOnTimerProc(gsignOnSession& session);
// Posts a remote station's sign-on outcome to the main window (nothing without one).
void gpostToMainFrame(int result);
