// The PARAMETER sources of string, digital and analog registers: a register that follows a
// station PARAMETER and takes its text (a string register unchanged, a digital or analog
// one read as a number).
#pragma once

#include "registers/gnamedstring.h"
#include "registers/gregistersource.h"

class gstringSupplement;
class gdigitalSupplement;
class ganalogSupplement;

// What the two classes share: the PARAMETER line, then END.
class gregisterParameterSource : public gregisterSource, public gparameterSource {
public:
    explicit gregisterParameterSource(gregisterSupplement& owner) : gregisterSource(owner) {}

    int parseKeyword(int id, const gstr& value) override;
    int validate() override { return hasParameter(); }
    int32_t elementCount() override { return 1; }
    bool needsRefresh() override { return false; }
};

class gstringParameterSource : public gregisterParameterSource {
public:
    explicit gstringParameterSource(gstringSupplement& owner);
    void parameterChanged(gnamedString& parameter) override;

    gstringSupplement& strings;
};

class gdigitalParameterSource : public gregisterParameterSource {
public:
    explicit gdigitalParameterSource(gdigitalSupplement& owner);
    void parameterChanged(gnamedString& parameter) override;

    gdigitalSupplement& digital;
};

class ganalogParameterSource : public gregisterParameterSource {
public:
    explicit ganalogParameterSource(ganalogSupplement& owner);
    void parameterChanged(gnamedString& parameter) override;

    ganalogSupplement& analog;
};
