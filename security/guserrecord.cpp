/*
 * Fills, clears and streams the record of a sign-on, and runs the timer that ends a shift.
 * updateShiftEnd works out the end and calls armShiftTimer, which notes the sign-on the timer
 * belongs to; gsignOnTimerProc checks that note before ending anything. Session state is guarded
 * by the session's mutex and the main window by the frame lock. Where both are held the session's
 * mutex comes first, and the frame lock is released before that mutex is requested, since the
 * opposite nesting could deadlock.
 */
#include "security/guserrecord.h"

#include <limits>

#include "foundation/gstream.h"
#include "security/gmainframe.h"
#include "security/gsignon.h"
#include "security/gsignonsession.h"
#include "security/guserentry.h"

namespace {
// Lies below every finite time, so a record without a shift end needs no separate flag.
constexpr double noShiftEnd = -std::numeric_limits<double>::infinity();

double secondsOf(const gdateTime& date) {
    // A result of -1 from validate() is taken as a usable date; an unset or malformed one, perhaps
    // read from a peer, becomes noShiftEnd.
    return date.validate() == -1 ? date.toSeconds() : noShiftEnd;
}
}  // namespace

guserRecord::guserRecord(bool global) : shiftEndTime(noShiftEnd), level(global ? signedOffGlobalLevel : signedOffOtherLevel), m_global(global) {}

void guserRecord::reset() {
    level = m_global ? signedOffGlobalLevel : signedOffOtherLevel;
    name = gstr();
    secondName = gstr();
    shiftEndDate = gdateTime::unset;
    shiftEndTime = noShiftEnd;
}

void guserRecord::setFromEntry(const guserEntry& user, bool remote) {
    level = remote ? 0 : user.level;
    name.assignFrom(user.name);
    if (user.origin) secondName.assignFrom(user.origin->originName());
    else secondName = gstr();
    if (remote) {
        shiftEndDate = gdateTime::unset;
        shiftEndTime = noShiftEnd;
    } else {
        gdateTime now;
        now.setNowUtc();
        // A shiftLength of 60000 puts the end one minute after now.
        shiftEndDate = now.plusMilliseconds(user.shiftLength);
        shiftEndTime = secondsOf(shiftEndDate);
    }
}

// The level and shift end are parameters because the record itself holds 0 and an unset date for a
// remote user. For an uplink user of level 3, level here is 0 but the byte sent is 3.
void guserRecord::write(gstream& stream, int32_t userLevel, const gdateTime& shiftEnd) const {
    name.writeTo(stream);
    if (stream.peerVersion() >= gpeerSince::secondName) secondName.writeTo(stream);
    stream.writeByte(static_cast<uint8_t>(userLevel));
    stream.writeByte(static_cast<uint8_t>(clearances[gclearanceLevels::acknowledge]));
    stream.writeByte(static_cast<uint8_t>(clearances[gclearanceLevels::control]));
    shiftEnd.writeTo(stream);
}

// Must take the fields in the order write sends them, with the same version test, or each later
// field would be read from the wrong bytes. Fields are stored as they arrive, so an error partway
// leaves the earlier ones already changed.
void guserRecord::read(gstream& stream) {
    name.readFrom(stream, 1);
    if (stream.peerVersion() >= gpeerSince::secondName) secondName.readFrom(stream, 1);
    else secondName = gstr();
    uint8_t byte;
    // Going through int8_t restores the sign: -1 is sent as 0xFF and comes back as -1, not 255.
    level = static_cast<int8_t>(stream.readByte(byte));
    clearances[gclearanceLevels::acknowledge] = static_cast<int8_t>(stream.readByte(byte));
    clearances[gclearanceLevels::control] = static_cast<int8_t>(stream.readByte(byte));
    shiftEndDate.readFrom(stream);
    shiftEndTime = secondsOf(shiftEndDate);
}

void guserRecord::readOther(gstream& stream) {
    name.readFrom(stream, 1);
    if (stream.peerVersion() >= gpeerSince::secondName) secondName.readFrom(stream, 1);
    else secondName = gstr();
    // This form carries no level or shift end, so values from an earlier read are cleared; the
    // clearances are left alone.
    level = 0;
    shiftEndDate = gdateTime::unset;
    shiftEndTime = noShiftEnd;
}

void updateShiftEnd(gsignOnSession& session) {
    gmutexLock lock(session.mutex(), gtimeout::infinite);
    if (session.signedOnUser) {
        gdateTime now;
        now.setNowUtc();
        session.shiftEnd = now.plusMilliseconds(session.signedOnUser->shiftLength);
    } else {
        session.shiftEnd = gdateTime::unset;
    }
    // Called with the session's mutex still held, and armShiftTimer locks it again, so this relies
    // on the same thread being able to take it twice.
    armShiftTimer(session);
}

void armShiftTimer(gsignOnSession& session) {
    {
        gmutexLock frameLock(gmainFrameLock(), gtimeout::infinite);
        // Stopping the old timer first means the early return below leaves none running.
        if (gmainFrame* frame = getMainFrame()) frame->killShiftTimer();
    }
    uint32_t period;
    {
        gmutexLock lock(session.mutex(), gtimeout::infinite);
        if (!session.signedOnUser || session.signedOnUser->shiftLength == 0) return;
        // Noted under the same lock as the period, so both belong to the same sign-on.
        session.shiftTimerSignOnCount = session.signOnCount;
        period = session.signedOnUser->shiftLength;
    }
    gmutexLock frameLock(gmainFrameLock(), gtimeout::infinite);
    // The window is looked up again because it may have gone while the frame lock was free.
    if (gmainFrame* frame = getMainFrame()) frame->setShiftTimer(period);
}

void gsignOnTimerProc(gsignOnSession& session) {
    {
        gmutexLock frameLock(gmainFrameLock(), gtimeout::infinite);
        if (gmainFrame* frame = getMainFrame()) frame->killShiftTimer();
    }
    bool tell = false;
    {
        gmutexLock lock(session.mutex(), gtimeout::infinite);
        // The counts differ when someone has signed on since without arming the timer, as a user
        // with an unlimited shift does: armed at count 5, now 6, and the leftover event ends
        // nothing.
        if (session.signedOnUser && session.signOnCount == session.shiftTimerSignOnCount) tell = endShift(session);
    }
    // After the lock: the operator may be away from the box for hours, while the controls,
    // the uplink and the station's peers ask who is signed on.
    if (tell) tellShiftRunOut();
}

void gpostToMainFrame(int result) {
    gmutexLock frameLock(gmainFrameLock(), gtimeout::infinite);
    // The frame lock is held through the post, so the window pointer is not used after the lock is
    // released.
    if (gmainFrame* frame = getMainFrame()) frame->postSignOnResult(result);
}
