// g2bistateRegisterSource: the BISTATE source of a bistate register, which follows a BISTATE
// object of a second-family device. It is G2D BIT MASK without the mask: the same device
// binding (DEVICE and DRIVER) and INVERT, the same reports of the object's mask and of the
// loss of its value; the register is ON while the object holds a usable ON state, OFF
// otherwise, and INVERT YES turns that round.
#pragma once

#include <cstdint>

#include "devices/family2/g2registersources.h"

class g2bistateRegisterSource : public g2dBitMaskSource {
public:
    explicit g2bistateRegisterSource(gbistateSupplement* owner) : g2dBitMaskSource(owner) {}

    int parseKeyword(int id, const gstr& value) override;
    int validate() override { return binding.validate(); }
    int acceptsType(int32_t valueType) override;
    void deliver() override;
};

// Adds BISTATE to the bistate class.
void g2installBistateRegisterSource();
