// GRAPH: the elements of one analog register plotted across a rectangle, element 0 at the
// left edge and the last at the right, as a line, a filled area, bars, steps, sticks or
// pictures. It has no alarm look; it is redrawn whenever its register changes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/drawdevice.h"
#include "registers/ganalogsupplement.h"
#include "screens/gindbitmap.h"
#include "screens/gindobject.h"
#include "screens/gindstyles.h"
#include "screens/glockedvalue.h"

// A value's pixel on one axis, floor(value * scale + offset), kept within low .. high.
int32_t gpixelOf(double value, double scale, double offset, int32_t low, int32_t high);
// The same for an element with its range flag: one below its range sits at low when the
// scale is 0 or more (else at high), one above it the other way round.
int32_t gpixelOfElement(double value, int8_t flag, double scale, double offset, int32_t low, int32_t high);

class gindGraph : public gindIndicator, public ganalogRangeListener {
public:
    // TYPE's codes, as the stream carries them.
    enum type : int32_t {
        notGiven = 0,
        line = 1,
        filledLine = 2,
        lineMarkers = 3,
        filledLineMarkers = 4,
        verticalLines = 5,
        bars = 6,
        markers = 7,
        horizontalLines = 8,
    };
    static bool isValidType(int32_t code) { return code >= line && code <= horizontalLines; }
    // What a type draws with.
    static bool needsLine(int32_t t) { return t != markers; }
    static bool needsFill(int32_t t) { return t == filledLine || t == filledLineMarkers || t == bars; }
    static bool needsImage(int32_t t) { return t == lineMarkers || t == filledLineMarkers || t == markers; }

    explicit gindGraph(gscreen* owner);

    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;
    int isActive() override;
    void draw(gdc& dc) override;
    void transmit(gstream& stream) override;
    void receive(gstream& stream) override;
    int isTransmitted() override;
    gregister* getContextRegister(uint32_t& bits) override;
    void reloadImages() override;
    void acknowledge() override {}
    int hasAlarm() override { return 0; }
    int hasUnacknowledgedAlarm() override { return 0; }
    void registerDataChanged() override {}
    void rangeChanged(ganalogSupplement& supplement, double low, double high) override;
    void rangeReset(ganalogSupplement& supplement) override;

    void setRange(ganalogSupplement& supplement, double low, double high) override { rangeChanged(supplement, low, high); }
    void revertRange() override {
        if (analog) rangeReset(*analog);
    }

    // value -> y: floor(value * scale + offset).
    struct mapping {
        double scale = 0.0;
        double offset = 0.0;
    };
    mapping currentMapping() const { return m_mapping.get(); }
    void computeExtent();
    // The x of each point, for n elements.
    void layOutPoints(size_t n);

    grect area;  // BOUNDS, normalised
    gregister* reg = nullptr;
    ganalogSupplement* analog = nullptr;
    int32_t graphType = notGiven;
    double first = 0.0;
    double second = 0.0;
    gindLineStyle lineStyle;
    gindFillStyle fillStyle;
    gpictureRef picture;
    gstr imageName;
    std::vector<platform::DrawPoint> points;
    mapping stationMapping;

private:
    mapping mappingFor(double bottomValue, double topValue) const;

    glockedValue<mapping> m_mapping;  // a program changes the range on the executor
};
