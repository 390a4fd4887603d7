// Tests' sound files: the bytes of a RIFF (or RIFX) WAVE file of a given form, its samples a
// tone or any bytes the test gives.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>

namespace soundtest {

struct waveSpec {
    uint16_t tag = 1;  // PCM
    uint16_t channels = 1;
    uint32_t rate = 44100;
    uint16_t bits = 16;
    bool bigEndian = false;
    bool extensible = false;  // the format tag then goes into the sub-format
};

inline void putNumber(std::string& out, uint32_t v, int bytes, bool bigEndian) {
    for (int i = 0; i < bytes; ++i) {
        const int shift = 8 * (bigEndian ? bytes - 1 - i : i);
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
}

// The file: its header, the format chunk, and a data chunk holding the samples' bytes.
inline std::string waveFile(const waveSpec& s, const std::string& samples) {
    const bool be = s.bigEndian;
    const uint16_t align = static_cast<uint16_t>(s.channels * (s.bits / 8));
    std::string format;
    putNumber(format, s.extensible ? 0xFFFE : s.tag, 2, be);
    putNumber(format, s.channels, 2, be);
    putNumber(format, s.rate, 4, be);
    putNumber(format, s.rate * align, 4, be);
    putNumber(format, align, 2, be);
    putNumber(format, s.bits, 2, be);
    if (s.extensible) {
        putNumber(format, 22, 2, be);
        putNumber(format, s.bits, 2, be);
        putNumber(format, 0, 4, be);
        putNumber(format, s.tag, 2, be);
        format += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    std::string out = be ? "RIFX" : "RIFF";
    putNumber(out, static_cast<uint32_t>(4 + 8 + format.size() + 8 + samples.size()), 4, be);
    out += "WAVEfmt ";
    putNumber(out, static_cast<uint32_t>(format.size()), 4, be);
    out += format;
    out += "data";
    putNumber(out, static_cast<uint32_t>(samples.size()), 4, be);
    return out + samples;
}

// A tone of that many 16-bit mono samples at 44100 Hz: 4410 samples make the 8864-byte
// file of a tenth of a second.
inline std::string toneFile(uint32_t samples) {
    constexpr double hz = 440, rate = 44100, amplitude = 8000;
    std::string bytes;
    for (uint32_t i = 0; i < samples; ++i) {
        const auto v = static_cast<int16_t>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
        putNumber(bytes, static_cast<uint16_t>(v), 2, false);
    }
    return waveFile({}, bytes);
}

}  // namespace soundtest
