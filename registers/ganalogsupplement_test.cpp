/*
 * Exercises an analog register's supplement from its station-file lines to its alarms, log lines,
 * programs, stored settings and peer messages. Tests build a register from text lines through
 * analog(), feed it raw values, then read back converted values and flags with getValues() and
 * compare the condition, the recorded log and programs, the registry or the bytes a connection
 * received. The recorders, the registry store and the register table are shared state, so a step
 * first empties a recorder with take() to see its own effects alone. Clearing the table and
 * defining the same name again plays a restart, which shows what was really stored.
 */
#include "registers/ganalogsupplement.h"

#include <sqlite3.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "platform/testwait.h"
#include "registers/gregistersummary.h"
#include "registers/gsummarysources.h"
#include "registers/registertestsupport.h"

using namespace regtest;
using platform::RegistryRoot;
using platform::RegistryStore;
using platform::RegistryType;

namespace {

// A device-fed source as far as the register sees it: the device fixes the element count.
class DeviceSource : public gregisterSource {
public:
    using gregisterSource::gregisterSource;
    // A count of -1 leaves the number of elements open: the register reports -1 until
    // setElementCount() is called, and values can be set after that.
    int32_t elementCount() override { return -1; }
    bool needsRefresh() override { return true; }
    // Counted so that a test can check that one setValues() call reports back to the source once.
    void valueApplied() override { ++applied; }
    // The bool is kept as an int, so the recorded calls compare directly with a std::vector<int>.
    void setMasked(bool masked) override { maskCalls.push_back(masked); }
    int applied = 0;
    std::vector<int> maskCalls;
};

// Inherits from both listener kinds, so a single node added to a register records its redraws and
// its indicator range changes alike.
class RangeListener : public ListenerRecorder, public ganalogRangeListener {
public:
    void setRange(ganalogSupplement&, double l, double h) override {
        low = l;
        high = h;
        ++ranges;
    }
    void revertRange() override { ++reverts; }
    double low = 0, high = 0;
    int ranges = 0, reverts = 0;
};

// Plays a data processor whose mask result, value and readiness are set by the test between calls.
class Processor : public ganalogProcessorResults {
public:
    int32_t maskResult() override { return mask; }
    int getAnalogResults(std::vector<double>& v, std::vector<int8_t>& f, int32_t count) override {
        // Returning 0 leaves both vectors untouched; the caller must then take nothing from them
        // and treat the run as one without results.
        if (!has) return 0;
        v.assign(static_cast<size_t>(count), value);
        // Flag 1 differs from the default 0, so finding it in the register proves that the flags
        // were taken over along with the values.
        f.assign(static_cast<size_t>(count), 1);
        return 1;
    }
    int32_t mask = 0;
    int has = 1;
    double value = 0;
};

// Builds the bytes of a value message: each double is followed by its flag byte as long as flags
// are given, so an empty flag list yields bare doubles. With {1.5, 2.5} and {0, 0xFF} the result
// is 1.5, byte 0, 2.5, byte 255, the last byte being flag -1.
std::vector<uint8_t> doubles(std::initializer_list<double> values, std::vector<int> flags = {}, uint32_t version = 600) {
    gmemoryStream s;
    s.setPeerVersion(version);
    size_t i = 0;
    for (double v : values) {
        s.writeDouble(v);
        if (i < flags.size()) s.writeByte(static_cast<uint8_t>(flags[i]));
        ++i;
    }
    // The stream is flushed before its bytes are taken, so that nothing written is still held
    // back.
    s.flush();
    return s.bytes();
}

class AnalogTest : public RegisterTest {
protected:
    // Ties DeviceSource to the word ANALOG for analog registers, so that the station lines "SOURCE
    // ANALOG", "END" create one. The test that expects "SOURCE NETWORK2" to be refused relies on
    // no other kind being added here.
    void SetUp() override {
        RegisterTest::SetUp();
        gregisterSource::installKind(gregisterSupplement::analogClass, keywordAnalog,
                                     [](gregisterSupplement& owner) -> gregisterSource* { return new DeviceSource(owner); });
    }
    // Gives null when define() yields no register, so callers that expect success check the
    // pointer first. The cast holds because the kind is fixed to ANALOG_REG. The optional result
    // receives the outcome of reading the station lines.
    ganalogSupplement* analog(const char* name, std::vector<std::string> lines, int* result = nullptr) {
        gregister* reg = define("ANALOG_REG", name, std::move(lines), result);
        return reg ? static_cast<ganalogSupplement*>(reg->getSupplement()) : nullptr;
    }
    std::string path(const char* reg) { return std::string(registerDataKey(reg).view()); }
    // Distinguishes a value that is absent (nullopt) from one stored as empty text, a difference
    // that matters for units. Types other than string come back as raw bytes, so for those the
    // tests look at presence only.
    std::optional<std::string> stored(const char* reg, const char* value) {
        auto v = RegistryStore::instance().getValue(RegistryRoot::localMachine, path(reg), value);
        if (!v) return std::nullopt;
        std::string text(v->data.begin(), v->data.end());
        // Strings are stored with their terminating zero; it is dropped so that the text compares
        // equal to a plain literal.
        if (v->type == RegistryType::string && !text.empty()) text.pop_back();
        return text;
    }
    void putText(const char* reg, const char* value, const char* text) {
        // The length includes the terminating zero, the form stored() expects when it removes the
        // last byte.
        RegistryStore::instance().setValue(RegistryRoot::localMachine, path(reg), value, RegistryType::string, text,
                                           std::strlen(text) + 1);
    }
};

// The constants and the keyword table are separate lists. If an entry moved in one of them, a
// station line would reach the wrong branch of parseKeyword(), so each word is looked up and its
// id compared.
TEST_F(AnalogTest, KeywordIdsAreTheTablesIds) {
    const std::pair<int, const char*> words[] = {
        {keywordCalibrate, "CALIBRATE"},   {keywordCalibration, "CALIBRATION"}, {keywordElements, "ELEMENTS"},
        {keywordG2Parameter, "G2 PARAMETER"}, {keywordLevel, "LEVEL"},       {keywordMaximum, "MAXIMUM"},
        {keywordMinChange, "MIN_CHANGE"},  {keywordMinChangeDb, "MIN_CHANGE_DB"}, {keywordMinimum, "MINIMUM"},
        {keywordNetwork2, "NETWORK2"},     {keywordParameter, "PARAMETER"},   {keywordProcessor, "PROCESSOR"},
        {keywordSetDecimals, "SET_DECIMALS"}, {keywordSetLimits, "SET_LIMITS"}, {keywordSetUnits, "SET_UNITS"},
        {keywordSource, "SOURCE"},         {keywordSummary, "SUMMARY"},       {keywordValueLogInfo, "VALUE_LOG_INFO"},
    };
    for (const auto& [id, word] : words) {
        const gkeyword* k = gfindStationKeyword(gstr(word));
        // Stops the test here when a word is missing, since the next line dereferences k.
        ASSERT_NE(k, nullptr) << word;
        EXPECT_EQ(k->id, id) << word;
    }
}

TEST_F(AnalogTest, StationFileKeywordsAndEnd) {
    struct Case {
        std::vector<std::string> lines;
        int result;
    };
    // In these cases 1 means accepted, 3 a bad value, 4 a setting given twice and 5 a
    // contradiction found at the end of the block. ELEMENTS clashes with a device source, which
    // fixes the count itself, and LEVEL ALARM needs a limit. Plus or minus DBL_MAX is refused as a
    // limit because it stands for "no limit". MIN_CHANGE and MIN_CHANGE_DB count as one setting,
    // so giving both yields 4.
    const Case cases[] = {
        {{"ELEMENTS 4", "SOURCE ANALOG", "END"}, 5},
        {{"ELEMENTS 0"}, 3},
        {{"ELEMENTS 65536"}, 3},
        {{"ELEMENTS 2", "ELEMENTS 2"}, 4},
        {{"LEVEL ALARM"}, 5},
        {{"LEVEL ALARM", "MAXIMUM 3"}, 1},
        {{"LEVEL NONE"}, 1},
        {{"MINIMUM 1", "MINIMUM 2"}, 4},
        {{"MINIMUM -1.7976931348623157e308"}, 3},
        {{"MAXIMUM 1.7976931348623157e308"}, 3},
        {{"MIN_CHANGE 0"}, 3},
        {{"MIN_CHANGE_DB -3"}, 3},
        {{"MIN_CHANGE_DB 3", "MIN_CHANGE 1"}, 4},
        {{"CALIBRATE MAYBE"}, 3},
        {{"SET_LIMITS YES", "SET_LIMITS NO"}, 4},
        {{"CALIBRATION x"}, 3},
        {{"CALIBRATION", "POINT 0,0", "END", "CALIBRATION"}, 4},
        {{"VALUE_LOG_INFO", "END", "VALUE_LOG_INFO"}, 4},
        {{"SOURCE"}, 3},
        {{"SOURCE BISTATE"}, 3},
        {{"SOURCE NETWORK2"}, 3},  // no part of this program has made that kind available
        {{"SOURCE ANALOG", "END", "SOURCE ANALOG"}, 4},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Starts at -1, which is no expected outcome, so a result that was never filled in fails
        // the comparison.
        int result = -1;
        // A fresh name per case (K0, K1, ...) keeps a register accepted earlier from clashing with
        // the next one.
        analog(("K" + std::to_string(n++)).c_str(), c.lines, &result);
        EXPECT_EQ(result, c.result) << c.lines.front() << " / " << c.lines.back();
    }

    ganalogSupplement* plain = analog("Plain", {});
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->getElementCount(), 1);
    EXPECT_EQ(plain->valueLog.values, gvalueText::none);
    // The field starts at -1 for "not given"; a station block without CALIBRATE must have settled
    // it to 0 once loading is done.
    EXPECT_EQ(plain->calibrateAllowed, 0);
    ganalogSupplement* device = analog("Device", {"SOURCE ANALOG", "END"});
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getElementCount(), -1);
    // The permitted range is 1 to 65535. The two refused calls that follow return 0 and leave the
    // count at 3, which is why three values can be set afterwards.
    EXPECT_EQ(device->setElementCount(3), 1);
    EXPECT_EQ(device->setElementCount(0), 0);
    EXPECT_EQ(device->setElementCount(70000), 0);
    device->setValues({1, 2, 3}, {0, 1, -1}, 1);
    std::vector<double> v;
    std::vector<int8_t> f;
    device->getValues(v, f);
    EXPECT_EQ(v, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(f, (std::vector<int8_t>{0, 1, -1}));
    EXPECT_EQ(static_cast<DeviceSource*>(device->source.get())->applied, 1);
}

// A value equal to a limit is within it: with limits 0 and 10, both 0 and 10 give state 0, while
// 10.000001 gives 1 and -0.5 gives -1.
TEST_F(AnalogTest, LimitStatesAreStrict) {
    ganalogSupplement* one = analog("L1", {"LEVEL ALARM", "MINIMUM 0", "MAXIMUM 10"});
    ganalogSupplement* two = analog("L2", {"LEVEL ALARM", "MINIMUM 0", "MAXIMUM 10", "ELEMENTS 2"});
    ganalogSupplement* high = analog("L3", {"LEVEL ALARM", "MAXIMUM 1e300"});
    ganalogSupplement* open = analog("L4", {"LEVEL ALARM", "MINIMUM -1e300"});
    ASSERT_TRUE(one && two && high && open);
    struct Case {
        ganalogSupplement* s;
        std::vector<double> values;
        std::vector<int8_t> flags;
        int state;
    };
    // A range flag acts like a crossed limit, but only if that limit exists: value 5 with flag 1
    // gives 1 under MAXIMUM 1e300, and 0 where just a minimum is set. With several elements one
    // outside is enough, as {5, 11} gives 1; when one is below and another above, as in {-1, 11},
    // the result is -1. A flag of 7 gives neither state.
    const Case cases[] = {
        {one, {10}, {0}, 0},       {one, {10.000001}, {0}, 1}, {one, {-0.5}, {0}, -1}, {one, {0}, {0}, 0},
        {one, {5}, {1}, 1},        {one, {5}, {-1}, -1},       {one, {5}, {7}, 0},     {two, {5, 11}, {0, 0}, 1},
        {two, {-1, 11}, {0, 0}, -1}, {two, {5, 5}, {0, 0}, 0}, {high, {5}, {1}, 1},    {open, {5}, {1}, 0},
        {open, {-1e301}, {0}, -1},
    };
    for (const Case& c : cases) {
        c.s->setValues(c.values, c.flags, 1);
        EXPECT_EQ(c.s->limitState(), c.state) << c.values[0];
        // The condition does not tell the sides apart: states -1 and 1 both become condition 1.
        // The next test depends on this.
        EXPECT_EQ(c.s->reg.condition(), c.state != 0 ? 1 : 0) << c.values[0];
    }
}

// The condition is 1 on either side of the limits, so a jump from -6 to 20 leaves it unchanged.
// The side must be compared as well, or the earlier acknowledgement would silence a different
// alarm.
TEST_F(AnalogTest, AJumpFromOneLimitToTheOtherIsANewAlarm) {
    ganalogSupplement* s = analog("J", {"LEVEL ALARM", "MINIMUM 0", "MAXIMUM 10"});
    ASSERT_NE(s, nullptr);
    s->setAllValues(-5, 0, 1);
    ASSERT_EQ(s->reg.condition(), 1);
    s->reg.acknowledge();
    ASSERT_EQ(s->reg.acknowledged(), 1);
    // Cleared after the first alarm, so that a later 1 can come only from the values set below.
    galarmSoundFlag = 0;

    // Still below: the acknowledged alarm stays quiet.
    s->setAllValues(-6, 0, 1);
    EXPECT_EQ(s->reg.acknowledged(), 1);
    EXPECT_EQ(galarmSoundFlag.load(), 0);

    // Straight to above the high limit: a change of condition, alarmed afresh.
    s->setAllValues(20, 0, 1);
    EXPECT_EQ(s->reg.condition(), 1);
    EXPECT_EQ(s->reg.acknowledged(), 0);
    EXPECT_EQ(galarmSoundFlag.load(), 1);

    s->reg.acknowledge();
    galarmSoundFlag = 0;
    s->setAllValues(25, 0, 1);
    EXPECT_EQ(s->reg.acknowledged(), 1);
    // The same jump in the other direction, from 25 above to -1 below, must also drop the
    // acknowledgement and sound again.
    s->setAllValues(-1, 0, 1);
    EXPECT_EQ(s->reg.acknowledged(), 0);
    EXPECT_EQ(galarmSoundFlag.load(), 1);
}

TEST_F(AnalogTest, ChangesNotifyOnceAndDoublesCompareByTheirBytes) {
    ganalogSupplement* s = analog("N", {"LEVEL STATUS", "MAXIMUM 10"});
    RangeListener listener;
    gregisterListenerNode node;
    node.listener = &listener;
    s->reg.addListener(&node);
    s->setAllValues(0.0, 0, 1);
    EXPECT_EQ(s->reg.invalid(), 0);
    // The baseline is taken after the first value, whose redraws also cover the register turning
    // valid.
    int after = listener.redraws;
    s->setAllValues(0.0, 0, 1);
    EXPECT_EQ(listener.redraws, after);
    s->setAllValues(-0.0, 0, 1);  // a different value to the log and the peers
    EXPECT_GT(listener.redraws, after);
    after = listener.redraws;
    // The operator == would call two NaNs different and the two zeros equal; comparing bytes gives
    // the reverse, which the counts here require. A NaN with flag 0 also turns the register
    // invalid, and repeating it adds no redraw.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    s->setValues({nan}, {0}, 1);
    int afterNan = listener.redraws;
    EXPECT_GT(afterNan, after);
    s->setValues({nan}, {0}, 1);
    EXPECT_EQ(listener.redraws, afterNan);
    s->setAllValues(nan, 1, 1);  // the range flag alone is a change
    EXPECT_GT(listener.redraws, afterNan);
    // The same value after the register went invalid is announced again.
    s->reg.markInvalid();
    after = listener.redraws;
    s->setAllValues(nan, 1, 1);
    EXPECT_GT(listener.redraws, after);
    // The node and the listener live in this function while the register belongs to the table, so
    // the node is taken off before they are destroyed.
    s->reg.removeListener(&node);
}

TEST_F(AnalogTest, ValueLoggingAndValueControlFollowTheirMinimumChanges) {
    // Two thresholds work side by side: 3 dB for the value program and an absolute 2 for the log.
    // Each is measured from the value that last passed its own threshold, not from the previous
    // reading.
    ganalogSupplement* s = analog("V", {"MIN_CHANGE_DB 3", "VALUE_CONTROL", "END", "VALUE_LOG_INFO", "VALUES ALL",
                                        "MIN_CHANGE 2", "PREFIX \"% \"", "END"});
    ASSERT_NE(s, nullptr);
    // Drops what defining the register logged, so that the counts below belong to the steps alone.
    log->take();
    struct Step {
        double value;
        bool runs, logs;
    };
    // For the program, 19 against 10 is 10·log10(1.9) = 2.8 dB and does not run, 20 against 10 is
    // 3.01 dB and does. From 5 to -1 the sign changes, which counts as a change although no ratio
    // in dB exists; -1.5 against -1 is 1.8 dB. For the log, 19 is 9 away from 10 and is written,
    // 20 is 1 away from 19 and is not, and 5 is then measured from 19.
    const Step steps[] = {{10, true, true}, {19, false, true}, {20, true, false}, {5, true, true},
                          {-1, true, true}, {-1.5, false, false}};
    for (const Step& step : steps) {
        s->setAllValues(step.value, 0, 1);
        EXPECT_EQ(programs.take().size(), step.runs ? 1u : 0u) << step.value;
        auto lines = log->take();
        EXPECT_EQ(lines.size(), step.logs ? 1u : 0u) << step.value;
    }
    // A change of range flag always counts.
    s->setAllValues(-1.5, 1, 1);
    EXPECT_EQ(programs.take().size(), 1u);
    auto lines = log->take();
    ASSERT_EQ(lines.size(), 1u);
    // The prefix's percent sign has become the register's name, the > marks a value above the
    // measuring range, and -1.5 appears without decimals as -2.
    EXPECT_EQ(lines[0].text, "V >-2");

    // Without a VALUE_LOG_INFO block nothing is logged for values.
    ganalogSupplement* quiet = analog("Q", {});
    log->take();
    quiet->setAllValues(1, 0, 1);
    quiet->setAllValues(2, 0, 1);
    EXPECT_TRUE(log->take().empty());
}

TEST_F(AnalogTest, ShiftSummaryParameterAndProcessor) {
    ganalogSupplement* s = analog("S", {"ELEMENTS 3"});
    s->setValues({1, 2, 3}, {0, 0, 0}, 1);
    // Shifting drops the oldest element at the front and puts the new value at the end, so {1, 2,
    // 3} becomes {2, 3, 4}.
    s->shiftValue(4, 0, 1);
    std::vector<double> v;
    std::vector<int8_t> f;
    s->getValues(v, f);
    EXPECT_EQ(v, (std::vector<double>{2, 3, 4}));
    s->reg.markInvalid();
    // An invalid register has no history worth keeping, so the new value fills every element
    // instead of leaving stale ones beside it.
    s->shiftValue(9, 0, 1);
    s->getValues(v, f);
    EXPECT_EQ(v, (std::vector<double>{9, 9, 9}));

    std::vector<gregister*> members;
    for (int i = 0; i < 4; ++i) {
        members.push_back(define("ANALOG_REG", ("M" + std::to_string(i)).c_str(), {"LEVEL ALARM", "MAXIMUM 1"}));
        static_cast<ganalogSupplement*>(members.back()->getSupplement())->setAllValues(0, 0, 1);
    }
    static_cast<ganalogSupplement*>(members[1]->getSupplement())->setAllValues(5, 0, 1);
    setAlarmField(*members[2], &galarmState::maskedByUser, 1);
    ganalogSupplement* fraction = analog("F", {});
    fraction->takeSummaryFraction(members);
    fraction->getValues(v, f);
    // One member in alarm out of four gives 0.25 and not 1/3: the masked member M2 still counts in
    // the total.
    EXPECT_DOUBLE_EQ(v[0], 0.25);
    for (gregister* m : members) setAlarmField(*m, &galarmState::maskedByUser, 1);
    // With all members masked there is no share to report, and the register goes invalid instead
    // of showing 0.
    fraction->takeSummaryFraction(members);
    EXPECT_EQ(fraction->reg.invalid(), 1);

    ganalogSupplement* parameter = analog("P", {});
    parameter->takeParameterValue(gstr("-12.5"));
    parameter->getValues(v, f);
    EXPECT_DOUBLE_EQ(v[0], -12.5);
    // The whole text must be a number. The readable start 12.5 is not used; the register goes
    // invalid.
    parameter->takeParameterValue(gstr("12.5x"));
    EXPECT_EQ(parameter->reg.invalid(), 1);

    ganalogSupplement* processed = analog("R", {"ELEMENTS 2", "AUTO_MASK YES"});
    Processor processor;
    processor.value = 7;
    processed->takeProcessorResults(processor);
    processed->getValues(v, f);
    EXPECT_EQ(v, (std::vector<double>{7, 7}));
    EXPECT_EQ(f, (std::vector<int8_t>{1, 1}));
    processor.has = 0;
    processed->takeProcessorResults(processor);
    EXPECT_EQ(processed->reg.invalid(), 1);
    processor.mask = 1;
    // The processor still has no results here, yet the mask result takes effect: masking does not
    // depend on usable values.
    processed->takeProcessorResults(processor);
    EXPECT_EQ(processed->reg.autoMasked(), 1);
}

// A SUMMARY source gives the share of its members in alarm, or its program's RESULT to
// every element.
TEST_F(AnalogTest, SummarySourceTakesTheShareInAlarmOrItsProgramsResult) {
    gregister* a = bistate("a", {"LEVEL ALARM"});
    gregister* b = bistate("b", {"LEVEL ALARM"});
    ganalogSupplement* sum =
        analog("Sum", {"LEVEL NONE", "ELEMENTS 2", "AUTO_MASK YES", "SOURCE SUMMARY", "REGISTER a", "REGISTER b", "END"});
    ASSERT_TRUE(a && b && sum);
    a->getBistateSupplement()->setState(1, 1, 1);
    b->getBistateSupplement()->setState(0, 1, 1);
    std::vector<double> v;
    std::vector<int8_t> f;
    sum->getValues(v, f);
    // One of the two members is in alarm, which gives 0.5 in both elements. Nothing here calls the
    // summary; the members' state changes bring it up to date.
    EXPECT_EQ(v, (std::vector<double>{0.5, 0.5}));

    // The cast relies on the SOURCE SUMMARY block above having created exactly this kind of
    // source.
    auto& source = static_cast<ganalogSummarySource&>(*sum->source);
    gprocessorResult result;
    result.hasResult = 1;
    result.result = 7.25;
    source.takeProgramResult(result);
    sum->getValues(v, f);
    EXPECT_EQ(v, (std::vector<double>{7.25, 7.25}));
    // The old 7.25 is still in the result structure, but hasResult decides: the register must go
    // invalid and not take the leftover number.
    result.hasResult = 0;
    source.takeProgramResult(result);
    EXPECT_EQ(sum->reg.invalid(), 1);
    result.maskResult = 1;
    source.takeProgramResult(result);
    EXPECT_EQ(sum->reg.autoMasked(), 1);
}

TEST_F(AnalogTest, CalibrationInForceAndRecalibration) {
    ganalogSupplement* s = analog("C", {"CALIBRATE YES", "CALIBRATION", "POINT 0,0", "POINT 10,100", "END"});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ganyRegisterCalibratable.load(), 1);
    s->setAllValues(5, 0, 1);
    std::vector<double> v;
    std::vector<int8_t> f;
    s->getValues(v, f);
    // The line through (0,0) and (10,100) turns the raw 5 into 50.
    EXPECT_DOUBLE_EQ(v[0], 50);

    gcalibration mine;
    s->copyCalibration(mine);
    mine.clearPoints();
    mine.addPoint(0, 0);
    mine.addPoint(10, 20);
    // The points have been replaced, so the calibration is prepared again before it is handed over
    // for conversion.
    mine.prepare();
    // This puts the calibration in force and stores it, but the converted values change with the
    // recalibration posted below.
    s->setCalibration(mine);
    EXPECT_EQ(stored("C", "nCalPoints").has_value(), true);
    // Points are numbered from 0, so CalPoint1 is the second one.
    EXPECT_EQ(stored("C", "CalPoint1"), "(10; 20)");
    // Recalibration works from the raw values kept, so the earlier 5 becomes 10 without a new
    // reading. It runs on the executor, and waiting for it is needed because the values are read
    // on the next line.
    gworkQueue::instance().post(new grequestRecalibrate(s), gworkQueue::posting::waitUntilRun);
    s->getValues(v, f);
    EXPECT_DOUBLE_EQ(v[0], 10);

    // The next load takes the operator's calibration; setting the station's back removes it.
    localRegisterTable().clear();
    // The pointer must be fetched again: the previous supplement went with the cleared table.
    s = analog("C", {"CALIBRATE YES", "CALIBRATION", "POINT 0,0", "POINT 10,100", "END"});
    s->setAllValues(5, 0, 1);
    s->getValues(v, f);
    EXPECT_DOUBLE_EQ(v[0], 10);
    s->setCalibration(s->stationCalibration);
    EXPECT_FALSE(stored("C", "nCalPoints"));
    EXPECT_FALSE(stored("C", "CalPoint0"));

    // Without CALIBRATE the stored calibration is ignored.
    saveRegisterCalibration(mine, "D");
    ganalogSupplement* d = analog("D", {"CALIBRATION", "POINT 0,0", "POINT 10,100", "END"});
    d->setAllValues(5, 0, 1);
    d->getValues(v, f);
    EXPECT_DOUBLE_EQ(v[0], 50);
}

TEST_F(AnalogTest, OperatorLimitsInTheRegistry) {
    putText("H", "HighLimit", "<none>");
    putText("H", "LowLimit", "12.5 ");
    ganalogSupplement* s = analog("H", {"LEVEL ALARM", "SET_LIMITS YES", "MINIMUM 1", "MAXIMUM 20"});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getHighLimit(), DBL_MAX);
    EXPECT_EQ(s->getLowLimit(), 1);  // an unreadable limit leaves the station file's

    s->setAllValues(25, 0, 1);
    EXPECT_EQ(s->reg.condition(), 0);
    // Setting the limit to the station file's own 20 deletes the stored value instead of writing
    // it. The current value 25 is then compared again at once, and the alarm appears without a new
    // reading.
    gworkQueue::instance().post(new grequestSetAnalogLimit(s, 1, 20), gworkQueue::posting::waitUntilRun);
    EXPECT_FALSE(stored("H", "HighLimit"));
    EXPECT_EQ(s->reg.condition(), 1);
    // The sum is not exactly 0.3. Storing it with 17 significant digits lets the reload below give
    // back the identical double, which is compared with plain equality.
    const double odd = 0.1 + 0.2;
    s->setLowLimit(odd);
    EXPECT_EQ(stored("H", "LowLimit"), "0.30000000000000004");
    s->setLowLimit(-DBL_MAX);
    EXPECT_EQ(stored("H", "LowLimit"), "<none>");
    s->setLowLimit(1);
    EXPECT_FALSE(stored("H", "LowLimit"));
    s->setHighLimit(1e308);
    EXPECT_EQ(stored("H", "HighLimit"), "1e+308");
    s->setLowLimit(odd);

    localRegisterTable().clear();
    s = analog("H", {"LEVEL ALARM", "SET_LIMITS YES", "MINIMUM 1", "MAXIMUM 20"});
    EXPECT_EQ(s->getLowLimit(), odd);
    EXPECT_EQ(s->getHighLimit(), 1e308);
    // Removing both limits by hand still loads: the station file has limits.
    s->setLowLimit(-DBL_MAX);
    s->setHighLimit(DBL_MAX);
    localRegisterTable().clear();
    EXPECT_NE(analog("H", {"LEVEL ALARM", "SET_LIMITS YES", "MINIMUM 1", "MAXIMUM 20"}), nullptr);
}

TEST_F(AnalogTest, UnitsAndDecimalsEditsReachTheRegistryAndThePeers) {
    // Versions 515 and 516 lie on either side of the point from which units and decimals are sent,
    // so the same edit must reach the second connection and not the first.
    TestConnection old(515), current(516);
    clients.connections = {&old, &current};
    ganalogSupplement* s = analog("U", {"MASK NO", "SET_TITLE YES", "SET_UNITS YES", "SET_DECIMALS YES"});
    ASSERT_NE(s, nullptr);
    drain();
    EXPECT_EQ(s->canSetUnits(), 1);
    EXPECT_EQ(s->getDecimals(), -1);
    // Empties both connections of whatever the definition sent, leaving just the edits to compare.
    old.take();
    current.take();

    // The caller must hold the register mutex around both setters; neither field may change
    // without it.
    s->reg.lock();
    s->setUnits(gstr("V"));
    s->setDecimals(2);
    s->reg.unlock();
    EXPECT_EQ(stored("U", "Units"), "V");
    EXPECT_TRUE(stored("U", "Decimals").has_value());
    EXPECT_TRUE(old.take().empty());
    // Each edit travels as its own message: a code, the register's name and the new content. Code
    // 79 carries the units and code 80 the decimals, in the order in which the setters were
    // called.
    gmemoryStream expected;
    expected.writeByte(79);
    gstr("U").writeTo(expected);
    gstr("V").writeTo(expected);
    expected.writeByte(80);
    gstr("U").writeTo(expected);
    expected.writeInt32(2);
    expected.flush();
    EXPECT_EQ(current.take(), expected.bytes());

    // The same texts change nothing; a null text removes the units; an empty one is kept.
    s->reg.lock();
    s->setUnits(gstr("V"));
    s->setDecimals(2);
    s->reg.unlock();
    EXPECT_TRUE(current.take().empty());
    s->reg.lock();
    s->setUnits(gstr::nullString);
    // -1 is the "not set" value of the decimals, so it deletes the stored entry and does not store
    // -1.
    s->setDecimals(-1);
    s->reg.unlock();
    EXPECT_FALSE(stored("U", "Units"));
    EXPECT_FALSE(stored("U", "Decimals"));
    EXPECT_FALSE(current.take().empty());
    s->reg.lock();
    s->setUnits(gstr(""));
    s->reg.unlock();
    EXPECT_EQ(stored("U", "Units"), "");

    localRegisterTable().clear();
    s = analog("U", {"MASK NO", "SET_TITLE YES", "SET_UNITS YES", "SET_DECIMALS YES"});
    ASSERT_FALSE(s->getUnits()->isNull());
    EXPECT_EQ(s->getUnits()->length(), 0);
    // Without SET_TITLE the register keeps no operator data.
    ganalogSupplement* t = analog("T", {"SET_UNITS YES"});
    // SET_UNITS YES alone is not enough: without SET_TITLE the permission is taken back while
    // loading.
    EXPECT_EQ(t->canSetUnits(), 0);
    // The list holds pointers to connections local to this test, so it is emptied before they are
    // destroyed.
    clients.connections.clear();
}

// An edit's store write, and the store's sync to disk with it, never holds the register:
// the executor, which takes that lock for every value, never waits for the disk. Another
// store holds the file here; the edit returns and the register can be taken meanwhile, and
// the write reaches the file once the other store lets go.
TEST_F(AnalogTest, AnEditIsStoredOnceTheRegisterIsFree) {
    ganalogSupplement* s = analog("U", {"MASK NO", "SET_TITLE YES", "SET_UNITS YES", "SET_DECIMALS YES"});
    ASSERT_NE(s, nullptr);
    drain();
    // Nothing of the store's own is under way: the other store can take the file.
    ASSERT_TRUE(RegistryStore::instance().waitForWrites(platform::conditionWait));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(RegistryStore::defaultDatabasePath().c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes SQLite's write lock straight away, so from here on no other connection
    // can write to the file.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::atomic<bool> written{false};
    // The edit has a thread of its own: if it did block, the test could still notice, release the
    // file and finish.
    std::thread editor([&] {
        s->reg.lock();
        s->setUnits(gstr("V"));
        s->setDecimals(2);
        s->reg.setUserName(gstr("Voltage"));
        s->reg.unlock();
        written = true;
    });
    const bool returned = platform::eventually([&] { return written.load(); });
    // A lock attempt with a time limit, so a register held by a stuck edit shows up as a failed
    // check and not as a hang.
    const int taken = s->reg.dataMutex().lock(gtimeout(static_cast<uint32_t>(platform::conditionWait.count())));
    EXPECT_EQ(taken, 1);
    if (taken) s->reg.dataMutex().release();
    // The file is released before the join; an edit that was waiting for it could otherwise keep
    // the join from returning.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    editor.join();
    // Checked after the join. The checks while the thread runs use EXPECT, because leaving the
    // function with a joinable std::thread would end the program.
    EXPECT_TRUE(returned) << "the edit waited for the file";
    ASSERT_TRUE(RegistryStore::instance().waitForWrites(platform::conditionWait));
    EXPECT_TRUE(RegistryStore::instance().unkeptWrites().empty());
    // Starts again with a new store, so the checks below see what reached the file and not what
    // the old instance remembered.
    RegistryStore::resetInstance();
    EXPECT_EQ(stored("U", "Units"), "V");
    EXPECT_TRUE(stored("U", "Decimals").has_value());
    EXPECT_EQ(stored("U", "Name"), "Voltage");
}

TEST_F(AnalogTest, SettingsAndValueMessagesPerPeerVersion) {
    ganalogSupplement* s = analog("W", {"ELEMENTS 3"});
    s->setValues({1.5, 2.5, 3.5}, {0, -1, 1}, 1);
    for (uint32_t version : {599u, 600u}) {
        gmemoryStream out;
        out.setPeerVersion(version);
        s->writeSettings(out);
        s->writeValueMessage(out);
        out.flush();
        std::vector<uint8_t> want{2};
        // Peers from analogVectors on get the element count as four bytes, high byte first, and
        // then every value with its flag. An older peer gets one bare double, the last element,
        // here 3.5.
        if (version >= gpeerSince::analogVectors) want.insert(want.end(), {0, 0, 0, 3});
        auto values = version >= gpeerSince::analogVectors ? doubles({1.5, 2.5, 3.5}, {0, 0xFF, 1}) : doubles({3.5}, {}, 599);
        want.insert(want.end(), values.begin(), values.end());
        EXPECT_EQ(out.bytes(), want) << version;

        // A mirror reads the same bytes back.
        gregister mirror;
        mirror.setClass(&gobjectKind::analogRegister());
        auto* m = static_cast<ganalogSupplement*>(mirror.getSupplement());
        gmemoryStream in(out.bytes());
        in.setPeerVersion(version);
        uint8_t code = 0;
        // readSettings() does not expect the leading code byte that writeSettings() wrote, so the
        // reader must consume it first.
        in.readByte(code);
        EXPECT_EQ(code, 2);
        m->readSettings(in);
        m->readValueMessage(in);
        // Nothing may be left over: on a connection, one unread byte would be taken for the start
        // of the next message.
        EXPECT_EQ(in.remaining(), 0u);
        std::vector<double> v;
        std::vector<int8_t> f;
        m->getValues(v, f);
        if (version >= gpeerSince::analogVectors) {
            EXPECT_EQ(v, (std::vector<double>{1.5, 2.5, 3.5}));
            EXPECT_EQ(f, (std::vector<int8_t>{0, -1, 1}));
        } else {
            EXPECT_EQ(v, (std::vector<double>{3.5}));
            // No flag was sent to this peer, so the mirror assumes that the value is in range.
            EXPECT_EQ(f, (std::vector<int8_t>{0}));
        }
    }
    // Element counts from a peer are checked before they size anything.
    for (int32_t n : {0, -1, 65536, INT32_MAX}) {
        gmemoryStream in;
        in.writeInt32(n);
        in.flush();
        in.setBytes(std::vector<uint8_t>(in.bytes()));
        try {
            s->readSettings(in);
            ADD_FAILURE() << n;
        } catch (const fsocketError& e) {
            EXPECT_EQ(e.code(), fsocketError::protocolError);
        }
    }
    // The refused messages leave the register's own count as it was.
    EXPECT_EQ(s->getElementCount(), 3);

    // The full state carries units and decimals to peers of 516 on.
    {
        gmutexLock hold(s->reg.dataMutex(), gtimeout::infinite);
        s->units.assign("bar");
        s->decimals = 1;
    }
    gmemoryStream full;
    full.setPeerVersion(600);
    s->writeFullState(full);
    full.flush();
    gregister mirror;
    mirror.setClass(&gobjectKind::analogRegister());
    auto* m = static_cast<ganalogSupplement*>(mirror.getSupplement());
    // The settings, which brought the count in the loop above, are not read here, so the mirror is
    // given its count by hand.
    m->setElementCount(3);
    gmemoryStream in(full.bytes());
    m->readFullState(in);
    EXPECT_EQ(std::string(m->getUnits()->view()), "bar");
    EXPECT_EQ(m->getDecimals(), 1);
    EXPECT_EQ(in.remaining(), 0u);
}

TEST_F(AnalogTest, RangeCodesAndReceivedValues) {
    ganalogSupplement* s = analog("G", {});
    RangeListener listener;
    gregisterListenerNode node;
    node.listener = &listener;
    s->reg.addListener(&node);
    gmemoryStream in(doubles({0, 100}));
    // Code 86 carries the low and then the high end as two doubles; code 87 below carries nothing.
    s->receiveState(86, in);
    EXPECT_EQ(listener.ranges, 1);
    EXPECT_EQ(listener.low, 0);
    EXPECT_EQ(listener.high, 100);
    gmemoryStream empty;
    s->receiveState(87, empty);
    EXPECT_EQ(listener.reverts, 1);

    TestConnection peer(600), older(599);
    clients.connections = {&peer, &older};
    // One request serves both sides: the local listener gets -5 to 5, and the connection of
    // version 600 gets the same range as a code 86 message, while version 599 gets nothing.
    gworkQueue::instance().post(new grequestIndicatorRange(s, 0, -5, 5), gworkQueue::posting::waitUntilRun);
    EXPECT_EQ(listener.low, -5);
    gmemoryStream expected;
    expected.writeByte(86);
    gstr("G").writeTo(expected);
    expected.writeDouble(-5);
    expected.writeDouble(5);
    expected.flush();
    EXPECT_EQ(peer.take(), expected.bytes());
    EXPECT_TRUE(older.take().empty());
    clients.connections.clear();

    gmemoryStream bad;
    try {
        // Code 81 is not one the analog class handles. The message names gregisterSupplement, so
        // an unknown code ends up in the base class, which throws.
        s->transmitState(81, bad);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "illegal opcode in gregisterSupplement::transmitState()");
    }
    try {
        s->receiveState(81, bad);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "illegal opcode in gregisterSupplement::receiveState()");
    }

    // A data-link value is handed to the executor and converted there.
    gmemoryStream value(doubles({42}, {1}));
    s->receiveValue(value);
    std::vector<double> v;
    std::vector<int8_t> f;
    s->getValues(v, f);
    EXPECT_EQ(v, (std::vector<double>{42}));
    EXPECT_EQ(f, (std::vector<int8_t>{1}));
    s->reg.removeListener(&node);
}

TEST_F(AnalogTest, MaskAndValidityResetTheLastValues) {
    // With a minimum change of 100, the small steps below can run the program only when there is
    // no last value to measure from.
    ganalogSupplement* s = analog("X", {"SOURCE ANALOG", "END", "VALUE_CONTROL", "END", "MIN_CHANGE 100"});
    ASSERT_NE(s, nullptr);
    s->setElementCount(1);
    s->setValues({1}, {0}, 1);
    EXPECT_EQ(programs.take().size(), 1u);
    s->setValues({2}, {0}, 1);
    EXPECT_TRUE(programs.take().empty());
    // Masking forgets the last control value: 3 runs the program although it is just 1 away from
    // the previous reading. Going invalid has the same effect, so even the repeated 3 runs it
    // again.
    s->setSourceMasked(true);
    EXPECT_EQ(static_cast<DeviceSource*>(s->source.get())->maskCalls, std::vector<int>{1});
    s->setValues({3}, {0}, 1);
    EXPECT_EQ(programs.take().size(), 1u);
    s->reg.markInvalid();
    s->setValues({3}, {0}, 1);
    EXPECT_EQ(programs.take().size(), 1u);
}

}  // namespace

namespace {

// The value logged on unmasking counts as logged: the next value is measured from it.
TEST_F(AnalogTest, UnmaskingLogsTheValueAndTheNextChangeIsMeasuredFromIt) {
    ganalogSupplement* s = analog("Y", {"MASK YES", "VALUE_LOG_INFO", "VALUES ALL", "MIN_CHANGE 5", "END"});
    ASSERT_NE(s, nullptr);
    drain();
    s->setAllValues(10, 0, 1);
    s->reg.setMaskedByUser(true, gregister::tell::quietly);
    log->take();
    s->reg.setMaskedByUser(false, gregister::tell::quietly);
    std::vector<LogLine> lines = log->take();
    // Guards the access to lines[0]. Further lines may follow the value, so the count is not
    // fixed.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].text, "10");
    // 12 is 2 away from the logged 10 and stays silent; 16 is 6 away and is written. Had the
    // unmasking line not been remembered as the last logged value, 12 would have been written as a
    // first value.
    s->setAllValues(12, 0, 1);
    EXPECT_TRUE(log->take().empty());
    s->setAllValues(16, 0, 1);
    EXPECT_EQ(log->take().size(), 1u);
}

// A client that connects while values change gets the value log texts of a consistent
// value: the server thread reads the values while the executor replaces them.
TEST_F(AnalogTest, InitialStatesReadTheValuesWhileTheExecutorReplacesThem) {
    ganalogSupplement* s = analog("Z", {"LEVEL ALARM", "MAXIMUM 100", "VALUE_LOG_INFO", "VALUES ALL", "PREFIX \"% \"", "END"});
    ASSERT_NE(s, nullptr);
    s->setAllValues(0, 0, 1);
    TestConnection client(600);
    constexpr int rounds = 400;
    // Values may be set on the executor alone, so this thread posts each change. Waiting for each
    // one also ensures that the last value is in force when the thread ends.
    auto values = [&] {
        for (int i = 0; i < rounds; ++i) {
            gworkQueue::instance().post(new RunOnExecutor([s, i] {
                // The values run from 0 to 199 twice and cross the limit of 100 on the way, so the
                // alarm state changes during the sends too. The last round, 399, leaves 199.
                s->setValues({static_cast<double>(i % 200)}, {0}, 1);
            }), gworkQueue::posting::waitUntilRun);
        }
    };
    auto initialStates = [&] {
        for (int i = 0; i < rounds; ++i) gregister::sendAllStates(client, 1, 0);
    };
    runTogether("InitialStatesReadTheValuesWhileTheExecutorReplacesThem", {values, initialStates});
    // Taking the bytes also empties the connection, so the final send can be examined alone once
    // nothing changes any more.
    EXPECT_FALSE(client.take().empty());
    gregister::sendAllStates(client, 1, 0);
    EXPECT_NE(gmemoryStream(client.take()).text().find("Z 199"), std::string::npos);
}

}  // namespace

namespace {

// A reading that is not a number, from the source or from the calibration, says nothing
// about the limits: the register goes invalid and an alarm in force stays, without the
// OFF program; the next number is evaluated afresh.
TEST_F(AnalogTest, AReadingThatIsNotANumberMakesTheRegisterInvalidAndKeepsItsAlarm) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* how;
        std::vector<std::string> lines;  // beyond the level, the limit and the programs
        double before;                   // the raw value that raises the alarm
        std::function<void(ganalogSupplement&)> reading;
        double again;                    // a raw value above the limit after the reading
    };
    // One NaN among good numbers is enough, as in {5, NaN}. In the last case the raw value is
    // infinity, which is above the limit and valid until the new calibration turns it into NaN.
    // With the single point (3, 70), a raw 1 becomes 70 and so raises the alarm again.
    const Case cases[] = {
        {"setAllValues", {}, 20, [&](ganalogSupplement& s) { s.setAllValues(nan, 0, 1); }, 20},
        {"setValues", {"ELEMENTS 2"}, 20, [&](ganalogSupplement& s) { s.setValues({5, nan}, {0, 0}, 1); }, 20},
        {"setElement", {"ELEMENTS 2"}, 20, [&](ganalogSupplement& s) { s.setElement(1, nan, 0, 1); }, 20},
        {"shiftValue", {"ELEMENTS 2"}, 20, [&](ganalogSupplement& s) { s.shiftValue(nan, 0, 1); }, 20},
        // One point maps every raw value to its y, but 0 × infinity is not a number.
        {"calibration", {"CALIBRATION", "POINT 3,70", "END"}, 1,
         [&](ganalogSupplement& s) { s.setAllValues(inf, 0, 1); }, 1},
        {"recalibration", {}, inf,
         [&](ganalogSupplement& s) {
             gcalibration one;
             one.addPoint(3, 70);
             one.prepare();
             s.setCalibration(one);
             // No new reading arrives here: converting the stored infinity again is what produces
             // the NaN.
             s.recalibrate();
         },
         1},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Both programs are defined, so a wrongly ended alarm would show up as an OFF entry in the
        // recorder.
        std::vector<std::string> lines = {"LEVEL ALARM", "MAXIMUM 10", "ON_CONTROL", "END", "OFF_CONTROL", "END"};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        std::string name = "N" + std::to_string(n++);
        ganalogSupplement* s = analog(name.c_str(), lines);
        ASSERT_NE(s, nullptr) << c.how;
        s->setAllValues(c.before, 0, 1);
        ASSERT_TRUE(s->reg.isActive()) << c.how;
        EXPECT_EQ(programs.take(), std::vector<std::string>{name + ":ON"}) << c.how;

        c.reading(*s);
        EXPECT_EQ(s->reg.invalid(), 1) << c.how;
        // Invalid and in alarm at once: the condition keeps its last known state, still
        // unacknowledged, because a NaN proves neither an alarm nor its end.
        EXPECT_EQ(s->reg.condition(), 1) << c.how;
        EXPECT_EQ(s->reg.acknowledged(), 0) << c.how;
        EXPECT_TRUE(programs.take().empty()) << c.how;

        // A number again: valid, and the alarm is evaluated from it.
        s->setAllValues(c.again, 0, 1);
        EXPECT_EQ(s->reg.invalid(), 0) << c.how;
        EXPECT_EQ(s->reg.condition(), 1) << c.how;
        // Discards what this value started, so that the next case finds the recorder empty.
        programs.take();
    }

    // Beyond the measuring range the value does not count, whatever it is.
    ganalogSupplement* s = analog("R", {"LEVEL ALARM", "MAXIMUM 10"});
    s->setAllValues(nan, 1, 1);
    EXPECT_EQ(s->reg.invalid(), 0);
    EXPECT_EQ(s->reg.condition(), 1);
}

}  // namespace
