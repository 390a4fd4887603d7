// gdigitalThresholdSource: the G2D THRESHOLDS source of a digital register, which follows
// a DIGITAL or ANALOG object of a second-family device through a device binding (DEVICE
// and DRIVER) and gives the register the value of the number's band in a threshold table.
// Of an ANALOG object's values VALUE picks the last, MINIMUM the smallest and MAXIMUM the
// largest; a DIGITAL object has one number, so only VALUE suits it. While the object has
// no usable value the number is 0.
#pragma once

#include <cstdint>

#include "devices/family2/gdriverref.h"
#include "registers/gdigitaldevicesource.h"
#include "registers/gregistersource.h"
#include "registers/gthresholdsource.h"

class gdigitalSupplement;

class gdigitalThresholdSource : public gregisterSource, public gdriverRefClient {
public:
    enum class choice { unset, value, minimum, maximum };

    explicit gdigitalThresholdSource(gregisterSupplement& owner);

    // VALUE, then the table's keywords, then DEVICE and DRIVER, then END.
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;
    bool needsRefresh() override { return true; }

    gregister& refRegister() override;
    int acceptsType(int32_t valueType) override;
    void setNestedObject(gstationObject* block) override { child = block; }
    void setElementCount(int32_t) override {}
    void deliver() override;

    gdigitalSupplement& digital;
    gdriverRef binding;
    gthresholdSource table;
    choice compared = choice::unset;

private:
    bool followsAnalogObject() const;
    // The number the table is asked about.
    double key();
};
