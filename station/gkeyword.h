// gkeyword: one word of the station-description language with its fixed id, the table that
// turns a station file's words into ids, and the reader of one keyword line. Parsers never
// compare keyword texts: they dispatch on the ids this table gives.
#pragma once

#include <cstdint>

#include "foundation/gstr.h"
#include "foundation/jhashtable.h"
#include "station/gkeywordids.h"

class gfile;

class gkeyword : public jhashKeyedNode {
public:
    // The name level alone, for dictionaries of other words that derive from it: the id
    // is the caller's to set and the word goes into no table.
    explicit gkeyword(const char* name);
    // A word of the station language: made and entered into the station keyword table.
    gkeyword(const char* name, int32_t id);
    // A word of the station language leaves the table with it, so that no lookup meets it.
    ~gkeyword() override;

    gkeyword(const gkeyword&) = delete;
    gkeyword& operator=(const gkeyword&) = delete;

    // The table hashes and compares the name in place.
    const void* getKey() const override { return &name; }

    gstr name;
    int32_t id = -1;

private:
    jhashNoCaseTable* m_table = nullptr;  // the table the word was entered into
};

// The number of words in the language (ids 0 to 478).
inline constexpr int32_t gstationKeywordCount = 479;

// The table of all words, letter case ignored. It is built with its 479 words on first
// use (at the latest during static initialisation) and never changes afterwards, so any
// thread may search it without a lock. Building it also installs its lookup for the
// keyword parsers of gstr (gparseKeywordId).
const jhashNoCaseTable& stationKeywordTable();

// The word's keyword, or null; letter case is ignored, lengths must agree.
const gkeyword* gfindStationKeyword(const gstr& word);

// Reads one line of keyword-and-value shape from a station file opened in text mode:
//   0 a keyword line: id and value (the rest of the line, trimmed, never null) are set;
//   1 end of file, nothing read;
//   2 an empty or comment line, read to its end;
//   3 the line's first word is no keyword; only that word has been read;
//   4 a word or the value is longer than gfile::longestText.
// The value's buffer is reused; apart from result 0 it holds nothing of use.
int readKeywordLine(gfile& file, int& id, gstr& value);
