// gvalue: the variant value of scripts, registers and peers: a string, a real or a boolean.
// A real also carries range bits, worked out once when it is stored, that say which integer
// types it may be used as; every integer getter answers from those bits alone.
#pragma once

#include <bit>
#include <cstdint>

#include "foundation/gstr.h"

class gstream;

class gvalue {
public:
    // Kind bits (flags AND 7) and the range bits of a real.
    enum : int32_t {
        kindString = 1,
        kindReal = 2,
        kindBoolean = 4,
        fitsInt32 = 8,
        fitsUInt32 = 16,
        fitsPositive = 32,   // 1 to 4294967295
        fitsByte = 64,
    };

    gvalue() = default;
    gvalue(const gvalue&) = delete;
    gvalue& operator=(const gvalue&) = delete;
    // Moving hands the value over as moveFrom does.
    gvalue(gvalue&& other) noexcept { moveFrom(other); }
    gvalue& operator=(gvalue&& other) noexcept {
        moveFrom(other);
        return *this;
    }

    int32_t kind() const noexcept { return flags & 7; }

    // Stores a real (dropping any text) and classifies it.
    void setReal(double x);
    // A string or a boolean is made by setting the fields; these do just that.
    void setString(gstr&& value) { flags = kindString; text = std::move(value); }
    void setBoolean(int32_t value) { flags = kindBoolean; number.boolean = value ? 1 : 0; }

    // Getters answer 1 and fill their out argument when the kind (or range bit) matches,
    // else 0 and leave it as it was.
    int getString(gstr& out) const;
    int takeString(gstr& out);
    int getReal(double& out) const {
        if (kind() != kindReal) return 0;
        out = number.real;
        return 1;
    }
    int getBoolean(int& out) const {
        if (kind() != kindBoolean) return 0;
        out = number.boolean;
        return 1;
    }
    int getInt(int32_t& out) const;
    int getUnsigned(uint32_t& out) const;
    int getPositive(uint32_t& out) const;
    int getByte(uint8_t& out) const;

    // Takes other's value (its text is moved, not copied); other is left with no value.
    void moveFrom(gvalue& other) noexcept;

    void write(gstream& stream) const;
    void read(gstream& stream);

    // x kept to 33 significant binary digits, halves rounded upward.
    static double roundTo33Bits(double x) noexcept {
        // A normal double has 53 significant bits: dropping the low 20 of its stored
        // fraction keeps 33. A half rounds upward, that is away from zero for a positive
        // number and toward it for a negative one; a carry out of the fraction steps the
        // exponent, as it should. Zero, subnormals, infinities and NaN take the long way.
        uint64_t bits = std::bit_cast<uint64_t>(x);
        uint64_t exponent = (bits >> 52) & 0x7FF;
        if (exponent == 0 || exponent == 0x7FF) return roundRareTo33Bits(x);
        constexpr uint64_t droppedBits = (uint64_t{1} << 20) - 1;
        constexpr uint64_t half = uint64_t{1} << 19;
        uint64_t dropped = bits & droppedBits;
        bool negative = (bits >> 63) != 0;
        bits &= ~droppedBits;
        if (dropped > half || (dropped == half && !negative)) bits += droppedBits + 1;
        return std::bit_cast<double>(bits);
    }
    // The flags setReal gives x.
    static int32_t classify(double x);
    // The flags of a whole number from -2147483648 to 4294967295.
    static constexpr int32_t classifyWhole(int64_t i) noexcept {
        if (i < -128) return kindReal | fitsInt32;                                  // 10
        if (i < 0) return kindReal | fitsInt32 | fitsByte;                          // 74: a signed byte
        if (i == 0) return kindReal | fitsInt32 | fitsUInt32 | fitsByte;            // 90
        if (i <= 255) return kindReal | fitsInt32 | fitsUInt32 | fitsPositive | fitsByte;   // 122
        if (i <= 2147483647) return kindReal | fitsInt32 | fitsUInt32 | fitsPositive;      // 58
        return kindReal | fitsUInt32 | fitsPositive;                               // 50
    }

    // roundTo33Bits of zero, subnormals, infinities and NaN.
    static double roundRareTo33Bits(double x);

    int32_t flags = 0;          // 0: no value
    union {
        double real;
        int32_t boolean;        // 0 or 1
    } number{};
    gstr text;                  // the text of a string; null otherwise
};
