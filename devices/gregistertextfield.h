// Data fields of first-family commands that put a register's state into the command as
// text: "STRING" writes a string register's text fitted to a width, "REGISTER STATUS"
// writes one of two texts by whether the register's alarm condition is present. Both
// write a substitute text while the register is masked or invalid.
#pragma once

#include <cstdint>

#include "foundation/gstr.h"
#include "station/gstationobject.h"

class gregister;
class gstringSupplement;

// ERROR_STRING and MASKED_STRING: what a field writes for an invalid or masked register.
class gerrorStrings : public gstationObject {
public:
    int parseKeyword(int id, const gstr& value) override;
    // A text not given is empty.
    void end() override;

    gstr errorText;
    gstr maskedText;
};

class gregisterTextField : public gerrorStrings {
public:
    int parseKeyword(int id, const gstr& value) override;
    int validate() override { return reg != nullptr && fill != 0 ? 1 : 0; }
    // Appends the field's text.
    void text(gstr& out) const;

    gregister* reg = nullptr;
    gstringSupplement* string = nullptr;
    int32_t width = 0;
    char fill = 0;
    int32_t rightJustified = 0;
};

class gregisterStatusField : public gerrorStrings {
public:
    int parseKeyword(int id, const gstr& value) override;
    int validate() override { return reg != nullptr && !onText.isNull() && !offText.isNull() ? 1 : 0; }
    void text(gstr& out) const;

    gregister* reg = nullptr;
    gstr offText;
    gstr onText;
};
