#include "platform/systemtext.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

namespace {

// The well-formed byte sequences of UTF-8 as the Unicode standard tables them: a sequence
// is well-formed when each of its bytes lies in the range its row gives that byte. Any
// other (an overlong form, a surrogate, a code point past U+10FFFF, a byte out of place, a
// sequence cut short) is none.
struct utf8Sequence {
    int length;
    struct range {
        unsigned char low, high;
    } bytes[4];
};
constexpr utf8Sequence wellFormedUtf8[] = {
    {1, {{0x00, 0x7F}}},
    {2, {{0xC2, 0xDF}, {0x80, 0xBF}}},
    {3, {{0xE0, 0xE0}, {0xA0, 0xBF}, {0x80, 0xBF}}},
    {3, {{0xE1, 0xEC}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {3, {{0xED, 0xED}, {0x80, 0x9F}, {0x80, 0xBF}}},
    {3, {{0xEE, 0xEF}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {4, {{0xF0, 0xF0}, {0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {4, {{0xF1, 0xF3}, {0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {4, {{0xF4, 0xF4}, {0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}}},
};

// The length of the well-formed UTF-8 sequence at the start of bytes, or 0 when the bytes
// there are none.
size_t utf8SequenceLength(std::string_view bytes) {
    const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    for (const utf8Sequence& row : wellFormedUtf8) {
        if (at(0) < row.bytes[0].low || at(0) > row.bytes[0].high) continue;
        const auto length = static_cast<size_t>(row.length);
        if (bytes.size() < length) return 0;
        for (size_t i = 1; i < length; ++i) {
            if (at(i) < row.bytes[i].low || at(i) > row.bytes[i].high) return 0;
        }
        return length;
    }
    return 0;
}

void appendLatin1Byte(unsigned char byte, std::string& out) {
    constexpr unsigned char firstTwoByte = 0x80;
    if (byte < firstTwoByte) {
        out.push_back(static_cast<char>(byte));
        return;
    }
    out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
    out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
}

void appendUtf8(std::string_view bytes, std::string& out) {
    while (!bytes.empty()) {
        const size_t length = utf8SequenceLength(bytes);
        if (length == 0) {
            appendLatin1Byte(static_cast<unsigned char>(bytes[0]), out);
            bytes.remove_prefix(1);
            continue;
        }
        out.append(bytes.data(), length);
        bytes.remove_prefix(length);
    }
}

bool readsAsUtf8(const std::string& characterSet) {
    return characterSet == "UTF-8" || characterSet == "utf8" || characterSet == "ANSI_X3.4-1968" ||
           characterSet == "ASCII";
}

std::string environmentCharacterSet() {
    locale_t locale = newlocale(LC_CTYPE_MASK, "", nullptr);
    if (!locale) return "UTF-8";
    const char* name = nl_langinfo_l(CODESET, locale);
    std::string result = name && *name ? name : "UTF-8";
    freelocale(locale);
    return result;
}

// The character set in use and its converter (opened on first use, kept).
struct converterState {
    std::mutex mutex;
    std::optional<std::string> fixed;
    std::optional<std::string> environment;
    std::string openFor;
    iconv_t converter = reinterpret_cast<iconv_t>(-1);
};

converterState& converters() {
    static converterState* s = new converterState;
    return *s;
}

const iconv_t noConverter = reinterpret_cast<iconv_t>(-1);

// Converts with iconv; a byte the set does not take goes as its ISO 8859-1 character.
void appendConverted(iconv_t converter, std::string_view bytes, std::string& out) {
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    constexpr size_t chunk = 256;
    char buffer[chunk];
    auto* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* to = buffer;
        size_t toLeft = chunk;
        const size_t done = iconv(converter, &in, &inLeft, &to, &toLeft);
        const int error = errno;
        out.append(buffer, static_cast<size_t>(to - buffer));
        if (done != static_cast<size_t>(-1)) break;
        if (error == E2BIG) continue;
        // A sequence the set does not take, or one cut short at the end.
        appendLatin1Byte(static_cast<unsigned char>(*in), out);
        ++in;
        --inLeft;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
}

}  // namespace

void appendLatin1AsUtf8(std::string_view bytes, std::string& out) {
    for (const char c : bytes) appendLatin1Byte(static_cast<unsigned char>(c), out);
}

void appendSystemTextAsUtf8(std::string_view bytes, std::string& out) {
    converterState& s = converters();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.fixed && !s.environment) s.environment = environmentCharacterSet();
    const std::string& set = s.fixed ? *s.fixed : *s.environment;
    if (readsAsUtf8(set)) {
        appendUtf8(bytes, out);
        return;
    }
    if (s.openFor != set) {
        if (s.converter != noConverter) iconv_close(s.converter);
        s.converter = iconv_open("UTF-8", set.c_str());
        s.openFor = set;
    }
    // A set the C library cannot convert from is read as UTF-8: the desktop's own reading.
    if (s.converter == noConverter) appendUtf8(bytes, out);
    else appendConverted(s.converter, bytes, out);
}

void setSystemCharacterSet(const char* name) {
    converterState& s = converters();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (name) s.fixed = std::string(name);
    else s.fixed.reset();
}

}  // namespace platform
