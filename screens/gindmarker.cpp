/*
 * Draws a picture, with optional leaders, trail and label, at the point that two analog registers
 * give inside a box. Keywords or a peer's stream fill the same fields; end or receive then sets
 * the mapping from values to pixels and calls computeGeometry, whose results the dirty rectangles
 * need. Links on the axis and label registers report changes to invalidate, which works out the
 * placement under m_lock and marks the old and new rectangles dirty. draw works from a copy of
 * that placement, and a further register may choose among five looks.
 */
#include "screens/gindmarker.h"

#include <algorithm>
#include <cmath>

#include "foundation/fsocketerror.h"
#include "foundation/gstream.h"
#include "registers/gregister.h"
#include "registers/gstringsupplement.h"
#include "screens/gblink.h"
#include "screens/gdc.h"
#include "screens/ginddrawn.h"
#include "screens/gindgraph.h"
#include "screens/gindregister.h"
#include "screens/gscreen.h"
#include "station/gkeyword.h"

namespace {

[[noreturn]] void protocolError() { throw fsocketError(fsocketError::protocolError); }

// The order must match the state enum, because parseKeyword uses a word's position here as the
// index into states.
constexpr int stateWords[gindMarker::stateCount] = {keywordMaskedState, keywordErrorState, keywordOffState,
                                                    keywordOnState, keywordBlinkState};

bool given(const gindLineStyle& style) { return style.style != gindLineStyle::notGiven; }

grect grownBy(const grect& r, int32_t grow) {
    grect out;
    r.inflate(out, -grow, -grow);
    return out;
}

// The x axis puts first at the left edge and second at the right; the y axis puts first at
// the bottom and second at the top. Equal values give scale 0: the right or bottom edge.
void mapX(const grect& box, double first, double second, double& scale, double& offset) {
    // With the box from 100 to 200 and values 0 to 50, scale is 2 and offset 100.5, so 25 gives
    // floor(150.5) = 150. The added 0.5 makes the later floor round to the nearest pixel.
    scale = first != second ? (static_cast<double>(box.x2) - box.x1) / (second - first) : 0.0;
    offset = box.x2 - second * scale + 0.5;
}

void mapY(const grect& box, double first, double second, double& scale, double& offset) {
    // Pixels grow downwards, so the scale is negative when second is above first. With the box
    // from 100 to 300 and values 0 to 50, scale is -4 and offset 300.5: 0 lands on 300 and 50 on
    // 100.
    scale = first != second ? (static_cast<double>(box.y2) - box.y1) / (first - second) : 0.0;
    offset = box.y2 - first * scale + 0.5;
}

void readName(gstream& stream, gstr& name) { name.readFrom(stream); }

// A register the peer names, or null for the null name; a name that yields none breaks
// the protocol.
gregister* receivedRegister(gstream& stream, gscreen& screen) {
    gstr name;
    readName(stream, name);
    if (name.isNull()) return nullptr;
    // An empty name differs from the null name: it is refused without a look-up, while null means
    // that no register was given.
    gregister* found = name.length() != 0 ? gfindScreenRegister(screen, name) : nullptr;
    if (!found) protocolError();
    return found;
}

// A missing register still takes its place in the stream, as the null name that receivedRegister
// turns back into a null pointer.
void writeName(gstream& stream, const gregister* reg) {
    if (reg) reg->name.writeTo(stream);
    else gstr().writeTo(stream);
}

}  // namespace

// --- a state's look

int gindMarkerState::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordImage: return gparseImageName(value, imageName);
    case keywordXLeader: return xLeader.parseKeyword(value);
    case keywordYLeader: return yLeader.parseKeyword(value);
    case keywordLine: return trailLine.parseKeyword(value);
    case keywordStyle: return textStyle.parseKeyword(value);
    case keywordText: return gparseImageName(value, text);  // one item, not empty, as a name
    default:
        return gstationObject::parseKeyword(id, value);
    }
}

int gindMarkerState::validate() {
    // A picture is required, and text and STYLE must come together or not at all.
    return !imageName.isNull() && hasText() == textStyle.isGiven() ? gstationObject::validate() : 0;
}

void gindMarkerState::transmit(gstream& stream) const {
    imageName.writeTo(stream);
    xLeader.transmit(stream);
    yLeader.transmit(stream);
    trailLine.transmit(stream);
    text.writeTo(stream);
    // The reader decides by the text it has just read whether a style follows, so the text must go
    // before the style and the condition must be the same on both sides.
    if (hasText()) textStyle.transmit(stream);
}

void gindMarkerState::receive(gstream& stream, gscreenConnection* station) {
    imageName.readFrom(stream);
    xLeader.receive(stream);
    yLeader.receive(stream);
    trailLine.receive(stream);
    text.readFrom(stream);
    if (hasText()) textStyle.receive(stream);
    // The name alone has no size. The marker's computeGeometry reads the picture's rectangle
    // afterwards, so the look-up has to come first.
    lookUp(station);
}

void gindMarkerState::lookUp(gscreenConnection* station) {
    picture.lookUp(imageName, station ? &station->images() : nullptr);
}

// --- the links on the other registers

void gindMarkerLink::attach(gregister& reg, ganalogSupplement* axis) {
    // The link owns a single node, so it leaves the former register before it joins another.
    detach();
    m_reg = &reg;
    m_axis = axis;
    reg.addListener(&node);
}

void gindMarkerLink::detach() {
    // A link without a register skips the removal, so the destructor and attach can call this
    // whether or not it was attached.
    if (m_reg) m_reg->removeListener(&node);
    m_reg = nullptr;
    m_axis = nullptr;
}

void gindMarkerLink::stateChanged(int argument) { m_marker.invalidate(argument); }

void gindMarkerLink::setRange(ganalogSupplement& supplement, double low, double high) {
    m_marker.rangeChanged(supplement, low, high);
}

void gindMarkerLink::revertRange() {
    // The label link is attached with a null axis and has no range to go back to.
    if (m_axis) m_marker.rangeReset(*m_axis);
}

// --- MARKER: the station file

gindMarker::gindMarker(gscreen* owner) : gindIndicator(owner) {}

gindMarker::~gindMarker() = default;

int gindMarker::parseCoordinate(const gstr& value, gregister*& axisReg, ganalogSupplement*& axis, int32_t& mode,
                                double& a, double& b, gindMarkerLink& link) {
    if (axisReg) return givenTwice;
    const char* rest = nullptr;
    gregister* found = nullptr;
    ganalogSupplement* supplement = nullptr;
    if (gparseAnalogRegisterPrefix(value, *screen, found, supplement, rest) != accepted) return badValue;
    int32_t m = 0;
    double first = 0.0, second = 0.0;
    // A result of 2 is demanded where another item must follow and 1 from the last item. Infinite
    // values and NaN are refused, as they would spoil the scale and offset. The fields are set and
    // the link attached after the whole value has passed, so a bad one leaves the axis ungiven.
    if (gparseElementChoice(rest, &rest, m) != 2 || gparseRealPrefix(rest, &rest, first) != 2 ||
        gparseReal(rest, second) != 1 || !std::isfinite(first) || !std::isfinite(second)) {
        return badValue;
    }
    axisReg = found;
    axis = supplement;
    mode = m;
    a = first;
    b = second;
    link.attach(*found, supplement);
    return accepted;
}

int gindMarker::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordBounds: return gparseBounds(value, box);
    case keywordLabelBounds: return gparseBounds(value, labelBounds);
    case keywordRegister: {
        const int result = gparseRegisterName(value, *screen, reg);
        if (result == accepted) listenTo(*reg);
        return result;
    }
    case keywordLabel: {
        if (labelReg) return givenTwice;
        gregister* found = nullptr;
        if (gparseRegisterName(value, *screen, found) != accepted) return badValue;
        // The label's value is read through the string supplement, so a register without one is
        // refused before any field changes.
        auto* text = static_cast<gstringSupplement*>(found->getStringSupplement());
        if (!text) return badValue;
        labelReg = found;
        label = text;
        m_labelLink.attach(*found, nullptr);
        return accepted;
    }
    case keywordXCoordinate: return parseCoordinate(value, xReg, xAnalog, xMode, xFirst, xSecond, m_xLink);
    case keywordYCoordinate: return parseCoordinate(value, yReg, yAnalog, yMode, yFirst, ySecond, m_yLink);
    default:
        break;
    }
    for (int i = 0; i < stateCount; ++i) {
        if (stateWords[i] != id) continue;
        if (states[i]) return givenTwice;
        states[i] = std::make_unique<gindMarkerState>();
        child = states[i].get();
        return accepted;
    }
    return gindIndicator::parseKeyword(id, value);
}

void gindMarker::end() {
    // Without a box or an axis there is nothing to map, and validate refuses such a marker.
    if (box.isEmpty() || !xAnalog || !yAnalog) return;
    mapping m;
    mapX(box, xFirst, xSecond, m.xScale, m.xOffset);
    mapY(box, yFirst, ySecond, m.yScale, m.yOffset);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_mapping = m;
    }
    // The mapping is kept twice: rangeChanged may overwrite m_mapping, and rangeReset restores it
    // from this copy.
    stationMapping = m;
    computeGeometry();
}

bool gindMarker::anyState(bool (*has)(const gindMarkerState&)) const {
    for (const auto& s : states) {
        if (s && has(*s)) return true;
    }
    return false;
}

int gindMarker::validate() {
    // With a register one look of any kind is enough. Without one chosenState returns off, so OFF
    // is the look that must be there.
    const bool stateGiven = reg ? anyState([](const gindMarkerState&) { return true; }) : states[off] != nullptr;
    if (!stateGiven || box.isEmpty() || !xAnalog || !yAnalog) return 0;
    const bool texts = anyState([](const gindMarkerState& s) { return s.hasText(); });
    // Text in one of the states needs label bounds. With no text at all, a label register or label
    // bounds would have no use and are refused.
    if (texts ? labelBounds.isEmpty() : (labelReg || !labelBounds.isEmpty())) return 0;
    return gindIndicator::validate();
}

int gindMarker::isActive() {
    // One hidden register out of the four makes the marker inactive; those not given are passed
    // over. isTransmitted treats registers kept local the same way.
    for (const gregister* r : {reg, xReg, yReg, labelReg}) {
        if (r && r->isHidden()) return 0;
    }
    return 1;
}

int gindMarker::isTransmitted() {
    for (const gregister* r : {reg, xReg, yReg, labelReg}) {
        if (r && r->isKeptLocal()) return 0;
    }
    return 1;
}

gregister* gindMarker::getContextRegister(uint32_t& bits) { return gcontextRegister(reg, bits); }

void gindMarker::acknowledge() {
    if (reg) reg->acknowledge();
}

int gindMarker::hasAlarm() { return reg && reg->hasAlarmLevel() ? 1 : 0; }

int gindMarker::hasUnacknowledgedAlarm() { return reg && reg->isActive() ? 1 : 0; }

void gindMarker::registerDataChanged() {
    // The register's shown name is drawn just when no label register is given and a state has
    // text. The point does not depend on it, so 0 asks for a redraw without recomputing.
    if (reg && !labelReg && anyState([](const gindMarkerState& s) { return s.hasText(); })) invalidate(0);
}

// --- mapping, geometry and placement

gindMarker::mapping gindMarker::currentMapping() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_mapping;
}

gindMarker::placement gindMarker::currentPlacement() const {
    // The whole placement is copied, trail included, so that draw can use it after the lock is
    // released while a register's change writes the next one.
    std::lock_guard<std::mutex> hold(m_lock);
    return m_placement;
}

void gindMarker::rangeChanged(ganalogSupplement& supplement, double low, double high) {
    if (box.isEmpty()) return;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Both tests are made, not one or the other, because the same supplement may serve as both
        // axes.
        if (&supplement == xAnalog) mapX(box, low, high, m_mapping.xScale, m_mapping.xOffset);
        if (&supplement == yAnalog) mapY(box, low, high, m_mapping.yScale, m_mapping.yOffset);
    }
    // invalidate takes m_lock itself, and the mutex is not recursive, so the block above must have
    // ended.
    invalidate(1);
}

void gindMarker::rangeReset(ganalogSupplement& supplement) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // The axis that gives up its range returns to the station's mapping; a range still set on
        // the other axis stays.
        if (&supplement == xAnalog) {
            m_mapping.xScale = stationMapping.xScale;
            m_mapping.xOffset = stationMapping.xOffset;
        }
        if (&supplement == yAnalog) {
            m_mapping.yScale = stationMapping.yScale;
            m_mapping.yOffset = stationMapping.yOffset;
        }
    }
    invalidate(1);
}

void gindMarker::computeGeometry() {
    int32_t widestX = 0, widestY = 0, widestLine = 0;
    // Two areas are built here. bounds takes in the box and whatever can stick out of it: label,
    // pictures and lines. relativeArea holds the label and pictures measured from the point, and
    // rectanglesAt moves it to where the point is.
    bounds = box;
    relativeArea.setUnset();
    if (!labelBounds.isEmpty()) {
        relativeArea = labelBounds;
        bounds.unite(bounds, gpictureOverArea(labelBounds, box));
    }
    for (const auto& s : states) {
        if (!s) continue;
        const grect& image = s->picture.imageRect();
        bounds.unite(bounds, gpictureOverArea(image, box));
        relativeArea.unite(relativeArea, image);
        for (const gindLineStyle* style : {&s->xLeader, &s->yLeader, &s->trailLine}) {
            if (given(*style)) bounds.unite(bounds, style->extent(box));
        }
        // The widest line over all states counts, since the rectangles are worked out without
        // regard to the state shown.
        if (given(s->xLeader)) widestX = std::max(widestX, s->xLeader.width);
        if (given(s->yLeader)) widestY = std::max(widestY, s->yLeader.width);
        if (given(s->trailLine)) widestLine = std::max(widestLine, s->trailLine.width);
    }
    // Halves round up so that odd widths are covered: 3 gives 2 and 4 gives 2. The 64-bit sum
    // keeps the largest width from overflowing.
    auto half = [](int32_t w) { return w > 0 ? static_cast<int32_t>((int64_t{w} + 1) / 2) : 0; };
    xLeaderHalfWidth = half(widestX);
    yLeaderHalfWidth = half(widestY);
    lineHalfWidth = half(widestLine);
}

gindMarker::rectangles gindMarker::rectanglesAt(const placement& p) const {
    rectangles r;
    // Without a point the rectangles stay as constructed. Otherwise they cover what any given
    // state could draw there, so a change of look is covered too. Each leader has its own
    // rectangle, which keeps its long strip out of the area around the point.
    if (!p.hasPoint || box.isEmpty()) return r;
    if (!relativeArea.isEmpty()) relativeArea.offset(r.area, p.x, p.y);
    if (anyState([](const gindMarkerState& s) { return given(s.trailLine); }) && !p.trail.empty()) {
        grect trailBox;
        for (const platform::DrawPoint& q : p.trail) trailBox.includePoint(q.x, q.y);
        r.area.unite(r.area, grownBy(trailBox, lineHalfWidth));
    }
    if (anyState([](const gindMarkerState& s) { return given(s.xLeader); })) {
        r.xLeader = grownBy(grect(p.x, box.y1, p.x, box.y2), xLeaderHalfWidth);
    }
    if (anyState([](const gindMarkerState& s) { return given(s.yLeader); })) {
        r.yLeader = grownBy(grect(box.x1, p.y, box.x2, p.y), yLeaderHalfWidth);
    }
    return r;
}

bool gindMarker::usable(const gregister* r) const { return r && !r->isMasked() && r->invalid() == 0; }

void gindMarker::recompute(placement& p, const mapping& m) {
    std::vector<double> xs, ys;
    std::vector<int8_t> xFlags, yFlags;
    xAnalog->getValues(xs, xFlags);
    yAnalog->getValues(ys, yFlags);
    // The registers are matched from their last elements backwards. With 5 x values and 3 y values
    // n is 3: trail[0] joins xs[4] with ys[2], trail[2] joins xs[2] with ys[0], and the first two
    // x values are left out. The caller holds m_lock.
    const size_t n = std::min(xs.size(), ys.size());
    if (n == 0) {
        p.hasPoint = false;
        return;
    }
    p.trail.resize(n);
    for (size_t g = 0; g < n; ++g) {
        const size_t xi = xs.size() - 1 - g;
        const size_t yi = ys.size() - 1 - g;
        // A list of flags may be shorter than the values; an element without one counts as flag 0.
        p.trail[g].x = gpixelOfElement(xs[xi], xi < xFlags.size() ? xFlags[xi] : 0, m.xScale, m.xOffset, box.x1, box.x2);
        p.trail[g].y = gpixelOfElement(ys[yi], yi < yFlags.size() ? yFlags[yi] : 0, m.yScale, m.yOffset, box.y1, box.y2);
    }
    // The chosen element is one the trail covers: the last n of each register.
    const size_t cx = gchosenElement(xs, xMode, xs.size() - n);
    const size_t cy = gchosenElement(ys, yMode, ys.size() - n);
    // The trail runs backwards, so the index is turned round: with 5 values, element 4 is trail[0]
    // and element 2 is trail[2]. An element before the last n would fall outside the trail. The
    // two modes are independent, so x and y may come from different trail points.
    p.x = p.trail[xs.size() - 1 - cx].x;
    p.y = p.trail[ys.size() - 1 - cy].y;
    p.hasPoint = true;
}

void gindMarker::invalidate(int recomputeTrail) {
    if (!xAnalog || !yAnalog || box.isEmpty()) return;
    rectangles before, after;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // The old rectangles must be taken before recompute overwrites the placement, or the
        // picture would stay behind at its former place.
        before = rectanglesAt(m_placement);
        if (recomputeTrail) {
            if (usable(xReg) && usable(yReg)) {
                recompute(m_placement, m_mapping);
            } else {
                m_placement.hasPoint = false;  // the trail keeps its last points
            }
            after = rectanglesAt(m_placement);
        }
    }
    auto add = [&](const grect& r) {
        if (!r.isEmpty()) screen->addDirtyRect(r);
    };
    // Nothing has moved, so the present rectangles are enough.
    if (!recomputeTrail) {
        add(before.area);
        add(before.xLeader);
        add(before.yLeader);
        return;
    }
    const std::pair<grect, grect> pairs[] = {
        {before.area, after.area}, {before.xLeader, after.xLeader}, {before.yLeader, after.yLeader}};
    for (const auto& [old, now] : pairs) {
        // Overlapping old and new rectangles become one, while distant ones stay apart so that the
        // space between is not repainted. Spans 10 to 30 and 20 to 40 join as 10 to 40; 10 to 30
        // and 200 to 220 stay two.
        if (!old.isEmpty() && !now.isEmpty() && old.intersects(now)) {
            grect both;
            both.unite(old, now);
            add(both);
        } else {
            add(old);
            add(now);
        }
    }
}

void gindMarker::reloadImages() {
    for (auto& s : states) {
        if (s) s->lookUp(screen->connection());
    }
    // New pictures may differ in size. The first redraw uses the old bounds to clear the old
    // picture, the second the bounds that computeGeometry has just set.
    gredrawInWindow(*screen, bounds);
    computeGeometry();
    gredrawInWindow(*screen, bounds);
}

// --- drawing

int gindMarker::chosenState() const {
    // The tests go by rank: masked before invalid, and both before the condition. A latched
    // register counts as on even when its condition is not 1. While it is active the look
    // alternates between BLINK in phase 1 and ON otherwise.
    if (!reg) return off;
    if (reg->isMasked()) return masked;
    if (reg->invalid() != 0) return error;
    if (reg->condition() == 1 || reg->latch() == glatch::latched) return reg->isActive() && gblink::phase() == 1 ? blinking : on;
    return off;
}

void gindMarker::draw(gdc& dc) {
    const int which = chosenState();
    const gindMarkerState* s = which < stateCount ? states[which].get() : nullptr;
    // The registers may choose a look that was not given; then nothing is drawn.
    if (!s) return;
    const placement p = currentPlacement();
    // Without a point there is nowhere to draw: the rectangle keeps its background.
    if (!p.hasPoint) return;
    if (given(s->trailLine) && !p.trail.empty()) {
        s->trailLine.select(dc);
        dc.device().polyline(p.trail);
    }
    if (given(s->xLeader)) {
        s->xLeader.select(dc);
        dc.drawLine(grect(p.x, box.y1, p.x, box.y2));
    }
    if (given(s->yLeader)) {
        s->yLeader.select(dc);
        dc.drawLine(grect(box.x1, p.y, box.x2, p.y));
    }
    if (s->hasText() && !labelBounds.isEmpty()) {
        gstr labelText;
        bool suppressed = false;
        if (labelReg) {
            // A masked or invalid label register suppresses the whole label, including the fixed
            // part of its text.
            suppressed = labelReg->isMasked() || labelReg->invalid() != 0;
            if (!suppressed) label->getValue(labelText);
        } else if (reg) {
            gmutexLock hold(reg->dataMutex(), gtimeout::infinite);
            labelText.assignFrom(reg->shownName());
        }
        if (!suppressed) {
            gstr shown;
            // With no value or name to put in, the state's text is shown as written, its "%"
            // included.
            if (labelText.isNull()) {
                shown.assignFrom(s->text);
            } else {
                shown.substitutePercent(s->text, labelText);
            }
            grect place;
            labelBounds.offset(place, p.x, p.y);
            dc.selectTextStyle(s->textStyle.textStyle);
            dc.device().drawText(gdc::exclusive(place), shown.view(), dc.textFormat());
        }
    }
    // The picture comes last and so lies over the trail, leaders and label.
    dc.blitImage(p.x, p.y, s->picture.image(), s->picture.imageRect());
}

// --- the stream

void gindMarker::transmit(gstream& stream) {
    // Peers before this object type get nothing at all, not even the type byte.
    if (stream.peerVersion() < gpeerSince::newerScreenObjects || !isTransmitted() || !xReg || !yReg) return;
    stream.writeByte(gscreenObjectType::marker);
    transmitState(stream);
    writeName(stream, reg);
    writeName(stream, xReg);
    writeName(stream, yReg);
    writeName(stream, labelReg);
    box.write(stream);
    labelBounds.write(stream);
    stream.writeByte(static_cast<uint8_t>(xMode));
    stream.writeByte(static_cast<uint8_t>(yMode));
    // This is the mapping in force now, which a range request may have changed. The peer stores it
    // as its station mapping too.
    const mapping m = currentMapping();
    stream.writeDouble(m.xScale);
    stream.writeDouble(m.xOffset);
    stream.writeDouble(m.yScale);
    stream.writeDouble(m.yOffset);
    // Without a register just the OFF look is sent, with no byte to say that it is there. With
    // one, each of the five states has such a byte. receive tells the two forms apart by the
    // register name read earlier.
    if (!reg) {
        if (states[off]) states[off]->transmit(stream);
        else gindMarkerState().transmit(stream);
        return;
    }
    for (const auto& s : states) {
        stream.writeByte(s ? 1 : 0);
        if (s) s->transmit(stream);
    }
}

void gindMarker::receive(gstream& stream) {
    receiveState(stream);
    reg = receivedRegister(stream, *screen);
    if (reg) listenTo(*reg);
    xReg = receivedRegister(stream, *screen);
    xAnalog = xReg ? static_cast<ganalogSupplement*>(xReg->getAnalogSupplement()) : nullptr;
    // Both axes are required: a null name or a register without an analog supplement ends the
    // reception with an exception.
    if (!xAnalog) protocolError();
    m_xLink.attach(*xReg, xAnalog);
    yReg = receivedRegister(stream, *screen);
    yAnalog = yReg ? static_cast<ganalogSupplement*>(yReg->getAnalogSupplement()) : nullptr;
    if (!yAnalog) protocolError();
    m_yLink.attach(*yReg, yAnalog);
    labelReg = receivedRegister(stream, *screen);
    if (labelReg) {
        label = static_cast<gstringSupplement*>(labelReg->getStringSupplement());
        if (!label) protocolError();
        m_labelLink.attach(*labelReg, nullptr);
    }
    box.read(stream);
    labelBounds.read(stream);
    box = gnormalisedRect(box);
    if (!labelBounds.isEmpty()) labelBounds = gnormalisedRect(labelBounds);
    uint8_t byte = 0;
    // The modes travel as single bytes; the signed cast brings negative ones back, so that 255 is
    // read as -1.
    const int32_t xm = static_cast<int8_t>(stream.readByte(byte));
    const int32_t ym = static_cast<int8_t>(stream.readByte(byte));
    if (!gelementChoice::isValid(xm) || !gelementChoice::isValid(ym)) protocolError();
    xMode = xm;
    yMode = ym;
    mapping m;
    stream.readDouble(m.xScale);
    stream.readDouble(m.xOffset);
    stream.readDouble(m.yScale);
    stream.readDouble(m.yOffset);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_mapping = m;
    }
    stationMapping = m;
    gscreenConnection* station = screen->connection();
    if (!reg) {
        states[off] = std::make_unique<gindMarkerState>();
        states[off]->receive(stream, station);
    } else {
        for (auto& s : states) {
            // A 0 byte leaves the state null, as when its keyword is not given in the station
            // file.
            if (stream.readByte(byte) == 0) continue;
            s = std::make_unique<gindMarkerState>();
            s->receive(stream, station);
        }
    }
    // This has to come last, since it needs the box, the label bounds and the pictures looked up
    // for each state.
    computeGeometry();
}
