/*
 * Reads, draws and transmits a bar gauge for one element of an analog register. Station-file
 * keywords fill the fields until end() works out the range and the bounds; receive() fills the
 * same fields from a stream, in the order transmit() writes them. draw() turns the element's value
 * into a fraction of the range, splits the dial rectangle there and draws the parts in the look
 * the register's condition calls for. Range changes at run time replace only m_range, while
 * stationRange keeps what rangeReset() goes back to.
 */
#include "screens/ginddial.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/fsocketerror.h"
#include "foundation/gstream.h"
#include "registers/gregister.h"
#include "screens/gblink.h"
#include "screens/gdc.h"
#include "screens/ginddrawn.h"
#include "screens/gindregister.h"
#include "screens/gscreen.h"
#include "station/gkeyword.h"

namespace {

// The middle of two coordinates, which may each lie anywhere in the int range.
int32_t middle(int32_t a, int32_t b) noexcept { return int32_t((int64_t{a} + b) / 2); }

[[noreturn]] void protocolError() { throw fsocketError(fsocketError::protocolError); }

// Rounds to the nearest integer, halves upwards: 2.5 gives 3 and -2.5 gives -2.
int32_t roundedDown(double v) { return static_cast<int32_t>(std::floor(v + 0.5)); }

// A position between two edges, at fraction f from the first.
int32_t between(int32_t from, int32_t to, double f) { return roundedDown((1.0 - f) * from + f * to); }

// The slot owns the new state and child only points at it. The slot is filled on opening, so a
// second keyword of the same kind is refused whatever the first one held.
template <class State>
int openState(std::unique_ptr<State>& slot, const gstr& value, gstationObject*& child) {
    if (slot) return gstationObject::givenTwice;
    if (value.length() != 0) return gstationObject::badValue;
    slot = std::make_unique<State>();
    child = slot.get();
    return gstationObject::accepted;
}

template <class State>
void writeState(gstream& stream, const State* state) {
    stream.writeByte(state ? 1 : 0);
    if (state) state->transmit(stream);
}

}  // namespace

// --- the marker's look

int gindDialMarker::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordLineStyle:
        // Line and picture exclude each other, whichever comes first; transmit() counts on this
        // when it sends a name only if there is no line style.
        if (hasImage()) return badValue;
        return lineStyle.parseKeyword(value);
    case keywordImage:
        if (lineStyle.style != gindLineStyle::notGiven) return badValue;
        return gparseImageName(value, imageName);
    default:
        return gstationObject::parseKeyword(id, value);
    }
}

int gindDialMarker::validate() {
    return hasImage() || lineStyle.style != gindLineStyle::notGiven ? gstationObject::validate() : 0;
}

grect gindDialMarker::extent(const grect& r) const {
    if (lineStyle.style != gindLineStyle::notGiven) return lineStyle.extent(r);
    if (!hasImage()) return grect();
    grect placed;
    // The same centre as in draw(), so the reported area matches the drawn one: r 10,20,10,40 puts
    // the hot spot at 10,30.
    picture.imageRect().offset(placed, middle(r.x1, r.x2), middle(r.y1, r.y2));
    return placed;
}

void gindDialMarker::draw(gdc& dc, const grect& r) const {
    if (lineStyle.style != gindLineStyle::notGiven) {
        lineStyle.select(dc);
        dc.drawLine(r);
    } else if (hasImage()) {
        dc.blitImage(middle(r.x1, r.x2), middle(r.y1, r.y2), picture.image(), picture.imageRect());
    }
}

void gindDialMarker::transmit(gstream& stream) const {
    lineStyle.transmit(stream);
    if (lineStyle.style == gindLineStyle::notGiven) imageName.writeTo(stream);
}

void gindDialMarker::receive(gstream& stream, gscreenConnection* station) {
    lineStyle.receive(stream);
    if (lineStyle.style != gindLineStyle::notGiven) return;
    gstr name;
    name.readFrom(stream);
    // A marker draws a line or a picture: a peer's marker without either breaks the protocol.
    if (name.isNull() || name.length() == 0) protocolError();
    imageName.take(name);
    lookUp(station);
}

void gindDialMarker::lookUp(gscreenConnection* station) {
    if (hasImage()) picture.lookUp(imageName, station ? &station->images() : nullptr);
}

// --- DIAL: the station file

int gindDial::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordBounds: return gparseBounds(value, dial);
    case keywordHorizontal: return readBooleanKeyword(value, horizontal, keywordYes, keywordNo);
    case keywordRegister: {
        if (reg) return givenTwice;
        const char* rest = nullptr;
        gregister* found = nullptr;
        ganalogSupplement* supplement = nullptr;
        if (gparseAnalogRegisterPrefix(value, *screen, found, supplement, rest) != accepted) return badValue;
        reg = found;
        analog = supplement;
        listenTo(*reg);
        int32_t c = 0;
        double low = 0.0, high = 0.0;
        // The first two calls parse a prefix and leave rest at what follows; the last takes the
        // remainder. Low may exceed high, which end() turns into a reversed range, but infinities
        // and NaN are refused because no usable span comes of them.
        if (gparseElementChoice(rest, &rest, c) != 2 || gparseRealPrefix(rest, &rest, low) != 2 ||
            gparseReal(rest, high) != 1 || !std::isfinite(low) || !std::isfinite(high)) {
            return badValue;
        }
        choice = c;
        m_low = low;
        m_high = high;
        return accepted;
    }
    case keywordMaskedState: return openState(maskedState, value, child);
    case keywordErrorState: return openState(errorState, value, child);
    case keywordOffState: return openState(barStates[offLook], value, child);
    case keywordOnState: return openState(barStates[onLook], value, child);
    case keywordBlinkState: return openState(barStates[blinkLook], value, child);
    case keywordTopOffState: return openState(topStates[offLook], value, child);
    case keywordTopOnState: return openState(topStates[onLook], value, child);
    case keywordTopBlinkState: return openState(topStates[blinkLook], value, child);
    case keywordMarkerOffState: return openState(markerStates[offLook], value, child);
    case keywordMarkerOnState: return openState(markerStates[onLook], value, child);
    case keywordMarkerBlinkState: return openState(markerStates[blinkLook], value, child);
    default:
        return gindIndicator::parseKeyword(id, value);
    }
}

void gindDial::end() {
    // -1 means that HORIZONTAL was not given; the dial is then vertical.
    if (horizontal == -1) horizontal = 0;
    if (!dial.isEmpty()) dial = gnormalisedRect(dial);
    range r;
    // Bounds of 100 and 20 give reversed 1, low 20 and span 80: the span is not negative, and the
    // direction lives in reversed alone.
    r.reversed = m_low > m_high ? 1 : 0;
    r.low = std::min(m_low, m_high);
    r.span = std::max(m_low, m_high) - r.low;
    stationRange = r;
    m_range.set(r);
    computeBounds();
}

int gindDial::validate() {
    bool anyState = maskedState || errorState;
    for (int i = 0; i < lookCount; ++i) anyState = anyState || topStates[i] || barStates[i] || markerStates[i];
    // choice stays 0 until the whole value of REGISTER has been accepted, so this also refuses a
    // dial without a usable one.
    return !dial.isEmpty() && analog && choice != 0 && anyState ? gindIndicator::validate() : 0;
}

int gindDial::isActive() { return reg && reg->isHidden() ? 0 : 1; }

int gindDial::isTransmitted() { return reg && reg->isKeptLocal() ? 0 : 1; }

gregister* gindDial::getContextRegister(uint32_t& bits) { return gcontextRegister(reg, bits); }

void gindDial::acknowledge() {
    if (reg) reg->acknowledge();
}

int gindDial::hasAlarm() { return reg && reg->hasAlarmLevel() ? 1 : 0; }

int gindDial::hasUnacknowledgedAlarm() { return reg && reg->isActive() ? 1 : 0; }

// --- the range

void gindDial::rangeChanged(ganalogSupplement&, double a, double b) {
    range r;
    r.reversed = b < a ? 1 : 0;
    r.low = std::min(a, b);
    r.span = std::max(a, b) - r.low;
    // Stored in one call, so that low, span and direction change together. The bounds need no new
    // computation, as they do not depend on the level.
    m_range.set(r);
    invalidate(1);
}

void gindDial::rangeReset(ganalogSupplement&) {
    // On a dial received from a peer this is the range that came in the stream.
    m_range.set(stationRange);
    invalidate(1);
}

// --- geometry and drawing

template <class Visit>
void gindDial::forEachState(Visit visit) {
    // Markers are left out: they are of another type, and computeBounds() must treat their
    // pictures apart.
    visit(maskedState.get());
    visit(errorState.get());
    for (int i = 0; i < lookCount; ++i) {
        visit(topStates[i].get());
        visit(barStates[i].get());
    }
}

double gindDial::levelFraction() {
    const range r = currentRange();
    // A range without width would mean a division by zero; the level counts as full.
    if (r.span == 0.0) return 1.0;
    std::vector<double> values;
    std::vector<int8_t> flags;
    analog->getValues(values, flags);
    if (values.empty()) return 0.0;
    const size_t i = gchosenElement(values, choice);
    // A flag decides before the value does: positive puts the level at the end, negative at the
    // start.
    if (i < flags.size() && flags[i] > 0) return 1.0;
    if (i < flags.size() && flags[i] < 0) return 0.0;
    const double f = (values[i] - r.low) / r.span;
    // With low 20 and span 80 a value of 50 gives 0.375. NaN is caught first because clamp() would
    // pass it on, and geometryAt() would then convert it to an integer, which is undefined.
    return std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 1.0);
}

gindDial::geometry gindDial::geometryAt(double f) {
    const int32_t reversed = currentRange().reversed;
    const grect& d = dial;
    geometry g;
    if (horizontal == 1) {
        // For x from 0 to 200 and f 0.25 the level is at 50 with the bar to its left; reversed, it
        // is at 150 with the bar to its right.
        const int32_t x = reversed ? between(d.x2, d.x1, f) : between(d.x1, d.x2, f);
        g.bar = reversed ? grect(x, d.y1, d.x2, d.y2) : grect(d.x1, d.y1, x, d.y2);
        g.top = reversed ? grect(d.x1, d.y1, x, d.y2) : grect(x, d.y1, d.x2, d.y2);
        g.marker = grect(x, d.y1, x, d.y2);
    } else {
        // Upright, the bar grows from the bottom: for y from 0 to 100 and f 0.25 it covers 75 to
        // 100. Reversed, it hangs from the top and covers 0 to 25.
        const int32_t y = reversed ? between(d.y1, d.y2, f) : between(d.y2, d.y1, f);
        g.bar = reversed ? grect(d.x1, d.y1, d.x2, y) : grect(d.x1, y, d.x2, d.y2);
        g.top = reversed ? grect(d.x1, y, d.x2, d.y2) : grect(d.x1, d.y1, d.x2, y);
        g.marker = grect(d.x1, y, d.x2, y);
    }
    return g;
}

void gindDial::computeBounds() {
    // Starts afresh, since reloadImages() calls this again and a smaller picture must be able to
    // shrink the bounds.
    bounds.setUnset();
    if (dial.isEmpty()) return;
    forEachState([&](const gindDialStyle* state) {
        if (state) bounds.unite(bounds, state->extent(dial));
    });
    for (const auto& marker : markerStates) {
        if (!marker) continue;
        if (!marker->hasImage()) {
            bounds.unite(bounds, marker->extent(dial));
            continue;
        }
        // The picture travels with the level's line: it covers its path's two ends and
        // all between.
        const bool along = horizontal == 1;
        const grect start = along ? grect(dial.x1, dial.y1, dial.x1, dial.y2) : grect(dial.x1, dial.y1, dial.x2, dial.y1);
        const grect finish = along ? grect(dial.x2, dial.y1, dial.x2, dial.y2) : grect(dial.x1, dial.y2, dial.x2, dial.y2);
        bounds.unite(bounds, marker->extent(start));
        bounds.unite(bounds, marker->extent(finish));
    }
}

void gindDial::draw(gdc& dc) {
    if (!reg || !analog) return;
    // Masked comes before invalid, and both return even without a look to draw, so neither shows a
    // level.
    if (reg->isMasked()) {
        if (maskedState) maskedState->draw(dc, dial);
        return;
    }
    if (reg->invalid() != 0) {
        if (errorState) errorState->draw(dc, dial);
        return;
    }
    const geometry g = geometryAt(levelFraction());
    int which = offLook;
    // The blink look appears only in phase 1 while the register is active; in the other phase the
    // on look is drawn, so the two alternate. There is no fallback: a part without a state for the
    // chosen look is not drawn.
    if (reg->condition() == 1 || reg->latch() == glatch::latched) which = reg->isActive() && gblink::phase() == 1 ? blinkLook : onLook;
    if (topStates[which]) topStates[which]->draw(dc, g.top);
    if (barStates[which]) barStates[which]->draw(dc, g.bar);
    if (markerStates[which]) markerStates[which]->draw(dc, g.marker);
}

void gindDial::reloadImages() {
    int found = 0;
    for (auto& marker : markerStates) {
        if (!marker || !marker->hasImage()) continue;
        marker->lookUp(screen->connection());
        found = 1;
    }
    if (!found) return;
    // bounds is still the old area here, where the former picture has to be wiped; the second call
    // covers the new area, which may differ in size.
    gredrawInWindow(*screen, bounds);
    computeBounds();
    gredrawInWindow(*screen, bounds);
}

// --- the stream

void gindDial::transmit(gstream& stream) {
    // In these cases not even the type byte goes out, so the peer's reading stays in step.
    if (!isTransmitted() || stream.peerVersion() < gpeerSince::newerScreenObjects) return;
    stream.writeByte(gscreenObjectType::dial);
    transmitState(stream);
    reg->name.writeTo(stream);
    dial.write(stream);
    stream.writeByte(static_cast<uint8_t>(choice));
    // One copy serves all three fields, as the range may change between two calls. It is the
    // current range, so the peer's rangeReset() returns to the one in force at this moment.
    const range r = currentRange();
    stream.writeByte(horizontal == 1 ? 1 : 0);
    stream.writeByte(r.reversed ? 1 : 0);
    stream.writeDouble(r.span);
    stream.writeDouble(r.low);
    writeState(stream, maskedState.get());
    writeState(stream, errorState.get());
    for (int i = 0; i < lookCount; ++i) {
        writeState(stream, topStates[i].get());
        writeState(stream, barStates[i].get());
        writeState(stream, markerStates[i].get());
    }
}

void gindDial::receive(gstream& stream) {
    receiveState(stream);
    analog = &greceiveAnalogRegister(stream, *screen, reg);
    listenTo(*reg);
    grect given;
    given.read(stream);
    dial = gnormalisedRect(given);
    uint8_t byte = 0;
    const int32_t c = stream.readByte(byte);
    // Checked before it is stored, since levelFraction() uses it to pick an element.
    if (!gelementChoice::isValid(c)) protocolError();
    choice = c;
    horizontal = stream.readByte(byte) != 0 ? 1 : 0;
    range r;
    r.reversed = stream.readByte(byte) != 0 ? 1 : 0;
    stream.readDouble(r.span);
    stream.readDouble(r.low);
    stationRange = r;
    m_range.set(r);
    gscreenConnection* station = screen->connection();
    auto readStyle = [&](std::unique_ptr<gindDialStyle>& slot) {
        if (stream.readByte(byte) == 0) return;
        slot = std::make_unique<gindDialStyle>();
        slot->receive(stream);
    };
    readStyle(maskedState);
    readStyle(errorState);
    for (int i = 0; i < lookCount; ++i) {
        readStyle(topStates[i]);
        readStyle(barStates[i]);
        if (stream.readByte(byte) == 0) continue;
        markerStates[i] = std::make_unique<gindDialMarker>();
        markerStates[i]->receive(stream, station);
    }
    // Needs the dial, the direction and all the states, so it comes last.
    computeBounds();
}
