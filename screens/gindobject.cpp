/*
 * Holds the parts that screen objects, indicators and controls share: reading their settings,
 * deciding what a user sees or operates, and streaming their state. Keywords fill each setting
 * once, with an empty or negative value standing for "not given yet". Drawing and operating then
 * compare the required level with a guserLevels snapshot. Each transmitState has a receiveState
 * that reads the same fields in the same order, so the two must change together.
 */
#include "screens/gindobject.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/fsocketerror.h"
#include "foundation/gstream.h"
#include "registers/gregister.h"
#include "screens/gblink.h"
#include "screens/gdc.h"
#include "screens/gscreen.h"
#include "security/guserrecord.h"
#include "station/gkeyword.h"

// --- rectangles

int gparseRect(const gstr& value, grect& r) {
    // A rectangle that is not empty counts as given. The value is parsed into a local, so a bad
    // one leaves r as it was.
    if (!r.isEmpty()) return gstationObject::givenTwice;
    grect parsed;
    if (parseFourInts(parsed, value.c_str()) != 1) return gstationObject::badValue;
    r = parsed;
    return gstationObject::accepted;
}

int gparseBounds(const gstr& value, grect& r) {
    const int result = gparseRect(value, r);
    // The corners may come in any order: 110, 60, 10, 10 is stored as 10, 10, 110, 60.
    if (result == gstationObject::accepted) r = gnormalisedRect(r);
    return result;
}

grect gnormalisedRect(const grect& r) {
    return grect(std::min(r.x1, r.x2), std::min(r.y1, r.y2), std::max(r.x1, r.x2), std::max(r.y1, r.y2));
}

// --- what a user may do

guserLevels guserLevels::of(guserRecord& record) {
    guserLevels out;
    // Level and clearances are copied under one hold, so they belong to the same moment. Later
    // tests use the copy and need no lock.
    gmutexLock hold(record.mutex, gtimeout::infinite);
    out.level = record.level;
    for (int i = 0; i < gclearanceLevels::count; ++i) out.clearances[i] = record.clearances[i];
    return out;
}

namespace {

// privilege has a meaning only when level is privileged; the plain levels leave it 0.
struct levelWord {
    int keyword;
    int32_t level;
    int32_t privilege;
};

// USER_LEVEL's words: the four levels, then the nine actions whose clearance applies.
constexpr levelWord levelWords[] = {
    {keywordNone, 1, 0},
    {keywordOperator, 2, 0},
    {keywordSupervisor, 3, 0},
    {keywordAdministrator, 4, 0},
    {keywordAcknowledge, gindUserLevel::privileged, gclearanceLevels::acknowledge},
    {keywordControl, gindUserLevel::privileged, gclearanceLevels::control},
    {keywordPortDiagnostics, gindUserLevel::privileged, gclearanceLevels::diagnostics},
    {keywordDisableDrivers, gindUserLevel::privileged, gclearanceLevels::disableDriver},
    {keywordMask, gindUserLevel::privileged, gclearanceLevels::mask},
    {keywordCalibrate, gindUserLevel::privileged, gclearanceLevels::calibrate},
    {keywordSetLimitsWords, gindUserLevel::privileged, gclearanceLevels::setLimits},
    {keywordSetDelayWords, gindUserLevel::privileged, gclearanceLevels::setResponseTime},
    {keywordSetTitleWords, gindUserLevel::privileged, gclearanceLevels::setName},
};

// The highest action index that read() accepts. An action with a higher index added to the table
// would be refused on receipt until this is raised.
constexpr int32_t lastObjectPrivilege = gclearanceLevels::setName;
constexpr int32_t levelOperatorAndAbove = 2;

}  // namespace

// Both an unknown word and a known keyword that is not in the table are bad values, and neither
// changes the setting.
int gindUserLevel::parse(const gstr& value) {
    if (level != notGiven) return gstationObject::givenTwice;
    int id = -1;
    if (gparseKeywordId(value.c_str(), id) != 1) return gstationObject::badValue;
    for (const levelWord& w : levelWords) {
        if (w.keyword != id) continue;
        level = w.level;
        privilege = w.privilege;
        return gstationObject::accepted;
    }
    return gstationObject::badValue;
}

// For CONTROL with a control clearance of 3 the result is 3, so the requirement follows the
// station's clearances; SUPERVISOR is 3 whatever they are.
int32_t gindUserLevel::required(const guserLevels& user) const {
    if (level == notGiven) return 0;
    if (level == privileged) return user.clearances[privilege];
    return level;
}

// The privilege byte follows only a privileged level, and read() relies on the same condition to
// stay in step with the stream.
void gindUserLevel::write(gstream& stream) const {
    stream.writeByte(static_cast<uint8_t>(level));
    if (level == privileged) stream.writeByte(static_cast<uint8_t>(privilege));
}

void gindUserLevel::read(gstream& stream) {
    uint8_t byte = 0;
    // The cast to a signed byte turns 0x80 into -128, which the range test below then refuses.
    // Both values stay in locals until they pass, so a refused stream leaves the setting
    // unchanged.
    const int32_t newLevel = static_cast<int8_t>(stream.readByte(byte));
    int32_t newPrivilege = 0;
    if (newLevel == privileged) newPrivilege = static_cast<int8_t>(stream.readByte(byte));
    // The level and the action index come from a peer: they choose table entries.
    if (newLevel < notGiven || newLevel > privileged || newPrivilege < 0 || newPrivilege > lastObjectPrivilege) {
        throw fsocketError(fsocketError::protocolError);
    }
    level = newLevel;
    privilege = newPrivilege;
}

// --- gindObject

int gindObject::parseKeyword(int id, const gstr& value) {
    if (id == keywordUserLevel) return userLevel.parse(value);
    return gstationObject::parseKeyword(id, value);
}

void gindObject::drawIfVisible(gdc& dc, const guserLevels& user) {
    // The region test first: a repaint of one rectangle passes over every object of the
    // screen, and most of them lie outside it.
    if (!dc.rectVisible(bounds)) return;
    if (!gclearanceReached(user.level, userLevel.required(user))) return;
    if (!isActive()) return;
    draw(dc);
}

void gindObject::transmitState(gstream& stream) const {
    bounds.write(stream);
    userLevel.write(stream);
}

void gindObject::receiveState(gstream& stream) {
    bounds.read(stream);
    userLevel.read(stream);
}

// --- gindIndicator

gindIndicator::gindIndicator(gscreen* owner) : gindObject(owner) {
    listenerNode.listener = this;
    blink.indicator = this;
}

// Leaves both lists before the nodes are destroyed. The register is still called here, so it must
// outlive the indicator.
gindIndicator::~gindIndicator() {
    gblink::setBlinking(*this, 0);
    if (m_listened) m_listened->removeListener(&listenerNode);
}

void gindIndicator::listenTo(gregister& reg) {
    // The single node can be in one register's list at a time, so it leaves the old one first.
    // Naming the same register again only relinks it.
    if (m_listened) m_listened->removeListener(&listenerNode);
    m_listened = &reg;
    reg.addListener(&listenerNode);
}

void gindIndicator::invalidate(int) {
    if (!bounds.isEmpty()) screen->addDirtyRect(bounds);
}

void gindIndicator::setBlinking(int on) { gblink::setBlinking(*this, on); }

void gindIndicator::setAlarmPending(int pending) { screen->setAlarmPending(pending); }

// --- gindControl

gindControl::~gindControl() = default;

// Controls do not derive from gindObject, so USER_LEVEL is handled here again. Bounds keep their
// corners as given, unlike gparseBounds.
int gindControl::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordBounds: return gparseRect(value, bounds);
    case keywordCaption: {
        if (!caption.isNull()) return givenTwice;
        gstr text;
        const char* after = nullptr;
        // The token is read into a local, so a malformed caption leaves the member null and still
        // counts as not given.
        if (text.readToken(value.c_str(), &after, 0) != 1) return badValue;
        caption.take(text);
        return accepted;
    }
    case keywordScreenColor:
        return readBooleanKeyword(value, screenColor, keywordYes, keywordNo);
    case keywordUserLevel:
        return userLevel.parse(value);
    default:
        return gstationObject::parseKeyword(id, value);
    }
}

// -1 marks the setting as not given while keywords are read; without one it becomes No.
void gindControl::end() {
    if (screenColor == -1) screenColor = 0;
}

int gindControl::validate() { return !bounds.isEmpty() && screen ? 1 : 0; }

// With no USER_LEVEL, or with NONE, the level is below 2 and every user may operate the control.
// OPERATOR and above, and the privileged actions, go on to the comparison.
int gindControl::canOperate(const guserLevels& user) {
    if (userLevel.level < levelOperatorAndAbove) return 1;
    return gclearanceReached(user.level, userLevel.required(user)) ? 1 : 0;
}

void gindControl::transmitState(gstream& stream) const {
    bounds.write(stream);
    caption.writeTo(stream);
    // Relies on end() having replaced -1, which would otherwise go out as 1.
    stream.writeByte(screenColor != 0 ? 1 : 0);
    userLevel.write(stream);
}

void gindControl::receiveState(gstream& stream) {
    bounds.read(stream);
    caption.readFrom(stream);
    uint8_t byte = 0;
    screenColor = stream.readByte(byte) != 0 ? 1 : 0;
    userLevel.read(stream);
}

// --- gindObjectInfo: the base getters are never reached by a well-built shape

const gindLineStyle& gindObjectInfo::getLineInfo() {
    throw std::logic_error("gindObjectInfo::getLineInfo() was called");
}
const gindStyleInfo& gindObjectInfo::getFillInfo() {
    throw std::logic_error("gindObjectInfo::getFillInfo() was called");
}
const gimage* gindObjectInfo::getBitmap(grect&) { throw std::logic_error("gindObjectInfo::getBitmap() was called"); }
gstr gindObjectInfo::getText() { throw std::logic_error("gindObjectInfo::getText() was called"); }
const gindTextInfo& gindObjectInfo::getTextInfo() {
    throw std::logic_error("gindObjectInfo::getTextInfo() was called");
}
