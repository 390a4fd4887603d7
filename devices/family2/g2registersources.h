// The register sources that follow one object of a second-family device through a device
// binding (DEVICE and DRIVER): ANALOG for analog registers, whose readings are scaled by
// FACTOR and OFFSET, and G2D BIT MASK for bistate registers, which tests bits of the
// object's number. The ANALOG kind word also names the source fed by a first-family reply;
// the lines of the block choose the form.
#pragma once

#include <cstdint>
#include <memory>

#include "devices/family2/gdriverref.h"
#include "registers/gbistatesupplement.h"
#include "registers/gdigitaldevicesource.h"
#include "registers/gmaskrotate.h"
#include "registers/gregistersource.h"

class ganalogSupplement;

class ganalogDeviceSource : public gregisterSource, public gdriverRefClient {
public:
    explicit ganalogDeviceSource(gregisterSupplement& owner);
    ~ganalogDeviceSource() override;

    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;
    // The device fixes the count when it binds; the reply form reads one number.
    int32_t elementCount() override {
        if (replyForm) return replyForm->elementCount();
        return m_boundCount > 0 ? m_boundCount : -1;
    }
    bool needsRefresh() override { return true; }
    void valueApplied() override {
        if (replyForm) replyForm->valueApplied();
    }
    void setMasked(bool masked) override {
        if (replyForm) replyForm->setMasked(masked);
    }

    gregister& refRegister() override;
    int acceptsType(int32_t valueType) override;
    void setNestedObject(gstationObject* block) override { child = block; }
    void setElementCount(int32_t count) override;
    void deliver() override;

    static constexpr double unset = __builtin_huge_val();

    ganalogSupplement& analog;
    gdriverRef binding;
    double factor = unset;
    double offset = unset;
    // The source of a first-family reply, once a line of the block named a reply field.
    std::unique_ptr<gregisterSource> replyForm;

private:
    enum class form { undecided, device, reply };
    int toReplyForm(int id, const gstr& value);

    form m_form = form::undecided;
    // FACTOR and OFFSET as given (null when not), for the reply form when a later line
    // chooses it.
    gstr m_factorText;
    gstr m_offsetText;
    int32_t m_boundCount = 0;  // the count a device gave, when it bound before the register ended
};

class g2dBitMaskSource : public gbistateSourceBase, public gdriverRefClient {
public:
    explicit g2dBitMaskSource(gbistateSupplement* owner) : gbistateSourceBase(owner), binding(*this) {}

    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override { return bits.mask != 0 && binding.validate() ? 1 : 0; }
    bool needsRefresh() override { return true; }

    gregister& refRegister() override;
    int acceptsType(int32_t valueType) override;
    void setNestedObject(gstationObject* block) override { child = block; }
    void setElementCount(int32_t) override {}
    void deliver() override;

    gdriverRef binding;
    gmaskRotate bits;  // MASK only: this kind has no rotation
    int32_t invert = -1;
};

// Adds ANALOG to the analog class, G2D BIT MASK to the bistate class and STRING to the
// string class. ANALOG keeps the reply-fed form installed before it, so this runs after
// the first family's kinds.
void g2installRegisterSources();
