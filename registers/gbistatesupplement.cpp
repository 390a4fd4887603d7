/*
 * Turns reports for a two-state register into its recorded condition. Reports from programs,
 * summary members and text pass through setState, which applies the inversion and then either
 * queues the state for its delay or hands it to takeEffect; a delayed state comes back through the
 * lifeline. takeEffect drops reports that change nothing and otherwise sets the register and
 * announces the value. Settings come from parseKeyword, and end() must follow it to fill in
 * defaults and load stored operator choices.
 */
#include "registers/gbistatesupplement.h"

#include <map>
#include <mutex>

#include "foundation/gstream.h"
#include "foundation/gtimeout.h"
#include "foundation/gworkqueue.h"
#include "platform/clock.h"
#include "registers/gbistatedelayqueue.h"
#include "registers/gregister.h"
#include "registers/gregisterdata.h"
#include "registers/gregistersummary.h"
#include "station/gkeyword.h"

// --- source kinds

namespace {

std::mutex g_kindsMutex;
// Built on first use, so a kind can be installed even during static initialization. Callers hold
// g_kindsMutex.
std::map<int, gbistateSourceBase::factory>& sourceKinds() {
    static std::map<int, gbistateSourceBase::factory> kinds;
    return kinds;
}

class grequestApplyPolarity : public grequest {
public:
    explicit grequestApplyPolarity(gbistateSupplement* supplement) : supplement(supplement) {}
    void execute() override { supplement->applyPolarity(); }

    gbistateSupplement* supplement;
};

}  // namespace

void gbistateSourceBase::installKind(int keywordId, factory make) {
    // Installing an id a second time replaces its factory.
    std::lock_guard<std::mutex> lock(g_kindsMutex);
    sourceKinds()[keywordId] = make;
}

gbistateSourceBase::factory gbistateSourceBase::kindFactory(int keywordId) {
    std::lock_guard<std::mutex> lock(g_kindsMutex);
    auto it = sourceKinds().find(keywordId);
    return it == sourceKinds().end() ? nullptr : it->second;
}

// --- the supplement

gbistateSupplement::gbistateSupplement(gregister& owner) : gregisterSupplement(owner) {}

// The lock is held for the whole of setState, so end() waits until the state is applied. The mutex
// is not recursive: nothing reached from here may destroy the supplement on this thread.
void gbistateLifeline::applyDelayedState(int32_t state) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_supplement) m_supplement->setState(state, 1, 1);
}

void gbistateLifeline::end() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_supplement = nullptr;
}

gbistateSupplement::~gbistateSupplement() {
    // Ended first, so that a request already posted finds no supplement and does nothing. The
    // timer thread may still post one until leave returns, but that request shares the same ended
    // lifeline. The members stay intact until then, so postDue never reads a dead entry.
    lifeline->end();
    gbistateDelayQueue::instance().leave(*this);
    source.reset();
}

int gbistateSupplement::isPending() const {
    return gbistateDelayQueue::instance().isQueued(const_cast<gbistateSupplement&>(*this));
}

int gbistateSupplement::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordDelay: {
        if (stationDelay != unset) return gstationObject::givenTwice;
        gtimeout t;
        if (t.parse(value.c_str()) != 1) return gstationObject::badValue;
        stationDelay = t.milliseconds();
        // The all-ones value marks "not given"; the longest delay stays one below it.
        if (stationDelay == unset) stationDelay = unset - 1;
        return gstationObject::accepted;
    }
    case keywordSetDelay: return readBooleanKeyword(value, setDelayAllowed, keywordYes, keywordNo);
    case keywordSetPolarity: return readBooleanKeyword(value, setPolarityAllowed, keywordYes, keywordNo);
    case keywordSource: {
        if (source) return gstationObject::givenTwice;
        int kind = -1;
        if (gparseKeywordId(value.c_str(), kind) != 1) return gstationObject::badValue;
        gbistateSourceBase::factory makeSource = gbistateSourceBase::kindFactory(kind);
        if (!makeSource) return gstationObject::badValue;
        gbistateSourceBase* made = makeSource(this);
        if (!made) return gstationObject::badValue;
        source.reset(made);
        // The register only points at the source; the supplement owns it.
        reg.child = made;
        return gstationObject::accepted;
    }
    default: return gstationObject::unknownKeyword;
    }
}

void gbistateSupplement::end() {
    if (stationDelay == unset) stationDelay = 0;
    if (setDelayAllowed == -1) setDelayAllowed = 0;
    if (setPolarityAllowed == -1) setPolarityAllowed = 0;
    if (reg.isPersistent()) {
        if (setPolarityAllowed == 1 && reg.hasRegistryData()) {
            operatorPolarity = readInverted(reg.name.c_str()) != 0 ? 1 : 0;
            inversion.store(operatorPolarity);
        }
    } else {
        setPolarityAllowed = 0;
    }
    int32_t stored = 0;
    int found = reg.hasRegistryData() && readResponseTime(stored, reg.name.c_str());
    // A stored delay wins over the station's. The cast undoes the one in setResponseTime:
    // 3000000000 is stored as -1294967296 and reads back as 3000000000.
    delay.store(found ? static_cast<uint32_t>(stored) : stationDelay);
    if (setDelayAllowed == 1) ganyResponseTimeSettable.store(1);
}

void gbistateSupplement::writeSettings(gstream& stream) { stream.writeByte(bistateClass); }

void gbistateSupplement::getValueLogText(gstr& text, int&) {
    gstr none;
    text.take(none);
}

void gbistateSupplement::runValueControl() { reg.startValueControl(); }

void gbistateSupplement::setPolarity(int32_t polarity) {
    polarity = polarity ? 1 : 0;
    if (polarity == operatorPolarity) return;
    operatorPolarity = polarity;
    reg.noteUserDataChanged();
    polarityChanged = 1;
}

// Entered with the register's data mutex held and returns with it released. The flag is copied and
// cleared before the release, and applyPolarity, which takes the same mutex, is posted after it.
// If the polarity was switched and switched back in between, applyPolarity finds it equal to the
// inversion and stops.
void gbistateSupplement::updateChangedUserData() {
    int changed = polarityChanged;
    // Queued for the store, which the register's unlock writes once the lock is released.
    if (changed) {
        gqueueRegisterWrite(
            [polarity = operatorPolarity, name = std::string(reg.name.c_str())] { writeInverted(polarity, name.c_str()); });
    }
    polarityChanged = 0;
    reg.dataMutex().release();
    if (changed) gworkQueue::instance().post(new grequestApplyPolarity(this));
}

void gbistateSupplement::writeValue(gstream& stream) {
    stream.writeByte(reg.condition() == 1 && reg.invalid() == 0 && !reg.isMasked() ? 1 : 0);
}

void gbistateSupplement::receiveValue(gstream& stream) {
    uint8_t b = 0;
    stream.readByte(b);
    gworkQueue::instance().post(new grequestSetBistate(this, b != 0 ? 1 : 0));
}

void gbistateSupplement::setState(int32_t state, int immediate, int notifySource) {
    state = state != 0 ? 1 : 0;
    if (!immediate) {
        // Inverted before queuing, so the pending state is final. With inversion 1, a reported 0
        // waits as 1 and returns with immediate set, which keeps it from being inverted or delayed
        // again.
        if (inversion.load() != 0) state = 1 - state;
        if (hasDelay()) {
            gbistateDelayQueue::instance().offer(*this, state, platform::monotonicMilliseconds());
            return;
        }
    }
    takeEffect(state, notifySource);
}

void gbistateSupplement::takeEffect(int32_t state, int notifySource) {
    // Read before markValidBeforeReport, since the first report after an invalid spell must go
    // through even when the condition is the same.
    int wasInvalid = reg.invalid() != 0;
    reg.markValidBeforeReport();
    // A summary's 1 passes even when it is already 1, so a further alarm among its members is
    // announced too.
    if (!(wasInvalid || reg.condition() != state || (reg.isSummary() && state == 1))) return;
    reg.setAlarmState(state, gregister::sourceReport(wasInvalid));
    announceValue(notifySource);
    if (!reg.isMasked()) reg.startValueControl();
}

void gbistateSupplement::announceValue(int notifySource) {
    if (notifySource && source) source->valueChanged();
    reg.notifyChanged();
    broadcastValue();
}

void gbistateSupplement::setResponseTime(uint32_t milliseconds) {
    delay.store(milliseconds);
    // A delay equal to the station's is not stored, so the register follows the station's value at
    // the next end(). States already queued keep their due time.
    if (milliseconds == stationDelay) {
        deleteResponseTime(reg.name.c_str());
    } else {
        writeResponseTime(static_cast<int32_t>(milliseconds), reg.name.c_str());
    }
}

void gbistateSupplement::applyPolarity() {
    gmutexLock hold(reg.dataMutex(), gtimeout::infinite);
    if (operatorPolarity == inversion.load()) return;
    inversion.store(operatorPolarity);
    // An invalid register has no state to flip: the new polarity simply applies to the
    // next report.
    if (reg.invalid() != 0) return;
    // The recorded condition already includes the old inversion, so flipping it gives what the new
    // one would have produced: a reported 1 stood as 1 under inversion 0 and becomes 0 under
    // inversion 1. No delay applies.
    reg.setAlarmState(reg.condition() == 0 ? 1 : 0, gregister::report::reevaluation);
    announceValue(1);
}

void gbistateSupplement::setFromProgramResult(int32_t maskResult, bool hasResult, int32_t result) {
    // A mask result takes precedence: the program's state result is then ignored and the condition
    // stays as it was.
    if (maskResult != 0) {
        reg.setAutoMasked(true);
    } else if (hasResult) {
        setState(result, 0, 1);
    } else {
        reg.markInvalid();
    }
}

void gbistateSupplement::setFromMembers(const std::vector<gregister*>& members, int setOn) {
    gsummaryMembers tally = gtallySummaryMembers(members);
    if (!tally.inAlarm.empty()) {
        // Without setOn, members in alarm leave the register untouched: it is neither set to 1 nor
        // cleared to 0.
        if (setOn) setState(1, 0, 1);
        return;
    }
    // With no alarms, one usable member is enough for 0; with none, the state is unknown.
    if (tally.usable > 0) {
        setState(0, 0, 1);
    } else {
        reg.markInvalid();
    }
}

void gbistateSupplement::setFromText(const gstr& text) {
    if (text.compareNoCase(gstr("ON")) == 0) {
        setState(1, 0, 1);
    } else if (text.compareNoCase(gstr("OFF")) == 0) {
        setState(0, 0, 1);
    } else {
        // Text other than ON or OFF, in whatever case, including empty text, makes the register
        // invalid instead of keeping its last state.
        reg.markInvalid();
    }
}
