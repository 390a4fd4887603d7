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

// Runs driver programs as data processors; installed through gdeviceServices.
class g2driverProgramRunner {
public:
    virtual ~g2driverProgramRunner() = default;
    // Runs the program with the arguments, the bytes as its data and the trigger's name:
    // 1 with its RESULT, a whole number from 0 to 4294967295, in out; 0 when it left none
    // or cannot run.
    virtual int runForUnsigned(g2driverProgram& program, const std::vector<gprogramArgument>& arguments,
                               const gstr& triggerName, const gstr& bytes, uint32_t& out) = 0;
};

class g2programCall : public gstationObject {
public:
    explicit g2programCall(g2driver* owner) : driver(owner) {}

    // PROGRAM name (once) and ARGUMENT name, value lines, then END.
    int parseKeyword(int id, const gstr& value) override;
    int validate() override { return program != nullptr ? 1 : 0; }

    // The program's RESULT over the bytes, for the device (null outside an exchange).
    int runForUnsigned(const g2serialDevice* device, const gstr& bytes, uint32_t& out) const;

    g2driver* driver;
    g2driverProgram* program = nullptr;
    std::vector<gprogramArgument> arguments;
};
