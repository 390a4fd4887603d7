// The compiled-in string table and gstr::loadString.
#include "foundation/gstringtable.h"

#include <string>

#include "resources/resources.h"

namespace {

// Accepts digits alone, without sign or blanks, and leaves id untouched on failure. The limit is
// tested after each digit, so v cannot overflow its 64 bits: 99999999999 is refused at its tenth
// digit.
bool parseId(std::string_view digits, uint32_t& id) {
    if (digits.empty()) return false;
    uint64_t v = 0;
    for (char c : digits) {
        if (!gisDigit(static_cast<unsigned char>(c))) return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > UINT32_MAX) return false;
    }
    id = static_cast<uint32_t>(v);
    return true;
}

// A name is a letter followed by letters and digits: it becomes the name of the id in code.
bool isName(std::string_view name) {
    auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (name.empty() || !isLetter(name.front())) return false;
    for (char c : name) {
        if (!isLetter(c) && !gisDigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A lone backslash at the very end has no partner and is copied as it is.
        if (c == '\\' && i + 1 < text.size()) {
            char next = text[i + 1];
            if (next == 'n' || next == 't' || next == '\\') {
                out.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : '\\');
                // Skips the second byte so that it is not looked at again: two backslashes and an
                // n give a backslash and an n, not a line feed.
                ++i;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace

// Adds to the table without clearing it, so an id that was in it before the call also counts as a
// duplicate and keeps its text.
void gparseStringTable(std::string_view text, std::unordered_map<uint32_t, gstr>& table,
                       gstringTableFaults* faults) {
    int lineNumber = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t stop = text.find('\n', start);
        if (stop == std::string_view::npos) stop = text.size();
        std::string_view line = text.substr(start, stop - start);
        start = stop + 1;
        // Counts ignored lines as well, so the reported numbers match the text as an editor shows
        // it.
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        bool blank = true;
        for (char c : line) {
            if (!gisSpace(static_cast<unsigned char>(c))) {
                blank = false;
                break;
            }
        }
        // blank is tested first because an empty line has no front().
        if (blank || line.front() == '#') continue;

        size_t tab = line.find('\t');
        // Without a first tab there is no second search, as npos + 1 would wrap to 0. One test of
        // nameTab then covers both missing tabs. Later tabs belong to the text.
        size_t nameTab = tab == std::string_view::npos ? tab : line.find('\t', tab + 1);
        uint32_t id = 0;
        if (nameTab == std::string_view::npos || !parseId(line.substr(0, tab), id) ||
            !isName(line.substr(tab + 1, nameTab - tab - 1))) {
            if (faults) faults->malformedLines.push_back(lineNumber);
            continue;
        }
        std::string value = unescape(line.substr(nameTab + 1));
        if (table.count(id)) {
            if (faults) faults->duplicateIds.push_back(id);
            continue;
        }
        table.emplace(id, gstr(std::string_view(value)));
    }
}

const gstr* gfindString(uint32_t id) {
    static const std::unordered_map<uint32_t, gstr> table = [] {
        std::unordered_map<uint32_t, gstr> parsed;
        gparseStringTable(std::string_view(reinterpret_cast<const char*>(orvant::resources::stringTable),
                                           orvant::resources::stringTableSize),
                          parsed);
        return parsed;
    }();
    // The table does not change once built, so the pointer handed out stays valid.
    auto it = table.find(id);
    return it == table.end() ? nullptr : &it->second;
}

void gstr::loadString(uint32_t id) {
    const gstr* text = gfindString(id);
    if (text) {
        assignFrom(*text);
    } else {
        // An unknown id gives an empty string, not null, and replaces the old text.
        assign("", 0);
    }
}
