#include "devices/family2/g2commandstep.h"

#include "devices/family2/g2command.h"
#include "devices/family2/g2commandrecord.h"
#include "devices/family2/g2driver.h"
#include "devices/family2/g2serialdevice.h"
#include "devices/gsendsequence.h"
#include "devices/jserialport.h"
#include "station/gkeywordids.h"
#include "station/gobjectkind.h"

// --- the lines after an entry

int g2commandEntryLines::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordKeepWithNext: {
        if (m_groupSize == nullptr) return unknownKeyword;
        if (*m_groupSize != -1) return givenTwice;
        int32_t count = 0;
        if (gparseInt32(value.c_str(), count) != 1 || count < 0) return badValue;
        *m_groupSize = count;
        return accepted;
    }
    case keywordParameter: return greadParameterValueLine(m_values, value);
    default: return gstationObject::parseKeyword(id, value);
    }
}

void g2commandEntryLines::end() {
    if (m_groupSize != nullptr && *m_groupSize == -1) *m_groupSize = 0;
}

int g2commandEntryLines::validate() {
    // Each value names a command parameter of its type; a name the command never declares
    // stays an undefined reference and fails the load.
    return command != nullptr && gdeclareValueTypes(m_values, command->parameters, g2scopeCommand) ? 1 : 0;
}

// --- a driver's entry

void g2driverListEntry::commandName(gstr& out) {
    if (lines.command != nullptr) {
        out.assignFrom(lines.command->name);
    } else {
        out.assign("");
    }
}

const gsendSequence& g2driverListEntry::sendSequence() {
    static const gsendSequence nothing;
    return nothing;
}

// --- the factories

namespace {

g2deviceCommand& recordOf(g2serialDevice& device, const gstr& commandName) {
    // A record is no reference to count: the driver's command is the one counted.
    int32_t notCounted = 0;
    auto* record = static_cast<g2deviceCommand*>(device.commandRecords.crossReference(commandName, notCounted));
    record->setDevice(device);
    return *record;
}

gcommandStepMade makeDriverEntry(gcommandList& list, const gstr& value, int32_t row) {
    gcommandStepMade made;
    auto* driver = static_cast<g2driver*>(list.driver);
    gstr commandName;
    if (driver == nullptr || commandName.readToken(value.c_str(), nullptr, 0) != 1) return made;
    auto* command = static_cast<g2command*>(driver->findCommand(commandName));
    if (command == nullptr) return made;
    auto* entry = new g2driverListEntry(command, row);
    made.step = entry;
    made.block = &entry->lines;
    made.result = gstationObject::accepted;
    return made;
}

// "device, driver, command" in a port's polling sequence or a device's list, of either
// family: a first-family device may start a second-family device on its line.
gcommandStepMade makeDeviceStep(gcommandList& list, const gstr& value, int32_t row) {
    gcommandStepMade made;
    if (list.port == nullptr) return made;
    gstr deviceName, driverName, commandName;
    const char* rest = nullptr;
    if (deviceName.readToken(value.c_str(), &rest, 0) != 2 || driverName.readToken(rest, &rest, 0) != 2 ||
        commandName.readToken(rest, nullptr, 0) != 1 || driverName.length() == 0 || commandName.length() == 0)
        return made;
    auto* device = dynamic_cast<g2serialDevice*>(list.port->findG2Device(deviceName));
    if (device == nullptr) return made;
    auto* driver = static_cast<g2driver*>(gobjectKind::g2driver().table.crossReference(driverName, gundefinedObjects));
    // A device without a driver yet takes this one; another driver is refused.
    if (device->driver == nullptr) {
        device->driver = driver;
    } else if (device->driver != driver) {
        return made;
    }
    auto* command = static_cast<g2command*>(driver->findCommand(commandName));
    if (command == nullptr) return made;
    auto* step = new g2listedCommand(list.port, recordOf(*device, commandName), command, row);
    made.step = step;
    made.block = &step->lines;
    made.result = gstationObject::accepted;
    return made;
}

gcommandStepMade makeStep(gcommandList& list, const gstr& value, int32_t row) {
    return list.kind == gcommandList::driverList ? makeDriverEntry(list, value, row) : makeDeviceStep(list, value, row);
}

gportTransactionStep* instantiate(gdriver& device, gportTransactionStep& from) {
    auto* owner = dynamic_cast<g2serialDevice*>(&device);
    auto* entry = dynamic_cast<g2driverListEntry*>(&from);
    if (owner == nullptr || entry == nullptr || entry->lines.command == nullptr) return nullptr;
    g2command& command = *entry->lines.command;
    auto* step = new g2listedCommand(device.port, recordOf(*owner, command.name), &command, -1);
    for (int i = 0; i < 3; ++i) step->rows[i] = from.rows[i];
    step->groupSize = 0;  // a driver's list keeps no steps together
    jhashIterator it(&entry->parameterValues);
    gregisterValue* value = nullptr;
    while (it.get(value)) step->parameterValues.addCopy(*value);
    return step;
}

}  // namespace

void g2installCommandSteps() {
    ginstallCommandStepFactory(&makeStep);
    ginstallStepInstantiate(&instantiate);
}
