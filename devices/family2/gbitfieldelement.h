// BIT FIELD: a command element that sends one byte built from up to eight BISTATE
// parameters, each flipping its bit of an initial byte when it is ON.
#pragma once

#include <array>
#include <cstdint>

#include "devices/family2/gcommandelement.h"
#include "devices/family2/gvalueencoding.h"

class gbitFieldElement : public gcommandElement {
public:
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;
    void build(g2buildContext& context, int pass, gsendRow& row) const override;

    gvalueEncoding encoding;
    std::array<g2parameterRef, 8> bits;  // a bit without a parameter has no scope
    int32_t initial = -1;                // MASK; -1 until given
};
