/*
 * Reads a condition made of a name, an operator and a value, and later tests it against the values
 * found in a reply. The operator fixes the type of the named value, number or text, and the shared
 * name table holds every use of a name to one type. parse fills the fields that evaluate reads, so
 * it must succeed first.
 */
#include "devices/family2/g2serialcondition.h"

#include "devices/family2/g2serialelement.h"
#include "station/gkeywordids.h"
#include "station/gobjectkind.h"

g2valueName* guseValueName(g2valueNameTable& names, const gstr& name, int32_t type) {
    // The first use of a name settles its type. If a name is first compared with keywordLess it
    // becomes typeNumber, and a later keywordContains on it gets null here, which makes parse
    // return 0.
    auto* entry = static_cast<g2valueName*>(names.crossReference(name, gundefinedObjects));
    if (entry->type == g2valueName::typeUnknown) entry->type = type;
    return entry->type == type ? entry : nullptr;
}

int g2serialCondition::parse(const gstr& text, g2valueNameTable& names) {
    gstr read;
    const char* rest = nullptr;
    if (read.readToken(text.c_str(), &rest, 0) != 2 || read.length() == 0) return 0;
    int word = -1;
    const char* value = nullptr;
    if (gparseKeywordIdPrefix(rest, &value, word) != 2) return 0;
    switch (word) {
    case keywordEqual: compare = op::equal; break;
    case keywordNotEqual: compare = op::notEqual; break;
    case keywordLess: compare = op::less; break;
    case keywordGreater: compare = op::greater; break;
    case keywordLessOrEqual: compare = op::lessOrEqual; break;
    case keywordGreaterOrEqual: compare = op::greaterOrEqual; break;
    case keywordIs: compare = op::is; break;
    case keywordIsNot: compare = op::isNot; break;
    case keywordContains: compare = op::contains; break;
    case keywordDoesNotContain: compare = op::doesNotContain; break;
    default: return 0;
    }
    // Relies on the order of the enum: is, isNot, contains and doesNotContain come last. A new
    // numeric operator must be placed before op::is.
    const bool onText = compare >= op::is;
    name = guseValueName(names, read, onText ? g2valueName::typeText : g2valueName::typeNumber);
    if (name == nullptr) return 0;
    if (!onText) return gparseUInt32(value, number) == 1 ? 1 : 0;
    const char* after = nullptr;
    if (pattern.parseArgument(value, &after, 0) != 1) {
        pattern.clear();
        return 0;
    }
    return 1;
}

bool g2serialCondition::evaluate(const g2replyPositions& match) const {
    const greplyValue* v = name != nullptr ? match.findValue(name->name) : nullptr;
    // A missing value fails the negative operators too: notEqual, isNot and doesNotContain are
    // also false here.
    if (v == nullptr) return false;
    switch (compare) {
    case op::equal: return v->number == number;
    case op::notEqual: return v->number != number;
    case op::less: return v->number < number;
    case op::greater: return v->number > number;
    case op::lessOrEqual: return v->number <= number;
    case op::greaterOrEqual: return v->number >= number;
    default: break;
    }
    const gregex* list[1] = {&pattern};
    gpatternSearch found;
    // is and isNot ask for a match of the whole text, contains and doesNotContain for one anywhere
    // in it; the negative one of each pair inverts the result.
    const bool whole = compare == op::is || compare == op::isNot;
    const int hit = found.search(list, 1, v->text.data(), v->text.length(), whole ? 1 : 0, whole ? 1 : 0);
    return (compare == op::is || compare == op::contains) ? hit != 0 : hit == 0;
}
