// The parsed arguments of one call of a built-in function: values and variable references
// in order of appearance, and where each argument begins and ends in the text, so that an
// evaluator can place its errors at the argument at fault.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/gvalue.h"
#include "scl/sclvariable.h"

class sclFunction;
class sclTask;

class sclArgumentList {
public:
    // Reads the parenthesised list of the function whose name was read last (or nothing for a
    // function without arguments); returns the word after it.
    sclKeyword* parse(sclFunction& function, sclTask& task);

    std::vector<gvalue> values;                        // by-value arguments
    std::vector<sclVariableReference> references;      // by-reference arguments
    std::vector<const char*> starts;                   // where each argument begins
    std::vector<const char*> ends;                     // where the word after it begins
};

// The types a command argument may be given as (bits of a mask), and where it may stand.
namespace sclArgumentType {
constexpr int32_t string = 1;
constexpr int32_t number = 2;
constexpr int32_t boolean = 4;       // a truth value, or an integer variable
constexpr int32_t int32 = 8;
constexpr int32_t uint32 = 16;
constexpr int32_t positive = 32;
constexpr int32_t any = 255;
}  // namespace sclArgumentType
namespace sclArgumentPlace {
constexpr int moreFollow = 0;
constexpr int last = 1;
constexpr int eitherWay = 2;
}  // namespace sclArgumentPlace

// The error of a value refused by a type mask, and of a reference refused by a kind.
int32_t sclTypeError(int32_t mask);
int32_t sclReferenceKindError(int32_t kind);
