// The COMMAND entries of the second family's command lists: in a port's polling sequence
// or a G2DEVICE's initialisation list an entry names "device, driver, command" and becomes
// a step of the device's command record; in a G2DRIVER's initialisation list it names one
// command of the driver and is copied into a step of each device that runs the list. The
// lines after an entry give its keep-with-next count and its parameter values.
#pragma once

#include <cstdint>

#include "devices/family2/g2serialcommand.h"
#include "devices/family2/gparametervalues.h"
#include "devices/gcommandlist.h"
#include "station/gstationobject.h"

class g2command;

// The lines after a COMMAND entry: KEEP_WITH_NEXT (where the list allows it), PARAMETER
// and END, which checks the values against the command's parameters.
class g2commandEntryLines : public gstationObject {
public:
    // groupSize null: the list refuses KEEP_WITH_NEXT.
    g2commandEntryLines(g2command* command, jhashParameterValues& values, int32_t* groupSize)
        : command(command), m_values(values), m_groupSize(groupSize) {}

    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;

    g2command* command;

private:
    jhashParameterValues& m_values;
    int32_t* m_groupSize;
};

// A step of a port's polling sequence or of a device's list.
class g2listedCommand : public g2serialCommand {
public:
    g2listedCommand(jserialPort* port, g2commandRecord& record, g2command* command, int32_t pollingRow)
        : g2serialCommand(port, record, pollingRow, nullptr), lines(command, parameterValues, &groupSize) {}

    g2commandEntryLines lines;
};

// An entry of a driver's list: never run itself, only copied into the devices' lists.
class g2driverListEntry : public gportTransactionStep {
public:
    g2driverListEntry(g2command* command, int32_t row)
        : gportTransactionStep(nullptr, row, nullptr), lines(command, parameterValues, nullptr) {}

    int isForDevice(const gdriver*) override { return 0; }
    int isDeviceEnabled() override { return 0; }
    int deviceNeedsInit() override { return 0; }
    void prepare() override {}
    void deviceName(gstr& out) override { out.assign(""); }
    void commandName(gstr& out) override;
    int isActive() override { return 0; }
    int sendKind() override { return sendCommand; }
    int expectsReply() override { return 0; }
    void captureLabel(gstr& out) override { out.assign(""); }
    void abandon(int) override { result.store(resultAbandoned); }
    const gsendSequence& sendSequence() override;
    void onReceive() override {}
    void delayAfter(gtimeout& milliseconds) override { milliseconds = gtimeout(0); }
    void deliver() override {}

    jhashParameterValues parameterValues;
    g2commandEntryLines lines;
};

// Makes the COMMAND entries of the command lists second-family steps. Part of the second
// family's installation.
void g2installCommandSteps();
