/*
 * Checks galarmTransit, which takes a register's alarm state, its settings and one event and
 * returns the next state together with the effects to carry out. The first test runs a shared
 * table of alarm level rows and translates the effects into log kinds and program names. The
 * second has its own cases for masks, validity and replay and compares the effects one for one.
 * Nothing is logged or started here, since the transition hands its effects back as values.
 */
#include "registers/galarmstate.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "foundation/plog.h"
#include "registers/alarmtransitionrows.h"

namespace {

using regtest::AlarmTransitionRow;

// Builds the state of a valid register from the plain numbers of a table row. The condition keeps
// its sign in conditionSide while the flag only tells on from off: -1 gives condition true and
// side -1, 0 gives false and 0. Fields not named here, such as the masks, keep their defaults, so
// a case sets those afterwards.
galarmState alarmValidState(int condition, glatch latch, int acknowledged) {
    return {.invalid = false, .condition = condition != 0, .conditionSide = condition, .latch = latch,
            .acknowledged = acknowledged != 0};
}

// Copies the effects into a vector, whose comparison covers their number and their order.
std::vector<galarmEffect> alarmEffectsOf(const galarmTransition& t) { return {t.begin(), t.end()}; }

TEST(AlarmStateTransition, TableOfAlarmLevelTransitions) {
    using Row = AlarmTransitionRow;
    int n = 0;
    for (const Row& row : regtest::alarmTransitionRows()) {
        SCOPED_TRACE("row " + std::to_string(++n));
        const galarmSettings settings{.alarmLevel = true, .summary = row.summary != 0};
        // An acknowledgement carries no condition. Any other row is a report, with 1 for an alarm
        // coming on and 0 for the rest.
        const galarmEvent event = row.event == Row::ack ? galarmEvent::acknowledgement()
                                                        : galarmEvent::report(row.event == Row::on ? 1 : 0,
                                                                              galarmReport::asItComes);
        const galarmTransition t = galarmTransit(alarmValidState(row.c, row.l, row.a), settings, event);
        // The flags become 0 or 1, as the table writes them, and comparing all three together
        // shows the whole next state on a failure.
        EXPECT_EQ(std::make_tuple(int(t.next.condition), t.next.latch, int(t.next.acknowledged)),
                  std::make_tuple(row.nc, row.nl, row.na));
        // A state line is written with the condition the register has by then.
        std::vector<int> kinds;
        // Log kinds and programs go into separate lists, so this test checks the order within each
        // list but not between the two.
        std::vector<std::string> programs;
        for (galarmEffect e : t) {
            if (e == galarmEffect::stateLog) kinds.push_back(t.next.condition ? plog::kindAlarm : plog::kindClear);
            if (e == galarmEffect::acknowledgeLog) kinds.push_back(plog::kindAcknowledged);
            if (e == galarmEffect::startOnControl) programs.push_back("ON");
            if (e == galarmEffect::startOffControl) programs.push_back("OFF");
            if (e == galarmEffect::startAckControl) programs.push_back("ACK");
        }
        EXPECT_EQ(kinds, row.logKinds);
        EXPECT_EQ(programs, row.programs);
        // Whether the register counts as active is worked out by the settings from the next state,
        // so it is checked apart from the stored fields.
        EXPECT_EQ(settings.isActive(t.next) ? 1 : 0, row.activeAfter);
    }
}

// The masks, validity and the unmasked register's replay: the next state and every step in
// its order (the sources hear of a mask before the summaries and screens, and an unmasked
// register replays what it shows before the summaries count it again).
TEST(AlarmStateTransition, MasksValidityAndReplayInTheirOrder) {
    const galarmSettings alarm{.alarmLevel = true};
    const galarmSettings noUserMask{.alarmLevel = true, .userMaskAllowed = false};
    // On, acknowledged and armed: a user mask is expected to turn this latch into latched and to
    // take the acknowledgement away, while a loss of validity leaves both.
    galarmState latchingOn = alarmValidState(1, glatch::armed, 1);
    galarmState autoMasked = alarmValidState(1, glatch::none, 0);
    autoMasked.autoMasked = true;
    galarmState internallyMasked = alarmValidState(1, glatch::none, 0);
    internallyMasked.internallyMasked = true;
    // What the armed register looks like after a user mask in alarm, apart from the mask itself;
    // the replay case starts from it.
    galarmState onAndLatched = latchingOn;
    onAndLatched.latch = glatch::latched;
    onAndLatched.acknowledged = false;
    // One transition: state, settings and event going in, then the exact effects and the three
    // fields expected afterwards. The text names the case in a failure message.
    struct Case {
        const char* what;
        galarmState before;
        galarmSettings settings;
        galarmEvent event;
        std::vector<galarmEffect> effects;
        bool invalidAfter;
        glatch latchAfter;
        bool acknowledgedAfter;
    };
    // Many cases differ from a neighbour in one input. A second argument of true to userMask
    // leaves out only userMaskLog. A mask already in place takes out sourceMasked,
    // summariesMemberMasked and listenersQuiet, as the register was masked before. The third
    // argument of programMasks decides whether lifting the internal mask leaves the value invalid.
    const Case cases[] = {
        {"user mask latches an armed register in alarm", latchingOn, alarm, galarmEvent::userMask(true, false),
         {galarmEffect::userMaskLog, galarmEffect::storeUserMask, galarmEffect::sendUserMask, galarmEffect::notifyLinks,
          galarmEffect::startMaskControl, galarmEffect::sourceMasked, galarmEffect::summariesMemberMasked, galarmEffect::listenersQuiet,
          galarmEffect::totals},
         false, glatch::latched, false},
        {"a quiet user mask logs nothing", latchingOn, alarm, galarmEvent::userMask(true, true),
         {galarmEffect::storeUserMask, galarmEffect::sendUserMask, galarmEffect::notifyLinks, galarmEffect::startMaskControl,
          galarmEffect::sourceMasked, galarmEffect::summariesMemberMasked, galarmEffect::listenersQuiet, galarmEffect::totals},
         false, glatch::latched, false},
        {"user mask over an automatic one runs no masked steps", autoMasked, alarm,
         galarmEvent::userMask(true, false),
         {galarmEffect::userMaskLog, galarmEffect::storeUserMask, galarmEffect::sendUserMask, galarmEffect::notifyLinks,
          galarmEffect::startMaskControl, galarmEffect::totals},
         false, glatch::none, false},
        {"user mask over an internal one runs no masked steps", internallyMasked, alarm,
         galarmEvent::userMask(true, false),
         {galarmEffect::userMaskLog, galarmEffect::storeUserMask, galarmEffect::sendUserMask, galarmEffect::notifyLinks,
          galarmEffect::startMaskControl, galarmEffect::totals},
         false, glatch::none, false},
        {"MASK NO refuses the user mask", latchingOn, noUserMask, galarmEvent::userMask(true, false), {}, false,
         glatch::armed, true},
        {"releasing the automatic mask leaves the value invalid", autoMasked, alarm,
         galarmEvent::programMasks(false, false, false),
         {galarmEffect::sendProgramMasks, galarmEffect::notifyLinks, galarmEffect::sourceUnmasked, galarmEffect::unmaskedReplay,
          galarmEffect::summariesMemberUnmasked, galarmEffect::listenersWhenActive, galarmEffect::totals},
         true, glatch::none, false},
        {"lifting the internal mask keeps the value when the source needs no refresh", internallyMasked, alarm,
         galarmEvent::programMasks(false, false, false),
         {galarmEffect::sendProgramMasks, galarmEffect::notifyLinks, galarmEffect::sourceUnmasked, galarmEffect::unmaskedReplay,
          galarmEffect::summariesMemberUnmasked, galarmEffect::listenersWhenActive, galarmEffect::totals},
         false, glatch::none, false},
        {"lifting the internal mask from a source that needs a refresh leaves the value invalid", internallyMasked,
         alarm, galarmEvent::programMasks(false, false, true),
         {galarmEffect::sendProgramMasks, galarmEffect::notifyLinks, galarmEffect::sourceUnmasked, galarmEffect::unmaskedReplay,
          galarmEffect::summariesMemberUnmasked, galarmEffect::listenersWhenActive, galarmEffect::totals},
         true, glatch::none, false},
        {"an internal mask over the automatic one only changes the reason", autoMasked, alarm,
         galarmEvent::programMasks(true, true, true), {}, false, glatch::none, false},
        {"replay of a valid register in alarm", onAndLatched, alarm, galarmEvent::unmaskedReplay(),
         {galarmEffect::valueLog, galarmEffect::stateLog, galarmEffect::newAlarm, galarmEffect::startOnControl, galarmEffect::runValueControl},
         false, glatch::latched, false},
        {"no replay for an invalid register", galarmState{}, alarm, galarmEvent::unmaskedReplay(), {}, true,
         glatch::none, false},
        {"a quiet change of validity tells no peer", galarmState{}, alarm, galarmEvent::validity(false, true),
         {galarmEffect::listenersBlinkOff, galarmEffect::summariesStateChanged, galarmEffect::totals, galarmEffect::supplementStateChanged},
         false, glatch::none, false},
        {"a lost value tells peers and links first", latchingOn, alarm, galarmEvent::validity(true, false),
         {galarmEffect::sendInvalid, galarmEffect::notifyLinks, galarmEffect::listenersBlinkOff, galarmEffect::summariesStateChanged,
          galarmEffect::totals, galarmEffect::supplementStateChanged},
         true, glatch::armed, true},
    };
    for (const Case& c : cases) {
        const galarmTransition t = galarmTransit(c.before, c.settings, c.event);
        // A missing, extra or swapped effect fails here; an empty list demands that the event has
        // no effect at all.
        EXPECT_EQ(alarmEffectsOf(t), c.effects) << c.what;
        EXPECT_EQ(std::make_tuple(t.next.invalid, t.next.latch, t.next.acknowledged),
                  std::make_tuple(c.invalidAfter, c.latchAfter, c.acknowledgedAfter))
            << c.what;
    }
}

}  // namespace
