/*
 * Drives string registers from station file lines to their visible effects. Registers are built
 * with define, texts enter through setValue or a source's entry method, and the results are read
 * from the register, from recorded log lines and program starts, or from the bytes of a stream.
 * The recorders keep what they gathered until take() empties them, so a test must call take()
 * between steps to count one step alone. Work that the supplement hands to the executor is seen
 * after drain().
 */
#include "registers/gstringsupplement.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "registers/gregistersummary.h"
#include "registers/registertestsupport.h"
#include "platform/testwait.h"

using namespace regtest;

namespace {

class StringSupplementTest : public RegisterTest {
protected:
    // The parameter table is reached through a static function and outlives the fixture, so it is
    // emptied here, after the registers' own teardown, to keep one test's parameters out of the
    // next.
    void TearDown() override {
        RegisterTest::TearDown();
        gobjectKind::parameter().table.clear();
    }
    // The cast is unchecked: pass only registers defined as STRING_REG.
    gstringSupplement* strings(gregister* reg) { return static_cast<gstringSupplement*>(reg->getStringSupplement()); }
    // setValue takes its argument over and needs a string it may empty, hence the local copy of
    // the literal.
    void set(gregister* reg, const char* text) {
        gstr t(text);
        strings(reg)->setValue(t, 1);
    }
};

TEST_F(StringSupplementTest, TriggersAreTriedFromTheLastAndMustMatchTheWholeText) {
    struct Case {
        std::vector<std::string> lines;
        const char* value;
        int condition;
    };
    // With A+ and B+, "AAA" fails the last trigger and is still accepted by the first, while
    // "AAAB" contains matches for both but is wholly matched by neither. Braces are plain
    // characters in TRIGGER, so a{2} matches only the text "a{2}"; in TRIGGER2 they are a repeat
    // count, so it matches "aa".
    const Case cases[] = {
        {{"TRIGGER A+", "TRIGGER B+"}, "BBB", 1},
        {{"TRIGGER A+", "TRIGGER B+"}, "AAA", 1},
        {{"TRIGGER A+", "TRIGGER B+"}, "AAAB", 0},
        {{"TRIGGER ALARM"}, "ALARM ON", 0},
        {{"TRIGGER ALARM"}, "ALARM", 1},
        {{"TRIGGER a{2}"}, "a{2}", 1},
        {{"TRIGGER a{2}"}, "aa", 0},
        {{"TRIGGER2 a{2}"}, "aa", 1},
        {{"TRIGGER2 a{2}"}, "a{2}", 0},
    };
    // The registers of all rows exist side by side within the test, so the counter gives them
    // distinct names: S0, S1 and so on.
    int n = 0;
    for (const Case& c : cases) {
        std::vector<std::string> lines = c.lines;
        lines.insert(lines.begin(), "LEVEL ALARM");
        std::string name = "S" + std::to_string(n++);
        gregister* reg = define("STRING_REG", name.c_str(), lines);
        ASSERT_NE(reg, nullptr) << name;
        set(reg, c.value);
        EXPECT_EQ(reg->condition(), c.condition) << c.value;
        EXPECT_EQ(reg->invalid(), 0);
    }
}

TEST_F(StringSupplementTest, StationFileRefusals) {
    struct Case {
        std::vector<std::string> lines;
        int result;
    };
    // Expected codes: 1 accepted, 3 an argument that cannot be used, 4 a line or block given a
    // second time, 5 a register or block whose lines are lacking or contradict each other once it
    // is complete. The TRIGGER rows with 3 have no LEVEL line, which shows that the bad line is
    // reported by itself.
    const Case cases[] = {
        {{"LEVEL STATUS"}, 5},                                     // no trigger
        {{"LEVEL NONE"}, 1},
        {{"TRIGGER (a"}, 3},                                       // does not compile
        {{"TRIGGER a, b"}, 3},                                     // two arguments
        {{"VALUE_LOG_INFO", "VALUES NONE", "PREFIX x", "END"}, 5}, // NONE with a prefix
        {{"VALUE_LOG_INFO", "VALUES INCLUDE", "END"}, 3},          // no pattern
        {{"VALUE_LOG_INFO", "VALUES ALL, x", "END"}, 3},
        {{"VALUE_LOG_INFO", "VALUES ALL", "VALUES ALL", "END"}, 4},
        {{"VALUE_LOG_INFO x"}, 3},
        {{"VALUE_LOG_INFO", "END", "VALUE_LOG_INFO"}, 4},
        {{"SOURCE PING"}, 3},
        {{"SOURCE PARAMETER", "PARAMETER P", "END", "SOURCE PARAMETER"}, 4},
        {{"SOURCE PARAMETER", "END"}, 5},                          // no PARAMETER line
        {{"SOURCE SUMMARY", "END"}, 5},                            // no REGISTER line
    };
    int n = 0;
    for (const Case& c : cases) {
        // No row expects -1, so a define that leaves the result unwritten fails its row.
        int result = -1;
        std::string name = "R" + std::to_string(n++);
        define("STRING_REG", name.c_str(), c.lines, &result);
        EXPECT_EQ(result, c.result) << name;
    }
}

// The new register holds an empty text, so the first "x" is a change and gives one log line and
// one program start. The second "x" gives neither. After markInvalid the stored text is still "x",
// yet setting it again must run the whole sequence, since it makes the register valid.
TEST_F(StringSupplementTest, SameTextTwiceDoesNothingUnlessTheRegisterWasInvalid) {
    gregister* reg = define("STRING_REG", "S", {"LEVEL NONE", "VALUE_CONTROL", "END", "VALUE_LOG_INFO", "VALUES ALL",
                                                "END"});
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(strings(reg)->value, std::string_view(""));
    set(reg, "x");
    EXPECT_EQ(log->take().size(), 1u);
    EXPECT_EQ(programs.take().size(), 1u);
    set(reg, "x");
    EXPECT_TRUE(log->take().empty());
    EXPECT_TRUE(programs.take().empty());
    reg->markInvalid();
    set(reg, "x");
    EXPECT_EQ(log->take().size(), 1u);
    EXPECT_EQ(programs.take().size(), 1u);
    EXPECT_EQ(reg->invalid(), 0);
}

TEST_F(StringSupplementTest, ValueLogLines) {
    // ON_STATE logs only texts that meet the trigger. In the prefix "% is " the sign becomes the
    // title, giving "Door is "; in the suffix "!%%" the doubled sign yields one literal percent,
    // so "open" is logged as "Door is open!%".
    gregister* reg = define("STRING_REG", "D",
                            {"TITLE Door", "LEVEL ALARM", "TRIGGER open", "VALUE_LOG_INFO", "VALUES ON_STATE",
                             "PREFIX \"% is \"", "SUFFIX \"!%%\"", "END"});
    ASSERT_NE(reg, nullptr);
    set(reg, "open");
    auto lines = log->take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].text, "Door is open!%");
    EXPECT_EQ(lines[0].kind, 1);
    set(reg, "shut");
    lines = log->take();
    // The alarm level may add lines of its own, so the test looks for the text "shut" instead of
    // expecting an empty log.
    for (const auto& l : lines) EXPECT_EQ(l.text.find("shut"), std::string::npos);

    // INCLUDE logs by its own pattern and not by the trigger: "a12" fits a#+ although it is not
    // "x". The trailing b of "a12b" prevents a match, because the pattern must cover the whole
    // text.
    gregister* inc = define("STRING_REG", "I", {"LEVEL NONE", "TRIGGER x", "LOG_MODE FILE ONLY", "VALUE_LOG_INFO",
                                                 "VALUES INCLUDE, a#+", "END"});
    ASSERT_NE(inc, nullptr);
    // Drops what the earlier steps logged, so that the count of one below belongs to "a12" alone.
    log->take();
    set(inc, "a12");
    lines = log->take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "a12");
    EXPECT_EQ(lines[0].kind, 0);
    EXPECT_EQ(lines[0].noWindow, 1);
    set(inc, "a12b");
    EXPECT_TRUE(log->take().empty());

    // Masked registers log nothing; the text on unmasking comes from getValueLogText.
    reg->setMaskedByUser(true, gregister::tell::quietly);
    // Masking may log something itself; that is discarded before the masked value change is
    // examined.
    log->take();
    set(reg, "open");
    for (const auto& l : log->take()) EXPECT_EQ(l.text.find("open"), std::string::npos);
    gstr text;
    int kind = -1;
    reg->setMaskedByUser(false, gregister::tell::quietly);
    // The last text set while unmasked was "shut". Getting "open" here proves that a masked
    // register still stores new texts and only withholds their log lines.
    strings(reg)->getValueLogText(text, kind);
    EXPECT_EQ(text, std::string_view("Door is open!%"));
    EXPECT_EQ(kind, 1);
}

TEST_F(StringSupplementTest, PeerStreams) {
    gregister* reg = define("STRING_REG", "S", {"LEVEL NONE"});
    ASSERT_NE(reg, nullptr);
    gmemoryStream settings;
    strings(reg)->writeSettings(settings);
    settings.flush();
    EXPECT_EQ(settings.bytes(), std::vector<uint8_t>{3});

    // The explicit length keeps the zero byte and the b after it; taken as a plain C string the
    // text would end after "a".
    gstr withNul("a\0b", 3);
    strings(reg)->setValue(withNul, 1);
    EXPECT_TRUE(withNul.isNull());
    EXPECT_EQ(strings(reg)->value.length(), 3);

    gmemoryStream out;
    strings(reg)->writeFullState(out);
    out.flush();
    gregister* mirror = define("STRING_REG", "M", {"LEVEL NONE"});
    gmemoryStream in(out.bytes());
    strings(mirror)->readFullState(in);
    // compare covers the full length, so a stream that cut the text at its zero byte would fail
    // here.
    EXPECT_EQ(strings(mirror)->value.compare(strings(reg)->value), 0);

    gmemoryStream value;
    gstr("new").writeTo(value);
    value.flush();
    gmemoryStream received(value.bytes());
    strings(mirror)->receiveValue(received);
    // The received text is set by a request on the executor, so the value may be checked only
    // after the queue has run.
    drain();
    EXPECT_EQ(strings(mirror)->value, std::string_view("new"));
}

TEST_F(StringSupplementTest, SummaryTextListsTheMembersInAlarmSorted) {
    // Titles run against the order of names and REGISTER lines: a is "B" and b is "A". The result
    // "A\rB" can therefore come only from sorting by title, with a carriage return between
    // entries. The third member is off and is left out.
    gregister* a = bistate("a", {"LEVEL ALARM", "TITLE B"});
    gregister* b = bistate("b", {"LEVEL ALARM", "TITLE A"});
    gregister* c = bistate("c", {"LEVEL ALARM"});
    gregister* sum = define("STRING_REG", "SUM", {"LEVEL NONE", "SOURCE SUMMARY", "REGISTER a", "REGISTER b",
                                                   "REGISTER c", "END"});
    ASSERT_NE(sum, nullptr);
    a->getBistateSupplement()->setState(1, 1, 1);
    b->getBistateSupplement()->setState(1, 1, 1);
    c->getBistateSupplement()->setState(0, 1, 1);
    EXPECT_EQ(strings(sum)->value, std::string_view("A\rB"));
    EXPECT_EQ(sum->invalid(), 0);

    std::vector<gregister*> members{a, b, c};
    // With no valid member left, the summary has nothing to report and turns invalid itself.
    for (gregister* m : members) m->markInvalid();
    EXPECT_EQ(sum->invalid(), 1);

    // An empty member list must not make the register valid with an empty text.
    strings(sum)->takeSummaryText({});
    EXPECT_EQ(sum->invalid(), 1);
}

// The members a string summary names, and by which name: the valid unmasked ones that are
// ON or hold a latched alarm, by their title (else their name), whatever name an operator
// gave them; with none of them in alarm the text is empty and valid.
TEST_F(StringSupplementTest, SummaryNamesTheMembersInAlarmByTheirDisplayNames) {
    gregister* renamed = bistate("renamed", {"LEVEL ALARM", "TITLE Pump"});
    gregister* latched = bistate("Valve", {"LEVEL LATCHING ALARM"});
    gregister* masked = bistate("masked", {"LEVEL ALARM"});
    gregister* sum = define("STRING_REG", "SUM", {"LEVEL NONE", "SOURCE SUMMARY", "REGISTER renamed",
                                                   "REGISTER Valve", "REGISTER masked", "END"});
    ASSERT_NE(sum, nullptr);
    renamed->getBistateSupplement()->setState(0, 1, 1);
    EXPECT_EQ(sum->invalid(), 0);
    EXPECT_EQ(strings(sum)->value, std::string_view(""));

    // The operator's name is given after the title, and the expected text still says "Pump".
    renamed->storeUserName(gstr("Main pump"));
    renamed->getBistateSupplement()->setState(1, 1, 1);
    latched->getBistateSupplement()->setState(1, 1, 1);
    // Valve goes on and off again, so its state alone would leave it out; the latched alarm keeps
    // it in the text. It has no title and appears under its name.
    latched->getBistateSupplement()->setState(0, 1, 1);
    ASSERT_EQ(glatch(latched->latch()), glatch::latched);
    masked->setMaskedByUser(true, gregister::tell::quietly);
    // This member is on, so only its mask can keep it out of the text.
    masked->getBistateSupplement()->setState(1, 1, 1);
    EXPECT_EQ(strings(sum)->value, std::string_view("Pump\rValve"));
}

TEST_F(StringSupplementTest, ProcessorResults) {
    gregister* reg = define("STRING_REG", "P", {"LEVEL NONE", "AUTO_MASK YES"});
    ASSERT_NE(reg, nullptr);
    // Three results in turn: one with a text sets the value, one with neither text nor mask makes
    // the register invalid, and one with maskResult 1 masks the register, which has AUTO_MASK YES.
    gprocessorResult r;
    r.hasText = 1;
    r.text.assign("done");
    strings(reg)->takeProcessorResult(r);
    EXPECT_EQ(strings(reg)->value, std::string_view("done"));
    gprocessorResult none;
    strings(reg)->takeProcessorResult(none);
    EXPECT_EQ(reg->invalid(), 1);
    gprocessorResult masked;
    masked.maskResult = 1;
    strings(reg)->takeProcessorResult(masked);
    EXPECT_EQ(reg->autoMasked(), 1);
}


// A data link's first update is written by another thread under the connection's mutex,
// while a value change on the executor holds the supplement mutex and goes on to that same
// connection. Writing the value must not wait for the supplement mutex.
TEST_F(StringSupplementTest, DataLinkUpdateDoesNotWaitForAValueChange) {
    gregister* reg = define("STRING_REG", "S", {"LEVEL NONE"});
    ASSERT_NE(reg, nullptr);
    set(reg, "running");
    TestConnection link(600);
    std::atomic<int> written{0};
    // The test thread holds the supplement mutex in place of an executor that is in the middle of
    // a value change.
    ASSERT_EQ(strings(reg)->mutex.lock(gtimeout::infinite), 1);
    std::thread dataLink([&] {
        reg->writeDataLinkUpdate(link);
        written = 1;
    });
    // The wait is bounded and its outcome only noted. An assertion that left the test here would
    // destroy a thread not yet joined, which ends the process.
    const int writtenInTime = platform::eventually([&] { return written.load() == 1; }) ? 1 : 0;
    // Release comes before join: a writer that did wait for the mutex could otherwise never
    // finish, and the test would hang instead of failing.
    strings(reg)->mutex.release();
    dataLink.join();
    EXPECT_EQ(writtenInTime, 1);
    EXPECT_EQ(link.take(), cat({std::vector<uint8_t>{6}, nameBytes("S"), nameBytes("running")}));
}

}  // namespace
