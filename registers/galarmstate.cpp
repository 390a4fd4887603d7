#include "registers/galarmstate.h"

namespace {

// The first of the masks came on: an acknowledgement is forgotten, and a latching register
// whose condition holds keeps its alarm for when the mask goes.
void alarmMaskedSteps(galarmTransition& t) {
    t.next.acknowledged = false;
    if (t.next.latch == glatch::armed && t.next.condition) t.next.latch = glatch::latched;
    t.add(galarmEffect::sourceMasked);
    t.add(galarmEffect::summariesMemberMasked);
    t.add(galarmEffect::listenersQuiet);
}

// The last of the masks went: the source hears of it first, since it may report its value
// invalid, and what the register then shows is decided on the state it has by then.
void alarmUnmaskedSteps(galarmTransition& t) {
    t.add(galarmEffect::sourceUnmasked);
    t.add(galarmEffect::unmaskedReplay);
    t.add(galarmEffect::summariesMemberUnmasked);
    t.add(galarmEffect::listenersWhenActive);
}

void transitReport(galarmTransition& t, const galarmSettings& settings, const galarmEvent& event) {
    const galarmState before = t.next;
    const bool force = event.how == galarmReport::forced;
    const bool reevaluate = event.how == galarmReport::reevaluation;
    const int32_t side = event.condition < 0 ? -1 : (event.condition > 0 ? 1 : 0);
    const bool condition = side != 0;
    // A report on the other side of the limits is a change although the condition stays true.
    const bool otherSide = side != 0 && side == -before.conditionSide;
    const bool same = condition == before.condition && !otherSide;
    if (!force && (!settings.summary || !condition) && same) return;
    const bool latched = before.latch == glatch::latched;
    const bool visible = !(latched && !force && (!reevaluate || condition) &&
                           (!before.acknowledged || (!settings.summary && same)));
    galarmState& next = t.next;
    next.condition = condition;
    next.conditionSide = side;
    if (condition) {
        if (next.latch == glatch::armed) next.latch = glatch::latched;
        next.acknowledged = false;
    } else if (!(latched && !force)) {
        next.acknowledged = false;
    }
    t.add(condition ? galarmEffect::summariesConditionSet : galarmEffect::summariesStateChanged);
    t.shown = 1;
    if (next.isMasked()) return;
    t.add(galarmEffect::stateLog);
    if (!visible) {
        t.shown = 0;
        return;
    }
    t.add(galarmEffect::listenersFollow);
    if (condition) {
        if (settings.alarmLevel) t.add(galarmEffect::newAlarm);
        t.add(galarmEffect::startOnControl);
    } else {
        t.add(galarmEffect::startOffControl);
    }
    if (settings.alarmLevel) t.add(galarmEffect::totals);
}

void transitAcknowledge(galarmTransition& t, const galarmSettings& settings) {
    galarmState& next = t.next;
    if (!settings.isActive(next)) return;
    next.acknowledged = true;
    t.add(galarmEffect::acknowledgeLog);
    if (next.latch == glatch::latched) {
        next.latch = glatch::armed;
        if (!next.condition) {
            // The latched alarm is over.
            next.acknowledged = false;
            t.add(galarmEffect::summariesStateChanged);
        }
    }
    if (next.condition) t.add(galarmEffect::summariesAcknowledged);
    t.add(galarmEffect::totals);
    t.add(galarmEffect::sendAlarmState);
    t.add(galarmEffect::listenersQuiet);
    t.add(galarmEffect::startAckControl);
}

void transitValidity(galarmTransition& t, const galarmSettings& settings, const galarmEvent& event) {
    if (t.next.invalid == event.flag) return;
    t.next.invalid = event.flag;
    if (!event.quiet) {
        t.add(galarmEffect::sendInvalid);
        t.add(galarmEffect::notifyLinks);
    }
    t.add(galarmEffect::listenersBlinkOff);
    t.add(galarmEffect::summariesStateChanged);
    if (settings.alarmLevel) t.add(galarmEffect::totals);
    t.add(galarmEffect::supplementStateChanged);
}

void transitUserMask(galarmTransition& t, const galarmSettings& settings, const galarmEvent& event) {
    const bool masked = event.flag;
    if (!settings.userMaskAllowed || t.next.maskedByUser == masked) return;
    t.next.maskedByUser = masked;
    if (!event.quiet) t.add(galarmEffect::userMaskLog);
    t.add(galarmEffect::storeUserMask);
    t.add(galarmEffect::sendUserMask);
    t.add(galarmEffect::notifyLinks);
    // Under another mask the masked steps ran when that one came, and the unmasked ones wait
    // for it to go.
    const bool otherMasks = t.next.autoMasked || t.next.internallyMasked;
    t.add(masked ? galarmEffect::startMaskControl : galarmEffect::startUnmaskControl);
    if (!otherMasks) {
        if (masked) {
            alarmMaskedSteps(t);
        } else {
            alarmUnmaskedSteps(t);
        }
    }
    if (settings.alarmLevel) t.add(galarmEffect::totals);
}

void transitProgramMasks(galarmTransition& t, const galarmSettings& settings, const galarmEvent& event) {
    galarmState& next = t.next;
    if (event.automatic == next.autoMasked && event.internal == next.internallyMasked) return;
    const bool before = next.autoMasked || next.internallyMasked;
    const bool wasAutomatic = next.autoMasked;
    next.autoMasked = event.automatic;
    next.internallyMasked = event.internal;
    const bool after = event.automatic || event.internal;
    // Only the reason of the mask changed.
    if (before == after) return;
    // The value shown while a source was masked is never trusted.
    if (!after && (wasAutomatic || event.sourceNeedsRefresh)) next.invalid = true;
    t.add(galarmEffect::sendProgramMasks);
    t.add(galarmEffect::notifyLinks);
    if (next.maskedByUser) return;
    if (after) {
        alarmMaskedSteps(t);
    } else {
        alarmUnmaskedSteps(t);
    }
    if (settings.alarmLevel) t.add(galarmEffect::totals);
}

// The unmasked register shows the state it has: its value and state lines, and the
// programs and the alarm of its condition, as if the state had just come.
void transitUnmaskedReplay(galarmTransition& t, const galarmSettings& settings) {
    if (t.next.invalid) return;
    t.add(galarmEffect::valueLog);
    t.add(galarmEffect::stateLog);
    if (!t.next.condition) {
        t.add(galarmEffect::startOffControl);
    } else {
        if (settings.alarmLevel) t.add(galarmEffect::newAlarm);
        t.add(galarmEffect::startOnControl);
    }
    t.add(galarmEffect::runValueControl);
}

void transitReceived(galarmTransition& t, const galarmEvent& event) {
    t.next = event.given;
    switch (event.receivedAs) {
    case galarmReceived::silently: break;
    case galarmReceived::change: t.add(galarmEffect::receivedChange); break;
    case galarmReceived::alarmState: t.add(galarmEffect::receivedAlarmState); break;
    }
}

}  // namespace

galarmTransition galarmTransit(const galarmState& state, const galarmSettings& settings, const galarmEvent& event) {
    galarmTransition t;
    t.next = state;
    switch (event.what) {
    case galarmEvent::kind::report: transitReport(t, settings, event); break;
    case galarmEvent::kind::acknowledge: transitAcknowledge(t, settings); break;
    case galarmEvent::kind::validity: transitValidity(t, settings, event); break;
    case galarmEvent::kind::userMask: transitUserMask(t, settings, event); break;
    case galarmEvent::kind::programMasks: transitProgramMasks(t, settings, event); break;
    case galarmEvent::kind::unmaskedReplay: transitUnmaskedReplay(t, settings); break;
    case galarmEvent::kind::received: transitReceived(t, event); break;
    }
    return t;
}
