/*
 * Carries out the keyword protocol shared by station objects and reads common kinds of setting. A
 * line goes down the chain of open children to the deepest one, and its result comes back up the
 * same way. The readers test the field for its unset mark first, so a repeated keyword gives
 * givenTwice even when its new value is bad.
 */
#include "station/gstationobject.h"

#include "station/gkeyword.h"

int gstationObject::parseKeyword(int id, const gstr& value) {
    if (id != keywordEnd) return unknownKeyword;
    if (value.length() != 0) return badValue;
    end();
    return validate() == 1 ? finished : invalid;
}

int gstationObject::dispatchKeyword(int id, const gstr& value) {
    if (!child) return parseKeyword(id, value);
    int result = child->dispatchKeyword(id, value);
    // Any result but finished leaves the child open, so after an invalid END the next line still
    // goes to it.
    if (result != finished) return result;
    child = nullptr;
    return accepted;
}

int readBooleanKeyword(const gstr& value, int32_t& setting, int trueKeyword, int falseKeyword) {
    if (setting != -1) return gstationObject::givenTwice;
    stationKeywordTable();  // the word parsers below need the table installed
    int id = -1;
    if (gparseKeywordId(value.c_str(), id) != 1) return gstationObject::badValue;
    if (id == trueKeyword) {
        setting = 1;
    } else if (id == falseKeyword) {
        setting = 0;
    } else {
        return gstationObject::badValue;
    }
    return gstationObject::accepted;
}

int gstationObject::readTimeoutItem(gtimeout& field, const gstr& value) {
    if (!(field == gtimeout::infinite)) return givenTwice;
    gtimeout parsed;
    if (parsed.parse(value.c_str()) != 1) return badValue;
    field = parsed;
    return accepted;
}

int gstationObject::readCountItem(int32_t& field, const gstr& value, int32_t minimum) {
    if (field != 0) return givenTwice;
    int32_t n = 0;
    if (gparseInt32(value.c_str(), n) != 1 || n < minimum) return badValue;
    field = n;
    return accepted;
}

int gstationObject::readTextItem(gstr& field, const gstr& value) {
    if (!field.isNull()) return givenTwice;
    gstr text;
    if (text.parseSingleValue(value.c_str(), 0) != 1) return badValue;
    // A null field means not given yet, so an empty text must be stored as non-null for a second
    // line to be refused.
    if (text.isNull()) text.assign("", 0);
    field.take(text);
    return accepted;
}
