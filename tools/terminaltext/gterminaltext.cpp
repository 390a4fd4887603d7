/*
 * Converts between UTF-8 and Latin-1 byte by byte, using the fact that each Latin-1 character from
 * 0x80 up takes exactly two UTF-8 bytes and lower ones stay as they are.
 */
#include "tools/terminaltext/gterminaltext.h"

namespace {

constexpr unsigned char continuationMask = 0xC0, continuationMark = 0x80, twoByteMask = 0xE0, twoByteMark = 0xC0,
                        payloadBits = 0x3F, leadBits = 0x1F, highestLatin1Lead = 0xC3;
constexpr int payloadShift = 6;

}  // namespace

std::optional<std::string> glatin1FromTerminal(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < continuationMark) {
            out += static_cast<char>(c);
            continue;
        }
        // A lead of 0xC4 or more would give at least 0x100, too large for one byte; a lead at the
        // very end has no second byte to read.
        if ((c & twoByteMask) != twoByteMark || c > highestLatin1Lead || i + 1 == text.size()) return std::nullopt;
        const auto next = static_cast<unsigned char>(text[++i]);
        if ((next & continuationMask) != continuationMark) return std::nullopt;
        const unsigned value = ((c & leadBits) << payloadShift) | (next & payloadBits);
        // Leads 0xC0 and 0xC1 end here: C1 81 would otherwise pass as 0x41, "A".
        if (value < continuationMark) return std::nullopt;  // an overlong form
        out += static_cast<char>(value);
    }
    return out;
}

std::string gterminalFromLatin1(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < continuationMark) {
            out += ch;
        } else {
            // 0xC5 splits into top bits 3 and low bits 5, giving C3 85.
            out += static_cast<char>(twoByteMark | (c >> payloadShift));
            out += static_cast<char>(continuationMark | (c & payloadBits));
        }
    }
    return out;
}
