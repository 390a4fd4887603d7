// gcommandList: an ordered list of transaction steps written in the station file as a
// block of COMMAND and POLL lines closed by END: a port's polling sequence, or a device's
// or second-family driver's initialisation list. The list owns its steps, numbers them
// for the Port Diagnostics dialog and prepares them once the station has loaded.
#pragma once

#include <cstdint>

#include "foundation/gstr.h"
#include "station/gstationobject.h"

class gdriver;
class gportTransactionStep;
class jserialPort;

class gcommandList;

// The step makers of the two driver families. A POLL step is a first-family command of
// the device; it answers null when the device has no usable command of that name. A
// COMMAND step reads its own value (result 0 or 3) and may open a block (block set)
// that receives the following lines until its END.
using gpollStepFactory = gportTransactionStep* (*)(jserialPort& port, gdriver& device, const gstr& command,
                                                   int32_t pollingRow);
struct gcommandStepMade {
    gportTransactionStep* step = nullptr;
    gstationObject* block = nullptr;
    int result = gstationObject::badValue;
};
using gcommandStepFactory = gcommandStepMade (*)(gcommandList& list, const gstr& value, int32_t pollingRow);
// A device's copy of a step of its driver's list.
using gstepInstantiateFunction = gportTransactionStep* (*)(gdriver& device, gportTransactionStep& templateStep);
void ginstallPollStepFactory(gpollStepFactory make);
void ginstallCommandStepFactory(gcommandStepFactory make);
void ginstallStepInstantiate(gstepInstantiateFunction make);

class gcommandList : public gstationObject {
public:
    enum : int32_t { pollingSequence = 0, deviceList = 1, driverList = 2, firstFamilyInitList = 3 };

    // ownerPort for the kinds 0, 1 and 3; ownerDriver (the G2DRIVER) for kind 2.
    gcommandList(int32_t kind, jserialPort* ownerPort, gstationObject* ownerDriver = nullptr);
    ~gcommandList() override;

    int parseKeyword(int id, const gstr& value) override;
    int validate() override;

    void append(gportTransactionStep* step);
    void prepareSteps();
    // Gives every step its first-initialisation and re-initialisation rows from the
    // counters (either may be absent), advancing them.
    void numberSteps(int32_t* firstCounter, int32_t* reinitCounter);
    // A second-family device's copy of its driver's list.
    void instantiate(gdriver& device, gcommandList& templateList);

    const int32_t kind;
    jserialPort* port;
    gstationObject* driver;
    gportTransactionStep* first = nullptr;
    gportTransactionStep* last = nullptr;
    int32_t runningCount;

private:
    int parsePoll(const gstr& value);
};
