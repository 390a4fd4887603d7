// Digital register sources fed by a number field of a first-family device's reply: DIRECT
// takes the decoded number, or its VALUE_MAP entry; THRESHOLDS reads the field as a real
// and takes the value of its band in a threshold table. A reply that cannot come masks
// the register automatically; a reply without the field makes it invalid.
#pragma once

#include <cstdint>
#include <map>

#include "devices/gresponseref.h"
#include "registers/gregistersource.h"
#include "registers/gthresholdsource.h"

class gdigitalSupplement;

class gdirectSource : public gregisterSource, public gresponseField {
public:
    explicit gdirectSource(gregisterSupplement& owner);

    // VALUE_MAP, then the field's keywords, then END.
    int parseKeyword(int id, const gstr& value) override;
    void end() override { gresponseField::end(); }
    int validate() override { return gresponseField::validate(); }
    bool needsRefresh() override { return true; }
    void setValue(int32_t value) override;
    void setResponseInactive(bool inactive) override;
    void invalidate() override;

    gdigitalSupplement& digital;
    std::map<uint32_t, uint32_t> valueMap;  // decoded number to value
};

class gresponseThresholdSource : public gregisterSource, public gresponseField {
public:
    explicit gresponseThresholdSource(gregisterSupplement& owner);

    // The table's keywords, then the field's, then END.
    int parseKeyword(int id, const gstr& value) override;
    void end() override { gresponseField::end(); }
    int validate() override { return table.isComplete() && gresponseField::validate() ? 1 : 0; }
    bool needsRefresh() override { return true; }
    // Reads the field as a real, so the whole-number path below is never taken.
    void decode(const char* field, int32_t length) override;
    void setValue(int32_t) override {}
    void setResponseInactive(bool inactive) override;
    void invalidate() override;

    gdigitalSupplement& digital;
    gthresholdSource table;
};
