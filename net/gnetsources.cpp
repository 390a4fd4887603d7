/*
 * Feeds local registers from other computers in two ways: alarm references that follow a remote
 * station, and followers that take register values over a data link. A reference enters the
 * client's list when its source is complete, joins its station's lists in attachAll or reattach,
 * and follows a mirror register only once attachStation has run. State changes that start on a
 * connection mostly become work queue items, which then set the local register. The client's
 * referenceMutex guards the lists, and until attachAll sets referencesReady, attaching, detaching
 * and state posts return without effect.
 */
#include "net/gnetsources.h"

#include <algorithm>

#include "foundation/gworkqueue.h"
#include "net/gremoteclient.h"
#include "registers/gregister.h"
#include "registers/gregisterrequests.h"
#include "registers/gregistersupplement.h"
#include "station/gkeywordids.h"

namespace {

// Tells station references the station's alarms, last first.
class gstationStateRequest : public grequest {
public:
    // The vector arrives by value, so the item keeps the references as they stood when it was
    // posted, even if the connection's list is cleared before it runs.
    gstationStateRequest(std::vector<gnetStatusBistate*> references, int anyAlarm, int anyUnacknowledged, int raise)
        : m_references(std::move(references)), m_alarm(anyAlarm), m_unacknowledged(anyUnacknowledged), m_raise(raise) {}
    void execute() override {
        // The test compares before it decrements, so three references are visited as 2, 1, 0 and
        // an empty list is never indexed.
        for (size_t i = m_references.size(); i-- > 0;) m_references[i]->setConnected(m_alarm, m_unacknowledged, m_raise);
    }

private:
    std::vector<gnetStatusBistate*> m_references;
    int m_alarm, m_unacknowledged, m_raise;
};

// Carries a followed register's mask and validity from receiveUpdate to the work queue. With
// invalid false it changes only the mask.
class gfollowerRequest : public grequest {
public:
    gfollowerRequest(gregister& reg, bool autoMask, bool invalid) : m_reg(reg), m_autoMask(autoMask), m_invalid(invalid) {}
    void execute() override {
        m_reg.setAutoMasked(m_autoMask);
        if (m_invalid) m_reg.markInvalid();
    }

private:
    gregister& m_reg;
    bool m_autoMask, m_invalid;
};

// The numbers go to grequestRegisterList as a plain int32, so renumbering them changes what that
// request is asked to do.
enum class registerListMode : int32_t { invalidUnmasked = 0, autoMasked = 1, invalid = 2 };

// Posts one item for the whole list, or none when it is empty. The registers are collected before
// returning, so detachStation may clear the same list straight afterwards.
void postRegisterList(const std::vector<gnetStatusBistate*>& references, registerListMode mode) {
    if (references.empty()) return;
    auto* item = new grequestRegisterList(static_cast<int32_t>(mode));
    for (gnetStatusBistate* r : references) item->registers.push_back(&r->statusRegister());
    gworkQueue::instance().post(item);
}

// Does nothing for a reference without a mirror, so the paths for loss, disconnect and removal may
// each call it, in whatever order they occur.
void detachMirror(gnetStatusBistate* r) {
    if (!r->attachedMirror) return;
    gregister& mirror = *r->attachedMirror;
    // Unlink this node alone: the mirror's other followers stay.
    mirror.removeStatusNode(r);
    // attachMirror skips a reference whose pointer is set, so without this reset it could not
    // follow a mirror after the next connection.
    r->attachedMirror = nullptr;
}

// A reference already attached is skipped, which keeps its node from being added twice. If the
// connection has no mirror of that name the pointer stays null, and a later attachStation tries
// again.
void attachMirror(gremoteConnection& c, gnetStatusBistate* r) {
    if (r->isStationReference() || r->attachedMirror) return;
    if (gregister* mirror = c.mirror(r->remoteRegister)) {
        mirror->addStatusNode(r);
        r->attachedMirror = mirror;
    }
}

// Removes every occurrence of the pointer and accepts a list that does not hold it. The object
// itself is not deleted.
template <class T>
void eraseFrom(std::vector<T*>& list, T* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

// --- NETWORK

gnetStatusBistate::~gnetStatusBistate() { gremoteClient::instance().removeNetworkReference(this); }

namespace {

// One token, given once, not empty.
int readName(gstr& field, const gstr& value) {
    const int result = gstationObject::readTextItem(field, value);
    if (result == gstationObject::accepted && field.length() == 0) {
        // Back to the null string, because isNull() decides whether a name was given: a rejected
        // empty REGISTER must not leave a field that counts as one.
        field = gstr();
        return gstationObject::badValue;
    }
    return result;
}

}  // namespace

int gnetStatusBistate::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordStation: return readName(station, value);
    case keywordRegister: return readName(remoteRegister, value);
    default: return gbistateSourceBase::parseKeyword(id, value);
    }
}

// Needs the keywords parsed first, since the presence of REGISTER decides whether this is a
// station reference. The reference only enters the client's list here; attachAll or reattach ties
// it to a connection.
void gnetStatusBistate::end() {
    gregister& reg = statusRegister();
    reg.leaveOutOfTotals();
    if (isStationReference()) reg.markAsSummary();
    gremoteClient::instance().addNetworkReference(this);
}

gregister& gnetStatusBistate::statusRegister() { return supplement->reg; }

// The flags are ranked: masked outranks invalid, and invalid outranks present. For example,
// present with presentNotActive and no raise only acknowledges a register that was unmasked, but
// sets the state to 1 first if the automatic mask was on.
void gnetStatusBistate::update(int present, int presentNotActive, int invalid, int masked, int raise) {
    gregister& reg = statusRegister();
    if (masked) {
        reg.setAutoMasked(true);
        return;
    }
    // An unmasked report ends the automatic mask whether it brings a state or says there is
    // none, and ends it first, as a data link's update does: a state shown under the mask is
    // not trusted, so its end leaves the register invalid until the report's state applies.
    const bool wasMasked = reg.autoMasked();
    reg.setAutoMasked(false);
    if (invalid) {
        reg.markInvalid();
    } else if (present) {
        // Without raise the alarm is taken as already shown and is not set again. After a mask it
        // must be set in any case, because ending the mask left the register invalid.
        if (raise || wasMasked) supplement->setState(1, 0, 0);
        if (presentNotActive) reg.acknowledge();
    } else {
        supplement->setState(0, 0, 0);
    }
}

// With alarms present, raise sets the state and a zero anyUnacknowledged then acknowledges it, in
// that order. So (1, 0, 0) only acknowledges, while (1, 0, 1) sets the state and acknowledges it
// at once.
void gnetStatusBistate::setConnected(int anyAlarm, int anyUnacknowledged, int raise) {
    if (!anyAlarm) {
        supplement->setState(0, 0, 0);
        return;
    }
    if (raise) supplement->setState(1, 0, 0);
    if (!anyUnacknowledged) statusRegister().acknowledge();
}

// A station reference stands in both lists: allReferences serves masking and invalidation,
// stationReferences the alarm counts. Duplicates are not checked, so a reference must not already
// be in the connection's lists.
void gnetStatusBistate::addTo(gremoteConnection& c, gnetStatusBistate* r) {
    c.allReferences.push_back(r);
    if (r->isStationReference()) c.stationReferences.push_back(r);
}

void gnetStatusBistate::attachStation(gremoteConnection& c) {
    gremoteClient& client = gremoteClient::instance();
    // The connection's lock first, as its thread takes them when the connection goes: the
    // mirrors cannot go while they are attached.
    std::lock_guard<std::recursive_mutex> mirrors(c.connectionMutex());
    std::lock_guard<std::recursive_mutex> hold(client.referenceMutex);
    if (!client.referencesReady) return;
    std::vector<grequest*> items;
    for (gnetStatusBistate* r : c.allReferences) attachMirror(c, r);
    // The counts as they stand: alarms raised while the station was received count too.
    if (!c.stationReferences.empty())
        items.push_back(new gstationStateRequest(c.stationReferences, c.alarmCount.load() != 0,
                                                 c.unacknowledgedCount.load() != 0, 1));
    // Several references may follow one mirror. Each mirror is asked once, so its nodes are not
    // told the same state repeatedly.
    std::vector<gregister*> told;
    for (gnetStatusBistate* r : c.allReferences) {
        if (!r->attachedMirror || std::find(told.begin(), told.end(), r->attachedMirror) != told.end()) continue;
        told.push_back(r->attachedMirror);
        r->attachedMirror->postStatusNodes(items);
    }
    // Posted only after the mirrors have had the same vector, so the station's item, when there is
    // one, goes first.
    for (grequest* item : items) gworkQueue::instance().post(item);
}

// The mirrors are let go before the mask is posted, and the mask is posted before the lists are
// emptied, since it is built from them.
void gnetStatusBistate::detachStation(gremoteConnection& c, bool masked, bool forget) {
    gremoteClient& client = gremoteClient::instance();
    std::lock_guard<std::recursive_mutex> hold(client.referenceMutex);
    if (!client.referencesReady) return;
    for (gnetStatusBistate* r : c.allReferences) detachMirror(r);
    if (masked) postRegisterList(c.allReferences, registerListMode::autoMasked);
    if (forget) {
        c.allReferences.clear();
        c.stationReferences.clear();
    }
}

// Station references are invalidated too, though they have no mirror. The lists are kept, so
// attachStation can resume with the same references.
void gnetStatusBistate::markStationLost(gremoteConnection& c) {
    gremoteClient& client = gremoteClient::instance();
    std::lock_guard<std::recursive_mutex> hold(client.referenceMutex);
    if (!client.referencesReady) return;
    for (gnetStatusBistate* r : c.allReferences) detachMirror(r);
    postRegisterList(c.allReferences, registerListMode::invalid);
}

// The counts are read when the item is posted, not when it runs, so each item carries the state of
// its own moment.
void gnetStatusBistate::postStationState(gremoteConnection& c, int raise) {
    gremoteClient& client = gremoteClient::instance();
    std::lock_guard<std::recursive_mutex> hold(client.referenceMutex);
    if (!client.referencesReady || c.stationReferences.empty()) return;
    gworkQueue::instance().post(new gstationStateRequest(c.stationReferences, c.alarmCount.load() != 0,
                                                         c.unacknowledgedCount.load() != 0, raise));
}

// --- the client's reference list

void gremoteClient::addNetworkReference(gnetStatusBistate* r) {
    std::lock_guard<std::recursive_mutex> hold(referenceMutex);
    networkReferences.push_back(r);
}

// Takes the pointer out of the client's list and every station's lists under one lock, so that no
// later attach or post picks up a reference being destroyed. It also works for a reference that
// was never added.
void gremoteClient::removeNetworkReference(gnetStatusBistate* r) {
    std::lock_guard<std::recursive_mutex> hold(referenceMutex);
    eraseFrom(networkReferences, r);
    detachMirror(r);
    for (const auto& c : stations()) {
        eraseFrom(c->allReferences, r);
        eraseFrom(c->stationReferences, r);
    }
}

void gremoteClient::attachAll() {
    std::vector<gnetStatusBistate*> missing;
    std::vector<std::shared_ptr<gremoteConnection>> connected;
    {
        std::lock_guard<std::recursive_mutex> hold(referenceMutex);
        for (gnetStatusBistate* r : networkReferences) {
            // Joining only fills the station's lists. References whose station is not found are
            // masked automatically below.
            if (auto c = findStation(r->station)) gnetStatusBistate::addTo(*c, r);
            else missing.push_back(r);
        }
        referencesReady = true;
    }
    postRegisterList(missing, registerListMode::autoMasked);
    // Runs after referenceMutex is released: attachStation takes the connection's lock first, and
    // holding the reference lock here would reverse that order and could deadlock.
    for (const auto& c : stations())
        if (c->state() == gremoteConnection::connected) gnetStatusBistate::attachStation(*c);
}

void gremoteClient::detachAll() {
    std::lock_guard<std::recursive_mutex> hold(referenceMutex);
    // The mutex is recursive, so detachStation can lock it again. referencesReady must be cleared
    // after this loop, because detachStation returns at once when it is false.
    for (const auto& c : stations()) gnetStatusBistate::detachStation(*c, false, true);
    referencesReady = false;
}

// Gives a connection the references that name its station, ignoring case. It attaches no mirrors;
// that is left to attachStation.
void gremoteClient::reattach(gremoteConnection& c) {
    std::vector<gnetStatusBistate*> joined;
    {
        std::lock_guard<std::recursive_mutex> hold(referenceMutex);
        if (!referencesReady) return;
        for (gnetStatusBistate* r : networkReferences) {
            if (r->station.compareNoCase(c.stationName) != 0) continue;
            gnetStatusBistate::addTo(c, r);
            joined.push_back(r);
        }
    }
    postRegisterList(joined, registerListMode::invalidUnmasked);
}

// --- NETWORK2

gnetworkFollower::~gnetworkFollower() {
    if (m_subscribed) gremoteClient::instance().unsubscribe(this);
}

// Each ADDRESS line adds one more address. Returning unknownKeyword lets the owning source offer
// the line to its base class.
int gnetworkFollower::parseKeyword(int id, const gstr& value) {
    if (id == keywordAddress) {
        uint32_t address = 0;
        if (!gparseIpAddress(value.data(), address, 1)) return gstationObject::badValue;
        addresses.push_back(address);
        return gstationObject::accepted;
    }
    if (id == keywordRegister) return readName(name, value);
    return gstationObject::unknownKeyword;
}

// Needs at least one address and a name. A second call does nothing, and the flag makes the
// destructor unsubscribe only what was joined.
void gnetworkFollower::subscribe() {
    if (!validate() || m_subscribed) return;
    gremoteClient::instance().subscribe(addresses, this);
    m_subscribed = true;
}

void gnetworkFollower::writeSubscription(gstream& stream) {
    stream.writeByte(static_cast<uint8_t>(m_supplement.classCode()));
    name.writeTo(stream);
    m_supplement.writeValueFormat(stream);
}

// A mask set by the user at the other computer becomes an automatic mask here, and the value is
// left alone. Any other code lifts that mask.
void gnetworkFollower::receiveUpdate(uint8_t code, gstream& stream) {
    gregister& reg = m_supplement.reg;
    if (code == gregister::messageMaskedByUser) {
        gworkQueue::instance().post(new gfollowerRequest(reg, true, false));
        return;
    }
    gworkQueue::instance().post(new gfollowerRequest(reg, false, code == gregister::messageInvalid));
    // Only this code takes bytes from the stream here, and they are read at once rather than in
    // the queued item.
    if (code == gregister::messageValue) m_supplement.receiveValue(stream);
}

void gnetworkFollower::linkDown() { m_supplement.reg.markInvalid(); }

gnetworkBistateSource::gnetworkBistateSource(gbistateSupplement* owner) : gbistateSourceBase(owner), follower(*owner) {}

int gnetworkBistateSource::parseKeyword(int id, const gstr& value) {
    const int result = follower.parseKeyword(id, value);
    // Only an unknown keyword is passed on. A bad value from the follower is returned as it is, so
    // the base class cannot accept the line instead.
    return result == unknownKeyword ? gbistateSourceBase::parseKeyword(id, value) : result;
}

int gnetworkSource::parseKeyword(int id, const gstr& value) {
    const int result = follower.parseKeyword(id, value);
    return result == unknownKeyword ? gregisterSource::parseKeyword(id, value) : result;
}

// Bistate registers have their own table of source kinds, so NETWORK2 is installed there
// separately from the three other classes.
void gnetInstallSources() {
    gbistateSourceBase::installKind(keywordNetwork, [](gbistateSupplement* owner) -> gbistateSourceBase* {
        return new gnetStatusBistate(owner);
    });
    gbistateSourceBase::installKind(keywordNetwork2, [](gbistateSupplement* owner) -> gbistateSourceBase* {
        return new gnetworkBistateSource(owner);
    });
    for (int32_t cls : {gregisterSupplement::digitalClass, gregisterSupplement::analogClass, gregisterSupplement::stringClass})
        gregisterSource::installKind(cls, keywordNetwork2,
                                     [](gregisterSupplement& owner) -> gregisterSource* { return new gnetworkSource(owner); });
}
