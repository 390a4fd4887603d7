// sclStringParameterDefinition: a STRING parameter of a program started from a received
// text. Its PATTERN finds the parameter's text at the reading position of the received
// bytes, and the text found goes into the program's string variable named by VARIABLE.
#pragma once

#include <cstdint>

#include "foundation/gregex.h"
#include "foundation/gstr.h"
#include "scl/gprocessorparameter.h"

class sclTask;

class sclStringParameterDefinition : public gprocessorParameter {
public:
    int parseKeyword(int id, const gstr& value) override;
    // Valid once PATTERN was given; VARIABLE is optional.
    int validate() override;

    // Looks for the pattern right at position in the bytes {data, length}: 0 when it is
    // not there (position and count unchanged); 1 when it is, with position moved past the
    // text found and, when a variable was named, the text stored in it and count raised.
    int match(sclTask& task, const char* data, int32_t length, int32_t& position, int32_t& count) const;
    int decode(sclTask& task, const char* data, int32_t length, int32_t& position, int32_t& count) const override {
        return match(task, data, length, position, count);
    }

    const gstr& variableName() const { return m_variable; }

private:
    gstr m_variable;     // empty until VARIABLE
    gregex m_pattern;    // compiled once PATTERN was given
};
