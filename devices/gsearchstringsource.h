// gsearchStringSource: the SEARCH STRING source of a bistate register. It watches the
// replies of one first-family response and sets the register ON when its pattern occurs
// in the located bytes and OFF when it does not (the other way round with INVERT YES).
#pragma once

#include "devices/gresponseref.h"
#include "foundation/gregex.h"
#include "registers/gbistatesupplement.h"

class gsearchStringSource : public gbistateSourceBase, public gresponseRef {
public:
    explicit gsearchStringSource(gbistateSupplement* owner) : gbistateSourceBase(owner) {}

    // SEARCH_STRING and INVERT, then the reference's keywords, then END.
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override { return searchPattern.isCompiled() && hasResponse() ? 1 : 0; }
    bool needsRefresh() override { return true; }

    // The reply bytes located by the reference: search and set the state.
    void decode(const char* field, int32_t length) override;
    // The response cannot come (1) or can again (0): the register's automatic mask.
    void setResponseInactive(bool inactive) override;
    // No reply, or no field in it: the register's value is invalid.
    void invalidate() override;

    gregex searchPattern;
    int32_t invert = -1;
};
