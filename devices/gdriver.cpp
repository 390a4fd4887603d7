/*
 * Implements the part of a serial device that does not depend on its driver family. Lines of the
 * station file fill the title and the program slots; later setEnabled switches the device and
 * reportState passes on its failures. setEnabled changes the bound registers directly and so
 * belongs on the executor, while reportState may run on another thread and posts a request that
 * walks the same list of nodes there.
 */
#include "devices/gdriver.h"

#include "devices/gdeviceservices.h"
#include "devices/gporttransaction.h"
#include "devices/jserialport.h"
#include "foundation/gthread.h"
#include "foundation/gworkqueue.h"
#include "foundation/plog.h"
#include "registers/gbistatesupplement.h"
#include "registers/gregister.h"
#include "resources/stringids.h"
#include "station/gkeyword.h"

namespace {

void logDevice(uint32_t id, gdriver& device, int kind) {
    gstr format, name, text;
    format.loadString(id);
    device.displayName(name);
    text.substitute(format, name);
    plog::write(text, kind, plog::window::shown, plog::reach::distributed);
}

}  // namespace


gdriver::gdriver() = default;
gdriver::~gdriver() = default;

// An accepted keyword opens a block: the slot owns it and child points to it, so that the lines up
// to its END go to the block. The slot is filled only after the checks, so a refused line leaves
// it free for a later one.
int gdriver::openProgram(std::unique_ptr<gstationObject>& slot, const gstr& value) {
    if (slot) return givenTwice;
    if (value.length() > 0) return badValue;
    gdeviceProgramServices* services = gdeviceProgramServicesInstalled();
    if (services == nullptr) return badValue;  // this program cannot run station programs
    slot = services->makeProgramBlock();
    if (!slot) return badValue;
    child = slot.get();
    return accepted;
}

int gdriver::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordEnableControl: return openProgram(enableProgram, value);
    case keywordDisableControl: return openProgram(disableProgram, value);
    case keywordMessageControl: return openProgram(messageProgram, value);
    case keywordTitle: {
        if (!titleText.isNull()) return givenTwice;
        gstr text;
        const char* after = nullptr;
        // A result of 1 means one token with nothing after it: Pump is taken, Pump, 2 is refused.
        if (text.readToken(value.c_str(), &after, 0) != 1) return badValue;
        titleText.take(text);
        return accepted;
    }
    default: return gstationObject::parseKeyword(id, value);
    }
}

void gdriver::end() {
    gstationObject::end();
    defined = 1;
}

void gdriver::setAutoMasked(bool masked) {
    for (gdriverStateNode* node = stateNodes; node != nullptr; node = node->nextStateNode) node->setAutoMasked(masked);
}

void gdriver::addStateNode(gdriverStateNode& node) {
    // The link sits inside the node, so a node can be in one list only, and once.
    node.nextStateNode = stateNodes;
    stateNodes = &node;
}

void gdriver::startProgram(gstationObject* block) {
    gdeviceProgramServices* services = gdeviceProgramServicesInstalled();
    if (block == nullptr || services == nullptr || !services->canStart()) return;
    services->startTriggerTask(*this, *block, gstr::nullString, nullptr);
}

void gdriver::setEnabled(int enable, int persist) {
    // Brought to 0 or 1 before the comparison with the stored flag: 5 on an enabled device is no
    // change.
    enable = enable ? 1 : 0;
    if (enable == enabled.load()) return;
    logDevice(enable ? stringDeviceEnabled : stringDeviceDisabled, *this, plog::kindPlain);
    // The mask changes before the flag, so on disabling the registers are masked while the device
    // still counts as enabled.
    setAutoMasked(!enable);
    enabled.store(enable);
    if (enable) {
        // The flag is already stored, so a woken port finds the device enabled.
        if (port != nullptr) port->wake(1);
        startProgram(enableProgram.get());
    } else {
        startProgram(disableProgram.get());
    }
    if (persist == 1) saveEnabled();
}

void gdriver::reportState(int failed, int changed) {
    // Posted even when changed is 0: the registers get the state again, while the log and the
    // sound wait for news.
    if (stateNodes != nullptr)
        gworkQueue::instance().post(new grequestSetBoundStates(stateNodes, port, failed ? 1 : 0), gportHandOver());
    if (changed != 1) return;
    if (failed) logDevice(stringDeviceTimedOut, *this, plog::kindFailure);
    else logDevice(stringDeviceCommunicating, *this, plog::kindRecovery);
    if (gplaySoundFunction play = gplaySoundInstalled()) play(failed ? "ORVANT_Timeout" : "ORVANT_TimeoutClear");
}

const gexecutorTally* grequestSetBoundStates::tally() const { return gexecutorTallyOf(port); }

void grequestSetBoundStates::execute() {
    for (gdriverStateNode* node = first; node != nullptr; node = node->nextStateNode) node->setFailed(failed);
}

const gexecutorTally* grequestLoseReadings::tally() const { return gexecutorTallyOf(device.port); }

void grequestLoseReadings::execute() {
    device.loseReadings();
}

void gdriverStateRegister::setFailed(int32_t failed) {
    if (gbistateSupplement* bistate = reg.getBistateSupplement())
        bistate->setState(failed, gbistateSupplement::throughPolarityAndDelay, gregisterSupplement::tellSource);
}

void gdriverStateRegister::setAutoMasked(bool masked) { reg.setAutoMasked(masked); }
