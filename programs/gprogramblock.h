// gprogramBlock: a program reference written in another object's block: its PROGRAM line
// names the station program to run, its ARGUMENT lines give named values that the program
// finds as variables. Registers, devices and screens open one where they run a program.
#pragma once

#include <vector>

#include "foundation/gprogramargument.h"
#include "scl/gprogramreference.h"
#include "station/gstationobject.h"

class gdatabaseObject;

class gprogramBlock : public gstationObject {
public:
    int parseKeyword(int id, const gstr& value) override;
    int validate() override { return program != nullptr ? 1 : 0; }

    // The reference to run: the program's body and copies of the arguments. False when
    // the program is not a defined PROGRAM.
    bool makeReference(gprogramReference& out) const;

    gdatabaseObject* program = nullptr;
    std::vector<gprogramArgument> arguments;
};

// Binds a program by its name, the value of a PROGRAM line: the station PROGRAM, or a
// placeholder the rest of the file must define. 0 accepted, 3 not one name.
int gbindProgramName(const gstr& value, gdatabaseObject*& program);

// Adds copies of the arguments to the reference, in their order.
void gaddProgramArguments(const std::vector<gprogramArgument>& arguments, gprogramReference& out);

// A reference to the program (a station PROGRAM) with copies of the arguments; false when
// it has no body.
bool gmakeProgramReference(gdatabaseObject* program, const std::vector<gprogramArgument>* arguments,
                           gprogramReference& out);
