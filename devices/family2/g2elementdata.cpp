#include "devices/family2/g2elementdata.h"

#include "station/gkeywordids.h"
#include "station/gobjectkind.h"

namespace {

// "name" or "name, ...": the name of a number among the list's value names; rest is set to
// what follows the comma, or null when the name ends the value.
int readNumberName(g2valueNameTable& names, const gstr& value, g2valueName*& out, const char*& rest) {
    gstr name;
    rest = nullptr;
    const int read = name.readToken(value.c_str(), &rest, 0);
    if (read == 0 || name.length() == 0) return gstationObject::badValue;
    if (read == 1) rest = nullptr;
    out = guseValueName(names, name, g2valueName::typeNumber);
    return out != nullptr ? gstationObject::accepted : gstationObject::badValue;
}

}  // namespace

int gelementData::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordName: {
        if (dataName != nullptr) return givenTwice;
        jhashDatabaseNode* entry = nullptr;
        const int read = gdefineReplyName(*scope.dataNames, value, entry);
        if (read != accepted) return read;
        dataName = static_cast<g2replyDataName*>(entry);
        dataName->definedBy = this;
        return accepted;
    }
    case keywordPattern: return greadPatternItem(pattern, value);
    case keywordLength: {
        if (lengthName != nullptr) return givenTwice;
        const char* rest = nullptr;
        g2valueName* name = nullptr;
        if (readNumberName(*scope.valueNames, value, name, rest) != accepted) return badValue;
        uint8_t unit = 1;
        int32_t back = 0, offset = 0;
        if (rest != nullptr) {
            int32_t n = 0;
            int read = gparseInt32Prefix(rest, &rest, n);
            if (read == 0 || n < 1 || n > 4) return badValue;
            unit = static_cast<uint8_t>(n);
            if (read == 2) {
                read = gparseInt32Prefix(rest, &rest, back);
                if (read == 0 || back < 0) return badValue;
                if (read == 2 && gparseInt32(rest, offset) != 1) return badValue;
            }
        }
        lengthName = name;
        unitSize = unit;
        countBack = back;
        lengthOffset = offset;
        return accepted;
    }
    case keywordFactor: {
        if (factor != 0 || factorName != nullptr) return givenTwice;
        int32_t n = 0;
        if (gparseInt32(value.c_str(), n) != 1 || n < 1) return badValue;
        factor = n;
        return accepted;
    }
    case keywordFactorValue: {
        if (factor != 0 || factorName != nullptr) return givenTwice;
        const char* rest = nullptr;
        g2valueName* name = nullptr;
        if (readNumberName(*scope.valueNames, value, name, rest) != accepted) return badValue;
        int32_t offset = 0;
        if (rest != nullptr && gparseInt32(rest, offset) != 1) return badValue;
        factorName = name;
        factorOffset = offset;
        return accepted;
    }
    default: return g2serialElement::parseKeyword(id, value);
    }
}

void gelementData::end() {
    if (lengthName != nullptr && factor == 0 && factorName == nullptr) factor = 1;
}

int gelementData::validate() {
    if (dataName == nullptr || !pattern.isCompiled()) return 0;
    if (lengthName == nullptr && (factor != 0 || factorName != nullptr)) return 0;
    return 1;
}

const gstr& gelementData::getDataName() const { return dataName != nullptr ? dataName->name : gstr::nullString; }

int64_t gelementData::extent(const g2replyPositions& match, int32_t position) const {
    const greplyValue* length = match.findValue(lengthName->name);
    if (length == nullptr) return noExtent;
    int64_t n = static_cast<int32_t>(length->number + static_cast<uint32_t>(lengthOffset));
    if (n < 0) return noExtent;
    // A count and a factor read from the reply may multiply past 64 bits: such a size no
    // reply holds, and it must not wrap round to one that a reply does.
    if (factor > 1) {
        if (__builtin_mul_overflow(n, int64_t{factor}, &n)) return beyondAnyReply;
    } else if (factorName != nullptr) {
        const greplyValue* scale = match.findValue(factorName->name);
        if (scale == nullptr) return noExtent;
        if (__builtin_mul_overflow(n, int64_t{scale->number} + factorOffset, &n)) return beyondAnyReply;
    }
    if (n < 0) return noExtent;
    if (__builtin_mul_overflow(n, int64_t{unitSize}, &n)) return beyondAnyReply;
    if (countBack != 0) {
        const int64_t d = int64_t{ordinal} - countBack;
        if (d < 0) return noExtent;
        const int32_t startOfD = match.position(static_cast<int32_t>(d));
        if (startOfD < 0) return noExtent;
        n -= position - startOfD;
        if (n < 0) return noExtent;
    }
    return n > INT32_MAX ? beyondAnyReply : n;
}

int gelementData::match(g2matchContext& context, int32_t& position, int32_t available) const {
    // Without LENGTH the pattern is matched in its run; reaching here means no run held it.
    context.settled = true;
    if (lengthName == nullptr) return cannotMatch;
    const int64_t n = extent(*context.match, position);
    if (n == noExtent) return cannotMatch;
    // More bytes than a reply can hold never arrive: no match here, whatever follows.
    if (n == beyondAnyReply) return noMatch;
    if (n == 0) return matched;
    if (available < n) {
        context.settled = false;
        context.wanted = static_cast<int32_t>(n);
        return noMatch;
    }
    // The usual pattern of such data, any bytes, is answered by the length alone.
    int32_t least = 0, most = 0;
    if (pattern.isAnyBytes(least, most)) {
        if (n < least || n > most) return noMatch;
        position += static_cast<int32_t>(n);
        return matched;
    }
    const gregex* list[1] = {&pattern};
    gpatternSearch found;
    if (!found.search(list, 1, context.window + position, static_cast<int32_t>(n), 1, 1)) return noMatch;
    position += static_cast<int32_t>(n);
    return matched;
}
