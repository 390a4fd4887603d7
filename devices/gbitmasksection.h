// The BIT COLLECTION source of a digital register, whose SECTION blocks each read a number
// field of a first-family device's reply (RESPONSE, KEY, OFFSET, LENGTH, TYPE) for the
// collection of registers/gbitmaskmap.h. A response that no enabled command expects masks
// its sections' register automatically; a reply without the field makes it invalid.
#pragma once

#include "devices/gresponseref.h"
#include "registers/gbitmaskmap.h"

class gbitMaskSection : public gbitSection, public gresponseField {
public:
    explicit gbitMaskSection(gbitMaskMap& map) : gbitSection(map) {}

    const void* deliveryKey() const override { return response; }
    void setValue(int32_t value) override { take(static_cast<uint32_t>(value)); }
    void setResponseInactive(bool inactive) override { setMasked(inactive); }
    void invalidate() override { lose(); }

protected:
    int parseSource(int id, const gstr& value) override { return gresponseField::parseKeyword(id, value); }
    void endSource() override { gresponseField::end(); }
    int validateSource() override { return gresponseField::validate(); }
};

// Makes the BIT COLLECTION source of a digital register.
gregisterSource* gmakeResponseBitCollection(gregisterSupplement& owner);
