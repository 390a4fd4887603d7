// The built-in functions of SCL that work on values alone: texts (cutting, measuring,
// searching, check values), conversions of texts into numbers, formatting of numbers into texts, the
// mathematical functions and the date and time functions. Each is an evaluator of the
// keyword dictionary: it reads its parsed arguments, whose types the argument reader has
// already checked, and fills the result; a failure is a thrown sclError, and the result is
// left untouched then.
#pragma once

#include "scl/sclkeyworddictionary.h"

#define SCL_EVALUATOR(name) void name(sclTask& task, gvalue& result, sclArgumentList& arguments, const char* position)

class gregex;

namespace sclFunctions {

// Compiles a pattern of a program as one top-level group; the whole text must be read, else
// error 141 at the position.
void compilePattern(gregex& expression, const gstr& pattern, const char* position);

// texts
SCL_EVALUATOR(left);
SCL_EVALUATOR(right);
SCL_EVALUATOR(mid);
SCL_EVALUATOR(length);
SCL_EVALUATOR(find);
SCL_EVALUATOR(regexStart);
SCL_EVALUATOR(regexEnd);

// checksums
SCL_EVALUATOR(byteSum);
SCL_EVALUATOR(laneSumFirstHigh);
SCL_EVALUATOR(laneSumFirstLow);
SCL_EVALUATOR(byteSumCharacter);
SCL_EVALUATOR(exclusiveOrCharacter);
SCL_EVALUATOR(laneExclusiveOrFirstHigh);
SCL_EVALUATOR(laneExclusiveOrFirstLow);
SCL_EVALUATOR(printableCheckCharacter);
SCL_EVALUATOR(crc16Reflected);
SCL_EVALUATOR(crcCcitt);
SCL_EVALUATOR(crc32);

// conversions
SCL_EVALUATOR(ascii);
SCL_EVALUATOR(signedAscii);
SCL_EVALUATOR(bcdValue);
SCL_EVALUATOR(binaryValue);
SCL_EVALUATOR(octalValue);
SCL_EVALUATOR(hexValue);
SCL_EVALUATOR(localeValue);
SCL_EVALUATOR(programValue);
SCL_EVALUATOR(firstHighValue);
SCL_EVALUATOR(lastHighValue);
SCL_EVALUATOR(signedFirstHighValue);
SCL_EVALUATOR(signedLastHighValue);
SCL_EVALUATOR(escapedText);
SCL_EVALUATOR(hexText);
SCL_EVALUATOR(decodeRegex);

// formatting
SCL_EVALUATOR(localeString);
SCL_EVALUATOR(programString);
SCL_EVALUATOR(fixedPoint);
SCL_EVALUATOR(binaryDigits);
SCL_EVALUATOR(octalDigits);
SCL_EVALUATOR(hexDigits);
SCL_EVALUATOR(lowerHexDigits);
SCL_EVALUATOR(bcdBytes);
SCL_EVALUATOR(firstHighBytes);
SCL_EVALUATOR(lastHighBytes);
SCL_EVALUATOR(character);

// numbers
SCL_EVALUATOR(absolute);
SCL_EVALUATOR(roundHalfUp);
SCL_EVALUATOR(roundDown);
SCL_EVALUATOR(roundUp);
SCL_EVALUATOR(modulo);
SCL_EVALUATOR(exponential);
SCL_EVALUATOR(naturalLog);
SCL_EVALUATOR(binaryLog);
SCL_EVALUATOR(decimalLog);
SCL_EVALUATOR(squareRoot);
SCL_EVALUATOR(sine);
SCL_EVALUATOR(cosine);
SCL_EVALUATOR(tangent);

// dates and times
SCL_EVALUATOR(now);
SCL_EVALUATOR(toUtc);
SCL_EVALUATOR(toLocal);
SCL_EVALUATOR(year);
SCL_EVALUATOR(month);
SCL_EVALUATOR(day);
SCL_EVALUATOR(hours);
SCL_EVALUATOR(minutes);
SCL_EVALUATOR(seconds);
SCL_EVALUATOR(weekday);
SCL_EVALUATOR(monthName);
SCL_EVALUATOR(monthAbbreviation);
SCL_EVALUATOR(weekdayName);
SCL_EVALUATOR(weekdayAbbreviation);
SCL_EVALUATOR(dateTimeText);
SCL_EVALUATOR(makeTime);
SCL_EVALUATOR(intervalMinutes);
SCL_EVALUATOR(intervalHours);

}  // namespace sclFunctions

#undef SCL_EVALUATOR
