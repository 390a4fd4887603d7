// gstr text services: numbers, hexadecimal and escaped renderings, trimming, character
// replacement, transliteration to printable ASCII, comparison and substitution.
// Builders whose arguments may be this string itself work in a local buffer and hand
// the result over at the end.
#include "foundation/gstr.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char kUpperHex[] = "0123456789ABCDEF";

// Accepts both letter cases and gives 0 to 15, or -1 for any other byte, so a caller must test the
// sign before using the value.
int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Leads with a backslash whatever the byte is; deciding which bytes need one is left to the
// caller. A printable byte then follows as itself, so a backslash comes out doubled, while 0x1B
// has no letter of its own and gives \x1B.
void pushEscaped(std::string& out, unsigned char byte) {
    out.push_back('\\');
    switch (byte) {
    case 0x00: out.push_back('0'); return;
    case 0x08: out.push_back('b'); return;
    case 0x09: out.push_back('t'); return;
    case 0x0A: out.push_back('n'); return;
    case 0x0B: out.push_back('v'); return;
    case 0x0C: out.push_back('f'); return;
    case 0x0D: out.push_back('r'); return;
    default: break;
    }
    if (gisPrint(byte)) {
        out.push_back(static_cast<char>(byte));
    } else {
        out.push_back('x');
        out.push_back(kUpperHex[byte >> 4]);
        out.push_back(kUpperHex[byte & 0x0F]);
    }
}

// The ISO 8859-1 transliteration of the bytes 0xA0 to 0xFF.
const char* const kLatin1[96] = {
    // 0xA0
    " ", "", "C", "Lb", "*", "Y", "|", "P", "*", "(C)", "a", "\"", "*", "-", "(R)", "*",
    // 0xB0
    "*", "+/-", "^2", "^3", "'", "u", "P", "*", "*", "^1", "o", "\"", "1/4", "1/2", "3/4", "",
    // 0xC0
    "A", "A", "A", "A", "Ae", "A", "Ae", "C", "E", "E", "E", "E", "I", "I", "I", "I",
    // 0xD0
    "Dh", "N", "O", "O", "O", "O", "Oe", "*", "Oe", "U", "U", "U", "Ue", "Y", "Th", "ss",
    // 0xE0
    "a", "a", "a", "a", "ae", "ao", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
    // 0xF0
    "dh", "n", "o", "o", "o", "o", "oe", "/", "oe", "u", "u", "u", "ue", "y", "th", "y",
};

// A caret and a digit pull in that argument; a caret before anything else yields just that
// character, so ^^ stands for one caret. With "3" as args[1] and "10" as args[2], "^1 of ^2^^"
// gives "3 of 10^". Arguments go in by length and are not scanned again, so carets inside them
// stay as they are.
void substituteInto(std::string& out, const gstr& format, const gstr* const args[10]) {
    const char* p = format.data();  // read as C text: up to the first NUL
    for (;;) {
        const char* run = p;
        while (*p && *p != '^') ++p;
        out.append(run, static_cast<size_t>(p - run));
        if (!*p) return;
        ++p;  // past the caret
        // A caret that ends the format is kept. Returning here also stops the step below from
        // moving p past the terminating NUL.
        if (!*p) {
            out.push_back('^');
            return;
        }
        if (gisDigit(static_cast<unsigned char>(*p))) {
            const gstr& a = *args[*p - '0'];
            out.append(a.data(), static_cast<size_t>(a.length()));
        } else {
            out.push_back(*p);
        }
        ++p;
    }
}

}  // namespace

// --- building text

void gstr::appendInt(int32_t value) {
    // The longest value, -2147483648, takes 11 characters and a NUL.
    char text[16];
    int n = std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    append(text, n);
}

void gstr::appendUnsigned(uint32_t value) {
    char text[16];
    int n = std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(value));
    append(text, n);
}

// Uses the low eight bits and drops the rest: 0x1AB appends "AB".
void gstr::appendHexByte(uint32_t value) {
    char text[2] = {kUpperHex[(value >> 4) & 0x0F], kUpperHex[value & 0x0F]};
    append(text, 2);
}

// Each byte becomes three characters, the last one included, so the two bytes "AZ" give "41 5A "
// with a closing blank.
void gstr::toHexBytes(const gstr& source) {
    std::string out;
    out.reserve(static_cast<size_t>(source.length()) * 3);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(source.data());
    for (int32_t i = 0; i < source.length(); ++i) {
        out.push_back(kUpperHex[bytes[i] >> 4]);
        out.push_back(kUpperHex[bytes[i] & 0x0F]);
        out.push_back(' ');
    }
    assign(out.data(), static_cast<int32_t>(out.size()));
}

// Reads pairs of digits parted by single blanks, with nothing after the last pair. Returns 1 when
// the whole text fits that form, otherwise 0. This string is replaced either way: "41 G0" returns
// 0 and leaves the bytes 0x41 and 0x00.
int gstr::fromHexBytes(const gstr& text) {
    int32_t length = text.length();
    // Empty text is valid and gives no bytes. It needs its own branch because the length test
    // below would refuse it: (0 + 1) % 3 is 1.
    if (length == 0) {
        gstr empty;
        empty.setLength(0);
        take(empty);
        return 1;
    }
    // n pairs with n - 1 separators take 3n - 1 characters, so "41 5A" with 5 characters gives (5
    // + 1) / 3 = 2 bytes.
    int32_t n = (length + 1) / 3;
    gstr out;
    out.setLength(n);
    // Positions not reached because of an early failure must read as zero, since the buffer is
    // handed over even then.
    if (n > 0) std::memset(out.m_data, 0, static_cast<size_t>(n));
    int result = 1;
    if ((length + 1) % 3 != 0) {
        result = 0;
    } else {
        const unsigned char* t = reinterpret_cast<const unsigned char*>(text.data());
        for (int32_t i = 0; i < n; ++i) {
            int high = hexValue(t[3 * i]);
            int low = hexValue(t[3 * i + 1]);
            if (high < 0 || low < 0) {
                result = 0;
                break;
            }
            // A pair is kept once its two digits are read, even when a bad separator follows.
            out.m_data[i] = static_cast<char>(high * 16 + low);
            // The last pair has no separator. Testing i + 1 < n first keeps the read inside the
            // text, as 3 * i + 2 would then equal its length.
            if (i + 1 < n && t[3 * i + 2] != ' ') {
                result = 0;
                break;
            }
        }
    }
    take(out);
    return result;
}

void gstr::appendEscapedChar(unsigned char byte) {
    std::string out;
    pushEscaped(out, byte);
    append(out.data(), static_cast<int32_t>(out.size()));
}

// Runs by length, so an embedded NUL is written as \0 instead of ending the text. A double quote
// is escaped only when the result is itself put in quotes.
void gstr::appendEscaped(const gstr& source, int quoted) {
    std::string out;
    if (quoted) out.push_back('"');
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(source.data());
    for (int32_t i = 0; i < source.length(); ++i) {
        unsigned char c = bytes[i];
        if (gisPrint(c) && c != '\\' && !(quoted && c == '"')) {
            out.push_back(static_cast<char>(c));
        } else {
            pushEscaped(out, c);
        }
    }
    if (quoted) out.push_back('"');
    append(out.data(), static_cast<int32_t>(out.size()));
}

// The bytes go in unescaped, so quotes within them stay bare; appendEscaped is the one that
// escapes. With n zero or negative, bytes is not read and the result is just two quotes.
void gstr::quote(const char* bytes, int32_t n) {
    if (n < 0) n = 0;
    std::string out;
    out.reserve(static_cast<size_t>(n) + 2);
    out.push_back('"');
    if (n > 0) out.append(bytes, static_cast<size_t>(n));
    out.push_back('"');
    assign(out.data(), static_cast<int32_t>(out.size()));
}

// --- editing and conversion

void gstr::trim() {
    if (isNull()) return;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(m_data);
    int32_t first = 0;
    // The two ends close in without crossing: "  ab " gives first = 2 and last = 4, and a text of
    // nothing but spaces ends with first == last, leaving length 0.
    int32_t last = m_length;
    while (first < last && gisSpace(b[first])) ++first;
    while (last > first && gisSpace(b[last - 1])) --last;
    if (first == 0 && last == m_length) return;
    // The source lies inside this string's own buffer, so assign has to cope with overlapping
    // input.
    assign(m_data + first, last - first);
}

void gstr::replaceChar(char c, const gstr& replacement) {
    if (isNull()) return;
    // Only the text before the first NUL is worked on; anything after it is dropped by the
    // rebuild.
    size_t textLength = std::strlen(m_data);
    const char* hit = static_cast<const char*>(std::memchr(m_data, c, textLength));
    // Nothing to replace is not enough to stop here: when a NUL cuts the text short, the string is
    // still rebuilt to end there.
    if (!hit && textLength == static_cast<size_t>(m_length)) return;
    std::string out;
    for (size_t i = 0; i < textLength; ++i) {
        if (m_data[i] == c) {
            out.append(replacement.data(), static_cast<size_t>(replacement.length()));
        } else {
            out.push_back(m_data[i]);
        }
    }
    assign(out.data(), static_cast<int32_t>(out.size()));
}

// Bytes below 0xA0 that gisPrint refuses vanish, while higher ones may grow into several
// characters or, like 0xA1, into none. The bytes 47 72 FC DF 65 become "Gruesse".
void gstr::toPrintableAscii() {
    if (isPrintable()) return;  // one printable run (or nothing): left as it was
    std::string out;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(m_data);
    for (int32_t i = 0; i < m_length; ++i) {
        unsigned char c = b[i];
        if (gisPrint(c)) {
            out.push_back(static_cast<char>(c));
        } else if (c >= 0xA0) {
            out.append(kLatin1[c - 0xA0]);
        }
    }
    assign(out.data(), static_cast<int32_t>(out.size()));
}

// Returns 1 for a string of length 0, which toPrintableAscii relies on to leave such a string
// untouched.
int gstr::isPrintable() const {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(data());
    for (int32_t i = 0; i < m_length; ++i) {
        if (!gisPrint(b[i])) return 0;
    }
    return 1;
}

// --- comparison

int gstr::compare(const gstr& other) const noexcept {
    int32_t common = m_length < other.m_length ? m_length : other.m_length;
    // Bytes compare as signed, so those from 0x80 up sort before ASCII: 0xE9 counts as -23 and
    // against 'A' (65) gives -88. Changing the signedness would change the order of any data
    // sorted with this.
    const signed char* a = reinterpret_cast<const signed char*>(data());
    const signed char* b = reinterpret_cast<const signed char*>(other.data());
    for (int32_t i = 0; i < common; ++i) {
        if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
    }
    // With equal common parts the shorter string comes first.
    return m_length - other.m_length;
}

// Folds to upper case before the same signed comparison as compare, which also moves letters
// relative to punctuation: "a" against "_" gives 65 - 95 = -30 here, but 97 - 95 = 2 in compare.
int gstr::compareNoCase(const gstr& other) const noexcept {
    int32_t common = m_length < other.m_length ? m_length : other.m_length;
    const unsigned char* a = reinterpret_cast<const unsigned char*>(data());
    const unsigned char* b = reinterpret_cast<const unsigned char*>(other.data());
    for (int32_t i = 0; i < common; ++i) {
        signed char x = static_cast<signed char>(gtoUpper(a[i]));
        signed char y = static_cast<signed char>(gtoUpper(b[i]));
        if (x != y) return static_cast<int>(x) - static_cast<int>(y);
    }
    return m_length - other.m_length;
}

// --- substitution

void gstr::substitute(const gstr& format, const gstr& a1, const gstr& a2, const gstr& a3,
                      const gstr& a4, const gstr& a5, const gstr& a6, const gstr& a7,
                      const gstr& a8, const gstr& a9, const gstr& a0) {
    // a0 is the last parameter but sits at index 0, so that the digit after the caret serves
    // directly as the index.
    const gstr* const args[10] = {&a0, &a1, &a2, &a3, &a4, &a5, &a6, &a7, &a8, &a9};
    std::string out;
    substituteInto(out, format, args);
    append(out.data(), static_cast<int32_t>(out.size()));
}

// The number takes the place of ^1, and like substitute this appends to what the string already
// holds.
void gstr::substituteNumber(const gstr& format, int32_t number, const gstr& a2,
                            const gstr& a3, const gstr& a4, const gstr& a5, const gstr& a6,
                            const gstr& a7, const gstr& a8, const gstr& a9, const gstr& a0) {
    gstr text;
    text.appendInt(number);
    substitute(format, text, a2, a3, a4, a5, a6, a7, a8, a9, a0);
}

// Every single percent sign takes the same argument and %% gives one literal sign; the return
// value counts the replacements. With "x", "50%% of %" gives "50% of x" and returns 1. Unlike
// substitute, this replaces the string's old contents.
int gstr::substitutePercent(const gstr& format, const gstr& argument) {
    std::string out;
    int replaced = 0;
    const char* p = format.data();  // read as C text: up to the first NUL
    for (;;) {
        const char* run = p;
        while (*p && *p != '%') ++p;
        out.append(run, static_cast<size_t>(p - run));
        if (!*p) break;
        ++p;  // past the percent sign
        if (*p == '%') {
            out.push_back('%');
            ++p;
        } else {
            // The character after the sign is not consumed, so "%d" keeps its d, and a sign at the
            // very end is replaced too.
            out.append(argument.data(), static_cast<size_t>(argument.length()));
            ++replaced;
        }
    }
    // The string is made null first and only appended to, so it stays null when
    // nothing at all was appended.
    gstr result;
    result.append(out.data(), static_cast<int32_t>(out.size()));
    take(result);
    return replaced;
}
