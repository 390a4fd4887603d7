/*
 * Checks the summary group in two ways. Some tests load whole STRING_REG blocks through the
 * register parser and look at the result code or the register's state. Others attach a
 * CountingSummary directly to a register, so that each computation, program result and exception
 * can be observed without a real source. attach() must run before the summary is exercised,
 * because it links the members and sets the count.
 */
#include "registers/gregistersummary.h"

#include <stdexcept>

#include "registers/gstringsupplement.h"
#include "registers/registertestsupport.h"

using namespace regtest;

namespace {

// A summary that counts how often it is computed.
class CountingSummary : public gregisterSummary {
public:
    using gregisterSummary::gregisterSummary;
    // Counts only built-in computations; a program's value goes to results instead, which lets a
    // test tell the two routes apart.
    void update(const std::vector<gregister*>&, int alarmChange) override {
        ++updates;
        lastAlarmChange = alarmChange;
    }
    void takeProgramResult(const gprocessorResult& result) override { results.push_back(result.result); }
    int updates = 0;
    int lastAlarmChange = -1;
    std::vector<double> results;
};

// A summary whose computing changes the alarm state of one of its members, as a summary
// program may, flipping it on each computation.
class FlippingSummary : public CountingSummary {
public:
    using CountingSummary::CountingSummary;
    void update(const std::vector<gregister*>& members, int alarmChange) override {
        CountingSummary::update(members, alarmChange);
        // The limit of 50 makes a summary that re-enters itself end in a wrong count instead of
        // exhausting the stack.
        if (member && updates < 50) member->setAlarmState(member->condition() ? 0 : 1, gregister::report::forced);
    }
    gregister* member = nullptr;
};

class Runner : public gsummaryProgramRunner {
public:
    // Returning 1 says the program ran, so recompute() passes the result on instead of marking the
    // register invalid.
    int runProcessor(const gregisterProgramRef&, gregister& reg, gprocessorResult& result) override {
        names.push_back(std::string(reg.name.view()));
        result.hasResult = 1;
        result.result = 42;
        return 1;
    }
    std::vector<std::string> names;
};

class RegisterSummaryTest : public RegisterTest {
protected:
    // The cast holds only for registers defined as STRING_REG.
    gstringSupplement* strings(gregister* reg) { return static_cast<gstringSupplement*>(reg->getStringSupplement()); }
    // A summary over the named registers, attached as a SUMMARY block would attach it.
    void attach(CountingSummary& summary, std::vector<std::string> lines) {
        // A failed ASSERT leaves only this helper, and the calling test carries on. The block
        // stands in for the source as parent of an inline program.
        gstationObject block;
        for (const std::string& line : lines) {
            // "REGISTER a" splits into the keyword and "a". "PROGRAM" has no space, so its value
            // is empty, which opens an inline program.
            size_t cut = line.find(' ');
            const gkeyword* k = gfindStationKeyword(gstr(line.substr(0, cut).c_str()));
            ASSERT_NE(k, nullptr);
            std::string value = cut == std::string::npos ? "" : line.substr(cut + 1);
            ASSERT_EQ(summary.parseSummaryKeyword(k->id, gstr(value.c_str()), block), 0) << line;
        }
        // Without this call unmaskedCount would stay 0 and values could stay -1.
        summary.endSummary();
    }
};

TEST_F(RegisterSummaryTest, KeywordRefusals) {
    int result = -1;
    // Code 3 is a bad value, here a repeated or absent register name; code 4 is a keyword given
    // twice. The blocks have no final END because the refusal comes at the offending line.
    define("STRING_REG", "S1", {"LEVEL NONE", "SOURCE SUMMARY", "REGISTER A", "REGISTER A"}, &result);
    EXPECT_EQ(result, 3);
    define("STRING_REG", "S2", {"LEVEL NONE", "SOURCE SUMMARY", "REGISTER"}, &result);
    EXPECT_EQ(result, 3);
    define("STRING_REG", "S3", {"LEVEL NONE", "SOURCE SUMMARY", "VALUES YES", "VALUES NO"}, &result);
    EXPECT_EQ(result, 4);
    // The END closes the inline program, so the second PROGRAM reaches the summary's own parser,
    // which finds a program already bound.
    define("STRING_REG", "S4", {"LEVEL NONE", "SOURCE SUMMARY", "PROGRAM", "END", "PROGRAM"}, &result);
    EXPECT_EQ(result, 4);
}

// Summaries whose registers are members of each other would compute each other round a
// cycle: the summary that closes it is refused at its END, wherever the cycle began.
TEST_F(RegisterSummaryTest, ACycleOfSummariesIsRefused) {
    // Returns the result of define: 1 for a block that was taken, 5 for one refused by validation
    // at its END.
    const auto summary = [&](const char* name, std::vector<std::string> members) {
        std::vector<std::string> lines{"LEVEL NONE", "SOURCE SUMMARY"};
        for (const std::string& member : members) lines.push_back("REGISTER " + member);
        lines.push_back("END");
        int result = -1;
        define("STRING_REG", name, lines, &result);
        return result;
    };
    // The register is its own member, so the first summary found from it leads straight back to
    // it.
    EXPECT_EQ(summary("Self", {"Self"}), 5);

    EXPECT_EQ(summary("A", {"B"}), 1);  // B not yet defined
    // From B the walk finds A's summary, which names B, and from A it finds B's summary, which
    // closes the cycle.
    EXPECT_EQ(summary("B", {"A"}), 5);

    EXPECT_EQ(summary("C1", {"C2"}), 1);
    EXPECT_EQ(summary("C2", {"C3"}), 1);
    // The walk goes from C3 to C2, to C1 and back to C3. Other plays no part, since the walk
    // follows the summaries a register belongs to and not its members.
    EXPECT_EQ(summary("C3", {"Other", "C1"}), 5);

    // Members reached by two paths are no cycle.
    EXPECT_EQ(summary("D4", {"Plain"}), 1);
    EXPECT_EQ(summary("D2", {"D4"}), 1);
    EXPECT_EQ(summary("D3", {"D4"}), 1);
    // Members are defined before the summaries naming them, so no summary contains D1 yet and its
    // walk ends at once.
    EXPECT_EQ(summary("D1", {"D2", "D3", "D4"}), 1);
    EXPECT_EQ(summary("Top", {"D1", "D2"}), 1);
}

TEST_F(RegisterSummaryTest, WithoutProgramValueChangesAreIgnored) {
    gregister* owner = bistate("Sum", {"LEVEL ALARM"});
    gregister* a = bistate("a", {"LEVEL ALARM"});
    CountingSummary summary(*owner);
    attach(summary, {"REGISTER a", "VALUES YES"});
    // VALUES YES was read, but endSummary() set it back to 0 because there is no program.
    EXPECT_EQ(summary.values, 0);
    EXPECT_TRUE(owner->isSummary());  // every report of an alarm counts as a new one
    summary.recompute(gsummaryReason::valueChanged);
    EXPECT_EQ(summary.updates, 0);
    summary.recompute(gsummaryReason::conditionSet);
    EXPECT_EQ(summary.lastAlarmChange, 1);
    summary.recompute(gsummaryReason::stateChanged);
    EXPECT_EQ(summary.lastAlarmChange, 0);
    EXPECT_EQ(summary.updates, 2);
    a->getBistateSupplement()->setState(1, 1, 1);  // the member's alarm reaches the summary
    // A lower bound, since one setState may lead to more than one report.
    EXPECT_GE(summary.updates, 3);
}

TEST_F(RegisterSummaryTest, ProgramsRunInPlaceAndAskForValues) {
    gregister* owner = bistate("Sum", {"LEVEL ALARM"});
    bistate("a");
    CountingSummary summary(*owner);
    attach(summary, {"REGISTER a", "PROGRAM"});
    // VALUES was not given, so the bound program turns -1 into 1 and value changes are no longer
    // skipped.
    EXPECT_EQ(summary.values, 1);
    EXPECT_FALSE(owner->isSummary());
    summary.recompute(gsummaryReason::valueChanged);  // no runner: the summary cannot be computed
    EXPECT_EQ(owner->invalid(), 1);
    EXPECT_TRUE(summary.results.empty());
    Runner runner;
    // Starts from the present services and replaces only the runner.
    gregisterServices withRunner = registerServices();
    withRunner.summaryPrograms = &runner;
    gservicesScope<gregisterServices> services(withRunner);
    summary.recompute(gsummaryReason::valueChanged);
    EXPECT_EQ(summary.results, std::vector<double>{42});
    EXPECT_EQ(runner.names, std::vector<std::string>{"Sum"});
    // With a program bound, the built-in update() is not used, even when the program could not
    // run.
    EXPECT_EQ(summary.updates, 0);
}

TEST_F(RegisterSummaryTest, MaskingTheWholeGroupMasksTheSummary) {
    std::vector<gregister*> members{bistate("a", {"LEVEL ALARM"}), bistate("b", {"LEVEL ALARM"}),
                                    bistate("c", {"LEVEL ALARM"})};
    // The level is not NONE, so the string register needs a TRIGGER to pass validation.
    gregister* sum = define("STRING_REG", "SUM", {"LEVEL ALARM", "TRIGGER .+", "SOURCE SUMMARY", "REGISTER a",
                                                   "REGISTER b", "REGISTER c", "END"});
    ASSERT_NE(sum, nullptr);
    for (gregister* m : members) m->getBistateSupplement()->setState(0, 1, 1);
    members[0]->setMaskedByUser(true, gregister::tell::quietly);
    members[1]->setMaskedByUser(true, gregister::tell::quietly);
    // Two of three are masked, so the count is 1 and the summary stays unmasked. Masking c brings
    // it to 0, and unmasking b brings it back to 1.
    EXPECT_EQ(sum->autoMasked(), 0);
    members[2]->setMaskedByUser(true, gregister::tell::quietly);
    EXPECT_EQ(sum->autoMasked(), 1);
    members[1]->setMaskedByUser(false, gregister::tell::quietly);
    EXPECT_EQ(sum->autoMasked(), 0);
}

TEST_F(RegisterSummaryTest, CountsThatGoWrongThrow) {
    gregister* owner = bistate("Sum");
    bistate("a");
    CountingSummary summary(*owner);
    attach(summary, {"REGISTER a"});
    try {
        // The count is already 1 of 1, so adding throws before anything changes.
        summary.addUnmaskedRegister();
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "all registers allready unmasked in gregisterSummaryInterface::addUnmaskedRegister()");
    }
    // This valid step takes the count to 0; the next removal has nothing left to take away and
    // throws.
    summary.removeUnmaskedRegister();
    try {
        summary.removeUnmaskedRegister();
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "all registers allready masked in gregisterSummaryInterface::removeUnmaskedRegister()");
    }
}

TEST_F(RegisterSummaryTest, AcknowledgementFollowsTheLastMember) {
    gregister* a = bistate("a", {"LEVEL ALARM", "TITLE A"});
    gregister* b = bistate("b", {"LEVEL ALARM", "TITLE B"});
    gregister* sum = define("STRING_REG", "SUM", {"LEVEL ALARM", "TRIGGER .+", "SOURCE SUMMARY", "REGISTER a",
                                                   "REGISTER b", "END"});
    ASSERT_NE(sum, nullptr);
    a->getBistateSupplement()->setState(1, 1, 1);
    b->getBistateSupplement()->setState(1, 1, 1);
    // The text joins the members' titles in sorted order with a carriage return, and it must match
    // .+ as a whole for the alarm to come on.
    EXPECT_EQ(strings(sum)->value, std::string_view("A\rB"));
    ASSERT_TRUE(sum->isActive());
    a->acknowledge();
    EXPECT_EQ(sum->acknowledged(), 0);  // b is still unacknowledged
    b->acknowledge();
    EXPECT_EQ(sum->acknowledged(), 1);
}

}  // namespace

// The change a summary makes to its own member while it computes is not summarised again
// from inside the computation (which would recurse without end).
TEST_F(RegisterSummaryTest, AMemberChangedDuringItsSummaryDoesNotReenterIt) {
    gregister* owner = bistate("Sum", {"LEVEL ALARM"});
    gregister* a = bistate("a", {"LEVEL ALARM"});
    // The member is made valid before the summary is attached, so this step cannot be counted as a
    // computation.
    setAlarmField(*a, &galarmState::invalid, 0);
    FlippingSummary summary(*owner);
    attach(summary, {"REGISTER a"});
    // Set only after attach(), so no member can be flipped while the summary is being linked.
    summary.member = a;
    summary.updates = 0;
    a->setAlarmState(1);
    // The alarm causes one computation, which sets the condition back to 0; that second change
    // must not start another.
    EXPECT_EQ(summary.updates, 1);
    EXPECT_EQ(a->condition(), 0);  // flipped back once by the summary
}
