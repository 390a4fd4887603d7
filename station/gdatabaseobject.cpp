/*
 * Reads a named object's title once and marks the object defined at its end, passing other
 * keywords to the base class.
 */
#include "station/gdatabaseobject.h"

#include "station/gkeyword.h"

void gdatabaseObject::setKind(gobjectKind*) {}

int gdatabaseObject::parseKeyword(int id, const gstr& value) {
    if (id != keywordTitle) return gstationObject::parseKeyword(id, value);
    if (!title.isNull()) return givenTwice;
    gstr text;
    const char* after = nullptr;
    // Parsed into a local, so a bad value leaves title null.
    if (text.readToken(value.c_str(), &after, 0) != 1) return badValue;
    title.take(text);
    return accepted;
}

void gdatabaseObject::end() {
    defined = 1;
    gstationObject::end();
}
