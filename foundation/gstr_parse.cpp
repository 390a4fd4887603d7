// gstr value lists: the token reader and its escapes, and the typed value-list parsers.
#include "foundation/gstr.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <stdexcept>
#include <string>

namespace {

const char* skipSpace(const char* p) {
    while (gisSpace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::atomic<gkeywordLookupFunction> g_keywordLookup{nullptr};

// Reads decimal digits (after an optional "-" when signed) into a value inside
// [low, high]. Before each digit the reader tests that value * 10 + digit stays in the
// range; it fails at the first digit that would leave it. At least one digit.
bool readInteger(const char*& p, bool allowSign, int64_t low, int64_t high, int64_t& value) {
    const char* q = p;
    bool negative = false;
    if (allowSign && *q == '-') {
        negative = true;
        ++q;
    }
    if (!gisDigit(static_cast<unsigned char>(*q))) return false;
    int64_t v = 0;
    while (gisDigit(static_cast<unsigned char>(*q))) {
        int digit = *q - '0';
        // The ranges are at most 32 bits wide, so these 64-bit tests cannot overflow.
        if (negative) {
            if (v * 10 - digit < low) return false;
            v = v * 10 - digit;
        } else {
            if (v * 10 + digit > high) return false;
            v = v * 10 + digit;
        }
        ++q;
    }
    p = q;
    value = v;
    return true;
}

// The value part of an integer parser, then the whole-text or the prefix ending.
template <typename T>
int parseInteger(const char* text, const char** end, T& value, bool allowSign, int64_t low,
                 int64_t high) {
    if (!text) return 0;
    const char* p = text;
    int64_t v = 0;
    if (!readInteger(p, allowSign, low, high, v)) return 0;
    int result = end ? gparseSeparator(p, end) : gparseAtEnd(p);
    if (result) value = static_cast<T>(v);
    return result;
}

locale_t cNumericLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

int parseReal(const char* text, const char** end, double& value) {
    if (!text) return 0;
    char* after = nullptr;
    double v = strtod_l(text, &after, cNumericLocale());
    if (after == text) return 0;
    if (v == HUGE_VAL || v == -HUGE_VAL) return 0;
    int result = end ? gparseSeparator(after, end) : gparseAtEnd(after);
    if (result) value = v;
    return result;
}

int parseIpAddress(const char* text, const char** end, uint32_t& address, int hostOnly) {
    if (!text) return 0;
    const char* p = text;
    int64_t part[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*p != '.') return 0;
            ++p;
        }
        if (!readInteger(p, false, 0, 255, part[i])) return 0;
    }
    if (hostOnly) {
        if (part[0] == 0 || part[0] >= 224) return 0;
        if (part[0] == 127 && !(part[1] == 0 && part[2] == 0 && part[3] == 1)) return 0;
    }
    int result = end ? gparseSeparator(p, end) : gparseAtEnd(p);
    if (result) {
        address = static_cast<uint32_t>(part[0]) | (static_cast<uint32_t>(part[1]) << 8) |
                  (static_cast<uint32_t>(part[2]) << 16) | (static_cast<uint32_t>(part[3]) << 24);
    }
    return result;
}

int parseKeyword(const char* text, const char** end, int& id) {
    gstr word;
    const char* after = nullptr;
    int result = word.readToken(text, &after, 0);
    if (result == 0) return 0;
    gkeywordLookupFunction lookup = g_keywordLookup.load(std::memory_order_acquire);
    if (!lookup) return 0;
    int found = lookup(word);
    if (found < 0) return 0;
    id = found;
    if (end) *end = after;
    return result;
}

}  // namespace

// --- value lists

int gstr::interpretBackslashEscapeSequence(const char*& cursor, unsigned char& out) {
    if (*cursor != '\\') {
        throw std::logic_error("not an escape sequence in gstr::interpretBackslashEscapeSequence()");
    }
    unsigned char c = static_cast<unsigned char>(cursor[1]);
    switch (c) {
    case 0: return 0;
    case '0': out = 0x00; break;
    case 'b': out = 0x08; break;
    case 't': out = 0x09; break;
    case 'n': out = 0x0A; break;
    case 'v': out = 0x0B; break;
    case 'f': out = 0x0C; break;
    case 'r': out = 0x0D; break;
    case 'x': {
        int high = hexValue(static_cast<unsigned char>(cursor[2]));
        if (high < 0) return 0;
        int low = hexValue(static_cast<unsigned char>(cursor[3]));
        if (low < 0) return 0;
        out = static_cast<unsigned char>(high * 16 + low);
        cursor += 4;
        return 1;
    }
    default: out = c; break;
    }
    cursor += 2;
    return 1;
}

int gstr::readToken(const char* text, const char** end, int whole) {
    if (!text) text = "";
    const char* p = whole ? text : skipSpace(text);

    if (whole || *p == '"') {
        // This string is made null (and stays null on every failing path); that is
        // done when the text has been read, since the text may lie in this string.
        auto fail = [this] {
            gstr none;
            take(none);
            return 0;
        };
        // The value is gathered in a growing buffer and stored once: a string without
        // spare capacity would copy itself for every escape of a long value.
        std::string work;
        auto succeed = [this, &work] {
            gstr value(work.data(), static_cast<int32_t>(work.size()));
            take(value);
        };
        if (!whole) ++p;
        for (;;) {
            const char* run = p;
            while (*p && *p != '\\' && (whole || *p != '"')) ++p;
            work.append(run, static_cast<size_t>(p - run));
            if (*p == '\\') {
                unsigned char byte = 0;
                if (!interpretBackslashEscapeSequence(p, byte)) return fail();
                work.push_back(static_cast<char>(byte));
                continue;
            }
            if (whole) {  // at the NUL
                succeed();
                return 1;
            }
            if (!*p) return fail();  // the quote was never closed
            const char* after = nullptr;
            int result = gparseSeparator(p + 1, &after);
            if (result == 0) return fail();
            succeed();
            if (end) *end = after;
            return result;
        }
    }

    // Unquoted value: up to the first comma or the end, trailing white space removed.
    const char* stop = p;
    while (*stop && *stop != ',') ++stop;
    const char* last = stop;
    while (last > p && gisSpace(static_cast<unsigned char>(last[-1]))) --last;
    int result = *stop ? 2 : 1;
    if (end) *end = *stop ? skipSpace(stop + 1) : stop;
    assign(p, static_cast<int32_t>(last - p));  // last, since the text may lie in this string
    return result;
}

int gstr::parseSingleValue(const char* text, int whole) {
    const char* end = nullptr;
    int result = readToken(text, &end, whole);
    if (result == 2) {
        gstr none;
        take(none);
        return 0;
    }
    return result == 1 ? 1 : 0;
}

// --- typed parsers

int gparseAtEnd(const char* text) {
    if (!text) return 0;
    const char* p = skipSpace(text);
    if (!*p) return 1;
    if (*p == ',') return 2;
    return 0;
}

int gparseSeparator(const char* text, const char** end) {
    if (!text || !end) return 0;
    const char* p = skipSpace(text);
    if (!*p) {
        *end = p;
        return 1;
    }
    if (*p == ',') {
        *end = skipSpace(p + 1);
        return 2;
    }
    return 0;
}

int gparseInt32(const char* text, int32_t& value) {
    return parseInteger(text, nullptr, value, true, INT32_MIN, INT32_MAX);
}
int gparseInt32Prefix(const char* text, const char** end, int32_t& value) {
    return parseInteger(text, end, value, true, INT32_MIN, INT32_MAX);
}
int gparseUInt32(const char* text, uint32_t& value) {
    return parseInteger(text, nullptr, value, false, 0, UINT32_MAX);
}
int gparseUInt32Prefix(const char* text, const char** end, uint32_t& value) {
    return parseInteger(text, end, value, false, 0, UINT32_MAX);
}
int gparseInt16(const char* text, int16_t& value) {
    return parseInteger(text, nullptr, value, true, INT16_MIN, INT16_MAX);
}
int gparseInt16Prefix(const char* text, const char** end, int16_t& value) {
    return parseInteger(text, end, value, true, INT16_MIN, INT16_MAX);
}
int gparseUInt16(const char* text, uint16_t& value) {
    return parseInteger(text, nullptr, value, false, 0, UINT16_MAX);
}
int gparseUInt16Prefix(const char* text, const char** end, uint16_t& value) {
    return parseInteger(text, end, value, false, 0, UINT16_MAX);
}

int gparseReal(const char* text, double& value) { return parseReal(text, nullptr, value); }
int gparseRealPrefix(const char* text, const char** end, double& value) {
    return parseReal(text, end, value);
}

int gparseIpAddress(const char* text, uint32_t& address, int hostOnly) {
    return parseIpAddress(text, nullptr, address, hostOnly);
}
int gparseIpAddressPrefix(const char* text, const char** end, uint32_t& address, int hostOnly) {
    return parseIpAddress(text, end, address, hostOnly);
}

int gparseKeywordId(const char* text, int& id) { return parseKeyword(text, nullptr, id); }
int gparseKeywordIdPrefix(const char* text, const char** end, int& id) {
    return parseKeyword(text, end, id);
}

void gsetKeywordLookup(gkeywordLookupFunction lookup) {
    g_keywordLookup.store(lookup, std::memory_order_release);
}
