/*
 * Parses one line into a local argument and appends it only after the duplicate check, so a
 * refused line leaves the list unchanged.
 */
#include "station/gargumentlines.h"

#include "station/gstationobject.h"

int greadArgumentLine(std::vector<gprogramArgument>& arguments, const gstr& value) {
    gprogramArgument argument;
    if (argument.parse(value.c_str(), nullptr) != 1) return gstationObject::badValue;
    for (const gprogramArgument& given : arguments)
        if (given.name.compareNoCase(argument.name) == 0) return gstationObject::givenTwice;
    arguments.push_back(std::move(argument));
    return gstationObject::accepted;
}
