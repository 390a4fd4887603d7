/*
 * Implements a serial device that takes its commands, objects and initialisation lists from a
 * shared driver and adds lists of its own. During the load parseKeyword and end collect the
 * settings, bind then checks the driver and sizes the port's reads, and prepare builds the lists
 * and sets the first initState. From then on that atomic state decides what runInitSequence does:
 * 0 is nothing, 1 the first-time lists, 2 the reinit lists. Work on the device's objects goes
 * through hooks installed from outside, each of which may be null.
 */
#include "devices/family2/g2serialdevice.h"

#include <mutex>

#include "devices/family2/g2bistateregistersource.h"
#include "devices/family2/g2commandstep.h"
#include "devices/family2/g2driver.h"
#include "devices/family2/g2driverobject.h"
#include "devices/family2/g2registersources.h"
#include "devices/family2/gparametervalues.h"
#include "devices/gdriverpolled.h"
#include "devices/gporttransaction.h"
#include "devices/jserialport.h"
#include "foundation/gregistrykey.h"
#include "foundation/gworkqueue.h"
#include "station/gkeywordids.h"
#include "station/gobjectkind.h"
#include "station/gstationloader.h"

namespace {

std::mutex s_hooksMutex;
g2deviceBindHooks s_hooks;

// Returns a copy, so the callers run the hooks after the mutex is released; a hook that itself
// installs or reads hooks therefore does not deadlock.
g2deviceBindHooks installedHooks() {
    std::lock_guard<std::mutex> hold(s_hooksMutex);
    return s_hooks;
}

gdriver* makeDevice() { return new g2serialDevice; }

bool hasEntries(const gcommandList& list) { return list.first != nullptr; }

}  // namespace

void ginstallDeviceBindHooks(const g2deviceBindHooks& hooks) {
    std::lock_guard<std::mutex> hold(s_hooksMutex);
    s_hooks = hooks;
}

g2deviceBindHooks ginstalledDeviceBindHooks() { return installedHooks(); }

void g2serialDevice::install() {
    g2driver::installKind();
    g2installDriverBlocks();
    g2installCommandSteps();
    g2installRegisterSources();
    g2installBistateRegisterSource();
    ginstallDeviceFactory(gdriverFamily::second, &makeDevice);
}

g2serialDevice::g2serialDevice() = default;

g2serialDevice::~g2serialDevice() = default;

// The driver's three lists are not touched here, as they are only filled in prepare, which hands
// the device itself to instantiate.
void g2serialDevice::setPort(jserialPort* newPort) {
    gdriver::setPort(newPort);
    ownFirstTime.port = newPort;
    ownReinit.port = newPort;
    ownCommon.port = newPort;
}

// --- the G2DEVICE lines

int g2serialDevice::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordDriver: {
        if (driverGiven) return givenTwice;
        gstr driverName;
        if (driverName.readToken(value.c_str(), nullptr, 0) != 1 || driverName.length() == 0) return badValue;
        // The driver may be named before it is defined, because the table makes a cross reference;
        // bind is where an undefined one is refused.
        auto* named = static_cast<g2driver*>(gobjectKind::g2driver().table.crossReference(driverName, gundefinedObjects));
        // A command list that named this device may have recorded its driver already.
        if (driver != nullptr && driver != named) return badValue;
        driver = named;
        driverGiven = true;
        return accepted;
    }
    case keywordParameter: return greadParameterValueLine(parameterValues, value);
    case keywordInitSequence: return gopenInitList(value, ownFirstTime, ownReinit, ownCommon, child);
    case keywordRetries: return readCountItem(retries, value, 1);
    // The field holds the negation, which is why keywordNo is passed before keywordYes.
    case keywordDefaultInit: return readBooleanKeyword(value, noDefaultInit, keywordNo, keywordYes);
    default: return gdriver::parseKeyword(id, value);
    }
}

// A parameter value of the wrong type clears driverGiven, and validate then rejects the device
// just as if no driver had been named.
void g2serialDevice::end() {
    // Each value declares or checks the type of its driver parameter.
    if (driverGiven && driver != nullptr && !gdeclareValueTypes(parameterValues, driver->parameters, 0))
        driverGiven = false;
    // -1 means that the keyword was not given; the driver's own initialisation is then used.
    if (noDefaultInit == -1) noDefaultInit = 0;
    gdriver::end();
}

int g2serialDevice::validate() { return driverGiven ? gdriver::validate() : 0; }

// --- after the load

int g2serialDevice::bind() {
    if (driver == nullptr || !driver->defined) return 0;
    const g2deviceBindHooks hooks = installedHooks();
    // Infinite reply times are passed over, and infinite in longestReply stands for "no finite
    // time so far". Starting from there, blocks with infinite, 500 and 200 ms leave 500.
    auto keepLargest = [this](const g2driverBlock& block) {
        if (block.bufferSize() > largestBuffer) largestBuffer = block.bufferSize();
        const gtimeout reply = block.replyTime();
        if (!(reply == gtimeout::infinite) &&
            (longestReply == gtimeout::infinite || reply.milliseconds() > longestReply.milliseconds()))
            longestReply = reply;
    };
    jhashIterator commands(&driver->commands);
    g2driverBlock* block = nullptr;
    while (commands.get(block)) {
        // One refused command or object makes the whole bind fail.
        if (hooks.bindCommand != nullptr && !hooks.bindCommand(*this, *block)) return 0;
        keepLargest(*block);
    }
    // Objects are bound but not measured: only commands and templates count towards the buffer
    // size and the reply time.
    jhashIterator objects(&driver->objects);
    while (objects.get(block))
        if (hooks.bindObject != nullptr && !hooks.bindObject(*this, *block)) return 0;
    // Runs only once every command and object has been bound.
    if (hooks.attachObjects != nullptr) hooks.attachObjects(*this);
    jhashIterator templates(&driver->templates);
    while (templates.get(block)) keepLargest(*block);
    if (port != nullptr && port->waitForData() == 1)
        port->requireMessage(longestReply == gtimeout::infinite ? gtimeout(0) : longestReply, largestBuffer);
    return 1;
}

// Needs a successful bind, since driver is used without a null check. The lists must be
// instantiated before they are tested for entries, prepared and numbered.
int g2serialDevice::prepare(int32_t* firstCounter, int32_t* reinitCounter) {
    gstationHasDevices.store(1);
    if (noDefaultInit != 1) {
        driverFirstTime.instantiate(*this, driver->firstTimeInit);
        driverReinit.instantiate(*this, driver->reinitInit);
        driverCommon.instantiate(*this, driver->commonInit);
    }
    // The reinit lists are left out because state 1 never runs them. A device with nothing but
    // reinit steps keeps its state until requestReinit sets 2.
    if (hasEntries(driverFirstTime) || hasEntries(driverCommon) || hasEntries(ownFirstTime) || hasEntries(ownCommon))
        initState.store(1);
    // A count given for the device wins; 0 means there is none, and the driver's count applies.
    if (retries == 0) retries = driver->retries;
    gcommandList* lists[] = {&driverFirstTime, &driverReinit, &driverCommon, &ownFirstTime, &ownReinit, &ownCommon};
    for (gcommandList* list : lists) list->prepareSteps();
    // The port's diagnostics number the steps of every device of the port in one series
    // per kind of initialisation; a common list belongs to both.
    driverFirstTime.numberSteps(firstCounter, nullptr);
    driverReinit.numberSteps(nullptr, reinitCounter);
    driverCommon.numberSteps(firstCounter, reinitCounter);
    ownFirstTime.numberSteps(firstCounter, nullptr);
    ownReinit.numberSteps(nullptr, reinitCounter);
    ownCommon.numberSteps(firstCounter, reinitCounter);
    if (port != nullptr) port->lengthenDelay(driver->delay);
    return 1;
}

// Runs the driver's lists before the device's own and, within each, the specific list before the
// common one. A disabled device keeps its state, so its sequence is still due when it is enabled.
void g2serialDevice::runInitSequence() {
    const int32_t state = initState.load();
    if ((state != 1 && state != 2) || !enabled.load()) return;
    const int listIndex = state == 1 ? 1 : 2;
    gcommandList* firstTime[] = {&driverFirstTime, &driverCommon, &ownFirstTime, &ownCommon};
    gcommandList* again[] = {&driverReinit, &driverCommon, &ownReinit, &ownCommon};
    for (gcommandList* list : state == 1 ? firstTime : again) {
        // run also receives cursor to move it on, so the loop ends when it becomes null; an empty
        // list is passed over.
        gportTransactionStep* cursor = list->first;
        // A step that fails leaves the state as it is: the whole sequence runs again.
        while (cursor != nullptr)
            if (!gportTransaction::run(*cursor, listIndex, cursor, this)) return;
    }
    initState.store(0);
}

void g2serialDevice::requestReinit() {
    // With nothing to run again, the readings are kept and the state stays unchanged.
    if (!hasEntries(driverReinit) && !hasEntries(driverCommon) && !hasEntries(ownReinit) && !hasEntries(ownCommon))
        return;
    int32_t none = 0;
    // Until the initialisation has run, none of the device's commands is sent: what they
    // read is no longer current.
    if (initState.compare_exchange_strong(none, 2))
        gworkQueue::instance().post(new grequestLoseReadings(*this), gportHandOver());
}

// The parts follow the order in which runInitSequence runs the lists, so both must change
// together: initList(2, 2) gives ownReinit. The lists remain members of the device, and any other
// index or part gives null.
gcommandList* g2serialDevice::initList(int listIndex, int part) {
    if (listIndex != 1 && listIndex != 2) return nullptr;
    const bool first = listIndex == 1;
    switch (part) {
    case 0: return first ? &driverFirstTime : &driverReinit;
    case 1: return &driverCommon;
    case 2: return first ? &ownFirstTime : &ownReinit;
    case 3: return &ownCommon;
    default: return nullptr;
    }
}

// --- names

void g2serialDevice::title(gstr& out) { out.assignFrom(titleText.isNull() ? name : titleText); }

void g2serialDevice::displayName(gstr& out) { title(out); }

void g2serialDevice::setAutoMasked(bool masked) {
    gdriver::setAutoMasked(masked);
    const g2deviceBindHooks hooks = installedHooks();
    if (hooks.autoMaskObjects != nullptr) hooks.autoMaskObjects(*this, masked);
}

void g2serialDevice::loseReadings() {
    const g2deviceBindHooks hooks = installedHooks();
    if (hooks.loseObjectReadings != nullptr) hooks.loseObjectReadings(*this);
}

// --- the enabled state

gstr g2serialDevice::enabledKeyPath() const {
    // restoreEnabled and saveEnabled share this key, in which each device of the port has a value
    // under its own name. Without a port the path ends at the second backslash.
    gstr path("Devices\\");
    gregistryKey::appendKeyName(path, gcurrentStationFileName());
    path.appendChar('\\');
    if (port != nullptr) gregistryKey::appendKeyName(path, port->name);
    return path;
}

// A device with no stored value counts as enabled, through the default of 1. The state is not set
// here but posted to the work queue as a request.
void g2serialDevice::restoreEnabled() {
    gregistryKey key(enabledKeyPath().c_str());
    const int flag = key.readInt(name.c_str(), 1);
    gworkQueue::instance().post(new grequestSetDeviceEnabled(*this, flag != 0 ? 1 : 0, 0));
}

void g2serialDevice::saveEnabled() {
    gregistryKey key(enabledKeyPath().c_str());
    // Only the disabled state is stored: enabling removes the value, and restoreEnabled then falls
    // back to its default.
    if (enabled.load()) {
        key.deleteValue(name.c_str());
    } else {
        key.writeInt(name.c_str(), 0);
    }
}
