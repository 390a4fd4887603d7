/*
 * Computes check values, the CRCs by way of lookup tables built at compile time. computeChecksum
 * picks the algorithm by type and makes a fresh engine for a CRC, so calls share no running state.
 * An engine used directly carries its value in m_crc from one Update to the next; TruncatedFinal
 * writes the result and puts the start value back.
 */
#include "foundation/gchecksum.h"

#include <array>

namespace {

// The tables follow from the polynomials by the usual rule; they are computed by the
// compiler, so they are constant data like a written-out table.
constexpr std::array<uint32_t, 256> reflectedTable(uint32_t polynomial) {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        // With polynomial 0xA001, entry 1 becomes 0xA001 after the first step, 0xF001 after the
        // second and 0xC0C1 after the eighth.
        for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ polynomial : value >> 1;
        table[i] = value;
    }
    return table;
}

constexpr std::array<uint32_t, 256> forwardTable16(uint32_t polynomial) {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i << 8;
        // Entry 1 starts as 0x0100; seven shifts bring its bit to 0x8000, and the eighth drops it
        // and leaves the polynomial, 0x1021.
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 0x8000) ? ((value << 1) ^ polynomial) & 0xFFFF : (value << 1) & 0xFFFF;
        table[i] = value;
    }
    return table;
}

constexpr std::array<uint32_t, 256> crc32Table = reflectedTable(0xEDB88320u);
constexpr std::array<uint32_t, 256> crc16rTable = reflectedTable(0xA001u);
constexpr std::array<uint32_t, 256> crc16Table = forwardTable16(0x1021u);

static_assert(crc32Table[1] == 0x77073096u);
static_assert(crc16rTable[1] == 0xC0C1u);
static_assert(crc16Table[1] == 0x1021u);

// Word sums and word exclusive-ors: each byte goes to the lane of its position within its
// word; the lanes are joined with lane 0 in the lowest (lowFirst) or the highest place.
uint32_t laneValue(const unsigned char* bytes, int32_t n, int width, bool lowFirst, bool sum) {
    // Summing 0x11, 0x22, 0x33 at width 2, low first, gives lanes 0x44 and 0x22 and the result
    // 0x2244. A short last word counts as if filled up with zero bytes. The width must be 1 to 4,
    // as it is both the divisor and the bound of the lane index.
    uint32_t lanes[4] = {0, 0, 0, 0};
    for (int32_t i = 0; i < n; ++i) {
        uint32_t& lane = lanes[i % width];
        lane = sum ? lane + bytes[i] : lane ^ bytes[i];
    }
    uint32_t result = 0;
    for (int k = 0; k < width; ++k) {
        int place = lowFirst ? k : width - 1 - k;
        // A lane total above 255 carries into the places above it, just as adding whole words
        // would; whatever passes bit 31 is dropped.
        uint32_t weighted = lanes[k] << (8 * place);
        result = sum ? result + weighted : result ^ weighted;
    }
    return result;
}

}  // namespace

// For size 2 the high halves are cut off, because the right shift in gcrc16r would otherwise bring
// them down into the result. m_crc is initialized from m_init, so m_init must stay declared before
// it.
gcrcBase::gcrcBase(uint32_t init, uint32_t xorout, unsigned int size)
    : m_init(size == 2 ? init & 0xFFFFu : init),
      m_xorout(size == 2 ? xorout & 0xFFFFu : xorout),
      m_crc(m_init),
      m_mask(size == 2 ? 0xFFFFu : 0xFFFFFFFFu),
      m_size(size) {}

void gcrcBase::TruncatedFinal(CryptoPP::byte* digest, size_t digestSize) {
    // Throws before anything is written, so a size that is too large leaves both the digest and
    // the running value as they were.
    ThrowIfInvalidTruncatedSize(digestSize);
    uint32_t result = value();
    for (size_t i = 0; i < digestSize; ++i) digest[i] = static_cast<CryptoPP::byte>(result >> (8 * i));
    m_crc = m_init;
}

gcrc32::gcrc32(uint32_t init, uint32_t xorout) : gcrcBase(init, xorout, 4) {}

void gcrc32::Update(const CryptoPP::byte* input, size_t length) {
    uint32_t crc = m_crc;
    for (size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ crc32Table[(crc ^ input[i]) & 0xFF];
    m_crc = crc;
}

gcrc16r::gcrc16r(uint32_t init, uint32_t xorout) : gcrcBase(init, xorout, 2) {}

void gcrc16r::Update(const CryptoPP::byte* input, size_t length) {
    uint32_t crc = m_crc;
    for (size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ crc16rTable[(crc ^ input[i]) & 0xFF];
    m_crc = crc;
}

gcrc16::gcrc16(uint32_t init, uint32_t xorout) : gcrcBase(init, xorout, 2) {}

void gcrc16::Update(const CryptoPP::byte* input, size_t length) {
    uint32_t crc = m_crc;
    // Here a byte meets the high end of the register, not the low end; the mask keeps crc() within
    // 16 bits.
    for (size_t i = 0; i < length; ++i)
        crc = ((crc << 8) ^ crc16Table[((crc >> 8) ^ input[i]) & 0xFF]) & 0xFFFF;
    m_crc = crc;
}

uint32_t computeChecksum(const gstr& data, gchecksumType type, int32_t variant, uint32_t init,
                         uint32_t xorout) {
    return computeChecksum(data.view(), type, variant, init, xorout);
}

uint32_t computeChecksum(std::string_view data, gchecksumType type, int32_t variant, uint32_t init,
                         uint32_t xorout) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const auto n = static_cast<int32_t>(data.size());
    uint32_t total = 0;
    switch (type) {
    case gchecksumType::sum:
    case gchecksumType::exclusiveOr: {
        if (variant < 0 || variant > gchecksumMaxLaneVariant) return 0;
        // Reverses gchecksumLaneVariant: 5 gives 4-byte words low first, 6 the same width high
        // first.
        int width = variant == 0 ? 1 : (variant + 3) / 2;   // 1, 2, 2, 3, 3, 4, 4
        bool lowFirst = variant == 0 || (variant % 2) == 1;
        return laneValue(bytes, n, width, lowFirst, type == gchecksumType::sum);
    }
    case gchecksumType::crc16Reflected: {
        gcrc16r engine(init, xorout);
        engine.Update(bytes, static_cast<size_t>(n));
        return engine.value();
    }
    case gchecksumType::crc16: {
        gcrc16 engine(init, xorout);
        engine.Update(bytes, static_cast<size_t>(n));
        return engine.value();
    }
    case gchecksumType::crc32: {
        gcrc32 engine(init, xorout);
        engine.Update(bytes, static_cast<size_t>(n));
        return engine.value();
    }
    case gchecksumType::byteSum7:
    case gchecksumType::byteSum8:
        // Wrapping of the total cannot change the result, since 2^32 is a multiple of both 128 and
        // 256.
        for (int32_t i = 0; i < n; ++i) total += bytes[i];
        return total & (type == gchecksumType::byteSum7 ? 0x7Fu : 0xFFu);
    case gchecksumType::printable:
        // Each byte counts as its distance from the blank; the running total wraps as an
        // unsigned 32-bit number, so bytes below the blank pull it round through 2^32.
        for (int32_t i = 0; i < n; ++i) total += static_cast<uint32_t>(bytes[i]) - 32u;
        return total % 95u + 32u;
    // The overloads with a numeric type cast any number to the enum, so values outside it arrive
    // here.
    default:
        return 0;
    }
}
