#include "security/guserrecord.h"

#include <limits>

#include "foundation/gstream.h"
#include "security/gmainframe.h"
#include "security/gsignon.h"
#include "security/guserentry.h"

namespace {
constexpr double noShiftEnd = -std::numeric_limits<double>::infinity();

double secondsOf(const gdateTime& date) {
    return date.validate() == -1 ? date.toSeconds() : noShiftEnd;
}
}  // namespace

guserRecord gcurrentUser(true);
gdateTime gshiftEnd;
uint32_t gsignOnCount = 0;
uint32_t gshiftTimerSignOnCount = 0;

guserRecord::guserRecord(bool global) : shiftEndTime(noShiftEnd), level(global ? 1 : 0), m_global(global) {}

void guserRecord::reset() {
    level = m_global ? 1 : 0;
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
        shiftEndDate = now.plusMilliseconds(user.shiftLength);
        shiftEndTime = secondsOf(shiftEndDate);
    }
}

void guserRecord::write(gstream& stream) const {
    name.writeTo(stream);
    if (stream.peerVersion() >= gpeerSince::secondName) secondName.writeTo(stream);
    stream.writeByte(static_cast<uint8_t>(gsignedOnUser ? gsignedOnUser->level : 0));
    stream.writeByte(static_cast<uint8_t>(clearances[gclearanceLevels::acknowledge]));
    stream.writeByte(static_cast<uint8_t>(clearances[gclearanceLevels::control]));
    gshiftEnd.writeTo(stream);
}

void guserRecord::read(gstream& stream) {
    name.readFrom(stream, 1);
    if (stream.peerVersion() >= gpeerSince::secondName) secondName.readFrom(stream, 1);
    else secondName = gstr();
    uint8_t byte;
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
    level = 0;
    shiftEndDate = gdateTime::unset;
    shiftEndTime = noShiftEnd;
}

void updateShiftEnd() {
    gmutexLock lock(gcurrentUser.mutex, gtimeout::infinite);
    if (gsignedOnUser) {
        gdateTime now;
        now.setNowUtc();
        gshiftEnd = now.plusMilliseconds(gsignedOnUser->shiftLength);
    } else {
        gshiftEnd = gdateTime::unset;
    }
    armShiftTimer();
}

void armShiftTimer() {
    {
        gmutexLock frameLock(gmainFrameLock(), gtimeout::infinite);
        if (gmainFrame* frame = getMainFrame()) frame->killShiftTimer();
    }
    uint32_t period;
    {
        gmutexLock lock(gcurrentUser.mutex, gtimeout::infinite);
        if (!gsignedOnUser || gsignedOnUser->shiftLength == 0) return;
        gshiftTimerSignOnCount = gsignOnCount;
        period = gsignedOnUser->shiftLength;
    }
    gmutexLock frameLock(gmainFrameLock(), gtimeout::infinite);
    if (gmainFrame* frame = getMainFrame()) frame->setShiftTimer(period);
}

void gsignOnTimerProc() {
    {
        gmutexLock frameLock(gmainFrameLock(), gtimeout::infinite);
        if (gmainFrame* frame = getMainFrame()) frame->killShiftTimer();
    }
    gmutexLock lock(gcurrentUser.mutex, gtimeout::infinite);
    if (gsignedOnUser && gsignOnCount == gshiftTimerSignOnCount) endShift();
}

void gpostToMainFrame(int result) {
    gmutexLock frameLock(gmainFrameLock(), gtimeout::infinite);
    if (gmainFrame* frame = getMainFrame()) frame->postSignOnResult(result);
}
