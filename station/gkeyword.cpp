#include "station/gkeyword.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "foundation/gfile.h"
#include "station/gkeyword_words.h"

namespace {

// The table and the words it holds. The words are destroyed before the table (reverse
// order of the members), each leaving it on the way.
struct keywordStore {
    // Lookups after the program has torn the table down find no keyword at all.
    ~keywordStore() { gsetKeywordLookup(nullptr); }

    jhashNoCaseTable table{static_cast<uint32_t>(gstationKeywordCount)};
    std::vector<std::unique_ptr<gkeyword>> words;
};

keywordStore& store() {
    static keywordStore s;
    return s;
}

int lookupKeywordId(const gstr& word) {
    const gkeyword* keyword = gfindStationKeyword(word);
    return keyword ? keyword->id : -1;
}

const jhashNoCaseTable& buildStationKeywordTable() {
    keywordStore& s = store();
    s.words.reserve(gstationKeywordCount);
    for (const gkeywordWord& word : gstationKeywordWords) {
        s.words.push_back(std::make_unique<gkeyword>(word.name, word.id));
    }
    gsetKeywordLookup(&lookupKeywordId);
    return s.table;
}

// Builds the table while the program starts, so that it is complete before any thread
// but the first can search it.
[[maybe_unused]] const jhashNoCaseTable& g_builtAtStart = stationKeywordTable();

}  // namespace

gkeyword::gkeyword(const char* text) : name(text) {}

gkeyword::gkeyword(const char* text, int32_t keywordId) : name(text), id(keywordId) {
    jhashNoCaseTable& table = store().table;
    if (!table.insert(this)) throw std::logic_error("keyword entered twice in gkeyword::gkeyword()");
    m_table = &table;
}

gkeyword::~gkeyword() {
    if (m_table) m_table->remove(this);
}

const jhashNoCaseTable& stationKeywordTable() {
    static const jhashNoCaseTable& table = buildStationKeywordTable();
    return table;
}

const gkeyword* gfindStationKeyword(const gstr& word) {
    return static_cast<const gkeyword*>(stationKeywordTable().find(word));
}

int readKeywordLine(gfile& file, int& id, gstr& value) {
    // The word is read into the value's buffer, which the caller keeps from line to line:
    // a station file is mostly short lines, and two new buffers for each cost more than
    // reading it.
    gstr& word = value;
    file.readWord(word);
    if (file.textTooLong()) return 4;
    if (word.isNull()) return 1;
    // A "#" only counts as the first byte of the line's first word.
    if (word.length() == 0 || word[0] == '#') {
        file.skipPast('\n', nullptr, 1);
        return 2;
    }
    const gkeyword* keyword = gfindStationKeyword(word);
    if (!keyword) return 3;
    id = keyword->id;
    file.readLine(value);
    if (file.textTooLong()) return 4;
    // A keyword on the file's last bytes has an empty value, never a null one.
    if (value.isNull()) value.assignFrom(gstr::emptyString);
    return 0;
}
