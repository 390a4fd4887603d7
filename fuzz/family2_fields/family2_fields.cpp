// The fields through which the second driver family reads device replies and writes
// commands. The first input byte picks a mode. Below 0x80 it picks one of a few field
// descriptions, and the rest of the input is a reply: each number field and pattern field
// reads from it as a message element does, one item after another. From 0x80 on the rest
// is a station-file value handed to every keyword of the fields and encodings; what they
// accept and validate is used to read and write a few numbers. A read moves its cursor
// inside the reply, or not at all when it fails; a fixed-width output has its width.
// From 0x70 to 0x7F the rest is a reply matched by a list of reply elements (echoes,
// named values, check values), one element after another: an element that does not
// match leaves the position where it was, one that matches keeps it inside the reply.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "devices/family2/g2serialelement.h"
#include "devices/family2/gnumberfield.h"
#include "devices/family2/gpatternfield.h"
#include "devices/family2/gvalueencoding.h"
#include "fuzz/fuzzsupport.h"
#include "station/gkeyword.h"
#include "station/gkeywordids.h"
#include "station/gobjectkind.h"

namespace {

struct Line {
    int id;
    const char* value;
};

// Field descriptions as a station file gives them.
const std::vector<std::vector<Line>> numberFields = {
    {{keywordType, "SIGNED MULTIBYTE LO-HI"}, {keywordWidth, "3"}, {keywordDecimals, "2"}},
    {{keywordType, "BCD"}, {keywordWidth, "4"}},
    {{keywordType, "DECIMAL"}, {keywordSymbols, "+, -, \",\", ."}, {keywordExponent, "E+, E-"},
     {keywordGreaterLess, ">, <"}, {keywordLeading, "\"\""}, {keywordSeparator, "\"[;,]\""}},
    {{keywordType, "DECIMAL"}, {keywordSymbols, "NONE, -, NONE, ."}, {keywordWidth, "6, \" \""},
     {keywordLeading, "\" \""}},
    {{keywordType, "HEX"}, {keywordLeading, "\"\""}, {keywordSeparator, "\" +\""}},
    {{keywordType, "BINARY"}, {keywordWidth, "8, \"\""}},
};
const std::vector<std::vector<Line>> patternFields = {
    {{keywordPattern, "#+"}},
    {{keywordPrefix, "\"V=\""}, {keywordPattern, "~+"}, {keywordSuffix, "\";\""}},
};

void readReply(const uint8_t* data, size_t size, uint8_t choice) {
    const char* const start = reinterpret_cast<const char*>(data);
    const char* const end = start + size;
    const size_t pick = choice % (numberFields.size() + patternFields.size());
    const char* cursor = start;
    if (pick < numberFields.size()) {
        gformattedNumberField field;
        for (const Line& l : numberFields[pick]) FUZZ_CHECK(field.parseKeyword(l.id, gstr(l.value), 1) == 0);
        field.end();
        FUZZ_CHECK(field.validate() == 1);
        // A list of numbers with separators, as a multi-valued element reads it.
        for (int i = 0; i < 16 && cursor < end; ++i) {
            const char* before = cursor;
            double value = 0;
            uint8_t mark = 0;
            if (!field.decode(cursor, static_cast<int32_t>(end - cursor), value, mark)) {
                FUZZ_CHECK(cursor == before);
                break;
            }
            FUZZ_CHECK(cursor > before && cursor <= end);
            FUZZ_CHECK(!std::isinf(value) && !std::isnan(value));
            FUZZ_CHECK(mark == 0 || mark == 1 || mark == 255);
            before = cursor;
            if (!field.search(cursor, static_cast<int32_t>(end - cursor))) {
                FUZZ_CHECK(cursor == before);
                break;
            }
            FUZZ_CHECK(cursor >= before && cursor <= end);
        }
        gnumberField plain;
        for (const Line& l : numberFields[pick])
            if (plain.parseKeyword(l.id, gstr(l.value), 1) != 0) return;
        plain.end();
        cursor = start;
        uint32_t number = 0;
        if (plain.decode(cursor, static_cast<int32_t>(size), number)) {
            FUZZ_CHECK(cursor > start && cursor <= end);
        } else {
            FUZZ_CHECK(cursor == start);
        }
        return;
    }
    gpatternField field;
    for (const Line& l : patternFields[pick - numberFields.size()])
        FUZZ_CHECK(field.parseKeyword(l.id, gstr(l.value)) == 0);
    gstr out;
    if (field.extract(cursor, static_cast<int32_t>(size), out)) {
        FUZZ_CHECK(cursor > start && cursor <= end);
        FUZZ_CHECK(out.length() <= cursor - start);
    } else {
        FUZZ_CHECK(cursor == start);
    }
}

// Reply element lists: a kind and its lines, element after element.
struct ElementLines {
    int kind;
    std::vector<Line> lines;
};
const std::vector<std::vector<ElementLines>> replyLists = {
    {{keywordCommandElementWords, {{keywordCommandElement, "1"}}},
     {keywordNumericalValue, {{keywordName, "N"}, {keywordType, "DECIMAL"}}},
     {keywordChecksum, {{keywordChecksum, "SUM"}, {keywordType, "BYTE"}, {keywordWidth, "1"}}}},
    {{keywordNumericalValue, {{keywordName, "A"}, {keywordType, "BYTE"}, {keywordWidth, "1"}}},
     {keywordStringValue, {{keywordName, "T"}, {keywordPattern, "~+"}, {keywordSuffix, "\";\""}}},
     {keywordChecksum, {{keywordChecksum, "CRC 16, 65535, 0"}, {keywordSkipLast, "0"},
                        {keywordType, "MULTIBYTE LO-HI"}, {keywordWidth, "2"}}}},
    {{keywordNumericalValue, {{keywordName, "L"}, {keywordType, "HEX"}, {keywordWidth, "2"}}},
     {keywordChecksum, {{keywordChecksum, "LRC"}, {keywordSkipFirst, "1"}, {keywordType, "BCD"}, {keywordWidth, "1"}}},
     {keywordChecksum, {{keywordChecksum, "PRINTABLE"}, {keywordType, "DECIMAL"}, {keywordWidth, "3"}}}},
};

class NoParameters : public g2matchContext {
public:
    const gregisterValue* parameterValue(int32_t, const gstr&) const override { return nullptr; }
};

void matchReply(const uint8_t* data, size_t size, uint8_t choice) {
    g2valueNameTable names;
    g2errorCodeTable codes;
    g2replyScope scope;
    scope.valueNames = &names;
    scope.errorCodes = &codes;
    std::vector<std::unique_ptr<g2serialElement>> list;
    for (const ElementLines& e : replyLists[choice % replyLists.size()]) {
        list.push_back(gcreateSerialElement(e.kind, scope, static_cast<int32_t>(list.size())));
        FUZZ_CHECK(list.back() != nullptr);
        for (const Line& l : e.lines) FUZZ_CHECK(list.back()->parseKeyword(l.id, gstr(l.value)) == 0);
        FUZZ_CHECK(list.back()->parseKeyword(keywordEnd, gstr("")) == gstationObject::finished);
    }
    std::vector<gsendRow> sent(1);
    gappendString(sent[0], gstr("\x02" "AB"));
    g2errorValueTable errors;
    g2replyPositions positions(static_cast<int32_t>(list.size()));
    NoParameters context;
    context.window = reinterpret_cast<const char*>(data);
    context.rows = &sent;
    context.match = &positions;
    context.errors = &errors;
    const auto length = static_cast<int32_t>(size);
    // From every start, as the window moves on over a noisy line.
    for (int32_t start = 0; start < length && start < 64; ++start) {
        positions.reset(start);
        positions.positions[0] = start;
        int32_t p = start;
        for (size_t i = 0; i < list.size(); ++i) {
            const int32_t before = p;
            const int r = list[i]->match(context, p, length - p);
            FUZZ_CHECK(r == g2serialElement::matched || r == g2serialElement::noMatch ||
                       r == g2serialElement::cannotMatch);
            if (r != g2serialElement::matched) {
                FUZZ_CHECK(p == before);
                break;
            }
            FUZZ_CHECK(p >= before && p <= length);
            positions.positions[i + 1] = p;
        }
        if (start > 0) positions.dropFirstByte(0);
        for (int32_t k = 0; k <= positions.elementCount; ++k) FUZZ_CHECK(positions.position(k) <= length);
    }
    gundefinedObjects = 0;
}

bool isResult(int r) { return r == 0 || r == 2 || r == 3 || r == 4; }

void readValue(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    const gstr value(text.c_str());
    const int ids[] = {keywordType,     keywordWidth,       keywordLeading,   keywordDecimals,
                       keywordExponent, keywordSymbols,     keywordGreaterLess, keywordSeparator,
                       keywordPrefix,   keywordPattern,     keywordSuffix,    keywordReplacement};
    const double samples[] = {0.0, -1.5, 12345.678, 4294967296.0, 1e300, -1e-300};
    for (int id : ids) {
        gformattedNumberField field;
        FUZZ_CHECK(isResult(field.parseKeyword(id, value, 1)));
        field.end();
        if (field.validate()) {
            double out = 0;
            uint8_t mark = 0;
            const char* cursor = text.data();
            if (!field.decode(cursor, static_cast<int32_t>(text.size()), out, mark)) FUZZ_CHECK(cursor == text.data());
        }
        gpatternField pattern;
        FUZZ_CHECK(isResult(pattern.parseKeyword(id, value)));
        gfixedTextField fixed;
        FUZZ_CHECK(isResult(fixed.parseKeyword(id, value)));
        fixed.end();
        gstr fitted;
        fixed.format(gstr("sample\x01text"), fitted);
        if (fixed.width.width > 0) FUZZ_CHECK(fitted.length() == fixed.width.width);

        for (int allowSigned = 0; allowSigned < 2; ++allowSigned) {
            gvalueEncoding encoding;
            FUZZ_CHECK(isResult(encoding.parseKeyword(id, value, allowSigned)));
            // With a type and a width of its own, each encoding writes what it can.
            for (const char* type : {"BYTE", "MULTIBYTE LO-HI", "BCD", "HEX, a", "DECIMAL"}) {
                gvalueEncoding typed;
                typed.parseKeyword(keywordType, gstr(type), allowSigned);
                if (typed.parseKeyword(id, value, allowSigned) != 0) continue;
                typed.end();
                if (!typed.validate()) continue;
                gstr out;
                typed.encode(out, 4294967295u);
                if (typed.width.width > 0) FUZZ_CHECK(out.length() == typed.width.width);
            }
        }
        grealEncoding real;
        FUZZ_CHECK(isResult(real.parseKeyword(id, value)));
        grealEncoding decimal;
        decimal.parseKeyword(keywordType, gstr("DECIMAL"));
        decimal.parseKeyword(keywordSymbols, gstr("+, -, NONE"));
        if (decimal.parseKeyword(id, value) != 0) continue;
        decimal.end();
        if (!decimal.validate()) continue;
        for (double v : samples) {
            gstr out;
            decimal.encode(out, v);
            if (decimal.width.width > 0) FUZZ_CHECK(out.length() == decimal.width.width);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    stationKeywordTable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    if (mode >= 0x70 && mode < 0x80) {
        matchReply(data + 1, size - 1, mode);
    } else if (mode < 0x80) {
        readReply(data + 1, size - 1, mode);
    } else {
        readValue(data + 1, size - 1);
    }
    return 0;
}
