// MARKER: an x-y indicator. A picture moves inside a rectangle to the point that two analog
// registers give, with an optional label, leader lines to the rectangle's edges and a
// trail through the points of all the registers' elements; an optional third register
// chooses its look (OFF, ON, BLINK, ERROR, MASKED) as a bistate indicator's register does.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/drawdevice.h"
#include "registers/ganalogsupplement.h"
#include "registers/gregisterhooks.h"
#include "screens/gindbitmap.h"
#include "screens/gindfont.h"
#include "screens/gindobject.h"
#include "screens/gindstyles.h"

class gindMarker;
class gstringSupplement;

// The look of one state of a MARKER: its picture, leaders, trail line and label text.
class gindMarkerState : public gstationObject {
public:
    int parseKeyword(int id, const gstr& value) override;
    int validate() override;
    bool hasText() const { return !text.isNull(); }
    void transmit(gstream& stream) const;
    void receive(gstream& stream, gscreenConnection* station);
    void lookUp(gscreenConnection* station);

    gpictureRef picture;
    gstr imageName;
    gindLineStyle xLeader;
    gindLineStyle yLeader;
    gindLineStyle trailLine;
    gindFont textStyle;
    gstr text;
};

// The MARKER's listener node on one of its other registers (an axis or the label): a
// change redraws it, a range request of an axis changes its mapping.
class gindMarkerLink : public gregisterListener, public ganalogRangeListener {
public:
    explicit gindMarkerLink(gindMarker& marker) : m_marker(marker) {
        node.listener = this;
        node.noBlink = 1;
    }
    ~gindMarkerLink() override { detach(); }
    gindMarkerLink(const gindMarkerLink&) = delete;
    gindMarkerLink& operator=(const gindMarkerLink&) = delete;

    void attach(gregister& reg, ganalogSupplement* axis);
    void detach();

    void stateChanged(int argument) override;
    void refresh() override {}
    void setBlinking(int) override {}
    void setAlarmPending(int) override {}
    void setRange(ganalogSupplement& supplement, double low, double high) override;
    void revertRange() override;

    gregisterListenerNode node;

private:
    gindMarker& m_marker;
    gregister* m_reg = nullptr;
    ganalogSupplement* m_axis = nullptr;
};

class gindMarker : public gindIndicator {
public:
    enum state : int { masked = 0, error = 1, off = 2, on = 3, blinking = 4, stateCount = 5 };

    explicit gindMarker(gscreen* owner);
    ~gindMarker() override;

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
    void acknowledge() override;
    int hasAlarm() override;
    int hasUnacknowledgedAlarm() override;
    void registerDataChanged() override;
    void rangeChanged(ganalogSupplement& supplement, double low, double high) override;
    void rangeReset(ganalogSupplement& supplement) override;
    // recompute 1 (a register changed): the trail and the point anew; 0 (the blink
    // thread): only what is drawn now.
    void invalidate(int recompute) override;

    // value -> pixel on each axis: floor(value * scale + offset).
    struct mapping {
        double xScale = 0.0, xOffset = 0.0, yScale = 0.0, yOffset = 0.0;
    };
    // What invalidate computes; read by drawing and tests.
    struct placement {
        std::vector<platform::DrawPoint> trail;
        bool hasPoint = false;
        int32_t x = 0;
        int32_t y = 0;
    };
    placement currentPlacement() const;
    mapping currentMapping() const;
    // The look the registers choose now (stateCount for none).
    int chosenState() const;
    void computeGeometry();

    grect box;  // BOUNDS
    grect labelBounds;
    gregister* reg = nullptr;
    gregister* xReg = nullptr;
    gregister* yReg = nullptr;
    gregister* labelReg = nullptr;
    ganalogSupplement* xAnalog = nullptr;
    ganalogSupplement* yAnalog = nullptr;
    gstringSupplement* label = nullptr;
    int32_t xMode = 0;
    int32_t yMode = 0;
    double xFirst = 0.0, xSecond = 0.0, yFirst = 0.0, ySecond = 0.0;
    std::unique_ptr<gindMarkerState> states[stateCount];
    mapping stationMapping;
    grect relativeArea;
    int32_t xLeaderHalfWidth = 0;
    int32_t yLeaderHalfWidth = 0;
    int32_t lineHalfWidth = 0;

private:
    struct rectangles {
        grect area, xLeader, yLeader;
    };
    rectangles rectanglesAt(const placement& p) const;
    void recompute(placement& p, const mapping& m);
    int parseCoordinate(const gstr& value, gregister*& axisReg, ganalogSupplement*& axis, int32_t& mode, double& a,
                        double& b, gindMarkerLink& link);
    bool anyState(bool (*has)(const gindMarkerState&)) const;
    bool usable(const gregister* r) const;

    gindMarkerLink m_xLink{*this};
    gindMarkerLink m_yLink{*this};
    gindMarkerLink m_labelLink{*this};
    mapping m_mapping;
    placement m_placement;
    // Guards the mapping, the trail and the point: a register's change writes them on the
    // executor, drawing and the stream read them elsewhere.
    mutable std::mutex m_lock;
};
