// gprocessorParameter: one typed piece of the data a program is run over, written as a
// PARAMETER block of the object that refers the program (an uplink request's COMMAND, for
// example). Before the program runs, the definitions decode the data one after another,
// each from where the previous one stopped, and leave what they read in the program's
// VARIABLEs: BIT FIELD six flags of one byte, BOOLEAN a TRUE or FALSE text, NUMBER a number
// in a base, STRING the text a pattern matches, STRINGS the index of the first of its texts.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/gregex.h"
#include "foundation/gstr.h"
#include "station/gstationobject.h"

class sclTask;

class gprocessorParameter : public gstationObject {
public:
    // Decodes this definition's piece of data (length bytes) at position into the task's
    // variables: 1 with position moved past the piece and count one higher, or 0 with both
    // unchanged when the piece does not fit.
    virtual int decode(sclTask& task, const char* data, int32_t length, int32_t& position, int32_t& count) const = 0;

protected:
    // VARIABLE: one name, given once.
    static int readVariable(gstr& field, const gstr& value);
};

// BIT FIELD: each VARIABLE line names the next bit from bit 0 on; an empty one leaves its
// bit unnamed.
class gbitFieldParameter : public gprocessorParameter {
public:
    static constexpr size_t bits = 6;
    int parseKeyword(int id, const gstr& value) override;
    int decode(sclTask& task, const char* data, int32_t length, int32_t& position, int32_t& count) const override;

    std::array<gstr, bits> variables;  // by bit, null when not named

private:
    size_t m_given = 0;  // VARIABLE lines read: the next line names this bit
};

// BOOLEAN: VARIABLE a boolean name ("%" suffix), TRUE and FALSE non-empty printable texts;
// all three must be given.
class gbooleanParameter : public gprocessorParameter {
public:
    int parseKeyword(int id, const gstr& value) override;
    int validate() override { return !variable.isNull() && !trueText.isNull() && !falseText.isNull() ? 1 : 0; }
    int decode(sclTask& task, const char* data, int32_t length, int32_t& position, int32_t& count) const override;

    gstr variable;
    gstr trueText;   // null until given
    gstr falseText;  // null until given
};

class gnumberParameter : public gprocessorParameter {
public:
    enum class sign { unsignedOnly = 0, allowed = 1 };

    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override { return !variable.isNull() && base != 0 ? 1 : 0; }
    int decode(sclTask& task, const char* data, int32_t length, int32_t& position, int32_t& count) const override;

    static constexpr double unset = __builtin_huge_val();

    gstr variable;
    int32_t width = 0;  // 0: the rest of the data
    int32_t base = 0;   // 0 until FORMAT
    bool decimalPoint = false;
    sign signMode = sign::unsignedOnly;
    double factor = unset;
    double offset = unset;

private:
    int readFormat(const gstr& value);
};

class gstringsParameter : public gprocessorParameter {
public:
    int parseKeyword(int id, const gstr& value) override;
    int decode(sclTask& task, const char* data, int32_t length, int32_t& position, int32_t& count) const override;

    gstr variable;
    std::vector<gstr> texts;  // in the order given
};

// A new definition of the type the keyword names (BIT FIELD, BOOLEAN, NUMBER, STRING or
// STRINGS; a STRING is an sclStringParameterDefinition), or null for any other.
std::unique_ptr<gprocessorParameter> createParameterDefinition(int typeKeywordId);
