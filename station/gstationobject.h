// gstationObject: what every object described by a station file implements. The loader
// hands it the keyword lines of its definition, already turned into ids, until the object
// reports that its END has been read; an object may open a nested child that receives the
// following lines until the child's own END.
#pragma once

#include <cstdint>

#include "foundation/gstr.h"
#include "foundation/gtimeout.h"

class gstationObject {
public:
    // Results of parseKeyword and dispatchKeyword.
    enum : int {
        accepted = 0,        // the line was taken
        finished = 1,        // END was read and the object is valid
        unknownKeyword = 2,  // not a keyword of this class (a derived class lets its base try)
        badValue = 3,        // the value is missing or unusable
        givenTwice = 4,      // the keyword was already given for this object
        invalid = 5,         // END was read but validate refused the object
    };

    gstationObject() noexcept = default;
    virtual ~gstationObject() = default;
    gstationObject(const gstationObject&) = delete;
    gstationObject& operator=(const gstationObject&) = delete;

    // One keyword line of this object. An override handles its own ids and passes every
    // other id to its base, so that END reaches this default: a non-empty value gives
    // badValue; otherwise end and validate run and the result is finished or invalid.
    // Every other id gives unknownKeyword. The value is the trimmed rest of the line,
    // never null.
    virtual int parseKeyword(int id, const gstr& value);
    // Runs once when END is read, before validate: defaults of unset settings go in here.
    virtual void end() {}
    // 1 when the settings make a usable object, 0 when one is missing or they contradict.
    virtual int validate() { return 1; }

    // Reads a setting whose value is one text that may be given once (PREFIX, DEFAULT) into
    // field: givenTwice when field is already set, badValue when the value is not a single
    // text, else accepted (an empty text is kept as an empty, not a null, text).
    static int readTextItem(gstr& field, const gstr& value);
    // A duration in seconds given once (DELAY, TIMEOUT), held in milliseconds: the field
    // is infinite until given; givenTwice, badValue or accepted.
    static int readTimeoutItem(gtimeout& field, const gstr& value);
    // A count given once (RETRIES), at least minimum: the field is 0 until given.
    static int readCountItem(int32_t& field, const gstr& value, int32_t minimum);

    // The loader's entry point for a line inside the object: the line goes to the deepest
    // open child. A child that finishes is let go (its opener keeps it) and the line counts
    // as accepted by this object.
    int dispatchKeyword(int id, const gstr& value);

    // The open nested object receiving the lines, or null; not owned.
    gstationObject* child = nullptr;
};

// Reads a setting that takes one of two keywords (YES and NO, ON and OFF, ALL and SINGLE).
// The setting starts at -1; one already set gives 4. The value must be exactly one word:
// trueKeyword sets 1, falseKeyword sets 0 (result 0); anything else gives 3 and leaves the
// setting unset.
int readBooleanKeyword(const gstr& value, int32_t& setting, int trueKeyword, int falseKeyword);
