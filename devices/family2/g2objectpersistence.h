// The PARAMETER source of a driver object and the persistence that goes with it. A
// PARAMETER object takes its values from outside (programs and operators) rather than from
// the device's replies; DEFAULT gives every value it holds a start, and PERSISTENT YES keeps
// each value in the registry (gserialobjectdata.h) so that a restarted station shows it
// again before anything else sets it. One g2objectPersistence serves the object of one
// device: it writes every change, deletes a stored value that is invalid or equal to the
// default, and, once after the station has loaded, restores what is stored and gives the
// default to every value still empty.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "devices/family2/g2objectsource.h"
#include "devices/family2/g2objectvalue.h"
#include "devices/family2/gserialobjectdata.h"
#include "registers/gregistersource.h"
#include "station/gregistervalue.h"

class g2objectParameterSource : public g2objectSource {
public:
    // Any value type: the owner's.
    int32_t valueType() const override;
    int acceptsType(int32_t) const override { return 1; }
    // Each device's record of the object gets its persistence.
    void bind(g2serialDevice& device, g2objectValues& record) override;

    // DEFAULT (once; ON or OFF, an unsigned number, a real or a text, by the owner's type)
    // and PERSISTENT YES or NO.
    int parseKeyword(int id, const gstr& value) override;
    void end() override;

    bool hasDefault() const { return defaultValue.kind != 0; }

    gregisterValue defaultValue;  // kind 0 until DEFAULT is given
    int32_t persistent = -1;
};

class g2objectPersistence : public g2objectValueListener, public gregisterInitialiser {
public:
    g2objectPersistence(g2objectValues& record, const g2objectParameterSource& settings, const gstr& portName,
                        const gstr& deviceName);

    // A value of the object changed (or was lost): kept, or its stored value deleted.
    void valueSet(g2driverObjectValue& cell, const g2serialTransaction* transaction) override;
    // Once after the station has loaded: the stored values, then the default for the rest.
    void initialise() override;

    const gserialObjectData& data() const { return m_data; }

private:
    bool equalsDefault(const g2driverObjectValue& cell) const;
    void restoreStored();
    void giveDefaults();

    g2objectValues& m_record;
    const g2objectParameterSource& m_settings;
    gserialObjectData m_data;
};

// The device's record of a PARAMETER object gets its persistence (once).
void gattachObjectPersistence(g2objectValues& record);
