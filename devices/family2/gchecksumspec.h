// gchecksumSpec: how a frame's check value is computed (CHECKSUM, COMPLEMENT, and for
// PROCESSOR the PROGRAM block of a driver program), and the CHECKSUM command element that
// writes it over the rows of elements before it.
#pragma once

#include <cstdint>
#include <memory>

#include "devices/family2/g2programcall.h"
#include "devices/family2/gcommandelement.h"
#include "devices/family2/gvalueencoding.h"
#include "foundation/gstr.h"

class gchecksumSpec {
public:
    // The kinds, numbered as the check-value function's types.
    enum : int32_t {
        kindNone = 0,
        kindSum = 1,
        kindLrc = 2,
        kindCrc16 = 3,
        kindCrcCcitt = 4,
        kindCrc32 = 5,
        kindMod128 = 6,
        kindMod256 = 7,
        kindPrintable = 8,
        kindProcessor = 9,
    };
    enum : int32_t { complementNone = 0, complementNot = 1, complementNegate = 2 };

    // CHECKSUM, COMPLEMENT and PROGRAM (without a value: it opens the program block as the
    // owner's child, whose program is one of the driver's): 0 taken, 2 another keyword, 3 a
    // bad value, 4 given twice.
    int parseKeyword(int id, const gstr& value, gstationObject* owner = nullptr, g2driver* driver = nullptr);
    // A kind is given; the CRCs and PROCESSOR take no complement; PROCESSOR, and only it,
    // has a program.
    int validate() const;
    // 1 with the check value of the bytes (complemented as asked), 0 when none could be
    // computed (a PROCESSOR program that left no whole number). The device is the one
    // whose exchange it is, null outside one.
    int compute(const gstr& bytes, uint32_t& out, g2serialDevice* device = nullptr) const;

    int32_t kind = kindNone;
    int32_t complement = complementNone;
    int32_t widthVariant = 0;  // the lanes of SUM and LRC
    uint32_t init = 0;         // the CRC kinds
    uint32_t xorout = 0;
    bool complementGiven = false;
    std::unique_ptr<g2programCall> program;
};

// CHECKSUM: the check value over the rows of elements SKIP_FIRST to the one SKIP_LAST
// before itself, written in pass 2 (pass 1 leaves a placeholder of the field's width).
class gchecksumCommandElement : public gcommandElement {
public:
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override { return spec.validate() && encoding.validate(); }
    void build(g2buildContext& context, int pass, gsendRow& row) const override;

    gchecksumSpec spec;
    gvalueEncoding encoding;
    int32_t skipFirst = -1;  // -1 not given
    int32_t skipLast = -1;
};
