/*
 * Drives a script dialog from its first display to its end code. The run method alternates between
 * the peer, which yields a button number, and the program's button subroutine, which can leave 0
 * in the result variable to keep the dialog open. The bindings tie program variables to dialog
 * objects; checking, restoring and streaming walk them newest first, so sender and receiver pair
 * values by position alone. While the subroutine runs, task.runningDialog points here, which is
 * how the item statements find the dialog.
 */
#include "scl/scldialogruntime.h"

#include <algorithm>
#include <climits>

#include "foundation/fsocketerror.h"
#include "foundation/gstream.h"
#include "scl/sclerror.h"
#include "scl/sclkeyword.h"
#include "scl/scltask.h"

namespace {

// Sent in place of an object number when no error object is set.
constexpr int32_t noErrorObject = -1;
constexpr uint8_t endOfChanges = 0;

// The interpreter's states that end a subroutine other than by RETURN.
constexpr int stateEnded = 1, stateAborted = 2, stateReturned = 7;

}  // namespace

sclDialogRuntime::sclDialogRuntime(sclTask& owner) : task(owner) { title = owner.getProgramName(); }

int32_t sclDialogRuntime::run(sclDialogPeer& peer) {
    addDefaultButtons();
    if (!checkVariables()) return aborted;
    uint32_t button = 0;
    if (!peer.open(*this, button)) return cancelled;
    while (button != 0) {
        // The clamp keeps the cast from turning negative: 4294967295 is looked up as 2147483647,
        // not as -1.
        const sclDialogButton* pressed = findButton(static_cast<int32_t>(std::min<uint32_t>(button, INT32_MAX)));
        if (!pressed || pressed->kind == sclDialogButton::cancel) {
            // Only the dialog's own buttons answer: anything else ends it as a failure.
            peer.close(*this);
            return aborted;
        }
        const int state = runButtonSubroutine(button);
        if (state == stateEnded || state == stateAborted) {
            peer.close(*this);
            return state == stateEnded ? ended : aborted;
        }
        // A number still set here ends the dialog and becomes the end code; 0 goes on to another
        // round.
        if (button != 0) {
            peer.close(*this);
            return static_cast<int32_t>(button);
        }
        // The subroutine may have stored values that the objects refuse, so they are checked again
        // before the peer shows them.
        if (!checkVariables()) {
            peer.close(*this);
            return aborted;
        }
        if (!peer.update(*this, button)) return cancelled;
    }
    return cancelled;
}

int sclDialogRuntime::runButtonSubroutine(uint32_t& button) {
    // Stored before the subroutine runs, so that it can tell which button was pressed.
    if (result.variable) {
        gvalue number;
        sclSetReal(number, button);
        result.variable->setValue(result, number);
    }
    errorObject = nullptr;
    if (!subroutine) return stateReturned;
    // Saved and put back, so that a dialog run from within the subroutine hands the outer one
    // back.
    sclDialogRuntime* saved = task.runningDialog;
    task.runningDialog = this;
    const int state = task.runBlock(subroutine);
    task.runningDialog = saved;
    if (state != stateEnded && state != stateAborted && result.variable) {
        gvalue value;
        result.variable->readValue(result, value);
        double x = 0;
        // With button 2 pressed and 0 left in the result, button turns 0 and run refreshes the
        // dialog; if the result still holds 2, the dialog ends with 2.
        if (value.getReal(x) && gvalue::roundTo33Bits(x) == 0) button = 0;
    }
    return state;
}

void sclDialogRuntime::restoreVariables() {
    // If a variable is bound twice, the older binding is written last and its initial value stays.
    forEachBinding([](sclDialogBinding& b) {
        gvalue copy;
        copy.flags = b.initial.flags;
        copy.number = b.initial.number;
        copy.text.assignFrom(b.initial.text);
        b.reference.variable->setValue(b.reference, copy);
    });
    if (result.variable) {
        gvalue zero;
        sclSetReal(zero, 0);
        result.variable->setValue(result, zero);
    }
}

bool sclDialogRuntime::checkVariables() {
    bool fine = true;
    forEachBinding([&](sclDialogBinding& b) {
        // The walk cannot be cut short, so after the first refusal the remaining bindings are
        // skipped and a single error is reported.
        if (!fine) return;
        gvalue value;
        b.reference.variable->readValue(b.reference, value);
        if (b.item->acceptsValue(value)) return;
        fine = false;
        if (gcodeTable* program = task.program()) task.reportError(sclError(b.position, sclErrorIllegalValue), *program);
    });
    return fine;
}

sclDialogBinding* sclDialogRuntime::findBinding(const sclVariableReference& reference) {
    // Searching from the back makes the newest object win when a variable is bound to several.
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
        if ((*it)->reference == reference) return it->get();
    return nullptr;
}

int32_t sclDialogRuntime::countItems(bool menu, const sclVariableReference& reference, bool nonDeletedOnly,
                                     int32_t& count) {
    sclDialogBinding* b = findBinding(reference);
    if (!b) return menu ? sclErrorDialogMenuItemVariableNotUsed : sclErrorDialogListItemVariableNotUsed;
    return b->item->countItems(menu, nonDeletedOnly, count);
}

int32_t sclDialogRuntime::itemText(bool menu, const sclVariableReference& reference, int32_t index, gstr& text) {
    sclDialogBinding* b = findBinding(reference);
    if (!b) return menu ? sclErrorDialogMenuItemVariableNotUsed : sclErrorDialogListItemVariableNotUsed;
    return b->item->itemText(menu, index, text);
}

int32_t sclDialogRuntime::editItems(bool menu, const sclVariableReference& reference, int32_t& index, const gstr* text) {
    sclDialogBinding* b = findBinding(reference);
    if (!b) return menu ? sclErrorDialogMenuItemVariableNotUsed : sclErrorDialogListItemVariableNotUsed;
    return b->item->editItems(menu, index, text);
}

bool sclDialogRuntime::setErrorObject(const sclVariableReference& reference) {
    sclDialogBinding* b = findBinding(reference);
    if (!b) return false;
    errorObject = b->item;
    return true;
}

void sclDialogRuntime::transmitState(gstream& s) {
    forEachBinding([&](sclDialogBinding& b) {
        gvalue value;
        b.reference.variable->readValue(b.reference, value);
        value.write(s);
    });
    sclWriteStateEnd(s);
}

void sclDialogRuntime::receiveState(gstream& s) {
    // All values are read and checked before any variable changes.
    std::vector<gvalue> values;
    forEachBinding([&](sclDialogBinding& b) {
        values.emplace_back();
        values.back().read(s);
        if (!b.item->acceptsValue(values.back())) throw fsocketError(fsocketError::protocolError);
    });
    sclReadStateEnd(s);
    size_t i = 0;
    // The walk order is the same as above, so values[i] meets the binding it was read for.
    forEachBinding([&](sclDialogBinding& b) { b.reference.variable->setValue(b.reference, values[i++]); });
}

void sclDialogRuntime::transmitChanges(gstream& s) {
    s.writeInt32(errorObject ? errorObject->number : noErrorObject);
    // Peers from before this change get the object number alone.
    if (s.peerVersion() < gpeerSince::dialogChanges) return;
    forEachBinding([&](sclDialogBinding& b) { b.item->transmitChanges(s); });
    s.writeByte(endOfChanges);
}
