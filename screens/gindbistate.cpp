/*
 * Draws an indicator as one shape whose look follows a register, and moves such indicators between
 * stations. Parsing binds the register and opens one state info per look; end then computes the
 * area that covers them, and validate demands a register and at least one look before drawing
 * relies on them. Register changes update texts, while draw picks the look afresh from mask,
 * validity, alarm and blink phase. Transmit and receive must keep the same field order, because
 * the stream has presence bytes but no field names.
 */
#include "screens/gindbistate.h"

#include "foundation/fsocketerror.h"
#include "foundation/gstream.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gregister.h"
#include "screens/gblink.h"
#include "screens/gdc.h"
#include "screens/ginddrawn.h"
#include "screens/gindregister.h"
#include "screens/gscreen.h"
#include "station/gkeyword.h"

namespace {

// Indexed by gindBistate::state, so the words must stay in the order of that enum.
constexpr int stateWords[gindBistate::stateCount] = {keywordMaskedState, keywordErrorState, keywordOffState,
                                                     keywordOnState, keywordBlinkState};

[[noreturn]] void protocolError() { throw fsocketError(fsocketError::protocolError); }

}  // namespace

// --- the shape indicators' common part

gindShapeIndicator::gindShapeIndicator(gscreen* owner, std::unique_ptr<gindPrimitive> s)
    : gindIndicator(owner), shape(std::move(s)) {}

// A filled slot is refused before anything is created, so the first info and the current child
// stay as they are.
int gindShapeIndicator::openState(std::unique_ptr<gindObjectInfo>& slot) {
    if (slot) return givenTwice;
    slot.reset(shape->createStateInfo());
    child = slot.get();
    return accepted;
}

// Looks without an area are skipped, and the first real area replaces the empty start value, so an
// empty rectangle is not united with the others. The union covers the looks together, which lets
// one invalidation suit a change from one look to another.
void gindShapeIndicator::computeBounds() {
    grect united;
    forEachState([&](gindObjectInfo& info) {
        const grect area = shape->getBounds(info);
        if (area.isEmpty()) return;
        if (united.isEmpty()) {
            united = area;
            return;
        }
        grect both;
        both.unite(united, area);
        united = both;
    });
    bounds = united;
}

// The area is computed after the shape has been ended, when the states have been parsed.
void gindShapeIndicator::end() {
    shape->end();
    computeBounds();
}

int gindShapeIndicator::isActive() { return reg && reg->isHidden() ? 0 : 1; }

int gindShapeIndicator::isTransmitted() { return reg && reg->isKeptLocal() ? 0 : 1; }

void gindShapeIndicator::reloadImages() {
    int any = 0;
    // The |= calls reloadImage on each info even after one has reported a change; a
    // short-circuiting or would leave later images stale.
    forEachState([&](gindObjectInfo& info) { any |= info.reloadImage(screen->connection()); });
    if (!any) return;
    gwindowRef& window = screen->windowRef();
    auto redraw = [&](const grect& r) {
        if (r.isEmpty()) return;
        grect shifted;
        // Bounds are in screen coordinates; the screen's origin is subtracted to get window ones.
        r.offset(shifted, -screen->bounds.x1, -screen->bounds.y1);
        window.redrawRect(shifted);
    };
    // The old area is redrawn before the bounds change and the new one after, so a picture that
    // shrinks leaves no remains.
    redraw(bounds);
    computeBounds();
    redraw(bounds);
}

gregister* gindShapeIndicator::getContextRegister(uint32_t& bits) { return gcontextRegister(reg, bits); }

void gindShapeIndicator::acknowledge() {
    if (reg) reg->acknowledge();
}

int gindShapeIndicator::hasAlarm() { return reg && reg->hasAlarmLevel() ? 1 : 0; }

// The register's active flag serves as the unacknowledged state here, whereas hasAlarm asks for
// the alarm level.
int gindShapeIndicator::hasUnacknowledgedAlarm() { return reg && reg->isActive() ? 1 : 0; }

void gindShapeIndicator::registerDataChanged() {
    if (!reg) return;
    int substituted = 0;
    // The results are summed so that each text is updated, and a single redraw follows if at least
    // one changed.
    forEachState([&](gindObjectInfo& info) { substituted += info.updateText(*reg); });
    if (substituted) invalidate(1);
}

void gindShapeIndicator::transmitState(gstream& stream, gindObjectInfo* info) {
    stream.writeByte(info ? 1 : 0);
    if (info) info->transmit(stream);
}

void gindShapeIndicator::receiveState(gstream& stream, std::unique_ptr<gindObjectInfo>& slot) {
    uint8_t present = 0;
    // An absent state leaves the slot as it was.
    if (stream.readByte(present) == 0) return;
    slot.reset(shape->createStateInfo());
    slot->receive(stream, screen->connection());
}

void gindShapeIndicator::receiveRegister(gstream& stream) {
    gstr name;
    name.readFrom(stream);
    // An empty name cannot be bound, so it ends the transfer with an exception before the lookup.
    if (name.isNull() || name.length() == 0) protocolError();
    reg = gfindScreenRegister(*screen, name);
    listenTo(*reg);
}

// --- BISTATE_IND

int gindBistate::parseKeyword(int id, const gstr& value) {
    if (id == keywordRegister) {
        const int result = gparseRegisterName(value, *screen, reg);
        if (result == accepted) listenTo(*reg);
        return result;
    }
    for (int i = 0; i < stateCount; ++i) {
        if (stateWords[i] == id) return openState(states[i]);
    }
    // Only an unknown keyword travels on, from the shape to the base class. Another result, such
    // as a bad value, is final.
    const int result = shape->parseKeyword(id, value);
    if (result != unknownKeyword) return result;
    return gindIndicator::parseKeyword(id, value);
}

void gindBistate::forEachState(const std::function<void(gindObjectInfo&)>& visit) {
    for (auto& info : states) {
        if (info) visit(*info);
    }
}

int gindBistate::validate() {
    bool anyState = false;
    for (auto& info : states) anyState = anyState || info != nullptr;
    // The base check runs only when the shape is complete and both register and look are present.
    // Drawing relies on this, since chosenState uses reg without a test.
    return shape->validate() && reg && anyState ? gindIndicator::validate() : 0;
}

// The order is the priority: a mask hides an error, and an error hides an alarm.
gindBistate::state gindBistate::chosenState() const {
    if (reg->isMasked()) return masked;
    if (reg->invalid() != 0) return error;
    // A latched alarm keeps the on look after the condition has gone: condition 0, latched and
    // still active gives blinking in phase 1 and on in phase 0.
    if (reg->condition() == 1 || reg->latch() == glatch::latched) {
        return reg->isActive() && gblink::phase() == 1 ? blinking : on;
    }
    return off;
}

void gindBistate::draw(gdc& dc) {
    // A state without a look draws nothing, leaving the background as it is.
    if (gindObjectInfo* info = states[chosenState()].get()) shape->draw(dc, *info, nullptr);
}

// A register kept local sends nothing, not even the type byte.
void gindBistate::transmit(gstream& stream) {
    if (!isTransmitted()) return;
    stream.writeByte(gscreenObjectType::bistate);
    shape->transmit(stream);
    transmitState(stream);
    reg->name.writeTo(stream);
    for (auto& info : states) transmitState(stream, info.get());
}

// Mirrors transmit from the shape's data onwards; the type byte is not read here.
void gindBistate::receive(gstream& stream) {
    shape->receive(stream);
    receiveState(stream);
    receiveRegister(stream);
    for (auto& info : states) receiveState(stream, info);
}

// --- MULTISTATE_IND

int gindMultiState::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordRegister: {
        if (reg) return givenTwice;
        // The register goes into a local first, so reg stays null when the name belongs to a
        // register without a digital supplement.
        gregister* found = nullptr;
        const int result = gparseRegisterName(value, *screen, found);
        if (result != accepted) return result;
        digital = static_cast<gdigitalSupplement*>(found->getDigitalSupplement());
        if (!digital) return badValue;
        reg = found;
        listenTo(*reg);
        return accepted;
    }
    case keywordState: {
        uint32_t key = 0;
        if (gparseUInt32(value.c_str(), key) != 1) return badValue;
        // Indexing makes an empty slot for a new value, which openState fills. A second STATE 2
        // finds the slot taken and gives givenTwice.
        return openState(values[key]);
    }
    case keywordErrorState: return openState(errorState);
    case keywordMaskedState: return openState(maskedState);
    case keywordBlinkState: return openState(blinkState);
    default: break;
    }
    const int result = shape->parseKeyword(id, value);
    if (result != unknownKeyword) return result;
    return gindIndicator::parseKeyword(id, value);
}

void gindMultiState::forEachState(const std::function<void(gindObjectInfo&)>& visit) {
    for (auto* info : {maskedState.get(), errorState.get(), blinkState.get()}) {
        if (info) visit(*info);
    }
    // The map visits values in ascending order, whatever order they were parsed in.
    for (auto& [key, info] : values) {
        if (info) visit(*info);
    }
}

int gindMultiState::validate() { return shape->validate() && reg && !values.empty() ? gindIndicator::validate() : 0; }

// Uses find, because indexing the map would add an empty entry for each value without a look.
gindObjectInfo* gindMultiState::stateOf(uint32_t value) {
    auto found = values.find(value);
    return found == values.end() ? nullptr : found->second.get();
}

void gindMultiState::draw(gdc& dc) {
    gindObjectInfo* info = nullptr;
    gindObjectInfo* fallback = nullptr;
    if (reg->isMasked()) {
        info = maskedState.get();
    } else if (reg->invalid() != 0) {
        info = errorState.get();
    } else if (!reg->isActive()) {
        // With no active alarm, the current value picks the look.
        info = stateOf(digital->getValue());
    } else if (gblink::phase() == 0) {
        // In phase 0 an active alarm shows the value that raised it, even if the register has
        // since moved on. With 3 as the last alarm value and 1 as the current one, this draws
        // state 3.
        info = stateOf(digital->getLastAlarmValue());
    } else {
        info = blinkState.get();
        // The current value's look goes along as the fallback for the blink look, for instance for
        // its text.
        fallback = stateOf(digital->getValue());
    }
    if (info) shape->draw(dc, *info, fallback);
}

void gindMultiState::transmit(gstream& stream) {
    if (!isTransmitted()) return;
    stream.writeByte(gscreenObjectType::multiState);
    shape->transmit(stream);
    transmitState(stream);
    reg->name.writeTo(stream);
    for (auto* info : {maskedState.get(), errorState.get(), blinkState.get()}) transmitState(stream, info);
    for (auto& [key, info] : values) {
        // A 1 announces another value and the 0 after the loop ends the list, so no count is sent.
        stream.writeByte(1);
        stream.writeUInt32(key);
        info->transmit(stream);
    }
    stream.writeByte(0);
}

void gindMultiState::receive(gstream& stream) {
    shape->receive(stream);
    receiveState(stream);
    receiveRegister(stream);
    // The supplement is not in the stream; it is taken from the register just bound, which must be
    // a digital one.
    digital = static_cast<gdigitalSupplement*>(reg->getDigitalSupplement());
    if (!digital) protocolError();
    // Masked, error, blink: the same order as in transmit.
    for (auto* slot : {&maskedState, &errorState, &blinkState}) receiveState(stream, *slot);
    for (;;) {
        uint8_t more = 0;
        if (stream.readByte(more) == 0) break;
        uint32_t key = 0;
        stream.readUInt32(key);
        // A new key gives an empty slot, so a filled one means that the value has come before.
        auto& slot = values[key];
        // A value sent twice breaks the protocol.
        if (slot) protocolError();
        slot.reset(shape->createStateInfo());
        slot->receive(stream, screen->connection());
    }
}

