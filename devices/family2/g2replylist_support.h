// A reply list built from element lines as a template gives them, with the tables and the
// scope its elements are declared in: what tests, benchmarks and fuzz targets of reply
// matching share.
#pragma once

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "devices/family2/g2elementdata.h"
#include "devices/family2/gcommandelement.h"
#include "devices/family2/gmessagematch.h"
#include "station/gkeyword.h"
#include "station/gkeywordids.h"
#include "station/gobjectkind.h"

class g2replyListBuilder {
public:
    using Line = std::pair<int, const char*>;

    g2replyListBuilder() {
        scope.valueNames = &valueNames;
        scope.errorCodes = &errorCodes;
        scope.dataNames = &dataNames;
    }

    // Appends an element of the kind made from the lines and END: 0, or the first refusal
    // (the element is then dropped); -1 when the list cannot hold the kind.
    int add(int kind, std::initializer_list<Line> lines) { return addLines(kind, lines); }
    // The same from any range of (keyword id, value) pairs.
    template <class Lines>
    int addLines(int kind, const Lines& lines) {
        std::unique_ptr<g2serialElement> e = gcreateSerialElement(kind, scope, static_cast<int32_t>(list.size()));
        if (!e) return -1;
        for (const auto& [id, value] : lines) {
            const int result = e->parseKeyword(id, gstr(value));
            if (result != gstationObject::accepted) return result;
        }
        const int ended = e->parseKeyword(keywordEnd, gstr(""));
        if (ended != gstationObject::finished) return ended;
        list.push_back(std::move(e));
        return 0;
    }

    g2valueNameTable valueNames;
    g2errorCodeTable errorCodes;
    g2replyDataNameTable dataNames;
    g2replyScope scope;
    g2elementList list;
};

// The reply lists of the reply-matching fuzz target (its input's first byte picks one) and
// the reception they are matched in: the target and the test that replays its corpus with
// the backtracking search share them. A binary read reply, a text reply, pattern runs with
// a condition, repeated patterns and variable-width numbers, and data whose size is
// a count times a factor, both read from the reply.
struct g2sampleLine {
    int id;
    const char* value;
};
struct g2sampleElement {
    int kind;
    std::vector<g2sampleLine> lines;
};

inline const std::vector<std::vector<g2sampleElement>>& g2sampleReplyLists() {
    static const std::vector<std::vector<g2sampleElement>> lists = {
        {{keywordCommandElementWords, {{keywordCommandElement, "1"}}},
         {keywordNumericalValue, {{keywordName, "Count"}, {keywordType, "BYTE"}, {keywordWidth, "1"}}},
         {keywordData, {{keywordName, "Data"}, {keywordPattern, ".+"}, {keywordLength, "Count, 2"}}},
         {keywordChecksum, {{keywordChecksum, "CRC 16, 65535, 0"}, {keywordType, "MULTIBYTE LO-HI"}, {keywordWidth, "2"}}}},
        {{keywordRegexp, {{keywordPattern, "V="}}},
         {keywordData, {{keywordName, "Value"}, {keywordPattern, "#+"}}},
         {keywordRegexp, {{keywordPattern, ";"}}},
         {keywordChecksum, {{keywordChecksum, "SUM"}, {keywordType, "HEX"}, {keywordWidth, "2"}}}},
        {{keywordNumericalValue, {{keywordName, "K"}, {keywordType, "DECIMAL"}, {keywordWidth, "1"}}},
         {keywordRegexp, {{keywordPattern, "A+"}, {keywordCondition, "K, <, 5"}}},
         {keywordData, {{keywordName, "D"}, {keywordPattern, "@+"}}},
         {keywordRegexp, {{keywordPattern, "B|;"}}}},
        {{keywordNumericalValue, {{keywordName, "N"}, {keywordType, "DECIMAL"}}},
         {keywordRegexp, {{keywordPattern, ":"}}},
         {keywordRegexp, {{keywordPattern, "#"}, {keywordRepeatValue, "N"}}},
         {keywordStringValue, {{keywordName, "T"}, {keywordPattern, "@+"}, {keywordSuffix, "\";\""}}}},
        {{keywordNumericalValue, {{keywordName, "L"}, {keywordType, "MULTIBYTE_HI-LO"}, {keywordWidth, "4"}}},
         {keywordNumericalValue, {{keywordName, "R"}, {keywordType, "MULTIBYTE_HI-LO"}, {keywordWidth, "4"}}},
         {keywordData, {{keywordName, "D"}, {keywordPattern, ".+"}, {keywordLength, "L, 4"}, {keywordFactorValue, "R, 1"}}},
         {keywordRegexp, {{keywordPattern, ";"}}}},
    };
    return lists;
}

// One of those lists with the command it answers ("\x01\x03" sent), as the context of its
// matching; complete is false when an element refused its lines.
class g2sampleReply : public g2matchContext, public g2replyListBuilder {
public:
    explicit g2sampleReply(const std::vector<g2sampleElement>& elements) {
        stationKeywordTable();
        sent.resize(1);
        gappendString(sent[0], gstr("\x01\x03", 2));
        rows = &sent;
        for (const g2sampleElement& e : elements) complete = complete && addLines(e.kind, e.lines) == 0;
    }
    const gregisterValue* parameterValue(int32_t, const gstr&) const override { return nullptr; }

    std::vector<gsendRow> sent;
    bool complete = true;
};
