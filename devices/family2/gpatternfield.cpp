/*
 * Each of the three patterns is compiled while the settings are read, and a compiled expression is
 * itself the mark that its line was given. Extraction then hands them to one search and cuts the
 * wanted piece out by the positions where the parts ended.
 */
#include "devices/family2/gpatternfield.h"

#include "station/gkeywordids.h"
#include "station/gstationobject.h"

int gpatternField::parseKeyword(int id, const gstr& value) {
    gregex* field = nullptr;
    switch (id) {
    case keywordPrefix: field = &prefix; break;
    case keywordPattern: field = &pattern; break;
    case keywordSuffix: field = &suffix; break;
    default: return gstationObject::unknownKeyword;
    }
    return greadPatternItem(*field, value);
}

int greadPatternItem(gregex& field, const gstr& value) {
    if (field.isCompiled()) return gstationObject::givenTwice;
    const char* after = nullptr;
    if (field.parseArgument(value.c_str(), &after, 0) != 1) {
        // Clearing keeps a failed line from counting as given, so a corrected line for the same
        // keyword is still accepted.
        field.clear();
        return gstationObject::badValue;
    }
    return gstationObject::accepted;
}

int gpatternField::extract(const char*& position, int32_t available, gstr& out, bool* touchedEnd) const {
    const bool hasPrefix = prefix.isCompiled();
    const bool hasSuffix = suffix.isCompiled();
    const gregex* run[3] = {&prefix, &pattern, hasSuffix ? &suffix : nullptr};
    // With a suffix the piece is as short as lets the suffix follow; without one the
    // pattern's last repeated item takes all it can.
    gpatternSearch found;
    if (!pattern.isCompiled()) return 0;
    const int matched = found.search(run, 3, position, available, 1, hasSuffix ? 0 : 2);
    // Copied before the mismatch return, since a failure too can depend on where the bytes end.
    // The flag is only ever raised here, so the caller clears it beforehand.
    if (touchedEnd != nullptr && found.touchedEnd()) *touchedEnd = true;
    if (!matched) return 0;
    const char* start = hasPrefix ? found.position(1) : position;
    const char* end = found.position(2);
    out.assign(start, static_cast<int32_t>(end - start));
    position = hasSuffix ? found.position(3) : end;
    return 1;
}
