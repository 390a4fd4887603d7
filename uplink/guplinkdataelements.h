// The DATA elements that only uplink queries offer, beside the register texts, states and
// analog numbers that commands share: BIT FIELD (one character of six alarm bits),
// DIGITAL NUMBER, DIGITAL STRINGS, FIXED STRING and PROCESSOR (a program's text).
#pragma once

#include <cstdint>
#include <memory>

#include "devices/family2/gvaluestrings.h"
#include "devices/gregistertextfield.h"
#include "programs/gprogramblock.h"

class gdigitalSupplement;

// A new element of any kind a query offers, or null.
std::unique_ptr<gdataField> guplinkCreateDataElement(int kindKeywordId);

// Six registers' alarm states as one printable character: bit i is 1 while register i's
// alarm is present; masked and invalid registers give their SUBSTITUTE_BITS; the bits are
// XORed with MASK and bit 6 is set while bit 5 is clear.
class guplinkBitField : public gdataField {
public:
    static constexpr int32_t bitCount = 6;
    static constexpr uint8_t allBits = 0x3F;

    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    void text(gstr& out) const override;

    gregister* registers[bitCount] = {};
    int32_t mask = -1;           // -1 until given
    int32_t errorBits = -1;      // -1 until given; after END stored XORed with mask
    int32_t maskedBits = -1;
};

class guplinkDigitalNumber : public gdataField {
public:
    int parseKeyword(int id, const gstr& value) override;
    int validate() override { return reg != nullptr && base != 0 ? gdataField::validate() : 0; }
    void text(gstr& out) const override;

    gregister* reg = nullptr;
    gdigitalSupplement* digital = nullptr;
    int32_t base = 0;    // 0 until FORMAT
    int32_t width = 0;
};

class guplinkDigitalStrings : public gdataField {
public:
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override { return reg != nullptr && strings.validate() ? gdataField::validate() : 0; }
    void text(gstr& out) const override;

    gregister* reg = nullptr;
    gdigitalSupplement* digital = nullptr;
    gvalueStrings strings;
};

class guplinkFixedString : public gdataField {
public:
    int parseKeyword(int id, const gstr& value) override;
    int validate() override { return !fixed.isNull() ? 1 : 0; }
    void text(gstr& out) const override { out.append(fixed); }

    gstr fixed;
};

// Runs its program as a data processor with no input; a printable RESULT$ is its text.
class guplinkProcessor : public gdataField {
public:
    int parseKeyword(int id, const gstr& value) override;
    int validate() override { return block.validate(); }
    void text(gstr& out) const override;

    gprogramBlock block;
};
