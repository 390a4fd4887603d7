// gdigitalDeviceSource: the DIGITAL source of a digital register, which takes the state of
// a second-family driver object through a device binding (DEVICE or DRIVER). The binding
// itself belongs to device communication: it installs how bindings are made, and until it
// has, the DIGITAL kind is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/gstr.h"
#include "registers/gregistersource.h"
#include "station/gvaluenamemap.h"

class gdigitalSupplement;

// The value a binding holds for the object it follows.
struct gdriverValueRecord {
    uint32_t number = 0;
    std::vector<double> values;
    std::vector<int8_t> rangeFlags;
    int32_t invalid = 1;
    int32_t masked = 0;
    int32_t error = 0;
};

// What the device side calls on the source that holds a binding, in this order.
class gdriverRefClient {
public:
    virtual ~gdriverRefClient() = default;
    virtual gregister& refRegister() = 0;
    // 1 when the source takes values of that type (1 bistate, 2 digital, 3 analog, 4 string).
    virtual int acceptsType(int32_t valueType) = 0;
    virtual void setNestedObject(gstationObject* block) = 0;
    virtual void setElementCount(int32_t count) = 0;
    // The bound object has a new value record.
    virtual void deliver() = 0;
    // The bound object's mask and invalidity reach the source's register (refRegister).
    virtual void setAutoMasked(bool masked);
    virtual void setInvalid();
};

// The DEVICE / DRIVER member, provided by device communication.
class gdriverBinding {
public:
    virtual ~gdriverBinding() = default;
    // DEVICE and DRIVER; 2 for other keywords.
    virtual int parseKeyword(int id, const gstr& value) = 0;
    virtual void end() = 0;
    virtual int validate() = 0;
    virtual const gdriverValueRecord& record() = 0;
    // The bound object's value names, or null.
    virtual const gvalueNameMap* valueNames() = 0;
    // What the binding follows (one value of one device's object), once the device has
    // bound it: bindings that follow the same value answer the same; null before.
    virtual const void* followed() const { return nullptr; }

    using factory = gdriverBinding* (*)(gdriverRefClient& client);
    // The factory installed through gregisterServices, or null.
    static factory installedFactory();
};

class gdigitalDeviceSource : public gregisterSource, public gdriverRefClient {
public:
    gdigitalDeviceSource(gdigitalSupplement& owner, gdriverBinding::factory make);

    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;
    const gstr& nameOf(uint32_t number) override;
    int valueOf(const gstr& name, uint32_t& number) override;
    void writeSettings(gstream& stream) override;

    gregister& refRegister() override;
    int acceptsType(int32_t valueType) override { return valueType == 2 ? 1 : 0; }
    void setNestedObject(gstationObject* block) override { child = block; }
    void setElementCount(int32_t) override {}
    void deliver() override;

    gdigitalSupplement& digital;
    std::unique_ptr<gdriverBinding> binding;
};
