/*
 * Reads the settings of a digital register's value log and later turns a new value into log text
 * by them. The parse functions fill fields that start at an unset mark; end replaces the marks
 * still standing, and validate uses what end left of them to spot settings on a block that logs
 * nothing. In log, a text of the value's own wins over the mode; otherwise the mode decides.
 */
#include "registers/gvalueloginfo.h"

#include <algorithm>

#include "foundation/gnumformat.h"
#include "foundation/plog.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gregister.h"
#include "station/gkeyword.h"

int gparseValueLogMode(const gstr& value, int32_t& mode, const char*& after) {
    int word = -1;
    int result = gparseKeywordIdPrefix(value.c_str(), &after, word);
    switch (word) {
    case keywordAll: mode = gvalueLogInfo::modeAll; break;
    case keywordNone: mode = gvalueLogInfo::modeNone; break;
    case keywordOnState: mode = gvalueLogInfo::modeOnState; break;
    case keywordOffState: mode = gvalueLogInfo::modeOffState; break;
    case keywordInclude: mode = gvalueLogInfo::modeInclude; break;
    case keywordExclude: mode = gvalueLogInfo::modeExclude; break;
    default: mode = gvalueLogInfo::modeUnset; break;
    }
    return result;
}

// A comma must follow the number and the text must end the line, hence the results 2 and 1. The
// duplicate test comes last, so a malformed line gives badValue even when its number is already in
// the map.
int gvalueLogInfo::parseValueText(const gstr& value) {
    uint32_t number = 0;
    const char* after = nullptr;
    if (gparseUInt32Prefix(value.c_str(), &after, number) != 2) return badValue;
    gstr text;
    if (text.readToken(after, nullptr, 0) != 1) return badValue;
    if (text.isNull()) text.assign("", 0);
    if (valueTexts.count(number)) return givenTwice;
    valueTexts.emplace(number, std::move(text));
    return accepted;
}

int gparseNumberBase(const gstr& value, int32_t& base) {
    // 0 can stand for not given because no accepted base is 0. A second BASE line gives givenTwice
    // whatever its value.
    if (base != 0) return gstationObject::givenTwice;
    int32_t n = 0;
    if (gparseInt32(value.c_str(), n) != 1 || (n != 2 && n != 8 && n != 10 && n != 16)) return gstationObject::badValue;
    base = n;
    return gstationObject::accepted;
}

int gparseNumberWidth(const gstr& value, int32_t& width) {
    if (width != 0) return gstationObject::givenTwice;
    int32_t n = 0;
    if (gparseInt32(value.c_str(), n) != 1 || n <= 0) return gstationObject::badValue;
    width = n;
    return gstationObject::accepted;
}

int gvalueLogInfo::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordValueLogStr: return parseValueText(value);
    case keywordValues: {
        if (mode != modeUnset) return givenTwice;
        // The line is read into locals and stored only when all of it is accepted, so a refused
        // line leaves mode and values untouched.
        int32_t chosen = modeUnset;
        const char* after = nullptr;
        int result = gparseValueLogMode(value, chosen, after);
        if (result == 0 || chosen == modeUnset) return badValue;
        std::vector<uint32_t> numbers;
        if (chosen == modeInclude || chosen == modeExclude) {
            if (result != 2) return badValue;
            const char* p = after;
            // Each pass moves p behind the next comma: with INCLUDE, 3, 7 the first call reads 3
            // with result 2, the second reads 7 with result 1 and the loop ends.
            for (;;) {
                uint32_t n = 0;
                int r = gparseUInt32Prefix(p, &p, n);
                if (r == 0) return badValue;
                numbers.push_back(n);
                if (r == 1) break;
            }
        } else if (result != 1) {
            return badValue;
        }
        mode = chosen;
        values.swap(numbers);
        return accepted;
    }
    case keywordPrefix: return gstationObject::readTextItem(prefix, value);
    case keywordSuffix: return gstationObject::readTextItem(suffix, value);
    case keywordBase: return gparseNumberBase(value, base);
    case keywordWidth: return gparseNumberWidth(value, width);
    case keywordUseValueNames: return readBooleanKeyword(value, useValueNames, keywordYes, keywordNo);
    default: return gstationObject::parseKeyword(id, value);
    }
}

void gvalueLogInfo::end() {
    ended = 1;
    if (mode == modeUnset) mode = modeNone;
    // This relies on the enum order: the modes that can log lie above modeNone. Under modeNone the
    // unset marks stay for validate; a width of 0 stays in both cases and means no padding.
    if (mode > modeNone) {
        if (prefix.isNull()) prefix.assign("", 0);
        if (suffix.isNull()) suffix.assign("", 0);
        if (base == 0) base = 10;
        if (useValueNames == -1) useValueNames = 1;
    }
}

// Needs end to have run. If end filled in base 10 under modeNone too, a plain block with VALUES
// NONE would be refused here.
int gvalueLogInfo::validate() {
    if (mode == modeNone && (!prefix.isNull() || !suffix.isNull() || base != 0 || useValueNames != -1)) return 0;
    return 1;
}

void gvalueLogInfo::reset() {
    valueTexts.clear();
    values.clear();
    mode = modeNone;
}

void gvalueLogInfo::log(gdigitalSupplement& supplement, uint32_t value, int onState, gstr& text) {
    gstr result;
    gregister& reg = supplement.reg;
    // Looked up before the mode counts, so a value with its own text is logged even under NONE or
    // when EXCLUDE lists it.
    auto own = valueTexts.find(value);
    if (own != valueTexts.end()) {
        gstr line;
        reg.formatWithName(own->second, line);
        if (line.isNull()) line.assign("", 0);
        int kind = reg.logKindFor(onState);
        plog::write(line, kind, reg.logWindow(), plog::reach::distributed);
        text.take(result);
        return;
    }
    bool listed = std::find(values.begin(), values.end(), value) != values.end();
    bool wanted = false;
    switch (mode) {
    case modeAll: wanted = true; break;
    case modeOnState: wanted = onState != 0; break;
    case modeOffState: wanted = onState == 0; break;
    case modeInclude: wanted = listed; break;
    case modeExclude: wanted = !listed; break;
    default: break;
    }
    if (!wanted) {
        text.take(result);
        return;
    }
    gstr before, after;
    reg.formatWithName(prefix, before);
    reg.formatWithName(suffix, after);
    result.assign("", 0);
    result.append(before);
    const gstr* name = useValueNames == 1 ? &supplement.nameOf(value) : nullptr;
    if (name && !name->isNull() && name->length() > 0) {
        result.append(*name);
    } else {
        // The digits get a string of their own because their count decides how many zeros go
        // first: 5 in base 2 with width 8 gives 101, so five zeros precede it and the line shows
        // 00000101.
        gstr digits;
        gnumFormat(base ? base : 10).appendToString(digits, value, 0);
        // Zeros fill up to the width; a value with more digits is shown in full.
        for (int32_t i = digits.length(); i < width; ++i) result.appendChar('0');
        result.append(digits);
    }
    result.append(after);
    text.take(result);
}
