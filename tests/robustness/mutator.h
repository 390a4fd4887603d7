// Deterministic input mutation for the robustness tests: random byte flips, insertions,
// deletions, truncations, duplications and splices of known-good inputs, plus values at
// the edges of the integer and text forms. Every run of a test sees the same inputs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace robust {

using bytes = std::vector<uint8_t>;

// Copying by iterator keeps embedded zero bytes, so text that goes to bytes and back comes out
// unchanged.
inline bytes toBytes(const std::string& s) { return bytes(s.begin(), s.end()); }
inline std::string toString(const bytes& b) { return std::string(b.begin(), b.end()); }

// The input as a C string literal, short enough for a failure message.
inline std::string quoted(const bytes& b, size_t limit = 400) {
    std::string out = "\"";
    // The limit counts input bytes, not printed characters: one unprintable byte takes six
    // characters of output.
    for (size_t i = 0; i < b.size() && i < limit; ++i) {
        const uint8_t c = b[i];
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            // The two quotes after the escape end the literal and open the next one, because a C
            // hex escape takes in as many hex digits as follow. Byte 0xC3 before the letter A
            // prints as \xC3""A; without the quotes it would read as \xC3A. The six characters and
            // the terminator fit in hex[8].
            std::snprintf(hex, sizeof hex, "\\x%02X\"\"", c);
            out += hex;
        }
    }
    if (b.size() > limit) out += "...";
    // The size given is that of the whole input, even when the text was cut at the limit.
    return out + "\" (" + std::to_string(b.size()) + " bytes)";
}
inline std::string quoted(const std::string& s, size_t limit = 400) { return quoted(toBytes(s), limit); }

// One generator feeds all choices, including those a caller makes through below(), so an input
// depends on the seed and on the calls before it. Adding, removing or reordering a draw changes
// the inputs that follow.
class Mutator {
public:
    // text: the inputs are text (station files, scripts, values); insertions then favour
    // the characters and words that text parsers care about.
    Mutator(uint32_t seed, bool text) : m_random(seed), m_text(text) {}

    // Gives 0 to n - 1. For n == 0 it returns 0 without drawing, which is no valid index into an
    // empty buffer, so callers check for emptiness before indexing.
    uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(m_random() % n); }

    // One to four mutations of the seed; other seeds are material for splices.
    bytes mutate(const bytes& seed, const std::vector<bytes>& others = {}) {
        bytes b = seed;
        const uint32_t rounds = 1 + below(4);
        for (uint32_t i = 0; i < rounds; ++i) mutateOnce(b, others);
        return b;
    }
    // Converts to bytes and runs the byte overload, so the same seed and data give the same
    // mutations in either form.
    std::string mutate(const std::string& seed, const std::vector<std::string>& others = {}) {
        std::vector<bytes> o;
        for (const auto& s : others) o.push_back(toBytes(s));
        return toString(mutate(toBytes(seed), o));
    }

private:
    void mutateOnce(bytes& b, const std::vector<bytes>& others) {
        // The size before this mutation; cases that grow or shrink b while working must not take
        // it for the current size.
        const size_t n = b.size();
        // Draws 0 to 10, with 10 landing in default; a new case needs a larger bound here to be
        // reached. On an empty buffer the cases that need an existing byte do nothing.
        switch (below(11)) {
        case 0:  // flip a bit
            if (n) b[below(static_cast<uint32_t>(n))] ^= static_cast<uint8_t>(1u << below(8));
            break;
        case 1:  // replace a byte by an interesting one
            if (n) b[below(static_cast<uint32_t>(n))] = interestingByte();
            break;
        case 2:  // insert bytes
        {
            // n + 1 lets the position be the end, so this can append and also works on an empty
            // buffer.
            const size_t at = below(static_cast<uint32_t>(n + 1));
            const uint32_t count = 1 + below(4);
            for (uint32_t i = 0; i < count; ++i) b.insert(b.begin() + static_cast<long>(at), interestingByte());
            break;
        }
        case 3:  // delete a range
            if (n) {
                const size_t at = below(static_cast<uint32_t>(n));
                // Keeps the range inside the buffer: with n = 10 and at = 7, len is 1 to 3, so at
                // + len is at most 10.
                const size_t len = 1 + below(static_cast<uint32_t>(std::min<size_t>(n - at, 16)));
                b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + len));
            }
            break;
        case 4:  // truncate
            b.resize(below(static_cast<uint32_t>(n + 1)));
            break;
        case 5:  // duplicate a range in place
            if (n) {
                const size_t at = below(static_cast<uint32_t>(n));
                const size_t len = 1 + below(static_cast<uint32_t>(std::min<size_t>(n - at, 32)));
                // The range is copied out first because a vector may not insert a range of its own
                // elements, which the insertion can move.
                bytes part(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + len));
                b.insert(b.begin() + static_cast<long>(below(static_cast<uint32_t>(n + 1))), part.begin(), part.end());
            }
            break;
        case 6:  // splice: our head, another input's tail
            if (!others.empty()) {
                const bytes& o = others[below(static_cast<uint32_t>(others.size()))];
                b.resize(below(static_cast<uint32_t>(n + 1)));
                // May equal o.size(), giving an empty tail, so the splice is then just a
                // truncation.
                const size_t from = below(static_cast<uint32_t>(o.size() + 1));
                b.insert(b.end(), o.begin() + static_cast<long>(from), o.end());
            }
            break;
        case 7:  // an integer at the edge, big-endian as the streams write them
        {
            static const uint32_t edges[] = {0,          1,          0x7F,       0x80,       0xFF,      0x100,
                                             0x7FFF,     0x8000,     0xFFFF,     0x10000,    0x7FFFFFFF, 0x80000000,
                                             0xFFFFFFFF, 0xFFFFFFFE, 0x55550000, 0xAAAA5555};
            const uint32_t v = edges[below(sizeof edges / sizeof edges[0])];
            const size_t at = n ? below(static_cast<uint32_t>(n)) : 0;
            for (int k = 0; k < 4; ++k) {
                const uint8_t byte = static_cast<uint8_t>(v >> (24 - 8 * k));
                // Each byte either overwrites or is inserted, at even odds; past the end it is
                // always inserted. The four bytes still end up side by side from at, while the
                // buffer grows by zero to four bytes.
                if (at + static_cast<size_t>(k) < b.size() && below(2)) b[at + static_cast<size_t>(k)] = byte;
                else b.insert(b.begin() + static_cast<long>(std::min(b.size(), at + static_cast<size_t>(k))), byte);
            }
            break;
        }
        case 8:  // a nasty word (text) or a run of one byte
            if (m_text) {
                static const char* words[] = {"-2147483648", "2147483647", "4294967295", "4294967296",
                                              "-1",          "0",          "1e308",      "1e309",
                                              "-1e-320",     "0x",         "$FFFFFFFFF", "%",
                                              "\"",          "\\",         "\\x",        "\\xZZ",
                                              ",",           ", ,",        "END",        "\n",
                                              "\r\n",        "#",          "(",          ")",
                                              "[",           "]",          "{99999}",    "{0,}",
                                              "*",           "+",          "?",          "\xFF\xFE",
                                              "\xC3",        "\xE2\x82",   "NaN",        "INF",
                                              ".",           "..",         ":",          "@"};
                // The word is built from a C string, so an entry holding a zero byte would be cut
                // short there.
                const std::string w = words[below(sizeof words / sizeof words[0])];
                const size_t at = below(static_cast<uint32_t>(n + 1));
                b.insert(b.begin() + static_cast<long>(at), w.begin(), w.end());
            } else if (n) {
                const size_t at = below(static_cast<uint32_t>(n));
                const size_t len = 1 + below(static_cast<uint32_t>(std::min<size_t>(n - at, 8)));
                const uint8_t v = interestingByte();
                // Overwrites in place, so the length stays the same and fields after the run keep
                // their offsets.
                for (size_t i = 0; i < len; ++i) b[at + i] = v;
            }
            break;
        case 9:  // swap two bytes
            // Both draws may pick the same index, which leaves the input as it was.
            if (n > 1) std::swap(b[below(static_cast<uint32_t>(n))], b[below(static_cast<uint32_t>(n))]);
            break;
        default:  // a random byte
            if (n) b[below(static_cast<uint32_t>(n))] = static_cast<uint8_t>(m_random());
            break;
        }
    }

    uint8_t interestingByte() {
        static const uint8_t textBytes[] = {0, '\n', '\r', '\t', ' ', '"', '\\', ',', '#', '-', '+', '.', '0', '9',
                                            'e', 'E', 'x', '$', '%', '{', '}', '(', ')', '[', ']', '*', ':', 0x7F,
                                            0x80, 0xC3, 0xFF};
        static const uint8_t binaryBytes[] = {0, 1, 2, 3, 0x7F, 0x80, 0xFE, 0xFF, 0x55, 0xAA, 0x0C, 0x10, 0x20};
        // One time in three any byte value can come up, so values outside the tables are reached
        // too.
        if (below(3) == 0) return static_cast<uint8_t>(m_random());
        // The tables hold single bytes, so sizeof is also their number of entries; a wider element
        // type would break this index.
        if (m_text) return textBytes[below(sizeof textBytes)];
        return binaryBytes[below(sizeof binaryBytes)];
    }

    // The standard fixes the output of mt19937 for a given seed, so the raw draws do not differ
    // between standard libraries.
    std::mt19937 m_random;
    bool m_text;
};

}  // namespace robust
