#include "app/core/gsoundfile.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t riffHeaderBytes = 12;  // "RIFF", its size, "WAVE"
constexpr size_t chunkHeaderBytes = 8;  // the chunk's name and size
constexpr size_t nameBytes = 4;
constexpr size_t formatChunkMinimum = 16;
// The extensible format's chunk: the plain one, the size of the rest (22), the valid bits,
// the channel mask and the sub-format's GUID, whose first two bytes are the plain tag.
constexpr size_t extensibleChunkMinimum = 40;
constexpr size_t extensibleRestMinimum = 22;
constexpr size_t extensibleRestOffset = 16;
constexpr size_t subFormatOffset = 24;
constexpr size_t guidBytes = 16;
constexpr uint8_t guidTail[guidBytes - 2] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                             0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

enum formatTag : uint16_t { tagPcm = 1, tagFloat = 3, tagExtensible = 0xFFFE };
constexpr uint16_t bits8 = 8, bits16 = 16, bits24 = 24, bits32 = 32;
constexpr uint32_t bitsPerByte = 8;

// Reads the container's numbers: little-endian in RIFF, big-endian in RIFX.
struct reader {
    const uint8_t* data;
    bool bigEndian;

    uint32_t u16(size_t at) const {
        return bigEndian ? (uint32_t(data[at]) << 8) | data[at + 1] : (uint32_t(data[at + 1]) << 8) | data[at];
    }
    uint32_t u32(size_t at) const {
        return bigEndian ? (u16(at) << 16) | u16(at + 2) : (u16(at + 2) << 16) | u16(at);
    }
    bool named(size_t at, const char* name) const { return std::memcmp(data + at, name, nameBytes) == 0; }
};

struct waveFormat {
    uint32_t tag = 0;
    uint32_t channels = 0;
    uint32_t rate = 0;
    uint32_t blockAlign = 0;
    uint32_t bits = 0;
};

gsoundFileError readFormat(const reader& r, size_t at, size_t size, waveFormat& f) {
    if (size < formatChunkMinimum) return gsoundFileError::damaged;
    f.tag = r.u16(at);
    f.channels = r.u16(at + 2);
    f.rate = r.u32(at + 4);
    f.blockAlign = r.u16(at + 12);
    f.bits = r.u16(at + 14);
    if (f.tag == tagExtensible) {
        if (size < extensibleChunkMinimum || r.u16(at + extensibleRestOffset) < extensibleRestMinimum)
            return gsoundFileError::damaged;
        if (std::memcmp(r.data + at + subFormatOffset + 2, guidTail, sizeof guidTail) != 0)
            return gsoundFileError::unsupported;
        f.tag = r.u16(at + subFormatOffset);
    }
    if (f.channels == 0 || f.rate == 0 || f.bits == 0) return gsoundFileError::damaged;
    const bool pcm = f.tag == tagPcm && (f.bits == bits8 || f.bits == bits16 || f.bits == bits24 || f.bits == bits32);
    const bool floating = f.tag == tagFloat && f.bits == bits32;
    if (!pcm && !floating) return gsoundFileError::unsupported;
    if (f.blockAlign != f.channels * (f.bits / bitsPerByte)) return gsoundFileError::damaged;
    if (f.channels > soundChannelLimit || f.rate < soundRateMinimum || f.rate > soundRateMaximum)
        return gsoundFileError::unsupported;
    return gsoundFileError::none;
}

// The samples of the data chunk in the output's form: 24-bit samples widened to 32 bits,
// every sample in the machine's byte order.
void takeSamples(const reader& r, size_t at, size_t frames, const waveFormat& f, gsoundSamples& out) {
    const uint32_t inBytes = f.bits / bitsPerByte;
    const size_t count = frames * f.channels;
    out.rate = f.rate;
    out.channels = static_cast<uint16_t>(f.channels);
    if (f.bits == bits8) {
        out.sampleFormat = gsoundSamples::format::unsigned8;
        out.bytes.assign(r.data + at, r.data + at + count);
        return;
    }
    out.sampleFormat = f.bits == bits16   ? gsoundSamples::format::signed16
                       : f.tag == tagFloat ? gsoundSamples::format::float32
                                           : gsoundSamples::format::signed32;
    const uint32_t outBytes = out.bytesPerSample();
    out.bytes.resize(count * outBytes);
    const uint32_t widen = (outBytes - inBytes) * bitsPerByte;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* in = r.data + at + i * inBytes;
        uint32_t v = 0;
        for (uint32_t b = 0; b < inBytes; ++b) v |= uint32_t(in[r.bigEndian ? inBytes - 1 - b : b]) << (bitsPerByte * b);
        v <<= widen;
        if (outBytes == sizeof(uint16_t)) {
            const auto s = static_cast<uint16_t>(v);
            std::memcpy(out.bytes.data() + i * outBytes, &s, sizeof s);
        } else {
            std::memcpy(out.bytes.data() + i * outBytes, &v, sizeof v);
        }
    }
}

}  // namespace

uint32_t gsoundSamples::bytesPerSample() const {
    switch (sampleFormat) {
    case format::unsigned8: return 1;
    case format::signed16: return 2;
    case format::signed32:
    case format::float32: return 4;
    }
    return 1;
}

gsoundFileError parseSoundFile(const uint8_t* data, size_t size, gsoundSamples& out) {
    if (size == 0) return gsoundFileError::empty;
    // Too short for the header: cut short when what there is begins one.
    if (size < riffHeaderBytes) {
        const bool begun = std::memcmp(data, "RIFF", std::min(size, nameBytes)) == 0 ||
                           std::memcmp(data, "RIFX", std::min(size, nameBytes)) == 0;
        return begun && (size <= 2 * nameBytes || std::memcmp(data + 2 * nameBytes, "WAVE", size - 2 * nameBytes) == 0)
                   ? gsoundFileError::cutShort
                   : gsoundFileError::notWave;
    }
    const reader r{data, std::memcmp(data, "RIFX", nameBytes) == 0};
    if (!(r.bigEndian || r.named(0, "RIFF")) || !r.named(2 * nameBytes, "WAVE")) return gsoundFileError::notWave;
    // The chunks in turn, each of an even length; the RIFF header's own size is not trusted
    // (writers get it wrong), each chunk's is.
    waveFormat f;
    bool formatSeen = false;
    size_t at = riffHeaderBytes;
    while (size - at >= chunkHeaderBytes) {
        const size_t length = r.u32(at + nameBytes);
        const size_t body = at + chunkHeaderBytes;
        if (r.named(at, "data")) {
            if (!formatSeen) return gsoundFileError::damaged;
            if (length > size - body) return gsoundFileError::cutShort;
            const size_t frames = length / f.blockAlign;
            if (frames == 0) return gsoundFileError::noSamples;
            takeSamples(r, body, frames, f, out);
            return gsoundFileError::none;
        }
        if (length > size - body) return gsoundFileError::cutShort;
        if (r.named(at, "fmt ")) {
            if (const gsoundFileError e = readFormat(r, body, length, f); e != gsoundFileError::none) return e;
            formatSeen = true;
        }
        at = body + length;
        if (length % 2 != 0) {
            if (at == size) break;
            ++at;
        }
    }
    // The file ends before its data chunk.
    return gsoundFileError::cutShort;
}

gsoundFileRead readSoundFile(const std::string& path) {
    gsoundFileRead result;
    std::string bytes;
    switch (platform::readWholeFile(path, soundFileLimit, bytes, result.identity, result.reason)) {
    case platform::WholeFileRead::read: break;
    case platform::WholeFileRead::missing: result.error = gsoundFileError::missing; return result;
    case platform::WholeFileRead::notRegular: result.error = gsoundFileError::notRegular; return result;
    case platform::WholeFileRead::tooLarge: result.error = gsoundFileError::tooLarge; return result;
    case platform::WholeFileRead::failed: result.error = gsoundFileError::unreadable; return result;
    }
    auto samples = std::make_shared<gsoundSamples>();
    result.error = parseSoundFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), *samples);
    if (result.error == gsoundFileError::none) result.samples = std::move(samples);
    return result;
}
