// gvalue: the variant value of scripts, registers and peers: a string, a real or a boolean.
// A real also carries range bits, worked out once when it is stored, that say which integer
// types it may be used as; every integer getter answers from those bits alone.
#pragma once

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
    int getReal(double& out) const;
    int getBoolean(int& out) const;
    int getInt(int32_t& out) const;
    int getUnsigned(uint32_t& out) const;
    int getPositive(uint32_t& out) const;
    int getByte(uint8_t& out) const;

    // Takes other's value (its text is moved, not copied); other is left with no value.
    void moveFrom(gvalue& other) noexcept;

    void write(gstream& stream) const;
    void read(gstream& stream);

    // x kept to 33 significant binary digits, halves rounded upward.
    static double roundTo33Bits(double x);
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

    int32_t flags = 0;          // 0: no value
    union {
        double real;
        int32_t boolean;        // 0 or 1
    } number{};
    gstr text;                  // the text of a string; null otherwise
};
