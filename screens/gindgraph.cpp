/*
 * Plots an analog register's elements: x comes from an element's index, y from a linear mapping of
 * its value. Keywords or a received stream fill in the area, register, type and styles, then the
 * mapping is set and the extent computed. The first draw lays out the x positions, and each draw
 * works out y from the current values. A range change replaces the current mapping, a locked
 * value, while stationMapping keeps the one a reset goes back to. The type decides which styles a
 * graph must have and which parts the stream carries.
 */
#include "screens/gindgraph.h"

#include <algorithm>
#include <cmath>

#include "foundation/fsocketerror.h"
#include "foundation/gstream.h"
#include "registers/gregister.h"
#include "screens/gdc.h"
#include "screens/ginddrawn.h"
#include "screens/gindregister.h"
#include "screens/gscreen.h"
#include "station/gkeyword.h"

namespace {

[[noreturn]] void protocolError() { throw fsocketError(fsocketError::protocolError); }

struct typeWord {
    int keyword;
    int32_t code;
};
constexpr typeWord typeWords[] = {
    {keywordLine, gindGraph::line},
    {keywordFilledLine, gindGraph::filledLine},
    {keywordLineMarkers, gindGraph::lineMarkers},
    {keywordFilledLineMarkers, gindGraph::filledLineMarkers},
    {keywordVline, gindGraph::verticalLines},
    {keywordBars, gindGraph::bars},
    {keywordMarkers, gindGraph::markers},
    {keywordHline, gindGraph::horizontalLines},
};

}  // namespace

int32_t gpixelOf(double value, double scale, double offset, int32_t low, int32_t high) {
    // The limits are compared while v is still a double, because casting one outside int32_t's
    // range is undefined. With scale -1, offset 100.5 and limits 0 to 100, the value 50 gives 50,
    // and 250 gives -150, which becomes 0.
    const double v = std::floor(value * scale + offset);
    // Not a number (an infinite value times a zero scale) sits at the low edge.
    if (std::isnan(v) || v <= low) return low;
    if (v >= high) return high;
    return static_cast<int32_t>(v);
}

int32_t gpixelOfElement(double value, int8_t flag, double scale, double offset, int32_t low, int32_t high) {
    // A flag overrides the value. A graph whose top value is the greater has a negative scale,
    // since y grows downwards, so an element above its range lands on low, the top edge.
    if (flag < 0) return scale >= 0 ? low : high;
    if (flag > 0) return scale >= 0 ? high : low;
    return gpixelOf(value, scale, offset, low, high);
}

gindGraph::gindGraph(gscreen* owner) : gindIndicator(owner) {
    // The register only asks a graph to redraw: it never blinks.
    listenerNode.noBlink = 1;
}

// --- the station file

int gindGraph::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordBounds: return gparseBounds(value, area);
    case keywordRegister: {
        if (reg) return givenTwice;
        const char* rest = nullptr;
        gregister* found = nullptr;
        ganalogSupplement* supplement = nullptr;
        if (gparseAnalogRegisterPrefix(value, *screen, found, supplement, rest) != accepted) return badValue;
        double a = 0.0, b = 0.0;
        // Exactly two numbers must follow the register, both finite because the scale comes from
        // their difference. The fields are set only after every check, so a bad value leaves the
        // graph without a register.
        if (gparseRealPrefix(rest, &rest, a) != 2 || gparseReal(rest, b) != 1 || !std::isfinite(a) ||
            !std::isfinite(b)) {
            return badValue;
        }
        reg = found;
        analog = supplement;
        first = a;
        second = b;
        listenTo(*reg);
        return accepted;
    }
    case keywordType: {
        if (graphType != notGiven) return givenTwice;
        int word = -1;
        if (gparseKeywordId(value.c_str(), word) != 1) return badValue;
        for (const typeWord& t : typeWords) {
            if (t.keyword != word) continue;
            graphType = t.code;
            return accepted;
        }
        return badValue;
    }
    case keywordLineStyle: return lineStyle.parseKeyword(value);
    case keywordFillStyle: return fillStyle.parseKeyword(value);
    case keywordImage: return gparseImageName(value, imageName);
    default:
        return gindIndicator::parseKeyword(id, value);
    }
}

void gindGraph::end() {
    if (!area.isEmpty()) area = gnormalisedRect(area);
    computeExtent();
    if (!area.isEmpty() && analog) m_mapping.set(mappingFor(first, second));
    stationMapping = currentMapping();
}

int gindGraph::validate() {
    if (area.isEmpty() || !analog || !isValidType(graphType)) return 0;
    const bool hasLine = lineStyle.style != gindLineStyle::notGiven;
    const bool hasFill = fillStyle.kind != gindFillStyle::notGiven;
    const bool hasImage = !imageName.isNull();
    // The match must be exact: a style the type needs but lacks fails, and so does one it would
    // not draw with, such as LINE_STYLE with MARKERS.
    if (hasLine != needsLine(graphType) || hasFill != needsFill(graphType) || hasImage != needsImage(graphType)) {
        return 0;
    }
    return gindIndicator::validate();
}

int gindGraph::isActive() { return reg && reg->isHidden() ? 0 : 1; }

int gindGraph::isTransmitted() { return reg && reg->isKeptLocal() ? 0 : 1; }

gregister* gindGraph::getContextRegister(uint32_t& bits) { return gcontextRegister(reg, bits); }

// --- mapping and extent

gindGraph::mapping gindGraph::mappingFor(double bottomValue, double topValue) const {
    mapping m;
    // The bottom value maps to y2 and the top value to y1; the 0.5 makes the later floor round to
    // the nearest pixel. For y from 0 to 100 and a range of 0 to 200, scale is -0.5 and offset
    // 100.5, so 50 gives floor(75.5) = 75. Equal ends leave the scale at 0, which puts finite
    // values on the bottom edge.
    if (bottomValue != topValue) m.scale = (static_cast<double>(area.y2) - area.y1) / (bottomValue - topValue);
    m.offset = area.y2 - bottomValue * m.scale + 0.5;
    return m;
}

void gindGraph::rangeChanged(ganalogSupplement&, double low, double high) {
    // Only the current mapping changes; stationMapping stays as it was, so rangeReset can return
    // to it.
    m_mapping.set(mappingFor(low, high));
    invalidate(1);
}

void gindGraph::rangeReset(ganalogSupplement&) {
    m_mapping.set(stationMapping);
    invalidate(1);
}

void gindGraph::computeExtent() {
    bounds.setUnset();
    if (area.isEmpty()) return;
    bounds = needsLine(graphType) && lineStyle.style != gindLineStyle::notGiven ? lineStyle.extent(area) : area;
    if (!needsImage(graphType)) return;
    bounds.unite(bounds, gpictureOverArea(picture.imageRect(), area));
}

void gindGraph::reloadImages() {
    if (!needsImage(graphType)) return;
    picture.lookUpAt(imageName, screen->connection());
    // Redrawn before and after the extent is recomputed: first where the old picture may have
    // reached, then where the new one will.
    gredrawInWindow(*screen, bounds);
    computeExtent();
    gredrawInWindow(*screen, bounds);
}

// --- drawing

void gindGraph::layOutPoints(size_t n) {
    // n columns need n + 1 edges, while n points have n - 1 gaps. Across 0 to 200 with n = 5,
    // columns step by 40 and points by 50. A lone point gets a second so that it spans the width.
    // n must be at least 1, since columns divide by it; draw returns earlier when there are no
    // values.
    const bool columns = graphType == bars || graphType == horizontalLines;
    const size_t shown = columns ? n : std::max<size_t>(n, 2);
    const size_t divisor = columns ? n : shown - 1;
    const bool closed = graphType == filledLine || graphType == filledLineMarkers;
    points.assign(columns ? n + 1 : shown + (closed ? 2 : 0), platform::DrawPoint{});
    const double step = (static_cast<double>(area.x2) - area.x1) / static_cast<double>(divisor);
    for (size_t i = 0; i < divisor; ++i) {
        points[i].x = static_cast<int32_t>(std::floor(area.x1 + 0.5 + static_cast<double>(i) * step));
    }
    points[divisor].x = area.x2;
    if (closed) {
        points[shown] = {area.x2, area.y2};
        points[shown + 1] = {area.x1, area.y2};
    }
}

void gindGraph::draw(gdc& dc) {
    if (!reg || !analog || reg->isMasked() || reg->invalid() != 0) return;
    std::vector<double> values;
    std::vector<int8_t> flags;
    analog->getValues(values, flags);
    const size_t n = values.size();
    if (n == 0 || area.isEmpty()) return;
    const bool columns = graphType == bars || graphType == horizontalLines;
    const size_t shown = columns ? n : std::max<size_t>(n, 2);
    // Laid out once; again only should the register's element count differ.
    if (points.size() < (columns ? n + 1 : shown)) points.clear();
    if (points.empty()) layOutPoints(n);
    // One copy serves the whole pass, so a range change meanwhile can't mix two mappings in one
    // drawing.
    const mapping m = currentMapping();
    for (size_t i = 0; i < n; ++i) {
        points[i].y = gpixelOfElement(values[i], i < flags.size() ? flags[i] : 0, m.scale, m.offset, area.y1, area.y2);
    }
    if (columns) {
        lineStyle.select(dc);
        if (graphType == bars) fillStyle.select(dc);
        for (size_t i = 0; i < n; ++i) {
            const platform::DrawPoint& p = points[i];
            if (graphType == bars) {
                // Column i ends at the next point's x; the last one uses the extra point at n,
                // which has an x but no value.
                dc.device().rectangle(gdc::exclusive(grect(p.x, p.y, points[i + 1].x, area.y2)));
            } else {
                dc.drawLine(grect(p.x, p.y, points[i + 1].x, p.y));
            }
        }
        return;
    }
    // The second point has no element of its own; copying the first gives a level line.
    if (n == 1) points[1].y = points[0].y;
    switch (graphType) {
    case filledLine:
    case filledLineMarkers:
        lineStyle.select(dc);
        fillStyle.select(dc);
        dc.device().polygon(points);
        break;
    case verticalLines:
        lineStyle.select(dc);
        for (size_t i = 0; i < shown; ++i) dc.drawLine(grect(points[i].x, area.y2, points[i].x, points[i].y));
        break;
    case line:
    case lineMarkers:
        lineStyle.select(dc);
        dc.device().polyline(std::vector<platform::DrawPoint>(points.begin(), points.begin() + static_cast<long>(shown)));
        break;
    default:
        break;
    }
    if (!needsImage(graphType)) return;
    for (size_t i = 0; i < shown; ++i) dc.blitImage(points[i].x, points[i].y, picture.image(), picture.imageRect());
}

// --- the stream

void gindGraph::transmit(gstream& stream) {
    if (!isTransmitted() || stream.peerVersion() < gpeerSince::newerScreenObjects) return;
    // The order from here on must match receive, which starts after this byte. The graph's type
    // goes ahead of the styles because it tells the receiver which of them follow.
    stream.writeByte(gscreenObjectType::graph);
    transmitState(stream);
    reg->name.writeTo(stream);
    area.write(stream);
    stream.writeByte(static_cast<uint8_t>(graphType));
    const mapping m = currentMapping();
    stream.writeDouble(m.scale);
    stream.writeDouble(m.offset);
    if (needsLine(graphType)) lineStyle.transmit(stream);
    if (needsFill(graphType)) fillStyle.transmit(stream);
    if (needsImage(graphType)) imageName.writeTo(stream);
}

void gindGraph::receive(gstream& stream) {
    receiveState(stream);
    analog = &greceiveAnalogRegister(stream, *screen, reg);
    listenTo(*reg);
    grect given;
    given.read(stream);
    area = gnormalisedRect(given);
    uint8_t byte = 0;
    // Read as signed, so 255 becomes -1 and fails the check. The check comes before the type is
    // used to choose which fields to read next.
    const int32_t code = static_cast<int8_t>(stream.readByte(byte));
    if (!isValidType(code)) protocolError();
    graphType = code;
    mapping m;
    stream.readDouble(m.scale);
    stream.readDouble(m.offset);
    m_mapping.set(m);
    // The stream carries no range ends, so the received mapping is also the one a reset returns
    // to.
    stationMapping = m;
    if (needsLine(graphType)) lineStyle.receive(stream);
    if (needsFill(graphType)) fillStyle.receive(stream);
    if (needsImage(graphType)) {
        imageName.readFrom(stream);
        gscreenConnection* station = screen->connection();
        picture.lookUp(imageName, station ? &station->images() : nullptr);
    }
    points.clear();
    computeExtent();
}
