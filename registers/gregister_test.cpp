/*
 * Drives whole registers from station-file lines to their visible effects and checks these against
 * recorders. A typical test defines a register with bistate(), writes its alarm fields directly
 * with setAlarmField() to reach a starting state, reports a value, acknowledges or masks, and then
 * compares log lines, started programs, listener calls and counters. Reading a recorder with
 * take() also empties it, so where a take() stands decides which steps the next check covers. A
 * freshly defined register is invalid, which is why most tests clear that field before the first
 * report. Effects on the grand summary and on masks restored at load are checked after drain().
 */
#include "registers/gregister.h"

#include <stdexcept>
#include <tuple>

#include "registers/gregisterrequests.h"
#include "registers/alarmtransitionrows.h"
#include "registers/gregistersupplement.h"
#include "registers/registertestsupport.h"
#include "station/gkeyword.h"

using namespace regtest;

namespace {

// Adds nothing to RegisterTest; it gives the tests below their own suite name.
class GregisterTest : public RegisterTest {};

TEST_F(GregisterTest, KeywordIdsAreTheTablesIds) {
    // Pairs each id constant with its spelling, so two swapped table entries show up as a wrong
    // id. Spellings with a space, such as "FILE ONLY" and "LATCHING ALARM", are looked up as one
    // keyword.
    const std::pair<int, const char*> words[] = {
        {keywordAckControl, "ACK_CONTROL"},   {keywordAckLogStr, "ACK_LOG_STR"},
        {keywordAlarm, "ALARM"},              {keywordAskMask, "ASK_MASK"},
        {keywordAutoMask, "AUTO_MASK"},       {keywordDelay, "DELAY"},
        {keywordFileOnly, "FILE ONLY"},       {keywordHidden, "HIDDEN"},
        {keywordLatchingAlarm, "LATCHING ALARM"}, {keywordLevel, "LEVEL"},
        {keywordLocal, "LOCAL"},              {keywordLogMode, "LOG_MODE"},
        {keywordMask, "MASK"},                {keywordMaskControl, "MASK_CONTROL"},
        {keywordMaskLogStr, "MASK_LOG_STR"},  {keywordNewLogStrings, "NEW_LOG_STRINGS"},
        {keywordNone, "NONE"},                {keywordNormal, "NORMAL"},
        {keywordOffControl, "OFF_CONTROL"},   {keywordOffLogStr, "OFF_LOG_STR"},
        {keywordOnControl, "ON_CONTROL"},     {keywordOnLogStr, "ON_LOG_STR"},
        {keywordSetDelay, "SET_DELAY"},       {keywordSetLogStrings, "SET_LOG_STRINGS"},
        {keywordSetPolarity, "SET_POLARITY"}, {keywordSetTitle, "SET_TITLE"},
        {keywordSource, "SOURCE"},            {keywordStatus, "STATUS"},
        {keywordUnmaskControl, "UNMASK_CONTROL"}, {keywordUnmaskLogStr, "UNMASK_LOG_STR"},
        {keywordValueControl, "VALUE_CONTROL"},
    };
    for (const auto& [id, word] : words) {
        const gkeyword* k = gfindStationKeyword(gstr(word));
        // This has to be an ASSERT, because the next check reads through the pointer.
        ASSERT_NE(k, nullptr) << word;
        EXPECT_EQ(k->id, id) << word;
    }
}

TEST_F(GregisterTest, StationFileKeywords) {
    struct Case {
        std::vector<std::string> lines;
        int result;
    };
    // In these cases 4 goes with a keyword given twice and 3 with an argument that is refused. A
    // repeat counts even when both lines are valid by themselves: "DELAY 1" then "DELAY 2" gives
    // 4, while "DELAY -1" alone gives 3.
    const Case cases[] = {
        {{"LEVEL ALARM", "LEVEL STATUS"}, 4},
        {{"LEVEL LOUD"}, 3},
        {{"LOG_MODE SOMETIMES"}, 3},
        {{"HIDDEN YES", "HIDDEN NO"}, 4},
        {{"ON_LOG_STR a", "ON_LOG_STR b"}, 4},
        {{"MASK_CONTROL Prog"}, 3},
        {{"ON_CONTROL", "END", "ON_CONTROL"}, 4},
        // No station programs exist in this program yet: a name cannot be bound.
        {{"OFF_CONTROL Prog"}, 3},
        {{"VALUE_CONTROL something"}, 3},
        {{"DELAY -1"}, 3},
        {{"DELAY 1, 2"}, 3},
        {{"DELAY 1", "DELAY 2"}, 4},
        {{"SOURCE NONE"}, 3},
        {{"END x"}, 3},
    };
    int n = 0;
    for (const Case& c : cases) {
        // No case expects -1, so a define() that left the result untouched would fail the
        // comparison below.
        int result = -1;
        // A fresh name for every case (R0, R1, ...) keeps the duplicates under test inside one
        // definition instead of between two registers.
        std::string name = "R" + std::to_string(n++);
        EXPECT_EQ(define("BISTATE_REG", name.c_str(), c.lines, &result), nullptr) << c.lines.back();
        EXPECT_EQ(result, c.result) << c.lines.back();
    }
}

TEST_F(GregisterTest, EndGivesDefaults) {
    gregister* plain = bistate("Plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->level(), gregister::levelNone);
    EXPECT_EQ(plain->logWindow(), plog::window::shown);
    EXPECT_FALSE(plain->isKeptLocal());
    EXPECT_FALSE(plain->isHidden());
    // MASK not given: allowed.
    EXPECT_TRUE(plain->allowsUserMask());
    // Defined and valid are separate: END completes the definition, but the register stays invalid
    // until a value is reported.
    EXPECT_EQ(plain->invalid(), 1);
    EXPECT_EQ(plain->defined, 1);

    gregister* latching = bistate("Latching", {"LEVEL LATCHING ALARM", "TITLE Pump"});
    ASSERT_NE(latching, nullptr);
    // LATCHING ALARM is not a level of its own. It reads back as levelAlarm, and the difference
    // lies in the latch field, which starts out armed.
    EXPECT_EQ(latching->level(), gregister::levelAlarm);
    EXPECT_EQ(glatch(latching->latch()), glatch::armed);
    EXPECT_EQ(latching->displayName(), "Pump");

    // Only registers that keep operator settings honour ASK_MASK and SET_LOG_STRINGS.
    gregister* notKept = bistate("NotKept", {"ASK_MASK YES", "SET_LOG_STRINGS YES"});
    ASSERT_NE(notKept, nullptr);
    EXPECT_FALSE(notKept->masksByDefault());
    EXPECT_FALSE(notKept->keepsLogTexts());
}

TEST_F(GregisterTest, ClassesAndNames) {
    // A class whose supplement is not available fails at its END.
    gregisterSupplement::factory digital = gregisterSupplement::factoryOf(gregisterSupplement::digitalClass);
    gregisterSupplement::installFactory(gregisterSupplement::digitalClass, nullptr);
    int result = -1;
    EXPECT_EQ(define("DIGITAL_REG", "Digital", {}, &result), nullptr);
    EXPECT_EQ(result, 5);
    gregisterSupplement::installFactory(gregisterSupplement::digitalClass, digital);

    // A forward reference that needs a bistate register makes it one.
    auto* ref = static_cast<gregister*>(localRegisterTable().crossReference(gstr("later"), gundefinedObjects));
    // Asking for the bistate supplement is what settles the class of the forward reference, so
    // this call must come before the class is read. Afterwards the digital supplement is null.
    ASSERT_NE(ref->getBistateSupplement(), nullptr);
    EXPECT_EQ(ref->getClass(), &gobjectKind::bistateRegister());
    EXPECT_EQ(ref->getDigitalSupplement(), nullptr);
    ref->setClass(&gobjectKind::digitalRegister());  // the class never changes
    EXPECT_EQ(ref->getClass(), &gobjectKind::bistateRegister());

    // Names differ by case.
    ASSERT_NE(bistate("pump"), nullptr);
    ASSERT_NE(bistate("Pump"), nullptr);
    EXPECT_NE(localRegisterTable().find(gstr("pump")), localRegisterTable().find(gstr("Pump")));

    gregister* named = bistate("Tank", {"TITLE Tank 1"});
    gstr out;
    // A single "%" becomes the display name, here the TITLE, and "%%" becomes one percent sign.
    named->formatWithName(gstr("% is 100%% full"), out);
    EXPECT_EQ(out, "Tank 1 is 100% full");
}

// The transitions of the table, carried out by whole registers: their log lines and programs.
TEST_F(GregisterTest, AlarmTransitionTable) {
    using Row = AlarmTransitionRow;
    int n = 0;
    // Each row gives a starting condition, latch and acknowledged flag (c, l, a), one event, the
    // same three fields afterwards (nc, nl, na), and the expected log kinds, programs and
    // activity.
    for (const Row& row : alarmTransitionRows()) {
        std::string name = "T" + std::to_string(n++);
        gregister* reg = bistate(name.c_str(), {"LEVEL ALARM", "ON_CONTROL", "END", "OFF_CONTROL", "END",
                                                 "ACK_CONTROL", "END"});
        ASSERT_NE(reg, nullptr);
        // Writing the fields directly starts the row in its exact state without passing through
        // other transitions, which would have effects of their own.
        setAlarmField(*reg, &galarmState::invalid, 0);
        setAlarmField(*reg, &galarmState::condition, row.c);
        setAlarmField(*reg, &galarmState::latch, row.l);
        setAlarmField(*reg, &galarmState::acknowledged, row.a);
        if (row.summary) reg->markAsSummary();
        // Both recorders are emptied after the setup, so what they hold later comes from the
        // single event below.
        log->take();
        programs.take();
        if (row.event == Row::ack) {
            reg->acknowledge();
        } else {
            reg->setAlarmState(row.event == Row::on ? 1 : 0);
        }
        // The counter has already moved on, so the trace counts from 1 while the names count from
        // 0: "row 1" is register T0.
        SCOPED_TRACE("row " + std::to_string(n));
        EXPECT_EQ(std::make_tuple(int(reg->condition()), glatch(reg->latch()), int(reg->acknowledged())),
                  std::make_tuple(row.nc, row.nl, row.na));
        std::vector<int> kinds;
        for (const LogLine& line : log->take()) kinds.push_back(line.kind);
        // Whole vectors are compared, so an extra line, a missing line or a changed order fails as
        // well as a wrong kind.
        EXPECT_EQ(kinds, row.logKinds);
        std::vector<std::string> expected;
        // Rows list programs without a register, while the recorder reports "register:program". An
        // entry "ON" in the first row is therefore expected as "T0:ON".
        for (const std::string& p : row.programs) expected.push_back(name + ":" + p);
        EXPECT_EQ(programs.take(), expected);
        EXPECT_EQ(reg->isActive() ? 1 : 0, row.activeAfter);
    }
}

TEST_F(GregisterTest, FirstValueAndInactiveAcknowledge) {
    gregister* reg = bistate("R", {"LEVEL ALARM"});
    // The first report after invalid is always a visible change.
    setAlarmField(*reg, &galarmState::invalid, 0);
    // Returns 1 and writes a line although the reported value is 0, the clear state.
    EXPECT_EQ(reg->setAlarmState(0, gregister::report::forced), 1);
    EXPECT_EQ(log->take().size(), 1u);
    // Acknowledging a register that is not active does nothing.
    reg->acknowledge();
    // A mask keeps the register inactive even with a true condition, so the second acknowledge
    // must also leave the flag at 0 and write nothing.
    setAlarmField(*reg, &galarmState::maskedByUser, 1);
    setAlarmField(*reg, &galarmState::condition, 1);
    reg->acknowledge();
    EXPECT_EQ(reg->acknowledged(), 0);
    EXPECT_TRUE(log->take().empty());
}

TEST_F(GregisterTest, MasksAndTheirSteps) {
    gregister* reg = bistate("R", {"LEVEL LATCHING ALARM", "MASK_CONTROL", "END", "UNMASK_CONTROL", "END",
                                   "ON_CONTROL", "END"});
    ListenerRecorder listener;
    gregisterListenerNode node;
    node.listener = &listener;
    // The node and its listener are locals handed over by address, so the node is removed again at
    // the end of the test.
    reg->addListener(&node);
    setAlarmField(*reg, &galarmState::invalid, 0);
    // Set directly rather than reported, so no alarm line or ON program precedes the masking.
    setAlarmField(*reg, &galarmState::condition, 1);

    // Masking a latching register whose condition is true latches it; unmasking shows the
    // latched alarm as active and replays its log line and ON program.
    reg->setMaskedByUser(true, gregister::tell::everyone);
    EXPECT_EQ(glatch(reg->latch()), glatch::latched);
    EXPECT_EQ(listener.blinking, 0);
    auto lines = log->take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "R masked");
    EXPECT_EQ(lines[0].kind, 4);
    // The second argument comes back when nothing is stored. Using -7, which is no mask value,
    // tells a missing entry apart from a stored 0.
    EXPECT_EQ(readRegisterMasked("R", -7), 1);
    reg->setMaskedByUser(false, gregister::tell::everyone);
    EXPECT_TRUE(reg->isActive());
    EXPECT_EQ(listener.blinking, 1);
    EXPECT_EQ(listener.pending, 1);
    lines = log->take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "R unmasked");
    EXPECT_EQ(lines[1].text, "R alarm");
    // The programs were not taken after masking, so this one check covers both steps and their
    // order: ON is replayed after UNMASK.
    EXPECT_EQ(programs.take(), (std::vector<std::string>{"R:MASK", "R:UNMASK", "R:ON"}));
    EXPECT_EQ(readRegisterMasked("R", -7), -7);  // equal to ASK_MASK's 0: deleted

    // The user mask of an automatically masked register: line, registry, message and
    // program, but no masked steps (they ran with the automatic mask).
    reg->setAutoMasked(true);
    // The automatic mask stops the blinking that unmasking had started.
    EXPECT_EQ(listener.blinking, 0);
    // The redraw count is remembered and the program list emptied here, so the next checks see the
    // user mask alone and not the automatic one.
    int redraws = listener.redraws;
    programs.take();
    reg->setMaskedByUser(true, gregister::tell::everyone);
    EXPECT_EQ(listener.redraws, redraws);
    EXPECT_EQ(programs.take(), (std::vector<std::string>{"R:MASK"}));
    // The user mask has to go first; otherwise it would still hold the register when the automatic
    // mask is released below.
    reg->setMaskedByUser(false, gregister::tell::quietly);

    // Releasing the automatic mask leaves the register invalid until the next value.
    reg->setAutoMasked(false);
    EXPECT_EQ(reg->invalid(), 1);
    EXPECT_FALSE(reg->isPresent());

    // MASK NO refuses every user mask.
    gregister* fixed = bistate("Fixed", {"MASK NO"});
    fixed->setMaskedByUser(true, gregister::tell::everyone);
    EXPECT_EQ(fixed->maskedByUser(), 0);
    reg->removeListener(&node);
}

// The mask dialog's request: one pass in list order; unchanged and unset entries do
// nothing, an index outside the list is refused at either end.
TEST_F(GregisterTest, BulkMaskAppliesEveryEntryInListOrder) {
    gregister* a = bistate("A", {});
    gregister* b = bistate("B", {});
    gregister* c = bistate("C", {});
    // A and C start out masked, so the request meets one real unmask, one real mask and one entry
    // that changes nothing.
    a->setMaskedByUser(true, gregister::tell::quietly);
    c->setMaskedByUser(true, gregister::tell::quietly);
    log->take();
    // Four entries, but just 0 to 2 are filled. Entry 3 stays unset and must be skipped by
    // execute().
    grequestBulkMask request(4);
    request.set(0, a, 0);
    request.set(1, b, 1);
    request.set(2, c, 1);  // already masked: no line
    // The nearest indexes outside the valid range 0 to 3. Reaching ADD_FAILURE means that set()
    // did not throw.
    for (int32_t index : {-1, 4}) {
        try {
            request.set(index, a, 1);
            ADD_FAILURE() << index << " was taken";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "index out of range in grequestBulkMask::set()");
        }
    }
    request.execute();
    EXPECT_EQ(a->maskedByUser(), 0);
    EXPECT_EQ(b->maskedByUser(), 1);
    EXPECT_EQ(c->maskedByUser(), 1);
    std::vector<std::string> texts;
    for (auto& line : log->take()) texts.push_back(line.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"A unmasked", "B masked"}));
}

TEST_F(GregisterTest, InternalMaskOverAutomaticOnlyChangesTheReason) {
    gregister* reg = bistate("R", {"LEVEL ALARM"});
    TestConnection connection(600);
    clients.connections = {&connection};
    reg->setAutoMasked(true);
    // Taking the messages here also empties the connection, so the next check sees what the
    // internal mask alone would send.
    EXPECT_FALSE(connection.take().empty());  // message 10
    reg->setInternalMasked(true);
    EXPECT_TRUE(connection.take().empty());
    EXPECT_EQ(reg->internallyMasked(), 1);
    // AUTO_MASK NO keeps the automatic mask off, the internal one still works.
    gregister* manual = bistate("Manual", {"AUTO_MASK NO"});
    manual->setAutoMasked(true);
    manual->setInternalMasked(true);
    EXPECT_EQ(manual->autoMasked(), 0);
    EXPECT_EQ(manual->internallyMasked(), 1);
}

TEST_F(GregisterTest, StoredMaskIsRestoredAtLoad) {
    // SET_TITLE YES without ASK_MASK starts masked when the registry holds nothing.
    gregister* kept = bistate("Kept", {"SET_TITLE YES"});
    gregister* refused = nullptr;
    // Stored before the register is defined, so that a stored mask of 1 exists when "Refused"
    // loads; MASK NO must win over it.
    writeRegisterMasked(1, 0, "Refused");
    refused = bistate("Refused", {"MASK NO"});
    // The masks are checked after the pending work has run, not straight after the definitions.
    drain();
    EXPECT_EQ(kept->maskedByUser(), 1);
    EXPECT_EQ(refused->maskedByUser(), 0);
    EXPECT_TRUE(log->take().empty());  // the default mask of a register without user name is quiet
}

TEST_F(GregisterTest, EachListenerUsesItsOwnNoBlinkFlag) {
    gregister* reg = bistate("R", {"LEVEL ALARM"});
    ListenerRecorder quiet, blinking;
    gregisterListenerNode quietNode, blinkingNode;
    quietNode.listener = &quiet;
    // The flag belongs to the node, not to the register, so two listeners of one register can
    // differ.
    quietNode.noBlink = 1;
    blinkingNode.listener = &blinking;
    reg->addListener(&blinkingNode);
    // Added last, yet first in the list. If the first node's flag were applied to the whole list,
    // the blinking listener would miss its call and the checks below would fail.
    reg->addListener(&quietNode);  // the first node of the list
    setAlarmField(*reg, &galarmState::invalid, 0);
    reg->setAlarmState(1);
    // Counts calls instead of reading the blink state, so even a call that switches blinking off
    // would fail.
    EXPECT_EQ(quiet.blinkCalls, 0);
    EXPECT_EQ(blinking.blinking, 1);
    EXPECT_EQ(blinking.pending, 1);
    reg->removeListener(&quietNode);
    reg->removeListener(&blinkingNode);
}

TEST_F(GregisterTest, LogTexts) {
    struct Case {
        std::vector<std::string> lines;
        // Expected texts for the alarm, its clearing and its acknowledgement; an empty one means
        // that no line is written.
        std::string on, off, ack;
    };
    // The last case shows station texts in use: with TITLE Pump, "% at 100%%" becomes "Pump at
    // 100%" and "%!" becomes "Pump!", while the quoted empty OFF text suppresses the line.
    const Case cases[] = {
        {{"LEVEL ALARM"}, "N alarm", "N alarm clear", "N alarm acknowledged"},
        {{"LEVEL ALARM", "NEW_LOG_STRINGS YES"}, "N", "N clear", "N acknowledged"},
        {{"LEVEL STATUS"}, "N on", "N off", ""},
        {{"LEVEL NONE"}, "", "", ""},
        {{"LEVEL ALARM", "TITLE Pump", "ON_LOG_STR \"% at 100%%\"", "OFF_LOG_STR \"\"", "ACK_LOG_STR %!"},
         "Pump at 100%", "", "Pump!"},
    };
    for (const Case& c : cases) {
        gregister* reg = bistate("N", c.lines);
        ASSERT_NE(reg, nullptr);
        setAlarmField(*reg, &galarmState::invalid, 0);
        reg->setAlarmState(1, gregister::report::forced);
        reg->acknowledge();
        reg->setAlarmState(0);
        std::vector<std::string> expected;
        // Acknowledgement comes before clearing, in the same order as the calls above, not in the
        // order of the struct's fields.
        for (const std::string& t : {c.on, c.ack, c.off}) {
            if (!t.empty()) expected.push_back(t);
        }
        std::vector<std::string> got;
        for (const LogLine& line : log->take()) got.push_back(line.text);
        EXPECT_EQ(got, expected) << c.lines.back();
        // Every case reuses the name N, so the table is emptied before the next definition. The
        // register pointer is not used after this.
        localRegisterTable().clear();
    }

    // The operator's texts are logged as typed; the user name replaces "%" in station texts.
    gregister* reg = bistate("Op", {"LEVEL ALARM", "LOG_MODE FILE ONLY", "OFF_LOG_STR % ok"});
    reg->lock();
    // The operator's text keeps its percent sign: "100% up" is logged unchanged, whereas the
    // station's "% ok" turns into "Pump A ok".
    reg->setOnLogString(gstr("100% up"));
    reg->setUserName(gstr("Pump A"));
    reg->unlock();
    setAlarmField(*reg, &galarmState::invalid, 0);
    reg->setAlarmState(1, gregister::report::forced);
    reg->setAlarmState(0);
    reg->setMaskedByUser(true, gregister::tell::everyone);
    auto lines = log->take();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "100% up");
    EXPECT_EQ(lines[1].text, "Pump A ok");
    EXPECT_EQ(lines[2].text, "Pump A masked");
    EXPECT_EQ(lines[0].noWindow, 1);  // FILE ONLY: no log window anywhere
    EXPECT_EQ(lines[0].kind, 1);

    // At level NONE a mask line is still written, as kind 0.
    gregister* none = bistate("None");
    none->setMaskedByUser(true, gregister::tell::everyone);
    lines = log->take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].kind, 0);
}

// A masked register follows its source's condition silently: no log line, no ON or OFF
// program, whichever mask holds it.
TEST_F(GregisterTest, AMaskedRegisterStartsNoProgram) {
    gregister* reg = bistate("R", {"LEVEL ALARM", "ON_CONTROL", "END", "OFF_CONTROL", "END"});
    setAlarmField(*reg, &galarmState::invalid, 0);
    setAlarmField(*reg, &galarmState::maskedByUser, 1);
    // The return value of 1 reports the change of condition, even though the mask hides it.
    EXPECT_EQ(reg->setAlarmState(1), 1);
    EXPECT_EQ(reg->condition(), 1);
    EXPECT_EQ(reg->setAlarmState(0), 1);
    EXPECT_EQ(reg->condition(), 0);
    setAlarmField(*reg, &galarmState::maskedByUser, 0);
    // Swaps the user mask for the automatic one while the condition is false, so the forced report
    // below is a real change under the second mask.
    setAlarmField(*reg, &galarmState::autoMasked, 1);
    EXPECT_EQ(reg->setAlarmState(1, gregister::report::forced), 1);
    // Nothing was taken earlier in this test, so these checks cover the reports under both masks.
    // A masked alarm is not counted as active either.
    EXPECT_TRUE(programs.take().empty());
    EXPECT_TRUE(log->take().empty());
    EXPECT_EQ(localActiveAlarms(), 0);
}

TEST_F(GregisterTest, ProgramsDoNotStartWhileTheStationCloses) {
    gregister* reg = bistate("R", {"LEVEL ALARM", "ON_CONTROL", "END"});
    // Holds back programs only: the log line, the count of active alarms and the sound flag must
    // still follow the report.
    programs.allowed = 0;
    setAlarmField(*reg, &galarmState::invalid, 0);
    reg->setAlarmState(1);
    EXPECT_EQ(log->take().size(), 1u);
    EXPECT_EQ(localActiveAlarms(), 1);
    programs.allowed = 1;
    // Checked after programs are allowed again: the ON program was dropped, not postponed.
    EXPECT_TRUE(programs.take().empty());
    EXPECT_EQ(galarmSoundFlag.load(), 1);
}

TEST_F(GregisterTest, GrandSummaryFollowsTheStationsAlarms) {
    gregister* summary = bistate("Summary", {"LEVEL ALARM"});
    ggrandSummaryNode node(summary->getBistateSupplement());
    // After joining, the summary register gets its state from the alarms of the other registers;
    // the test never reports a value to it.
    node.join();
    gregister* a = bistate("A", {"LEVEL ALARM"});
    gregister* b = bistate("B", {"LEVEL ALARM"});
    setAlarmField(*a, &galarmState::invalid, 0);
    setAlarmField(*b, &galarmState::invalid, 0);
    // Counts the summary's own alarm lines and skips those of A, B and C. It empties the log, so
    // each call counts from the previous one.
    auto alarmLines = [&] {
        int n = 0;
        for (const LogLine& line : log->take()) n += line.text == "Summary alarm";
        return n;
    };

    a->setAlarmState(1);
    drain();
    b->setAlarmState(1);
    drain();
    EXPECT_TRUE(summary->isActive());
    // Two alarms were drained separately, but the second found the summary already active and
    // added no line.
    EXPECT_EQ(alarmLines(), 1);
    EXPECT_EQ(localActiveAlarms(), 2);  // the summary register is not counted

    a->acknowledge();
    drain();
    // One acknowledgement is not enough: B is still unacknowledged, so the summary stays active.
    EXPECT_TRUE(summary->isActive());
    b->acknowledge();
    drain();
    EXPECT_FALSE(summary->isActive());
    // Acknowledging ends the activity but not the condition, since A and B are still in alarm.
    EXPECT_EQ(summary->condition(), 1);

    // A third alarm raises it again.
    gregister* c = bistate("C", {"LEVEL ALARM"});
    setAlarmField(*c, &galarmState::invalid, 0);
    c->setAlarmState(1);
    drain();
    EXPECT_TRUE(summary->isActive());
    // A new alarm makes the acknowledged summary active again and writes a second line, although
    // its condition had been true all along.
    EXPECT_EQ(alarmLines(), 1);

    // All clear: OFF.
    for (gregister* r : {a, b, c}) r->setAlarmState(0);
    drain();
    EXPECT_EQ(summary->condition(), 0);
}

}  // namespace
