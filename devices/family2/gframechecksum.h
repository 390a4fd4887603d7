// gchecksumSpec: how a frame's check value is computed (CHECKSUM, COMPLEMENT, and for
// PROCESSOR the PROGRAM block of a driver program), and the CHECKSUM command element that
// writes it over the rows of elements before it.
#pragma once

#include <cstdint>
#include <memory>

#include "devices/family2/g2programcall.h"
#include "devices/family2/gcommandelement.h"
#include "devices/family2/gvalueencoding.h"
#include "foundation/gchecksum.h"
#include "foundation/gstr.h"

class gchecksumSpec {
public:
    // The kinds: the check-value function's types (gchecksumType) as they number them, and
    // beside them none given and the driver program's.
    static constexpr int32_t kindNone = 0;
    static constexpr int32_t kindProcessor = 9;
    static constexpr int32_t kindOf(gchecksumType type) { return static_cast<int32_t>(type); }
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
    // The same over a piece of a reply: only a PROCESSOR program needs a string made of it.
    int compute(std::string_view bytes, uint32_t& out, g2serialDevice* device = nullptr) const;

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
