// gdriverRef: the DEVICE and DRIVER member of a register source that follows one object
// of a second-family device. It names the device (port and device), the driver and, in a
// nested block, the object and the object's parameter values; once the device binds, it
// reads the value cell of that combination and tells its register of every change, mask
// and loss of the value.
#pragma once

#include <cstdint>

#include "devices/family2/g2objectvalue.h"
#include "devices/family2/gparametervalues.h"
#include "registers/gdigitaldevicesource.h"
#include "station/gstationobject.h"

class g2driver;
class g2driverObject;
class g2serialDevice;

class gdriverRef : public gdriverBinding, public g2objectReader {
public:
    explicit gdriverRef(gdriverRefClient& client);

    // DEVICE port, device and DRIVER name (which opens the object block): 0, 2, 3 or 4.
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;
    const gdriverValueRecord& record() override { return m_record; }
    const gvalueNameMap* valueNames() override;
    const void* followed() const override { return cell; }

    void attachedTo(g2objectValues& record, g2driverObjectValue* cell) override;
    void valueChanged(g2driverObjectValue& cell) override;
    void autoMasked(g2driverObjectValue& cell, bool masked) override;
    void dataLost(g2driverObjectValue& cell) override;

    // The nested block after DRIVER: OBJECT name and PARAMETER name, typed value lines.
    class objectBlock : public gstationObject {
    public:
        int parseKeyword(int id, const gstr& value) override;
        int validate() override { return object != nullptr ? 1 : 0; }

        g2driver* driver = nullptr;
        g2driverObject* object = nullptr;
        jhashParameterValues values;
    };

    gdriverRefClient& client;
    g2serialDevice* device = nullptr;
    objectBlock block;
    g2driverObjectValue* cell = nullptr;  // set when the device binds

private:
    gdriverValueRecord m_record;
};

// The binding factory the registers' DEVICE sources use (installed in their services).
gdriverBinding* g2makeDriverBinding(gdriverRefClient& client);
