/*
 * Reads typed values and type declarations from comma-separated station text, and compares and
 * copies the values. Both parse methods install the keyword table, turn the first keyword into a
 * kind from 1 to 4, and pass a cursor from one prefix parser to the next. A parser's answer of 2
 * means that a comma follows, and the answer for the last word read becomes the method's own
 * result. gregisterValue stores nothing until its value is complete, whereas gvalueType fills
 * itself in as it reads.
 */
#include "station/gregistervalue.h"

#include <utility>

#include "station/gkeyword.h"

int32_t gvalueKindOfKeyword(int id) {
    switch (id) {
    case keywordBistate: return 1;
    case keywordDigital: return 2;
    case keywordAnalog: return 3;
    case keywordString: return 4;
    default: return 0;
    }
}

// --- gregisterValue

gregisterValue::gregisterValue(int32_t valueKind) : kind(valueKind) {
    // A default text is null; the string kind needs an empty one that is not null.
    if (kind == 4) text.assignFrom(gstr::emptyString);
}

int gregisterValue::parse(const char* source, const char** end) {
    stationKeywordTable();  // the word parsers below need the table installed
    const char* p = nullptr;
    int id = -1;
    // Without a comma after the keyword (a result of 1) there is no value to read, so that is an
    // error too.
    if (gparseKeywordIdPrefix(source, &p, id) != 2) return 0;
    int32_t valueKind = gvalueKindOfKeyword(id);

    const char* after = nullptr;
    int result = 0;
    switch (valueKind) {
    case 1: {
        int state = -1;
        result = gparseKeywordIdPrefix(p, &after, state);
        if (!result || (state != keywordOff && state != keywordOn)) return 0;
        number = state == keywordOn ? 1 : 0;
        break;
    }
    case 2: {
        uint32_t value = 0;
        result = gparseUInt32Prefix(p, &after, value);
        if (!result) return 0;
        number = value;
        break;
    }
    case 3: {
        double value = 0.0;
        result = gparseRealPrefix(p, &after, value);
        if (!result) return 0;
        real = value;
        break;
    }
    case 4: {
        gstr value;
        result = value.readToken(p, &after, 0);
        if (!result) return 0;
        text.take(value);
        break;
    }
    default: return 0;
    }
    // Fields of the other kinds keep their old contents: DIGITAL, 7 followed by ANALOG, 2.5 leaves
    // number at 7, which equals ignores for kind 3.
    kind = valueKind;
    defined = 1;
    if (end) *end = after;
    return result;
}

int gregisterValue::equals(const gregisterValue& other) const {
    if (kind != other.kind) return 0;
    switch (kind) {
    case 1:
    case 2: return number == other.number ? 1 : 0;
    // An exact comparison without tolerance; a NaN equals nothing, not even itself.
    case 3: return real == other.real ? 1 : 0;
    case 4: return text.compare(other.text) == 0 ? 1 : 0;
    default: return 0;
    }
}

void gregisterValue::assign(const gregisterValue& other) {
    if (this == &other) return;
    name.assignFrom(other.name);
    assignValue(other);
}

// Leaves defined as it was, so copying a value into a placeholder does not mark it defined.
void gregisterValue::assignValue(const gregisterValue& other) {
    if (this == &other) return;
    kind = other.kind;
    number = other.number;
    real = other.real;
    text.assignFrom(other.text);
}

const gregisterValue& gregisterValue::absent() {
    static const gregisterValue value;
    return value;
}

const gregisterValue& gregisterValue::zero(int32_t valueKind) {
    static const gregisterValue zeros[4] = {gregisterValue(1), gregisterValue(2), gregisterValue(3),
                                            gregisterValue(4)};
    if (valueKind < 1 || valueKind > 4) return absent();
    return zeros[valueKind - 1];
}

// --- gvalueType

int gvalueType::parse(const char* source, const char** end, int internal) {
    if (internal && internalState == -1) return 0;
    // Set before any word is read, so a declaration refused further down has changed it already.
    internalState = internal ? 1 : 0;
    stationKeywordTable();  // the word parsers below need the table installed

    const char* p = nullptr;
    int id = -1;
    int result = gparseKeywordIdPrefix(source, &p, id);
    if (!result) return 0;
    int32_t valueKind = gvalueKindOfKeyword(id);
    if (!valueKind) return 0;
    // Stays set when a pair below is refused, while defined is raised only at the end.
    kind = valueKind;

    if (valueKind == 2) {
        // For DIGITAL, 0, Closed, 1, Open the text Closed answers 2 and starts another round, and
        // Open answers 1 and ends the loop. The number itself must answer 2, because its text has
        // to follow.
        while (result == 2) {
            uint32_t value = 0;
            if (gparseUInt32Prefix(p, &p, value) != 2) return 0;
            gstr valueText;
            result = valueText.readToken(p, &p, 0);
            if (!result) return 0;
            if (!valueNames.add(value, std::move(valueText))) return 0;
        }
    }
    defined = 1;
    if (end) *end = p;
    return result;
}

gvalueType* gvalueType::nextVisible() const {
    gvalueType* entry = nextDeclared;
    while (entry && entry->internalState == 1) entry = entry->nextDeclared;
    return entry;
}
