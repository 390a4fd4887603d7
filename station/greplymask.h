// greplyMask: a named MASK object that says how a reply of a first-family device is
// recognised (optional prefix, the reply's pattern, optional suffix and error pattern), how
// long to wait for it and how large a buffer collects it. gmaskReference is the entry that
// a driver definition's MESSAGE or RESPONSE line makes to name a mask.
#pragma once

#include <cstdint>

#include "foundation/gregex.h"
#include "foundation/gstr.h"
#include "foundation/gtimeout.h"
#include "station/gdatabaseobject.h"

class greplyMask : public gdatabaseObject {
public:
    greplyMask() = default;

    gobjectKind* getKind() const override;

    // PREFIX, PATTERN, PATTERN2, SUFFIX, ERROR_PATTERN, ERROR_PATTERN2, TIMEOUT and
    // BUFFER_SIZE; other ids go to the named-object base (TITLE, END).
    int parseKeyword(int id, const gstr& value) override;
    // 1 when the pattern, the buffer size and the time-out were given.
    int validate() override;

    // Lets the MASK kind make masks: installs the mask table's node factory. Safe to call
    // again; it also runs by itself at start-up.
    static void installKind();

    gregex prefix;
    gregex pattern;
    gregex suffix;
    gregex errorPattern;
    gtimeout timeout = gtimeout::infinite;
    int32_t bufferSize = 0;
    // The largest BUFFER_SIZE a station file may give.
    static constexpr int32_t maximumBufferSize = 16 * 1024 * 1024;
};

class gmaskReference {
public:
    enum : int32_t { modeResponse = 1, modeMessage = 2 };

    gmaskReference() = default;
    virtual ~gmaskReference() = default;
    gmaskReference(const gmaskReference&) = delete;
    gmaskReference& operator=(const gmaskReference&) = delete;

    // Reads "name, mask" (a RESPONSE line) or "name, mask[, text]" (a MESSAGE line, with
    // isMessage set). The mask is looked up in the mask table, and a mask not defined yet
    // is entered there as a placeholder that the station file must still define. The
    // value-list result of the last value read: 0 error, 1 the value ended, 2 a comma
    // follows; end (may be null) receives the position after that value.
    virtual int parse(const gstr& value, const char** end, int isMessage);

    gstr name;
    gmaskReference* next = nullptr;  // not owned: the driver definition's list
    int32_t mode = 0;
    greplyMask* mask = nullptr;      // owned by the mask table
    gstr text;                       // a MESSAGE line's text; null otherwise
};
