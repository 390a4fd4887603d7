// Check values of device frames: three table-driven CRC engines that follow the digest
// interface (so one can stand wherever a digest object is expected) and computeChecksum,
// the one function that computes every kind of check value a driver definition can choose.
#pragma once

#include <cstdint>

#include "foundation/gdigest.h"
#include "foundation/gstr.h"

// The common part of the three CRC engines: start value, final XOR and the running value.
// Final writes (crc XOR xorout) least significant byte first and starts a new message.
class gcrcBase : public gdigest {
public:
    void TruncatedFinal(CryptoPP::byte* digest, size_t digestSize) override;
    unsigned int DigestSize() const override { return m_size; }

    uint32_t init() const noexcept { return m_init; }
    uint32_t xorout() const noexcept { return m_xorout; }
    uint32_t crc() const noexcept { return m_crc; }
    // The check value of the bytes given so far: crc XOR xorout, within the digest's width.
    uint32_t value() const noexcept { return (m_crc ^ m_xorout) & m_mask; }

protected:
    gcrcBase(uint32_t init, uint32_t xorout, unsigned int size);

    uint32_t m_init;
    uint32_t m_xorout;
    uint32_t m_crc;
    uint32_t m_mask;
    unsigned int m_size;
};

// CRC-32, reflected polynomial 0xEDB88320, least significant bit first.
class gcrc32 : public gcrcBase {
public:
    explicit gcrc32(uint32_t init = 0xFFFFFFFFu, uint32_t xorout = 0xFFFFFFFFu);
    void Update(const CryptoPP::byte* input, size_t length) override;
    std::string AlgorithmName() const override { return "CRC32"; }
};

// CRC-16, reflected polynomial 0xA001 (0x8005 reflected), least significant bit first.
class gcrc16r : public gcrcBase {
public:
    explicit gcrc16r(uint32_t init = 0, uint32_t xorout = 0);
    void Update(const CryptoPP::byte* input, size_t length) override;
    std::string AlgorithmName() const override { return "CRC16R"; }
};

// CRC-16, polynomial 0x1021, most significant bit first.
class gcrc16 : public gcrcBase {
public:
    explicit gcrc16(uint32_t init = 0, uint32_t xorout = 0);
    void Update(const CryptoPP::byte* input, size_t length) override;
    std::string AlgorithmName() const override { return "CRC16"; }
};

// The types of computeChecksum, as station files and programs number them.
enum class gchecksumType : int32_t {
    sum = 1,             // over words of 1 to 4 bytes by variant
    exclusiveOr = 2,     // likewise
    crc16Reflected = 3,  // gcrc16r
    crc16 = 4,           // gcrc16
    crc32 = 5,           // gcrc32
    byteSum7 = 6,        // byte sum AND 0x7F
    byteSum8 = 7,        // byte sum AND 0xFF
    printable = 8,       // printable sum
};

// Words of a sum or exclusive-or span 1 to this many bytes.
inline constexpr int gchecksumMaxLanes = 4;

// The variant of a sum or exclusive-or over words of `lanes` bytes (1 to 4), lane 0 in the
// highest place (firstHigh) or the lowest; -1 for any other number of lanes.
constexpr int32_t gchecksumLaneVariant(int lanes, bool firstHigh) {
    if (lanes == 1) return 0;
    if (lanes < 2 || lanes > gchecksumMaxLanes) return -1;
    return 2 * lanes - (firstHigh ? 2 : 3);
}

// The highest variant: 4-byte words, lane 0 in the highest place.
inline constexpr int32_t gchecksumMaxLaneVariant = gchecksumLaneVariant(gchecksumMaxLanes, true);

// The check value of data. Sum and exclusive-or go over 1- to 4-byte words by variant 0 to 6;
// the CRCs take init and xorout. Any other type or variant gives 0.
uint32_t computeChecksum(const gstr& data, gchecksumType type, int32_t variant, uint32_t init,
                         uint32_t xorout);
// The same over bytes that need not be a string of their own.
uint32_t computeChecksum(std::string_view data, gchecksumType type, int32_t variant, uint32_t init,
                         uint32_t xorout);
// The same with the type as it was read, a number that need not be a type.
inline uint32_t computeChecksum(std::string_view data, int32_t type, int32_t variant, uint32_t init,
                                uint32_t xorout) {
    return computeChecksum(data, static_cast<gchecksumType>(type), variant, init, xorout);
}
inline uint32_t computeChecksum(const gstr& data, int32_t type, int32_t variant, uint32_t init,
                                uint32_t xorout) {
    return computeChecksum(data, static_cast<gchecksumType>(type), variant, init, xorout);
}
