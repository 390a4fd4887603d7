/*
 * Checks digital registers from their station file lines through values, log lines and programs to
 * the streams exchanged with peers. The tests define registers as text through the fixture, act on
 * the supplement directly, and then look at the register, the log and the record of started
 * programs. Taking from the log or the program record empties it, so a test may take once to
 * discard earlier entries and again to see what its own step caused.
 */
#include "registers/gdigitalsupplement.h"

#include "registers/gregistersummary.h"
#include "registers/registertestsupport.h"

using namespace regtest;

namespace {

class DigitalSupplementTest : public RegisterTest {
protected:
    // The cast is unchecked, so reg must be a defined digital register.
    gdigitalSupplement* digital(gregister* reg) {
        return static_cast<gdigitalSupplement*>(reg->getDigitalSupplement());
    }
    gregister* digitalReg(const char* name, std::vector<std::string> lines, int* result = nullptr) {
        return define("DIGITAL_REG", name, std::move(lines), result);
    }
};

TEST_F(DigitalSupplementTest, StationFileLines) {
    struct Case {
        std::vector<std::string> lines;
        int result;
    };
    // Here 1 is an accepted register, 3 a bad value, 4 something given twice, and 5 a block or
    // register whose lines are fine singly but not together. 4294967296 fails because it is one
    // more than 32 bits hold, and "VALUE_CONTROL 3," because the comma calls for a name.
    const Case cases[] = {
        {{"LEVEL NONE"}, 1},
        {{"LEVEL ALARM"}, 5},  // an alarm register needs alarm values
        {{"LEVEL ALARM", "ALARM_VALUES 1, x"}, 3},
        {{"LEVEL ALARM", "ALARM_VALUES 4294967296"}, 3},
        {{"LEVEL NONE", "VALUE_NAME 1, Open", "VALUE_NAME 1, Shut"}, 4},
        {{"LEVEL NONE", "VALUE_NAME 1"}, 3},
        {{"LEVEL NONE", "VALUE_NAME x, A"}, 3},
        {{"LEVEL NONE", "VALUE_NAME 1, A, B"}, 3},
        {{"LEVEL NONE", "VALUE_CONTROL 3", "END", "VALUE_CONTROL 3"}, 4},
        {{"LEVEL NONE", "VALUE_CONTROL x"}, 3},
        {{"LEVEL NONE", "VALUE_CONTROL 3,"}, 3},
        {{"LEVEL NONE", "VALUE_LOG_INFO", "END", "VALUE_LOG_INFO"}, 4},
        {{"LEVEL NONE", "VALUE_LOG_INFO 1"}, 3},
        {{"LEVEL NONE", "VALUE_LOG_STR 1, a", "VALUE_LOG_STR 1, b"}, 4},
        {{"LEVEL NONE", "VALUE_LOG_INFO", "VALUES NONE", "PREFIX x", "END"}, 5},
        {{"LEVEL NONE", "VALUE_LOG_INFO", "VALUES NONE", "BASE 16", "END"}, 5},
        {{"LEVEL NONE", "VALUE_LOG_INFO", "VALUES INCLUDE", "END"}, 3},
        {{"LEVEL NONE", "VALUE_LOG_INFO", "VALUES INCLUDE, 1, x", "END"}, 3},
        {{"LEVEL NONE", "VALUE_LOG_INFO", "VALUES ALL, 1", "END"}, 3},
        {{"LEVEL NONE", "VALUE_LOG_INFO", "BASE 7", "END"}, 3},
        {{"LEVEL NONE", "VALUE_LOG_INFO", "WIDTH 0", "END"}, 3},
        {{"LEVEL NONE", "VALUE_LOG_INFO", "WIDTH 2", "WIDTH 3", "END"}, 4},
        {{"LEVEL NONE", "SOURCE BISTATE"}, 3},
        {{"LEVEL NONE", "SOURCE DIGITAL"}, 3},  // no device binding in this program
    };
    int n = 0;
    for (const Case& c : cases) {
        int result = -1;
        std::string name = "R" + std::to_string(n++);
        digitalReg(name.c_str(), c.lines, &result);
        EXPECT_EQ(result, c.result) << name;
    }

    gregister* reg = digitalReg("A", {"LEVEL ALARM", "ALARM_VALUES 1, 2", "ALARM_VALUES 5"});
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(digital(reg)->alarmValues, (std::vector<uint32_t>{1, 2, 5}));
}

TEST_F(DigitalSupplementTest, ValuesBecomeTheAlarmCondition) {
    // The VALUE_CONTROL without a number is the register's own program, started for values that
    // have none; the numbered one takes its place for 7.
    gregister* reg = digitalReg("D", {"LEVEL ALARM", "ALARM_VALUES 3, 7", "VALUE_CONTROL", "END", "VALUE_CONTROL 7",
                                      "END"});
    ASSERT_NE(reg, nullptr);
    gdigitalSupplement* s = digital(reg);
    s->setValue(3, 1);
    EXPECT_EQ(reg->condition(), 1);
    EXPECT_EQ(s->getLastAlarmValue(), 3u);
    EXPECT_EQ(programs.take(), (std::vector<std::string>{"D:VALUE"}));
    s->setValue(4, 1);
    EXPECT_EQ(reg->condition(), 0);
    EXPECT_EQ(s->getLastAlarmValue(), 3u);  // not an alarm value: unchanged
    // Discards the start caused by 4, so that the next take shows what the repeated value does.
    programs.take();
    s->setValue(4, 1);  // the same value: nothing
    EXPECT_TRUE(programs.take().empty());
    reg->markInvalid();
    s->setValue(4, 1);  // after invalid: taken again
    EXPECT_EQ(programs.take().size(), 1u);
    s->setValue(7, 1);  // value 7 has its own program, which is not the register's
    auto started = programs.take();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], "D:?");
    EXPECT_EQ(s->getLastAlarmValue(), 7u);
}

TEST_F(DigitalSupplementTest, DeliveriesFromTextProgramsAndMembers) {
    gregister* reg = digitalReg("D", {"LEVEL NONE", "AUTO_MASK YES"});
    gdigitalSupplement* s = digital(reg);
    struct Case {
        const char* text;
        int64_t value;  // -1: invalid
    };
    // $ is base 16 (1 * 16 + 15 = 31), % base 2 and & base 8 (1 * 8 + 7 = 15). 4294967295 is the
    // largest number taken; one more, a fraction, a negative number, no text or trailing letters
    // make the register invalid.
    const Case cases[] = {{"$1F", 31}, {"12", 12}, {"%101", 5}, {"&17", 15}, {"4294967295", 4294967295LL},
                          {"1.5", -1}, {"-1", -1}, {"", -1},    {"4294967296", -1}, {"12x", -1}};
    for (const Case& c : cases) {
        s->setFromText(gstr(c.text));
        if (c.value < 0) {
            EXPECT_EQ(reg->invalid(), 1) << c.text;
        } else {
            EXPECT_EQ(reg->invalid(), 0) << c.text;
            EXPECT_EQ(s->getValue(), static_cast<uint32_t>(c.value)) << c.text;
        }
    }
    // The literal is split because "\06" would be one octal escape, not a NUL and a 6. The length
    // 3 makes the text 5, NUL, 6, of which a plain C string read would see just the 5.
    s->setFromText(gstr("5\0" "6", 3));
    EXPECT_EQ(reg->invalid(), 1);

    gprocessorResult r;
    r.hasResult = 1;
    r.result = 9;
    s->setFromProgramResult(r);
    EXPECT_EQ(s->getValue(), 9u);
    r.result = 2.5;
    s->setFromProgramResult(r);
    EXPECT_EQ(reg->invalid(), 1);
    // result is still 2.5, so this also shows that the mask request is looked at before the
    // number.
    r.maskResult = 1;
    s->setFromProgramResult(r);
    EXPECT_EQ(reg->autoMasked(), 1);

    gregister* a = bistate("a", {"LEVEL ALARM"});
    gregister* b = bistate("b", {"LEVEL ALARM"});
    // SUMMARY makes the value the number of members in alarm: both on give 2, one gives 1, and
    // with both invalid there is nothing to count.
    gregister* sum = digitalReg("S", {"LEVEL NONE", "SOURCE SUMMARY", "REGISTER a", "REGISTER b", "END"});
    ASSERT_NE(sum, nullptr);
    a->getBistateSupplement()->setState(1, 1, 1);
    b->getBistateSupplement()->setState(1, 1, 1);
    EXPECT_EQ(digital(sum)->getValue(), 2u);
    b->getBistateSupplement()->setState(0, 1, 1);
    EXPECT_EQ(digital(sum)->getValue(), 1u);
    a->markInvalid();
    b->markInvalid();
    EXPECT_EQ(sum->invalid(), 1);
}

TEST_F(DigitalSupplementTest, ValueLogTexts) {
    struct Case {
        std::vector<std::string> block;
        uint32_t value;
        const char* text;  // null: no line
    };
    // In PREFIX and SUFFIX, % stands for the title and %% for a percent sign, which gives "Pump =
    // 12 %". ON_STATE and OFF_STATE go by the alarm values, here just 9, so 9 counts as on and 4
    // as off. No row uses 0, the starting number, since setValue ignores an unchanged number on a
    // valid register.
    const Case cases[] = {
        {{"VALUES ALL"}, 12, "12"},
        {{"VALUES ALL", "PREFIX \"% = \"", "SUFFIX \" %%\""}, 12, "Pump = 12 %"},
        {{"VALUES ALL", "BASE 16", "WIDTH 4"}, 255, "00FF"},
        {{"VALUES ALL", "BASE 2"}, 5, "101"},
        {{"VALUES ALL", "BASE 8", "WIDTH 2"}, 511, "777"},  // wider than WIDTH: shown in full
        {{"VALUES ALL"}, 1, "Open"},
        {{"VALUES ALL", "USE_VALUE_NAMES NO"}, 1, "1"},
        {{"VALUES INCLUDE, 1, 3"}, 2, nullptr},
        {{"VALUES INCLUDE, 1, 3", "PREFIX <", "SUFFIX >"}, 3, "<3>"},
        {{"VALUES EXCLUDE, 3"}, 3, nullptr},
        {{"VALUES EXCLUDE, 3"}, 4, "4"},
        {{"VALUES ON_STATE"}, 9, "9"},
        {{"VALUES ON_STATE"}, 4, nullptr},
        {{"VALUES OFF_STATE"}, 4, "4"},
        {{"VALUES OFF_STATE"}, 9, nullptr},
        {{"VALUES NONE"}, 9, nullptr},
        {{}, 9, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string name = "L" + std::to_string(n++);
        std::vector<std::string> lines{"TITLE Pump", "LEVEL NONE", "ALARM_VALUES 9", "VALUE_NAME 1, Open",
                                       "VALUE_LOG_INFO"};
        lines.insert(lines.end(), c.block.begin(), c.block.end());
        lines.push_back("END");
        gregister* reg = digitalReg(name.c_str(), lines);
        ASSERT_NE(reg, nullptr) << name;
        log->take();
        digital(reg)->setValue(c.value, 1);
        std::vector<std::string> texts;
        for (const auto& l : log->take()) texts.push_back(l.text);
        if (c.text) {
            EXPECT_EQ(texts, std::vector<std::string>{c.text}) << name;
        } else {
            EXPECT_TRUE(texts.empty()) << name << ": " << (texts.empty() ? "" : texts[0]);
        }
    }
}

TEST_F(DigitalSupplementTest, OwnValueTextsAreLoggedDirectly) {
    // VALUES NONE turns off the general lines, yet the text given for 2 is still logged.
    gregister* reg = digitalReg("V", {"TITLE Valve", "LEVEL ALARM", "ALARM_VALUES 2", "VALUE_LOG_STR 2, \"% jammed\"",
                                      "VALUE_LOG_INFO", "VALUES NONE", "END"});
    ASSERT_NE(reg, nullptr);
    log->take();
    // Starts non-null to show that log clears it: the line is already written, and a null text
    // keeps setValue from writing a second one.
    gstr text("x");
    digital(reg)->valueLog.log(*digital(reg), 2, 1, text);
    EXPECT_TRUE(text.isNull());
    auto lines = log->take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Valve jammed");
    EXPECT_EQ(lines[0].kind, 1);

    // Texts given without a completed block are dropped.
    gregister* loose = digitalReg("W", {"LEVEL NONE", "VALUE_LOG_STR 2, jammed"});
    ASSERT_NE(loose, nullptr);
    log->take();
    digital(loose)->setValue(2, 1);
    for (const auto& l : log->take()) EXPECT_NE(l.text, "jammed");
}

TEST_F(DigitalSupplementTest, SettingsAndStatesPerPeerVersion) {
    gregister* reg = digitalReg("N", {"LEVEL ALARM", "ALARM_VALUES 2", "VALUE_NAME 2, \"Two\"", "VALUE_NAME 1, One"});
    ASSERT_NE(reg, nullptr);
    auto settingsFor = [&](uint32_t version) {
        gmemoryStream s;
        s.setPeerVersion(version);
        digital(reg)->writeSettings(s);
        s.flush();
        return s.bytes();
    };
    // 599 lies just below the version that brought value names, so the class byte goes out alone.
    EXPECT_EQ(settingsFor(599), std::vector<uint8_t>{1});
    // The class byte, then for each name a 1, the number with its high byte first, and the text; a
    // 0 ends the list. Number 1 precedes 2 although the station file gives 2 first.
    std::vector<uint8_t> expected = cat({{1, 1, 0, 0, 0, 1}, nameBytes("One"), {1, 0, 0, 0, 2}, nameBytes("Two"), {0}});
    EXPECT_EQ(settingsFor(600), expected);

    gregister* mirror = digitalReg("M", {"LEVEL NONE"});
    // Skips the class byte, which readSettings does not read.
    gmemoryStream in(std::vector<uint8_t>(expected.begin() + 1, expected.end()));
    digital(mirror)->readSettings(in);
    EXPECT_EQ(digital(mirror)->nameOf(2), std::string_view("Two"));
    uint32_t found = 0;
    EXPECT_EQ(digital(mirror)->findValueByName(gstr("One"), found), 1);
    EXPECT_EQ(found, 1u);

    // A name given twice, or a null name, is a protocol error.
    std::vector<uint8_t> twice = cat({{1, 0, 0, 0, 5}, nameBytes("A"), {1, 0, 0, 0, 5}, nameBytes("B"), {0}});
    gregister* other = digitalReg("O", {"LEVEL NONE"});
    gmemoryStream bad(twice);
    try {
        digital(other)->readSettings(bad);
        ADD_FAILURE();
    } catch (const fsocketError& e) {
        EXPECT_EQ(e.code(), fsocketError::protocolError);
    }
    // The failed read left 5 in other, but 7 is new to it, so the null name alone causes the
    // error.
    gmemoryStream nullName;
    nullName.writeByte(1);
    nullName.writeUInt32(7);
    gstr().writeTo(nullName);
    nullName.flush();
    gmemoryStream nullIn(nullName.bytes());
    EXPECT_THROW(digital(other)->readSettings(nullIn), fsocketError);
    gmemoryStream old(std::vector<uint8_t>{1, 2, 3});
    old.setPeerVersion(599);
    digital(other)->readSettings(old);  // older peers send no names
    EXPECT_EQ(old.remaining(), 3u);

    // An alarm value and then a normal one, so that the last alarm value 2 and the current value 4
    // can be told apart.
    digital(reg)->setValue(2, 1);
    digital(reg)->setValue(4, 1);
    // The versions lie on either side of the one that added the last alarm value: 511 carries one
    // 4-byte number, read back as both values, and 512 carries two.
    for (uint32_t version : {511u, 512u}) {
        gmemoryStream out;
        out.setPeerVersion(version);
        digital(reg)->writeFullState(out);
        out.flush();
        EXPECT_EQ(out.bytes().size(), version < gpeerSince::lastAlarmValue ? 4u : 8u);
        gmemoryStream back(out.bytes());
        back.setPeerVersion(version);
        digital(mirror)->readFullState(back);
        EXPECT_EQ(digital(mirror)->getValue(), 4u);
        EXPECT_EQ(digital(mirror)->getLastAlarmValue(), version < gpeerSince::lastAlarmValue ? 4u : 2u);
    }

    gmemoryStream v;
    v.writeUInt32(42);
    v.flush();
    gmemoryStream received(v.bytes());
    digital(mirror)->receiveValue(received);
    // receiveValue just queues a request; the value changes when that request is run.
    drain();
    EXPECT_EQ(digital(mirror)->getValue(), 42u);
}

}  // namespace
