/*
 * Checks the string table parser on a made-up text and on the compiled-in table, then the lookup
 * through gstr::loadString. The fault lists are examined on direct parses, because gfindString
 * parses without collecting them and a skipped line would only show as an empty text.
 */
#include "foundation/gstringtable.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "resources/resources.h"
#include "resources/stringids.h"

TEST(gstringTable, ShippedTableIsWellFormed) {
    std::unordered_map<uint32_t, gstr> table;
    gstringTableFaults faults;
    gparseStringTable(std::string_view(reinterpret_cast<const char*>(orvant::resources::stringTable),
                                       orvant::resources::stringTableSize),
                      table, &faults);
    EXPECT_TRUE(faults.malformedLines.empty()) << "first malformed line: "
                                               << (faults.malformedLines.empty() ? 0 : faults.malformedLines[0]);
    EXPECT_TRUE(faults.duplicateIds.empty()) << "first duplicate id: "
                                             << (faults.duplicateIds.empty() ? 0 : faults.duplicateIds[0]);
    // A table with no entries at all would pass both checks above.
    EXPECT_FALSE(table.empty());
}

TEST(gstringTable, Format) {
    std::unordered_map<uint32_t, gstr> table;
    gstringTableFaults faults;
    // In this literal a doubled backslash puts one backslash into the table text, to be resolved
    // by the parser, while a single one makes a real tab or line end.
    gparseStringTable("# comment\n"
                      "\n"
                      "   \n"
                      "1\tplain\tplain text\n"
                      "2\tescapes\ta\\nb\\tc\\\\d\\qe\n"
                      "3\tempty\t\n"
                      "x4\tbadId\tbad id\n"
                      "5 no tab\n"
                      "\tnoId\tno id\n"
                      "99999999999\ttooBig\ttoo big\n"
                      "1\tsecond\tsecond\n"
                      "6\ttab\twith\ttab\r\n"
                      "7\tlast\tlast line without end\n"
                      "8\tno name\n"
                      "9\t\tno name either\n"
                      "10\t1digit\tname starts with a digit\n"
                      "11\tbad-name\tname with a dash",
                      table, &faults);
    EXPECT_EQ(faults.malformedLines, (std::vector<int>{7, 8, 9, 10, 14, 15, 16, 17}));
    EXPECT_EQ(faults.duplicateIds, (std::vector<uint32_t>{1}));
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table.at(1), std::string_view("plain text"));
    EXPECT_EQ(table.at(2), std::string_view("a\nb\tc\\d\\qe"));
    EXPECT_EQ(table.at(3), std::string_view(""));
    // Only the carriage return at the end goes; a tab after the second one is part of the text.
    EXPECT_EQ(table.at(6), std::string_view("with\ttab"));
    EXPECT_EQ(table.at(7), std::string_view("last line without end"));
}

TEST(gstringTable, LoadString) {
    gstr s;
    s.loadString(stringOpeningStation);
    EXPECT_EQ(s, std::string_view("Opening station file ^1"));
    // The text loaded before must not survive a failed lookup.
    s.loadString(0xFFFFFFFFu);
    EXPECT_FALSE(s.isNull());
    EXPECT_EQ(s.length(), 0);
}

TEST(gstringTable, FirstUseFromManyThreads) {
    std::vector<std::thread> threads;
    // Ints rather than bools: vector<bool> packs its elements into shared words, so threads
    // writing neighbouring ones would race.
    std::vector<int> ok(8, 0);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&ok, i] {
            gstr s;
            s.loadString(stringLogLine);
            ok[i] = s == std::string_view("^1 - ^2");
        });
    }
    for (auto& t : threads) t.join();
    for (int v : ok) EXPECT_EQ(v, 1);
}
