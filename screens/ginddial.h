// DIAL: one element of an analog register shown as a bar gauge, a rectangle split at a
// level between a low and a high bound, with a look for the bar, the rest beyond the level
// (the top) and a marker at the level for each of OFF, ON and BLINK, and a MASKED and an
// ERROR look over the whole dial. Programs may change and restore its range at run time.
#pragma once

#include <cstdint>
#include <memory>

#include "registers/ganalogsupplement.h"
#include "screens/gindbitmap.h"
#include "screens/gindobject.h"
#include "screens/gindstyles.h"
#include "screens/glockedvalue.h"

class gscreenConnection;

// The look of a DIAL's marker: a line from corner to corner of the marker rectangle, or a
// picture with its hot spot at the rectangle's centre.
class gindDialMarker : public gstationObject {
public:
    int parseKeyword(int id, const gstr& value) override;
    int validate() override;
    bool hasImage() const { return !imageName.isNull(); }
    // The area drawing at r covers.
    grect extent(const grect& r) const;
    void draw(gdc& dc, const grect& r) const;
    void transmit(gstream& stream) const;
    // The picture's name is looked up in the station's library (the local one when null).
    void receive(gstream& stream, gscreenConnection* station);
    void lookUp(gscreenConnection* station);

    gindLineStyle lineStyle;
    gstr imageName;
    gpictureRef picture;
};

class gindDial : public gindIndicator, public ganalogRangeListener {
public:
    enum look : int { offLook = 0, onLook = 1, blinkLook = 2, lookCount = 3 };

    using gindIndicator::gindIndicator;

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
    void registerDataChanged() override {}
    void rangeChanged(ganalogSupplement& supplement, double a, double b) override;
    void rangeReset(ganalogSupplement& supplement) override;

    // The register's range requests.
    void setRange(ganalogSupplement& supplement, double low, double high) override { rangeChanged(supplement, low, high); }
    void revertRange() override {
        if (analog) rangeReset(*analog);
    }

    // The level's place along the dial: 0 at its start, 1 at its end.
    double levelFraction();
    struct geometry {
        grect bar, top, marker;
    };
    geometry geometryAt(double f);
    void computeBounds();

    grect dial;
    gregister* reg = nullptr;
    ganalogSupplement* analog = nullptr;
    int32_t choice = 0;
    int32_t horizontal = -1;
    std::unique_ptr<gindDialStyle> maskedState;
    std::unique_ptr<gindDialStyle> errorState;
    std::unique_ptr<gindDialStyle> topStates[lookCount];
    std::unique_ptr<gindDialStyle> barStates[lookCount];
    std::unique_ptr<gindDialMarker> markerStates[lookCount];

    // The range, as the station file (or the peer) gave it and as it is now.
    struct range {
        int32_t reversed = 0;
        double low = 0.0;
        double span = 0.0;
    };
    range stationRange;
    range currentRange() const { return m_range.get(); }

private:
    template <class Visit>
    void forEachState(Visit visit);

    double m_low = 0.0;  // REGISTER's two bounds until END
    double m_high = 0.0;
    glockedValue<range> m_range;  // a program changes the range on the executor
};
