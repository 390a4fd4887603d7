/*
 * Checks how command elements are parsed from keyword lines and how they turn into the bytes and
 * pauses of a frame. The fixture is its own build context: make() or refusal() feeds lines and END
 * to an element, setValue() stores parameter values, and frame() hands the fixture to
 * gbuildElements(), which can call back into parameterValue() and dataBlock(). Values are
 * therefore looked up when a frame is built, not when an element is parsed. Value strings, on/off
 * strings and checksum specs are also driven directly, without an element around them.
 */
#include "devices/family2/gcommandelement.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devices/family2/family2_test_support.h"
#include "devices/family2/gframechecksum.h"
#include "devices/family2/gvaluestrings.h"
#include "station/gkeyword.h"
#include "station/gkeywordids.h"
#include "station/gobjectkind.h"

namespace {

using Line = std::pair<int, const char*>;

// The parameters the elements may name, and an exchange that gives them values.
class Frames : public ::testing::Test, public g2buildContext {
protected:
    // Two scopes are prepared. The template scope sees driver and template parameters and may hold
    // DATA; the block scope sees command parameters alone and keeps the default for the rest. A
    // name that is valid in one scope is thus refused in the other.
    void SetUp() override {
        stationKeywordTable();
        // This is a global, so without the reset a value left by an earlier test in the same
        // process would carry over.
        gundefinedObjects = 0;
        const std::pair<gparameterTable*, const char*> declarations[] = {
            {&driverParameters, "Unit, DIGITAL"},     {&driverParameters, "Power, BISTATE"},
            {&templateParameters, "Level, ANALOG"},   {&templateParameters, "Label, STRING"},
            {&templateParameters, "Mode, DIGITAL"},   {&commandParameters, "Count, DIGITAL"},
        };
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // half-filled table.
        for (const auto& [table, line] : declarations) ASSERT_EQ(table->parseDefinition(gstr(line), 0, 0), 0) << line;
        scope.driverParameters = &driverParameters;
        scope.templateParameters = &templateParameters;
        scope.dataNames = &dataNames;
        scope.allowData = true;
        blockScope.commandParameters = &commandParameters;
    }

    // Searches by both scope and name. A null result stands for "no value yet", a case the
    // elements must handle while building.
    const gregisterValue* parameterValue(int32_t which, const gstr& name) const override {
        return values.find(which, name);
    }
    // Null means that no block was filled in under this name; the DATA element then adds nothing
    // to the frame. The returned pointer stays good while other blocks are added, since map nodes
    // don't move.
    const gcommandElementList* dataBlock(const gstr& name) const override {
        const auto found = blocks.find(std::string(name.view()));
        return found != blocks.end() ? &found->second : nullptr;
    }

    void setValue(int32_t which, const char* name, const char* typedValue) { values.set(which, name, typedValue); }

    // An element of the kind made from its lines and ended; null when a line or END is
    // refused (the failure names it).
    std::unique_ptr<gcommandElement> make(int kind, std::initializer_list<Line> lines, const g2elementScope* in = nullptr) {
        // Several ids do double duty: keywordDelay, keywordChecksum and keywordString are element
        // kinds here and also keywords of lines inside an element.
        std::unique_ptr<gcommandElement> e = gcreateCommandElement(kind, in != nullptr ? *in : scope);
        if (!e) {
            // ADD_FAILURE is used because the fatal ASSERT macros work only in functions that
            // return void.
            ADD_FAILURE() << "no element of kind " << kind;
            return nullptr;
        }
        for (const auto& [id, value] : lines) {
            const int result = e->parseKeyword(id, gstr(value));
            if (result != gstationObject::accepted) {
                ADD_FAILURE() << "line " << id << " " << value << " gave " << result;
                return nullptr;
            }
        }
        // END is what completes an element: mandatory lines are checked at this point, and success
        // is reported as finished, not accepted.
        const int ended = e->parseKeyword(keywordEnd, gstr(""));
        if (ended != gstationObject::finished) {
            ADD_FAILURE() << "END of kind " << kind << " gave " << ended;
            return nullptr;
        }
        return e;
    }

    // The first refusal of the lines, END included; 0 when all are taken and END finishes.
    int refusal(int kind, std::initializer_list<Line> lines, const g2elementScope* in = nullptr) {
        std::unique_ptr<gcommandElement> e = gcreateCommandElement(kind, in != nullptr ? *in : scope);
        // -1 keeps "no such element in this scope" apart from the parser's own refusal codes.
        if (!e) return -1;
        for (const auto& [id, value] : lines) {
            const int result = e->parseKeyword(id, gstr(value));
            if (result != gstationObject::accepted) return result;
        }
        const int ended = e->parseKeyword(keywordEnd, gstr(""));
        // finished is itself a result code, so it is mapped to 0 to let callers compare against
        // one success value.
        return ended == gstationObject::finished ? 0 : ended;
    }

    // The bytes of the frame, with "|" where a pause of that many milliseconds follows.
    std::string frame(const gcommandElementList& elements) {
        // Strings and delays are parallel arrays within a row: delays[i] is the pause after
        // strings[i]. A pause is therefore no string of its own but hangs on the text before it,
        // which is why "A" followed by a 0.05 second delay prints as "A|50|".
        std::vector<gsendRow> built;
        gbuildElements(*this, elements, built);
        std::string out;
        for (const gsendRow& row : built) {
            EXPECT_EQ(row.strings.size(), row.delays.size());
            for (size_t i = 0; i < row.strings.size(); ++i) {
                out += row.strings[i].view();
                if (row.delays[i] != gsendSequence::noPause) out += "|" + std::to_string(row.delays[i]) + "|";
            }
        }
        return out;
    }

    template <class... E>
    static gcommandElementList listOf(E... elements) {
        // The elements are move-only, so a braced initializer list, which copies, can't fill the
        // vector. The comma fold pushes them from left to right, and that order is the order in
        // the frame.
        gcommandElementList list;
        (list.push_back(std::move(elements)), ...);
        return list;
    }

    // Members are destroyed in reverse order, so the elements held in blocks go before the scopes
    // and tables declared above them.
    gparameterTable driverParameters, templateParameters, commandParameters;
    // Names claimed by DATA elements gather here. Each test gets a new fixture and so starts with
    // none claimed.
    g2dataNameTable dataNames;
    g2elementScope scope, blockScope;
    g2testParameterValues values;
    std::map<std::string, gcommandElementList> blocks;
};

// The result codes used throughout are 0 for a line taken, 2 for a keyword the object doesn't
// know, 3 for a bad value, 4 for something given twice and 5 for something missing at END.
TEST_F(Frames, ValueStrings) {
    gvalueStrings s;
    EXPECT_EQ(s.parseKeyword(keywordValueString, gstr("1, RUN")), 0);
    // The number 1 is already taken, so the line is refused and the first text stays: text(1) is
    // still RUN below.
    EXPECT_EQ(s.parseKeyword(keywordValueString, gstr("1, B")), 4);
    EXPECT_EQ(s.parseKeyword(keywordValueString, gstr("2")), 3);
    EXPECT_EQ(s.parseKeyword(keywordValueString, gstr("3, A, B")), 3);
    // A quoted empty text is allowed for a number but refused as the default on the next line.
    EXPECT_EQ(s.parseKeyword(keywordValueString, gstr("4, \"\"")), 0);
    EXPECT_EQ(s.parseKeyword(keywordDefaultString, gstr("\"\"")), 3);
    EXPECT_EQ(s.parseKeyword(keywordOnString, gstr("x")), 2);
    // end() settles the default: when none was given it becomes empty and counts as given, so a
    // DEFAULT_STRING after END is refused with 4.
    s.end();
    EXPECT_EQ(s.validate(), 1);
    EXPECT_EQ(s.text(1).view(), "RUN");
    EXPECT_EQ(s.text(2).view(), "");  // no default: empty
    ASSERT_EQ(s.parseKeyword(keywordDefaultString, gstr("STOP")), 4);  // END made it empty

    gvalueStrings withDefault;
    ASSERT_EQ(withDefault.parseKeyword(keywordDefaultString, gstr("STOP")), 0);
    EXPECT_EQ(withDefault.parseKeyword(keywordDefaultString, gstr("GO")), 4);
    withDefault.end();
    // A default alone isn't enough to be valid, yet text() still answers with it for a number that
    // has no string of its own.
    EXPECT_EQ(withDefault.validate(), 0);  // no VALUE_STRING
    EXPECT_EQ(withDefault.text(7).view(), "STOP");
}

TEST_F(Frames, OnOffStrings) {
    gonOffStrings s;
    // The strings are patterns, and one that can match an empty text is refused. The refused line
    // leaves nothing behind, so the ON string two lines down is still accepted.
    EXPECT_EQ(s.parseKeyword(keywordOnString, gstr(".*")), 3);  // could match nothing
    EXPECT_EQ(s.validate(), 0);
    ASSERT_EQ(s.parseKeyword(keywordOnString, gstr("ON")), 0);
    EXPECT_EQ(s.parseKeyword(keywordOnString, gstr("ON")), 4);
    // Both strings are needed: ON alone is not valid, and validity changes only once OFF is given
    // too.
    EXPECT_EQ(s.validate(), 0);
    ASSERT_EQ(s.parseKeyword(keywordOffString, gstr("\"OFF\"")), 0);
    EXPECT_EQ(s.validate(), 1);
    // A match is tried at the cursor only, with no search further on: "XON" fails though it
    // contains ON. "OFFLINE" matches its first three characters, giving state 0 and a cursor moved
    // by 3.
    struct Case {
        std::string text;
        int result, state, moved;
    } cases[] = {{"OFFLINE", 1, 0, 3}, {"ON", 1, 1, 2}, {"XON", 0, -1, 0}, {"O", 0, -1, 0}};
    for (const Case& c : cases) {
        const char* p = c.text.data();
        // Starting from -1, which is neither state, shows that a failed match leaves the caller's
        // variable alone; the cursor must stay put as well.
        int32_t state = -1;
        EXPECT_EQ(s.match(p, static_cast<int32_t>(c.text.size()), state), c.result) << c.text;
        EXPECT_EQ(state, c.state) << c.text;
        EXPECT_EQ(p - c.text.data(), c.moved) << c.text;
    }

    gonOffStrings overlapping;  // OFF is tried first
    // ON is given first, and both patterns fit "OF", so state 0 below can't come from the order of
    // the lines.
    ASSERT_EQ(overlapping.parseKeyword(keywordOnString, gstr("O")), 0);
    ASSERT_EQ(overlapping.parseKeyword(keywordOffString, gstr("OF")), 0);
    const std::string text = "OF";
    const char* p = text.data();
    int32_t state = -1;
    EXPECT_EQ(overlapping.match(p, 2, state), 1);
    EXPECT_EQ(state, 0);
}

TEST_F(Frames, Refusals) {
    // Each row gives the lines for one element and the first result that isn't 0. Most limits sit
    // just past the valid range: bit 8 of a byte, mask 256, char size 5. A delay is given in
    // seconds and kept in milliseconds, so 5000000 would be 5,000,000,000 ms, more than the
    // 4,294,967,295 that 32 bits can hold.
    struct Case {
        int kind;
        std::vector<Line> lines;
        int expected;
        const char* what;
    } cases[] = {
        {keywordFixedString, {{keywordString, "AB"}}, 0, "fixed text"},
        {keywordFixedString, {}, 5, "fixed text missing"},
        {keywordFixedString, {{keywordString, "\"\""}}, 3, "empty fixed text"},
        {keywordFixedString, {{keywordString, "A"}, {keywordString, "B"}}, 4, "fixed text twice"},
        {keywordDelay, {{keywordDelay, "0"}}, 3, "no pause"},
        {keywordDelay, {{keywordDelay, "-1"}}, 3, "negative pause"},
        {keywordDelay, {{keywordDelay, "5000000"}}, 3, "pause beyond 32 bits of milliseconds"},
        {keywordDelay, {}, 5, "pause missing"},
        {keywordBistate, {{keywordDriverParam, "Power"}}, 5, "no text at all"},
        {keywordBistate, {{keywordDriverParam, "Power"}, {keywordOffString, "OFF"}}, 0, "off text only"},
        {keywordBistate, {{keywordDriverParam, "Unit"}}, 3, "parameter of another type"},
        {keywordDigitalNumber, {{keywordDriverParam, "Unit"}, {keywordTemplateParam, "Mode"}}, 4, "two references"},
        {keywordDigitalNumber, {{keywordParameter, "Count"}}, 3, "command parameter in a template"},
        {keywordDigitalNumber, {{keywordType, "BYTE"}}, 5, "no reference"},
        {keywordDigitalNumber, {{keywordDriverParam, "Unit"}, {keywordType, "SIGNED BYTE"}}, 3, "signed type"},
        {keywordDigitalStrings, {{keywordTemplateParam, "Mode"}}, 5, "no value string"},
        {keywordAnalog, {{keywordTemplateParam, "Level"}, {keywordFactor, "2"}, {keywordFactor, "3"}}, 4, "factor twice"},
        {keywordAnalog, {{keywordTemplateParam, "Level"}, {keywordOffset, "1e999"}}, 3, "infinite offset"},
        {keywordLength, {{keywordCharSize, "5"}}, 3, "char size above 4"},
        {keywordLength, {{keywordSkipFirst, "-1"}}, 3, "negative skip"},
        {keywordLength, {{keywordOffset, "-3"}, {keywordOffset, "1"}}, 4, "offset twice"},
        {keywordBitField, {{keywordDriverParam, "8, Power"}}, 3, "bit 8"},
        {keywordBitField, {{keywordDriverParam, "2, Power"}, {keywordDriverParam, "2, Power"}}, 4, "bit 2 twice"},
        {keywordBitField, {{keywordDriverParam, "2, Unit"}}, 3, "a digital parameter for a bit"},
        {keywordBitField, {{keywordParameter, "2, Count"}}, 3, "a command parameter for a bit in a template"},
        {keywordBitField, {{keywordMask, "256"}, {keywordDriverParam, "0, Power"}}, 3, "a mask above a byte"},
        {keywordBitField, {{keywordMask, "1"}, {keywordMask, "1"}}, 4, "a mask twice"},
        {keywordBitField, {{keywordMask, "1"}}, 5, "no bit has a parameter"},
        {keywordBitField, {{keywordDriverParam, "0, Power"}, {keywordType, "SIGNED BYTE"}}, 3, "a signed bit field"},
        {keywordData, {}, 5, "no name"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<gcommandElement> e = gcreateCommandElement(c.kind, scope);
        ASSERT_TRUE(e) << c.what;
        int result = 0;
        for (const auto& [id, value] : c.lines) {
            result = e->parseKeyword(id, gstr(value));
            if (result != 0) break;
        }
        // Whatever END answers other than finished is folded into 5, so a row expecting 5 shows
        // that the lines were taken and END was refused.
        if (result == 0) result = e->parseKeyword(keywordEnd, gstr("")) == gstationObject::finished ? 0 : 5;
        EXPECT_EQ(result, c.expected) << c.what;
    }
    EXPECT_FALSE(gcreateCommandElement(keywordRegexp, scope)) << "a reply element kind";
    EXPECT_FALSE(gcreateCommandElement(keywordData, blockScope)) << "DATA inside a DATA block";
    // The same reference is accepted in the template scope. The block scope has no driver table
    // set, so the name can't be resolved there and counts as a bad value.
    EXPECT_EQ(refusal(keywordDigitalNumber, {{keywordDriverParam, "Unit"}}, &blockScope), 3)
        << "a DATA block's element sees no driver parameter";
}

TEST_F(Frames, ConstantsPausesAndParameters) {
    // 258 is 0x0102, so two bytes with the high one first come out as 1, 2.
    setValue(g2scopeDriver, "Unit", "DIGITAL, 258");
    setValue(g2scopeTemplate, "Label", "STRING, ab");
    setValue(g2scopeTemplate, "Mode", "DIGITAL, 2");
    // The elements are made once and built twice with different values. 0.0001 seconds is a tenth
    // of a millisecond and still yields a pause of 1, not 0. "ab" set right in a width of 4 and
    // filled with "*" gives "**ab".
    const gcommandElementList elements = listOf(
        make(keywordFixedString, {{keywordString, "A"}}), make(keywordDelay, {{keywordDelay, "0.05"}}),
        make(keywordFixedString, {{keywordString, "B"}}), make(keywordDelay, {{keywordDelay, "0.0001"}}),
        make(keywordDigitalNumber, {{keywordDriverParam, "Unit"}, {keywordType, "MULTIBYTE_HI-LO"}, {keywordWidth, "2"}}),
        make(keywordBistate, {{keywordDriverParam, "Power"}, {keywordOnString, "ON"}, {keywordOffString, "OFF"}}),
        make(keywordDigitalStrings,
             {{keywordTemplateParam, "Mode"}, {keywordValueString, "2, TWO"}, {keywordDefaultString, "OTHER"}}),
        make(keywordString, {{keywordTemplateParam, "Label"}, {keywordWidth, "4, RIGHT, *"}}),
        make(keywordAnalog, {{keywordTemplateParam, "Level"}, {keywordOffset, "7"}, {keywordType, "BYTE"}, {keywordWidth, "1"}}));
    // Power has no value yet: OFF. Level has none: OFFSET alone.
    EXPECT_EQ(frame(elements), "A|50|B|1|" + bytesOf({1, 2}) + "OFFTWO**ab" + bytesOf({7}));

    // Level becomes 1.5, and with the offset of 7 that makes 8.5, sent as the byte 9 because the
    // half rounds up. Mode 9 has no string of its own and falls back to the default, OTHER.
    setValue(g2scopeDriver, "Power", "BISTATE, ON");
    setValue(g2scopeTemplate, "Level", "ANALOG, 1.5");
    setValue(g2scopeTemplate, "Mode", "DIGITAL, 9");
    EXPECT_EQ(frame(elements), "A|50|B|1|" + bytesOf({1, 2}) + "ONOTHER**ab" + bytesOf({9}));
}

TEST_F(Frames, LengthFields) {
    auto text = [&](const char* t) { return make(keywordFixedString, {{keywordString, t}}); };
    // A length covers what follows it, less the skipped elements at either end. In the last case X
    // and Z are skipped, leaving the 3 bytes of ABC and the 2 of the check value: 5. The check
    // value in turn sums the finished digit "5" with X, A, B and C: 339, less 256 is 83.
    auto length = [&](std::initializer_list<Line> lines) { return make(keywordLength, lines); };
    // Five bytes after the field, counted in 2-byte characters: 3.
    EXPECT_EQ(frame(listOf(length({{keywordCharSize, "2"}, {keywordType, "BYTE"}, {keywordWidth, "1"}}), text("ABC"),
                           text("DE"))),
              bytesOf({3}) + "ABCDE");
    // Three bytes less 10 would be -7; the field is held at 0 rather than wrapping round to a
    // large byte.
    EXPECT_EQ(frame(listOf(length({{keywordOffset, "-10"}, {keywordType, "BYTE"}, {keywordWidth, "1"}}), text("ABC"))),
              bytesOf({0}) + "ABC");
    // Last in the frame: no field at all.
    EXPECT_EQ(frame(listOf(text("ABC"), length({{keywordType, "BYTE"}, {keywordWidth, "1"}}))), "ABC");
    // Skips on both sides; a later check value of width 2 counts before it is known.
    EXPECT_EQ(frame(listOf(length({{keywordSkipFirst, "1"}, {keywordSkipLast, "1"}, {keywordType, "DECIMAL"}}), text("X"),
                           text("ABC"), make(keywordChecksum, {{keywordChecksum, "MOD 256"}, {keywordType, "MULTIBYTE_HI-LO"},
                                                               {keywordWidth, "2"}}),
                           text("Z"))),
              "5XABC" + bytesOf({0, '5' + 'X' + 'A' + 'B' + 'C' - 256}) + "Z");
}

TEST_F(Frames, DataBlocks) {
    // The claim on a name outlives the element that made it: refusal() destroys its element on
    // return, yet the next one can't take X again.
    ASSERT_EQ(refusal(keywordData, {{keywordName, "X"}}), 0);
    EXPECT_EQ(refusal(keywordData, {{keywordName, "X"}}), 4) << "a name claimed twice";
    // The second NAME line is refused although Z itself is free, because one element takes a
    // single name.
    EXPECT_EQ(refusal(keywordData, {{keywordName, "V"}, {keywordName, "Z"}}), 4);
    setValue(g2scopeCommand, "Count", "DIGITAL, 12");
    // Built on its own, this block gives "y", a pause of 2 ms, "12", the length "2" for the "zz"
    // after it, and then "zz". Its elements come from the block scope, the one where Count can be
    // referenced.
    blocks["Y"] = listOf(make(keywordFixedString, {{keywordString, "y"}}, &blockScope),
                         make(keywordDelay, {{keywordDelay, "0.002"}}, &blockScope),
                         make(keywordDigitalNumber, {{keywordParameter, "Count"}, {keywordType, "DECIMAL"}}, &blockScope),
                         make(keywordLength, {{keywordSkipFirst, "0"}, {keywordType, "DECIMAL"}}, &blockScope),
                         make(keywordFixedString, {{keywordString, "zz"}}, &blockScope));
    // The outer length counts "[", "y", "12", "2", "zz" and "]", which is 1+1+2+1+2+1 = 8. The
    // pause inside the block adds no bytes.
    const gcommandElementList elements =
        listOf(make(keywordLength, {{keywordType, "DECIMAL"}}), make(keywordData, {{keywordName, "W"}}),
               make(keywordFixedString, {{keywordString, "["}}), make(keywordData, {{keywordName, "Y"}}),
               make(keywordFixedString, {{keywordString, "]"}}));
    // W has no block: nothing. Y's own length counts Y's last element only; the outer one
    // sees the filled block.
    EXPECT_EQ(frame(elements), "8[y|2|122zz]");
}

// The CRC kinds need exactly two numbers after the name, while SUM and LRC take an optional width
// and byte order that selects widthVariant. MOD 256 accepts no width.
TEST_F(Frames, ChecksumKeywords) {
    struct Case {
        std::vector<Line> lines;
        int expected;
        int32_t kind, variant;
    } cases[] = {
        {{{keywordChecksum, "CRC 16"}}, 3, 0, 0},
        {{{keywordChecksum, "CRC 16, 0"}}, 3, 0, 0},
        {{{keywordChecksum, "CRC 16, 0, 0, 0"}}, 3, 0, 0},
        {{{keywordChecksum, "CRC 16, 65535, 0"}}, 0, 3, 0},
        {{{keywordChecksum, "SUM"}}, 0, 1, 0},
        {{{keywordChecksum, "SUM, 16 BITS (HI-LO)"}}, 0, 1, 2},
        {{{keywordChecksum, "LRC, 32 BITS (LO-HI)"}}, 0, 2, 5},
        {{{keywordChecksum, "SUM, BYTE"}}, 3, 0, 0},
        {{{keywordChecksum, "MOD 256, 8 BITS"}}, 3, 0, 0},
        {{{keywordChecksum, "WORD"}}, 3, 0, 0},
        {{{keywordChecksum, "SUM"}, {keywordChecksum, "LRC"}}, 4, 1, 0},
        {{{keywordComplement, "3"}}, 3, 0, 0},
        {{{keywordComplement, "1"}, {keywordComplement, "2"}}, 4, 0, 0},
    };
    for (const Case& c : cases) {
        gchecksumSpec spec;
        int result = 0;
        for (const auto& [id, value] : c.lines) {
            result = spec.parseKeyword(id, gstr(value));
            if (result != 0) break;
        }
        EXPECT_EQ(result, c.expected) << c.lines.back().second;
        // Checked after refusals as well: a refused first line must leave kind and variant at 0,
        // and a refused second CHECKSUM must leave those of the first, so SUM followed by LRC
        // still shows kind 1.
        EXPECT_EQ(spec.kind, c.kind) << c.lines.back().second;
        EXPECT_EQ(spec.widthVariant, c.variant) << c.lines.back().second;
    }
    // Each line here is accepted by itself, and validate() judges the combination: a complement
    // goes with SUM but not with a CRC, and a complement without a checksum is not valid.
    // PROCESSOR is taken as a word yet never passes, even alone.
    struct Valid {
        const char* checksum;
        const char* complement;
        int valid;
    } valid[] = {{"CRC 16, 0, 0", nullptr, 1}, {"CRC 16, 0, 0", "1", 0}, {"CRC 32, 0, 0", "2", 0},
                 {"SUM", "2", 1},           {"PROCESSOR", nullptr, 0},  {nullptr, "1", 0}};
    for (const Valid& v : valid) {
        gchecksumSpec spec;
        if (v.checksum) {
            ASSERT_EQ(spec.parseKeyword(keywordChecksum, gstr(v.checksum)), 0);
        }
        if (v.complement) {
            ASSERT_EQ(spec.parseKeyword(keywordComplement, gstr(v.complement)), 0);
        }
        EXPECT_EQ(spec.validate(), v.valid) << (v.checksum ? v.checksum : "none");
    }
}

// The nine characters are 49 to 57, which add up to 477, or 0x1DD. From that, MOD 128 leaves 93
// (0x5D) and MOD 256 leaves 221 (0xDD). PRINTABLE takes 32 off each character, 477 - 288 = 189,
// and maps the remainder by 95, which is 94, to 126, a printable code.
TEST_F(Frames, ChecksumValuesOfEveryKind) {
    // Published check values over "123456789", and the sums worked by hand.
    struct Case {
        const char* checksum;
        const char* complement;
        uint32_t expected;
    } cases[] = {
        {"CRC 16, 65535, 0", nullptr, 0x4B37},        // CRC-16/MODBUS
        {"CRC 16, 0, 0", nullptr, 0xBB3D},            // CRC-16/ARC
        {"CRC CCITT, 65535, 0", nullptr, 0x29B1},     // CRC-16/CCITT-FALSE
        {"CRC CCITT, 0, 0", nullptr, 0x31C3},         // CRC-16/XMODEM
        {"CRC 32, 4294967295, 4294967295", nullptr, 0xCBF43926},
        {"SUM", nullptr, 0x1DD},
        {"SUM", "1", ~0x1DDu},
        {"SUM", "2", 0u - 0x1DDu},
        {"LRC", nullptr, 0x31},
        {"MOD 128", nullptr, 0x5D},
        {"MOD 256", nullptr, 0xDD},
        {"PRINTABLE", nullptr, (0x1DD - 9 * 32) % 95 + 32},
    };
    for (const Case& c : cases) {
        gchecksumSpec spec;
        ASSERT_EQ(spec.parseKeyword(keywordChecksum, gstr(c.checksum)), 0);
        if (c.complement) {
            ASSERT_EQ(spec.parseKeyword(keywordComplement, gstr(c.complement)), 0);
        }
        // compute() gives the full 32-bit result: the complements of SUM keep their high bits set,
        // and cutting to the width of the field is left to the element that writes it.
        uint32_t value = 0;
        EXPECT_EQ(spec.compute(gstr("123456789"), value), 1) << c.checksum;
        EXPECT_EQ(value, c.expected) << c.checksum;
    }
}

TEST_F(Frames, ChecksumElements) {
    auto text = [&](const char* t) { return make(keywordFixedString, {{keywordString, t}}); };
    // A request frame with its CRC, low byte first.
    gcommandElementList modbus;
    // The quoted text carries \x escapes, so these are six raw bytes, zeros included, and not
    // printable characters.
    modbus.push_back(make(keywordFixedString, {{keywordString, "\"\\x01\\x03\\x00\\x00\\x00\\x01\""}}));
    // The check value is 0x0A84; LO-HI order puts 0x84 before 0x0A.
    modbus.push_back(make(keywordChecksum, {{keywordChecksum, "CRC 16, 65535, 0"}, {keywordType, "MULTIBYTE LO-HI"},
                                            {keywordWidth, "2"}}));
    EXPECT_EQ(frame(modbus), bytesOf({1, 3, 0, 0, 0, 1, 0x84, 0x0A}));

    // First in the frame: covers nothing and writes nothing.
    EXPECT_EQ(frame(listOf(make(keywordChecksum, {{keywordChecksum, "SUM"}, {keywordType, "BYTE"}, {keywordWidth, "1"}}),
                           text("A"))),
              "A");
    // Skips: the rows of elements 1 and 2 only.
    EXPECT_EQ(frame(listOf(text("\"\\x10\""), text("\"\\x01\""), text("\"\\x02\""), text("\"\\x20\""),
                           make(keywordChecksum, {{keywordChecksum, "SUM"}, {keywordSkipFirst, "1"},
                                                  {keywordSkipLast, "1"}, {keywordType, "BYTE"}, {keywordWidth, "1"}}))),
              bytesOf({0x10, 1, 2, 0x20, 3}));
    // A one-byte field sends the low byte of the sum, complemented as asked.
    EXPECT_EQ(frame(listOf(text("\"\\x80\\x90\""), make(keywordChecksum, {{keywordChecksum, "SUM"}, {keywordType, "BYTE"},
                                                                         {keywordWidth, "1"}}))),
              bytesOf({0x80, 0x90, 0x10}));
    // 0x80 + 0x90 is 0x110. Inverting all bits gives 0xFFFFFEEF, whose low byte is 0xEF; without
    // the complement the same field holds 0x10.
    EXPECT_EQ(frame(listOf(text("\"\\x80\\x90\""),
                           make(keywordChecksum, {{keywordChecksum, "SUM"}, {keywordComplement, "1"},
                                                  {keywordType, "BYTE"}, {keywordWidth, "1"}}))),
              bytesOf({0x80, 0x90, 0xEF}));
    // A length inside the covered span is final when the check value is computed.
    EXPECT_EQ(frame(listOf(make(keywordLength, {{keywordSkipLast, "1"}, {keywordType, "BYTE"}, {keywordWidth, "1"}}),
                           text("AB"), make(keywordChecksum, {{keywordChecksum, "LRC"}, {keywordType, "BYTE"},
                                                              {keywordWidth, "1"}}))),
              bytesOf({2, 'A', 'B', 2 ^ 'A' ^ 'B'}));
    // A check value is a bit pattern, so signed field types are refused, as they are for digital
    // numbers and bit fields.
    EXPECT_EQ(refusal(keywordChecksum, {{keywordChecksum, "SUM"}, {keywordType, "SIGNED BYTE"}}), 3);
    EXPECT_EQ(refusal(keywordChecksum, {{keywordSkipLast, "1"}, {keywordSkipLast, "1"}}), 4);
}

// BIT FIELD: each ON parameter flips its bit of the MASK byte.
TEST_F(Frames, BitFields) {
    ASSERT_EQ(templateParameters.parseDefinition(gstr("Fan, BISTATE"), 1, 0), 0);
    setValue(g2scopeDriver, "Power", "BISTATE, ON");
    setValue(g2scopeTemplate, "Fan", "BISTATE, OFF");
    // 15 is 0x0F with bit 0 already set, so an ON parameter clears it: 0x0E. The bit is flipped,
    // not set, which lets the mask choose the polarity of each one.
    EXPECT_EQ(frame(listOf(make(keywordBitField, {{keywordMask, "15"}, {keywordDriverParam, "0, Power"}}))),
              bytesOf({0x0E}));
    // With Fan OFF the bit keeps what the mask gave it, so 0x0F goes out unchanged. The case after
    // this one has no MASK and starts from 0: Power flips bit 1, giving 2, and the two-byte field
    // adds a zero high byte.
    EXPECT_EQ(frame(listOf(make(keywordBitField, {{keywordMask, "15"}, {keywordTemplateParam, "0, Fan"}}))),
              bytesOf({0x0F}));
    // A parameter declared later becomes BISTATE; one without a value counts as OFF.
    EXPECT_EQ(frame(listOf(make(keywordBitField, {{keywordTemplateParam, "7, Later"}, {keywordDriverParam, "1, Power"},
                                                  {keywordType, "MULTIBYTE LO-HI"}, {keywordWidth, "2"}}))),
              bytesOf({2, 0}));
    // Naming Later in the bit field was enough to enter it in the template table, already with the
    // bistate kind.
    EXPECT_EQ(templateParameters.find(gstr("Later"))->kind, gcommandElement::valueBistate);
}

}  // namespace
