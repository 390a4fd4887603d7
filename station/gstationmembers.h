// Station-file members that take part in the station-object protocol: the ALLOW pattern
// list and the G2D FILTER string source that feeds a string register with the text of a
// second-family device when one of its ALLOW patterns accepts the whole text.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/gregex.h"
#include "foundation/gstr.h"
#include "station/gobjectarray.h"
#include "station/gstationobject.h"

class gregister;

// ALLOW lines: one compiled pattern each (braces are repeat counts; a pattern may match an
// empty text), kept in the order given.
class gallowList {
public:
    // ALLOW: 0, or 3 when the value is not exactly one good pattern; other ids 2.
    int parseKeyword(int id, const gstr& value);
    // 1 when at least one pattern was given.
    int validate() const { return patterns.count() > 0 ? 1 : 0; }
    // 1 when a pattern matches the whole text; tried from the last given to the first.
    int accepts(const gstr& text) const;

    gobjectArray<gregex> patterns;
};

// What a source needs of its DEVICE / DRIVER binding to a device. The device side
// implements it with its device reference.
class gdeviceBinding {
public:
    virtual ~gdeviceBinding() = default;
    // DEVICE port, device or DRIVER name: 0, 3 or 4; other ids 2.
    virtual int parseKeyword(int id, const gstr& value) = 0;
    virtual void end() = 0;
    virtual int validate() = 0;
    // The bound device's current text; null when the device marks it unusable.
    virtual void currentText(gstr& out) const = 0;
};

// What a source needs of the string register it feeds. The register side implements it.
class gstringValueSink {
public:
    virtual ~gstringValueSink() = default;
    virtual gregister* owningRegister() const = 0;
    // A new text for the register (taken over); notifySource 1: it came from outside.
    virtual void setValue(gstr& text, int notifySource) = 0;
    virtual void setAutoMasked(bool masked) = 0;
    virtual void setInvalid() = 0;
};

// The calls a device makes into what its device reference feeds, in this order.
class gdeviceValueTarget {
public:
    virtual ~gdeviceValueTarget() = default;
    virtual gregister* targetRegister() const = 0;
    virtual int acceptsType(int32_t kind) const = 0;
    virtual void setNestedObject(uint32_t word) = 0;
    virtual void setElementCount(int32_t count) = 0;
    virtual void deliver() = 0;
    virtual void setAutoMasked(bool masked) = 0;
    virtual void setInvalid() = 0;
};

// The G2D FILTER source of a string register.
class g2dFilterSource : public gstationObject, public gdeviceValueTarget {
public:
    g2dFilterSource(std::unique_ptr<gdeviceBinding> binding, gstringValueSink& sink);

    // ALLOW; then the device binding's keywords; then the base (END).
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    // At least one ALLOW pattern and a valid device binding.
    int validate() override;

    gregister* targetRegister() const override;
    int acceptsType(int32_t kind) const override;  // only 4, a string
    void setNestedObject(uint32_t word) override;  // kept as the source's flag word
    void setElementCount(int32_t count) override;  // a text has no elements: nothing
    // Hands a copy of the device's text to the register when an ALLOW pattern accepts it;
    // otherwise the register keeps its value.
    void deliver() override;
    void setAutoMasked(bool masked) override;
    void setInvalid() override;

    gallowList allow;
    std::unique_ptr<gdeviceBinding> device;
    gstringValueSink& target;
    uint32_t flagWord = 0;
};
