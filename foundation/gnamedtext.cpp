#include "foundation/gnamedtext.h"

#include <algorithm>
#include <string_view>

#include "platform/systemtext.h"

namespace {

constexpr int maxParts = 9;

bool isMark(char c) { return c == gnamedText::nameStart || c == gnamedText::nameEnd; }

void appendUnmarked(std::string_view text, std::string& out) {
    for (const char c : text) out.push_back(isMark(c) ? gnamedText::markReplacement : c);
}

// Calls run(bytes, isName) for each run of the marked text in order; a mark without its
// pair is a run of its own that is not a name.
template <class Run>
void forEachRun(std::string_view text, Run run) {
    while (!text.empty()) {
        const size_t mark = text.find_first_of(std::string_view("\x0E\x0F", 2));
        if (mark != 0) {
            const std::string_view plain = text.substr(0, mark);
            run(plain, false);
            text.remove_prefix(plain.size());
            continue;
        }
        if (text[0] == gnamedText::nameStart) {
            const size_t next = text.find_first_of(std::string_view("\x0E\x0F", 2), 1);
            if (next != std::string_view::npos && text[next] == gnamedText::nameEnd) {
                run(text.substr(1, next - 1), true);
                text.remove_prefix(next + 1);
                continue;
            }
        }
        run(text.substr(0, 1), false);
        text.remove_prefix(1);
    }
}

// The length of a character at p (in well-formed UTF-8) that reads as markReplacement, 0
// for any other: a C1 control (U+0080 to U+009F; a terminal that honours the 8-bit controls
// would take CSI or OSC from the log), NEL among them, and the line breaks past ASCII
// (LINE SEPARATOR, PARAGRAPH SEPARATOR), which a viewer would break the line at.
size_t replacedAt(std::string_view utf8) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(utf8[i]); };
    if (utf8.size() >= 2 && byte(0) == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F) return 2;
    if (utf8.size() >= 3 && byte(0) == 0xE2 && byte(1) == 0x80 && (byte(2) == 0xA8 || byte(2) == 0xA9)) return 3;
    return 0;
}

// Appends well-formed UTF-8 with its C1 controls and line breaks past ASCII replaced.
void appendWithoutBreaks(std::string_view utf8, std::string& out) {
    size_t kept = 0;
    for (size_t i = 0; i < utf8.size();) {
        if (const size_t length = replacedAt(utf8.substr(i))) {
            out.append(utf8.substr(kept, i - kept));
            out.push_back(gnamedText::markReplacement);
            i += length;
            kept = i;
        } else {
            ++i;
        }
    }
    out.append(utf8.substr(kept));
}

gstr fromString(const std::string& s) { return gstr(s.data(), static_cast<int32_t>(s.size())); }

}  // namespace

void gnamedText::part::appendTo(std::string& out) const {
    switch (m_kind) {
    case kind::text: appendUnmarked(m_text.view(), out); break;
    case kind::name:
        out.push_back(nameStart);
        appendUnmarked(m_text.view(), out);
        out.push_back(nameEnd);
        break;
    case kind::named: out.append(m_text.view()); break;
    }
}

gnamedText::gnamedText(const gstr& text) : m_text(unmarked(text)) {}

gnamedText gnamedText::format(const gstr& format, std::initializer_list<part> parts) {
    // Each part in its place, then the format's own text unmarked around them.
    gstr texts[maxParts + 1];
    for (gstr& t : texts) t.assign("");
    int i = 1;
    for (const part& p : parts) {
        if (i > maxParts) break;
        std::string bytes;
        p.appendTo(bytes);
        texts[i++] = fromString(bytes);
    }
    gnamedText result;
    result.m_text = gstr("");
    result.m_text.substitute(unmarked(format), texts[1], texts[2], texts[3], texts[4], texts[5], texts[6],
                             texts[7], texts[8], texts[9]);
    return result;
}

gnamedText gnamedText::format(uint32_t stringId, std::initializer_list<part> parts) {
    gstr text;
    text.loadString(stringId);
    return format(text, parts);
}

void gnamedText::append(part text) {
    std::string bytes;
    text.appendTo(bytes);
    m_text.append(bytes.data(), static_cast<int32_t>(bytes.size()));
}

gstr gnamedText::withoutMarks(const gstr& markedText) {
    std::string out;
    out.reserve(static_cast<size_t>(markedText.length()));
    forEachRun(markedText.view(), [&](std::string_view run, bool isName) {
        if (isName) out.append(run);
        else appendUnmarked(run, out);
    });
    return fromString(out);
}

gstr gnamedText::unmarked(const gstr& text) {
    if (std::none_of(text.view().begin(), text.view().end(), isMark)) {
        gstr copy;
        copy.assignFrom(text);
        return copy;
    }
    std::string out;
    appendUnmarked(text.view(), out);
    return fromString(out);
}

void gnamedText::appendUtf8(const gstr& markedText, std::string& out) {
    std::string utf8;
    forEachRun(markedText.view(), [&](std::string_view run, bool isName) {
        utf8.clear();
        if (isName) platform::appendSystemTextAsUtf8(run, utf8);
        else if (run.size() == 1 && isMark(run[0])) utf8.push_back(markReplacement);
        else platform::appendLatin1AsUtf8(run, utf8);
        appendWithoutBreaks(utf8, out);
    });
}
