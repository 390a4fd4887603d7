// g2programCall: the nested PROGRAM block of an element that has a program of its driver
// compute a value (a PROCESSOR check value): its PROGRAM line names the program among the
// driver's, its ARGUMENT lines give named values. The program runs as a data processor in
// the caller's thread, through the runner the scripting side installs.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/gprogramargument.h"
#include "foundation/gstr.h"
#include "station/gstationobject.h"

class g2driver;
class g2driverProgram;
class g2serialDevice;
class gparameterTable;
class jhashParameterValues;

// What a driver program left: each result only when the program produced it.
struct g2programResults {
    bool hasInteger = false;  // RESULT%
    int32_t integer = 0;
    bool hasUnsigned = false;  // RESULT, a whole number from 0 to 4294967295
    uint32_t number = 0;
    bool hasNumbers = false;  // RESULT per element with the signs of GLRESULT
    std::vector<double> numbers;
    std::vector<int8_t> signs;
    bool hasText = false;  // RESULT$
    gstr text;
};

// What a driver program runs for: the device (null outside an exchange) and the trigger's
// name; for a driver object's value also the object's parameters and their values for the
// cell being set, which the program reads as trigger parameters.
struct g2programTrigger {
    g2serialDevice* device = nullptr;
    gstr name;
    const gparameterTable* parameters = nullptr;
    const jhashParameterValues* values = nullptr;
};

// Runs driver programs as data processors; installed through gdeviceServices.
class g2driverProgramRunner {
public:
    virtual ~g2driverProgramRunner() = default;
    // Runs the program with the arguments and the bytes as its data for the trigger, and
    // reads its results (elements: how many RESULT numbers an analog value takes): 1 when
    // it ran, 0 when it cannot run.
    virtual int runProgram(g2driverProgram& program, const std::vector<gprogramArgument>& arguments,
                           const g2programTrigger& trigger, const gstr& bytes, int32_t elements,
                           g2programResults& results) = 0;
};

class g2programCall : public gstationObject {
public:
    explicit g2programCall(g2driver* owner) : driver(owner) {}

    // PROGRAM name (once) and ARGUMENT name, value lines, then END.
    int parseKeyword(int id, const gstr& value) override;
    int validate() override { return program != nullptr ? 1 : 0; }

    // Runs the program over the bytes, for the device (null outside an exchange) and, when
    // given, a driver object's parameters and their values: 1 when it ran, with what it
    // left in results.
    int run(g2serialDevice* device, const gstr& bytes, int32_t elements, g2programResults& results,
            const gparameterTable* parameters = nullptr, const jhashParameterValues* values = nullptr) const;

    g2driver* driver;
    g2driverProgram* program = nullptr;
    std::vector<gprogramArgument> arguments;
};
