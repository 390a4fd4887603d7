/*
 * Reads, completes and hands out the ON_STRING and OFF_STRING texts of a command element. A null
 * text means its line has not been given, which parseKeyword() uses to refuse repeats until end()
 * turns it into an empty one.
 */
#include "registers/gonofftext.h"

#include "station/gkeywordids.h"
#include "station/gstationobject.h"

namespace {

int readText(gstr& field, const gstr& value) {
    if (!field.isNull()) return gstationObject::givenTwice;
    // Parsed into a local text first, so a refused line leaves the field null and a later correct
    // line is still accepted.
    gstr text;
    if (text.parseSingleValue(value.c_str(), 0) != 1 || text.length() == 0) return gstationObject::badValue;
    field.take(text);
    return gstationObject::accepted;
}

}  // namespace

int gonOffText::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordOnString: return readText(onText, value);
    case keywordOffString: return readText(offText, value);
    default: return gstationObject::unknownKeyword;
    }
}

void gonOffText::end() {
    if (onText.isNull()) onText.assign("", 0);
    if (offText.isNull()) offText.assign("", 0);
}

int gonOffText::isSet() const { return onText.length() != 0 || offText.length() != 0 ? 1 : 0; }

gstr gonOffText::text(int32_t state) const {
    const gstr& chosen = state != 0 ? onText : offText;
    gstr out;
    if (chosen.isNull()) {
        out.assign("", 0);
    } else {
        out.assignFrom(chosen);
    }
    return out;
}
