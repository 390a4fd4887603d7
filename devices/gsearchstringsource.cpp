/*
 * Searches the located bytes of each reply for one pattern and passes found or not found to the
 * bistate supplement as a state. parseKeyword prepares the pattern and end settles INVERT before
 * decode uses both.
 */
#include "devices/gsearchstringsource.h"

#include "registers/gregister.h"
#include "station/gkeyword.h"

int gsearchStringSource::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordInvert: return readBooleanKeyword(value, invert, keywordYes, keywordNo);
    case keywordSearchString: {
        if (searchPattern.isCompiled()) return givenTwice;
        const char* after = nullptr;
        if (searchPattern.parseArgument(value.c_str(), &after, 0) != 1) {
            // Clearing drops whatever the failed parse left, so the pattern cannot pass for a
            // compiled one in validate or in the givenTwice test above.
            searchPattern.clear();
            return badValue;
        }
        return accepted;
    }
    default: {
        const int result = gresponseRef::parseKeyword(id, value);
        return result != unknownKeyword ? result : gstationObject::parseKeyword(id, value);
    }
    }
}

void gsearchStringSource::end() {
    gresponseRef::end();
    // -1 marks INVERT as not given, which counts as NO.
    if (invert == -1) invert = 0;
}

void gsearchStringSource::decode(const char* field, int32_t length) {
    const gregex* list[1] = {&searchPattern};
    gpatternSearch search;
    const int found = search.search(list, 1, field, length, 0, 0);
    const int32_t state = found ? (invert == 1 ? 0 : 1) : (invert == 1 ? 1 : 0);
    supplement->setState(state, gbistateSupplement::throughPolarityAndDelay, gregisterSupplement::tellSource);
}

void gsearchStringSource::setResponseInactive(bool inactive) { supplement->reg.setAutoMasked(inactive); }
void gsearchStringSource::invalidate() { supplement->reg.markInvalid(); }
