// The STRING and G2D FILTER sources of a string register: the text of one STRING object of
// a second-family device (DEVICE and DRIVER, then the object block). The register takes the
// object's text with every change (G2D FILTER: only a text that one of its ALLOW patterns
// accepts whole), the object's automatic mask, and invalidity when the object loses its
// value.
#pragma once

#include <cstdint>

#include "devices/family2/gdriverref.h"
#include "registers/gdigitaldevicesource.h"
#include "registers/gregistersource.h"
#include "station/gstationmembers.h"

class gstringSupplement;

class gstringDeviceSource : public gregisterSource, public gdriverRefClient {
public:
    explicit gstringDeviceSource(gregisterSupplement& owner);

    // DEVICE and DRIVER first, then the source's common lines.
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;
    bool needsRefresh() override { return true; }

    gregister& refRegister() override;
    int acceptsType(int32_t valueType) override;
    void setNestedObject(gstationObject* block) override { child = block; }
    void setElementCount(int32_t) override {}
    void deliver() override;

    gstringSupplement& strings;
    gdriverRef binding;
};

// G2D FILTER: ALLOW lines besides the STRING source's; a text that no pattern accepts
// leaves the register's value as it was.
class gstringFilterSource : public gstringDeviceSource {
public:
    using gstringDeviceSource::gstringDeviceSource;

    int parseKeyword(int id, const gstr& value) override;
    // At least one ALLOW pattern, and the STRING source's own checks.
    int validate() override;
    void deliver() override;

    gallowList allow;
};

// Adds STRING and G2D FILTER to the kinds of the string class.
void ginstallStringDeviceSource();
