// The ARGUMENT lines of a program reference in a station file ("name, value"), shared by
// every block that names a program to run.
#pragma once

#include <vector>

#include "foundation/gprogramargument.h"
#include "foundation/gstr.h"

// Appends the line's argument: 0 taken, 3 a bad line, 4 a name given before (in any letter
// case), as station-object keyword results.
int greadArgumentLine(std::vector<gprogramArgument>& arguments, const gstr& value);
