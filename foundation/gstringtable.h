// The string table: the texts of messages and prompts by numeric id, read from the
// resource file resources/strings.txt compiled into the program (see resources.h).
// Its format: one entry a line, the decimal id, one tab, the entry's name (a letter, then
// letters and digits: the build makes it the id's name in code, see resources/stringids.h),
// one tab, and the text to the end of the line, where \n stands for a line feed, \t for a
// tab and \\ for a backslash (every other byte, a backslash before any other byte included,
// stands for itself). Lines that start with # and blank lines are ignored. A malformed line
// is skipped; of two entries with the same id the first counts.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/gstr.h"

// What a parse of a table text found wrong (a build-time fault of ours).
struct gstringTableFaults {
    std::vector<int> malformedLines;    // 1-based line numbers
    std::vector<uint32_t> duplicateIds;
};

// Parses a table text into a lookup by id; faults, when given, receives what was skipped.
void gparseStringTable(std::string_view text, std::unordered_map<uint32_t, gstr>& table,
                       gstringTableFaults* faults = nullptr);

// The text of the compiled-in table with that id, or null when the table has none. The
// table is parsed once, on first use (thread-safe), and lives until the program ends.
const gstr* gfindString(uint32_t id);
