/*
 * Binds a nested block to one of its driver's programs while the block is parsed, then hands that
 * program, the collected arguments and a trigger built afresh for each call to the installed
 * runner.
 */
#include "devices/family2/g2programcall.h"

#include "devices/family2/g2driver.h"
#include "devices/family2/g2driverprogram.h"
#include "devices/family2/g2serialdevice.h"
#include "devices/gdeviceservices.h"
#include "station/gargumentlines.h"
#include "station/gkeywordids.h"

int g2programCall::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordProgram: {
        // A failed lookup leaves program null, so only a name that was found blocks a second line.
        if (program != nullptr) return givenTwice;
        gstr name;
        if (driver == nullptr || name.readToken(value.c_str(), nullptr, 0) != 1 || name.length() == 0) return badValue;
        program = static_cast<g2driverProgram*>(driver->findProgram(name));
        return program != nullptr ? accepted : badValue;
    }
    case keywordArgument: return greadArgumentLine(arguments, value);
    default: return gstationObject::parseKeyword(id, value);
    }
}

int g2programCall::run(g2serialDevice* device, const gstr& bytes, int32_t elements, g2programResults& results,
                       const gparameterTable* parameters, const jhashParameterValues* values) const {
    g2driverProgramRunner* runner = gdeviceServices::installed().driverPrograms;
    // A program can be found by name yet not be defined, so this is tested at each run; on 0 the
    // results stay as the caller passed them.
    if (runner == nullptr || program == nullptr || !program->defined) return 0;
    g2programTrigger trigger;
    trigger.device = device;
    trigger.name.assignFrom(device != nullptr ? device->name : program->name);
    trigger.parameters = parameters;
    trigger.values = values;
    return runner->runProgram(*program, arguments, trigger, bytes, elements, results);
}
