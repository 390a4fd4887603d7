/*
 * Translates between device texts and numbers in both directions. gonOffStrings recognises an on
 * or off text in a reply by two patterns and yields 1 or 0; gvalueStrings looks up the text for a
 * number, with a default for numbers not listed. Both are filled line by line through parseKeyword
 * and then checked by validate().
 */
#include "devices/family2/gvaluestrings.h"

#include "devices/family2/gpatternfield.h"
#include "station/gkeywordids.h"
#include "station/gstationobject.h"

int gonOffStrings::parseKeyword(int id, const gstr& value) {
    gregex* pattern = nullptr;
    switch (id) {
    case keywordOnString: pattern = &onPattern; break;
    case keywordOffString: pattern = &offPattern; break;
    default: return gstationObject::unknownKeyword;
    }
    return greadPatternItem(*pattern, value);
}

int gonOffStrings::validate() const { return onPattern.isCompiled() && offPattern.isCompiled() ? 1 : 0; }

// Off is tried before on, so a text that both patterns match yields 0. The position and state
// change only on a match, which lets the second try start from the same place.
int gonOffStrings::match(const char*& position, int32_t available, int32_t& state, bool* touchedEnd) const {
    const struct {
        const gregex* pattern;
        int32_t state;
    } tries[] = {{&offPattern, 0}, {&onPattern, 1}};
    for (const auto& t : tries) {
        if (!t.pattern->isCompiled()) continue;
        const gregex* list[1] = {t.pattern};
        gpatternSearch found;
        const int matched = found.search(list, 1, position, available, 1, 0);
        // Recorded before the result is looked at, so a failed try counts too. The flag is only
        // ever raised, so the caller must clear it first.
        if (touchedEnd != nullptr && found.touchedEnd()) *touchedEnd = true;
        if (matched) {
            position = found.position(1);
            state = t.state;
            return 1;
        }
    }
    return 0;
}

int gvalueStrings::parseKeyword(int id, const gstr& value) {
    if (id == keywordDefaultString) {
        if (!defaultText.isNull()) return gstationObject::givenTwice;
        gstr text;
        // An empty default is refused.
        if (text.parseSingleValue(value.c_str(), 0) != 1 || text.length() == 0) return gstationObject::badValue;
        defaultText.take(text);
        return gstationObject::accepted;
    }
    if (id != keywordValueString) return gstationObject::unknownKeyword;
    const char* rest = nullptr;
    uint32_t n = 0;
    if (gparseUInt32Prefix(value.c_str(), &rest, n) != 2) return gstationObject::badValue;
    gstr text;
    if (text.parseSingleValue(rest, 0) != 1) return gstationObject::badValue;
    if (text.isNull()) text.assign("", 0);
    // Checked after the text is parsed, so a malformed repeat reports badValue; the first text for
    // a number stays.
    if (entries.count(n) != 0) return gstationObject::givenTwice;
    entries.emplace(n, std::move(text));
    return gstationObject::accepted;
}

void gvalueStrings::end() {
    if (defaultText.isNull()) defaultText.assign("", 0);
}

// A default text alone is not enough.
int gvalueStrings::validate() const { return entries.empty() ? 0 : 1; }

gstr gvalueStrings::text(uint32_t n) const {
    // find() adds no entry for an unlisted number.
    const auto found = entries.find(n);
    gstr out;
    out.assignFrom(found != entries.end() ? found->second : defaultText);
    return out;
}
