#include "platform/systemtext.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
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

const iconv_t noConverter = reinterpret_cast<iconv_t>(-1);

// A converter between UTF-8 and the set it was opened for (opened on first use, kept).
struct setConverter {
    std::string openFor;
    iconv_t converter = noConverter;

    // The converter for the set, in the direction the two names give; noConverter when
    // the C library has none.
    iconv_t forSet(const std::string& set, const char* to, const char* from) {
        if (openFor == set) return converter;
        if (converter != noConverter) iconv_close(converter);
        converter = iconv_open(to, from);
        openFor = set;
        return converter;
    }
};

// The character set in use and its converters.
struct converterState {
    std::mutex mutex;
    std::optional<std::string> fixed;
    std::optional<std::string> environment;
    setConverter reader;   // the set to UTF-8
    setConverter speller;  // UTF-8 to the set

    // The set in use; called with the mutex held.
    const std::string& set() {
        if (!fixed && !environment) environment = environmentCharacterSet();
        return fixed ? *fixed : *environment;
    }
};

converterState& converters() {
    static converterState* s = new converterState;
    return *s;
}

// Converts with iconv. A sequence the converter does not take (a byte that is no character
// of the set read from, a character the set written lacks, a sequence cut short at the end)
// goes to unconverted, which appends what stands for it and answers how many bytes it took
// (one at least); the conversion then goes on from the set's initial state.
template <class Unconverted>
void appendConverted(iconv_t converter, std::string_view bytes, std::string& out, Unconverted unconverted) {
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    constexpr size_t chunk = 256;
    char buffer[chunk];
    auto* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    for (;;) {
        char* to = buffer;
        size_t toLeft = chunk;
        // With nothing to read, the call writes what returns the output to its initial state.
        const size_t done = inLeft > 0 ? iconv(converter, &in, &inLeft, &to, &toLeft)
                                       : iconv(converter, nullptr, nullptr, &to, &toLeft);
        const int error = errno;
        out.append(buffer, static_cast<size_t>(to - buffer));
        if (done != static_cast<size_t>(-1)) {
            if (inLeft == 0 && to == buffer) return;
            continue;
        }
        if (error == E2BIG) continue;
        to = buffer;
        toLeft = chunk;
        iconv(converter, nullptr, nullptr, &to, &toLeft);
        out.append(buffer, static_cast<size_t>(to - buffer));
        const size_t taken = unconverted(std::string_view(in, inLeft), out);
        in += taken;
        inLeft -= taken;
    }
}

}  // namespace

void appendLatin1AsUtf8(std::string_view bytes, std::string& out) {
    for (const char c : bytes) appendLatin1Byte(static_cast<unsigned char>(c), out);
}

void appendSystemTextAsUtf8(std::string_view bytes, std::string& out) {
    converterState& s = converters();
    std::lock_guard<std::mutex> lock(s.mutex);
    const std::string& set = s.set();
    if (readsAsUtf8(set)) {
        appendUtf8(bytes, out);
        return;
    }
    // A set the C library cannot convert from is read as UTF-8: the desktop's own reading.
    const iconv_t converter = s.reader.forSet(set, "UTF-8", set.c_str());
    if (converter == noConverter) {
        appendUtf8(bytes, out);
        return;
    }
    // A byte the set does not take goes as its ISO 8859-1 character.
    appendConverted(converter, bytes, out, [](std::string_view rest, std::string& to) {
        appendLatin1Byte(static_cast<unsigned char>(rest.front()), to);
        return size_t{1};
    });
}

void appendUtf8AsSystemText(std::string_view utf8, std::string& out) {
    converterState& s = converters();
    std::lock_guard<std::mutex> lock(s.mutex);
    const std::string& set = s.set();
    // A set read as UTF-8 is spelt so too.
    const iconv_t converter = readsAsUtf8(set) ? noConverter : s.speller.forSet(set, set.c_str(), "UTF-8");
    if (converter == noConverter) {
        out.append(utf8);
        return;
    }
    // A character the set has no bytes for (or, against the rule, a sequence that is no
    // UTF-8) goes as its own bytes.
    appendConverted(converter, utf8, out, [](std::string_view rest, std::string& to) {
        const size_t length = std::max<size_t>(1, utf8SequenceLength(rest));
        to.append(rest.substr(0, length));
        return length;
    });
}

void setSystemCharacterSet(const char* name) {
    converterState& s = converters();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (name) s.fixed = std::string(name);
    else s.fixed.reset();
}

}  // namespace platform
