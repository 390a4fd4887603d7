/*
 * Builds a linked list of steps from keyword lines, making each step through a function installed
 * at run time, so that the list needs no knowledge of the concrete step classes. Parsing appends
 * steps in line order; preparing and numbering walk the same chain later. A list can also be
 * filled from another list's steps instead of from text.
 */
#include "devices/gcommandlist.h"

#include <atomic>

#include "devices/gdriver.h"
#include "devices/gporttransaction.h"
#include "devices/jserialport.h"
#include "station/gkeywordids.h"

namespace {

// Null until installed. Each use loads the pointer once into a local, so the null check and the
// call see the same function.
std::atomic<gpollStepFactory> s_pollFactory{nullptr};
std::atomic<gcommandStepFactory> s_commandFactory{nullptr};
std::atomic<gstepInstantiateFunction> s_instantiate{nullptr};

}  // namespace

void ginstallPollStepFactory(gpollStepFactory make) { s_pollFactory.store(make); }
void ginstallCommandStepFactory(gcommandStepFactory make) { s_commandFactory.store(make); }
void ginstallStepInstantiate(gstepInstantiateFunction make) { s_instantiate.store(make); }

// Only a polling sequence counts its lines. The other kinds hold -1, which the increments skip, so
// their steps all get row -1.
gcommandList::gcommandList(int32_t kind, jserialPort* ownerPort, gstationObject* ownerDriver)
    : kind(kind), port(ownerPort), driver(ownerDriver), runningCount(kind == pollingSequence ? 0 : -1) {}

gcommandList::~gcommandList() {
    while (first != nullptr) {
        // The successor is read before the delete because the link lives inside the step.
        gportTransactionStep* step = first;
        first = step->next;
        delete step;
    }
}

// The list takes ownership. As the link is part of the step, a step can be in one list only.
void gcommandList::append(gportTransactionStep* step) {
    step->next = nullptr;
    if (last == nullptr) {
        first = step;
    } else {
        last->next = step;
    }
    last = step;
}

int gcommandList::parseKeyword(int id, const gstr& value) {
    if (id == keywordCommand) {
        gcommandStepFactory make = s_commandFactory.load();
        if (make == nullptr) return badValue;  // the second driver family is not available
        gcommandStepMade made = make(*this, value, runningCount);
        if (runningCount >= 0) ++runningCount;
        // Appended before the result is judged, so a step that comes with a refused value still
        // has an owner to delete it.
        if (made.step != nullptr) append(made.step);
        if (made.result != accepted) return badValue;
        child = made.block;
        return accepted;
    }
    if (id == keywordPoll && kind != driverList) return parsePoll(value);
    return gstationObject::parseKeyword(id, value);
}

int gcommandList::parsePoll(const gstr& value) {
    // The row is taken before anything can fail, so a refused line uses one up: if the second of
    // three lines is refused, the others have rows 0 and 2.
    const int32_t row = runningCount;
    if (runningCount >= 0) ++runningCount;
    gstr deviceName, commandName;
    const char* rest = nullptr;
    // A result of 2 means more text follows the token. For "D1, A, 2" both tokens end that way and
    // the "2" is read as the group size; "D1, A" ends at the command and keeps size 0.
    if (deviceName.readToken(value.c_str(), &rest, 0) != 2 || deviceName.length() == 0) return badValue;
    const char* afterCommand = nullptr;
    const int commandEnd = commandName.readToken(rest, &afterCommand, 0);
    if (commandEnd == 0 || commandName.length() == 0) return badValue;
    int32_t groupSize = 0;
    // A group size is a count of following steps: a negative one would make the group
    // logic run no step at all while still claiming the group ran, so it is refused.
    if (commandEnd == 2 && (gparseInt32(afterCommand, groupSize) != 1 || groupSize < 0)) return badValue;
    gpollStepFactory make = s_pollFactory.load();
    if (port == nullptr || make == nullptr) return badValue;
    gdriver* device = port->findDevice(deviceName);
    if (device == nullptr) return badValue;
    gportTransactionStep* step = make(*port, *device, commandName, row);
    if (step == nullptr) return badValue;
    step->groupSize = groupSize;
    append(step);
    return accepted;
}

int gcommandList::validate() { return first != nullptr ? 1 : 0; }

void gcommandList::prepareSteps() {
    for (gportTransactionStep* step = first; step != nullptr; step = step->next) step->prepare();
}

// With a counter at 5, two steps get 5 and 6 and the counter is left at 7, ready for the next
// list.
void gcommandList::numberSteps(int32_t* firstCounter, int32_t* reinitCounter) {
    for (gportTransactionStep* step = first; step != nullptr; step = step->next) {
        if (firstCounter != nullptr) step->rows[1] = (*firstCounter)++;
        if (reinitCounter != nullptr) step->rows[2] = (*reinitCounter)++;
    }
}

void gcommandList::instantiate(gdriver& device, gcommandList& templateList) {
    port = device.port;
    gstepInstantiateFunction make = s_instantiate.load();
    if (make == nullptr) return;
    // The template's steps stay in their own list; a step for which no copy is made is left out.
    for (gportTransactionStep* step = templateList.first; step != nullptr; step = step->next)
        if (gportTransactionStep* copy = make(device, *step)) append(copy);
}
