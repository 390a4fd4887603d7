/*
 * Checks how a device switches between enabled and disabled, how it reports failures and how it
 * takes its control programs and title. A test device is driven directly from the test's thread,
 * with a running work queue behind it, and the effects are read from the log, a list of played
 * sounds, a count of saves and a fake failure register. What goes through the queue arrives later
 * and has to be waited for.
 */
#include "devices/gdriver.h"

#include "devices/ports_test_support.h"
#include "station/gkeyword.h"

namespace {

using namespace porttest;

// A failure register as the device-state source binds it.
class FailureRegister : public gdriverStateNode {
public:
    // Links itself into the device, so a test has to create it before the change it wants to see.
    explicit FailureRegister(gdriver& device) : device(device) { device.addStateNode(*this); }
    void setFailed(int32_t failed) override {
        // setFailed comes from the work queue's thread while the test reads through got(), hence
        // the lock.
        std::lock_guard<std::mutex> lock(m);
        states.push_back(failed);
    }
    void setAutoMasked(bool masked) override {
        this->masked = masked ? 1 : 0;
        // Keeps the flag as it stood at the moment of masking, which shows the order of the two
        // steps; -1 means no call yet.
        enabledWhenMasked = device.enabled.load();
    }
    std::vector<int32_t> got() {
        std::lock_guard<std::mutex> lock(m);
        return states;
    }
    gdriver& device;
    std::mutex m;
    std::vector<int32_t> states;
    int32_t masked = 0;
    int32_t enabledWhenMasked = -1;
};

// The sound hook is a plain function pointer and can carry no object, so the names go into a
// global list that SetUp empties for each test.
std::vector<std::string> s_sounds;
void recordSound(const char* name) { s_sounds.emplace_back(name); }

// Program blocks that only take END.
class ProgramServices : public gdeviceProgramServices {
public:
    std::unique_ptr<gstationObject> makeProgramBlock() override { return std::make_unique<gstationObject>(); }
    int canStart() override { return 1; }
    void startTriggerTask(gdriver&, gstationObject& block, const gstr& bytes, const gdriverResponse*) override {
        started.push_back(&block);
        EXPECT_TRUE(bytes.isNull());
    }
    std::vector<gstationObject*> started;
};

class Device : public ::testing::Test {
protected:
    void SetUp() override {
        device.name.assign("D1");
        s_sounds.clear();
    }
    gservicesScope<gdeviceServices> sounds{{.playSound = &recordSound}};
    LogCatcher log;
    WorkQueueRunning queue;
    TestDevice device;
};

TEST_F(Device, EnableAndDisable) {
    FailureRegister reg(device);
    device.setEnabled(1, 1);  // unchanged: nothing at all
    EXPECT_EQ(log.count("D1"), 0);
    EXPECT_EQ(device.saves.load(), 0);

    device.setEnabled(0, 1);
    EXPECT_EQ(log.count("D1 disabled", 0), 1);
    EXPECT_EQ(reg.masked, 1);
    EXPECT_EQ(reg.enabledWhenMasked, 1);  // masked before the flag changed
    EXPECT_EQ(device.enabled.load(), 0);
    EXPECT_EQ(device.saves.load(), 1);

    device.setEnabled(1, 0);
    EXPECT_EQ(log.count("D1 enabled", 0), 1);
    EXPECT_EQ(reg.masked, 0);
    EXPECT_EQ(device.saves.load(), 1);
}

// Three reports reach the register as 1, 1, 0, but the middle one is no news, so each message and
// each sound appears once.
TEST_F(Device, FailureReports) {
    device.reportState(1, 0);  // no bound registers, no news: nothing happens
    EXPECT_EQ(log.count("D1"), 0);

    FailureRegister reg(device);
    device.reportState(1, 1);
    device.reportState(1, 0);
    device.reportState(0, 1);
    ASSERT_TRUE(eventually([&] { return reg.got().size() == 3; }));
    EXPECT_EQ(reg.got(), (std::vector<int32_t>{1, 1, 0}));
    EXPECT_EQ(log.count("D1 timed out", 5), 1);
    EXPECT_EQ(log.count("D1 communicating", 6), 1);
    EXPECT_EQ(s_sounds, (std::vector<std::string>{"ORVANT_Timeout", "ORVANT_TimeoutClear"}));
}

TEST_F(Device, ControlProgramsAndTitle) {
    // Results here: 0 accepted, 3 a bad value, 4 given twice, 1 the device's own END.
    EXPECT_EQ(device.parseKeyword(keywordEnableControl, gstr("")), 3);  // programs unavailable
    ProgramServices services;
    gservicesScope<gdeviceServices> withPrograms({.programs = &services, .playSound = &recordSound});
    // Refused before a block is made, so the next line can still fill the slot.
    EXPECT_EQ(device.dispatchKeyword(keywordEnableControl, gstr("x")), 3);
    EXPECT_EQ(device.dispatchKeyword(keywordEnableControl, gstr("")), 0);
    EXPECT_EQ(device.dispatchKeyword(keywordEnd, gstr("")), 0);  // closes the program block
    EXPECT_EQ(device.dispatchKeyword(keywordEnableControl, gstr("")), 4);
    EXPECT_EQ(device.dispatchKeyword(keywordMessageControl, gstr("")), 0);
    EXPECT_EQ(device.dispatchKeyword(keywordEnd, gstr("")), 0);
    EXPECT_EQ(device.hasMessageProgram(), 1);
    EXPECT_EQ(device.dispatchKeyword(keywordTitle, gstr("Pump, 2")), 3);
    EXPECT_EQ(device.dispatchKeyword(keywordTitle, gstr("Pump")), 0);
    EXPECT_EQ(device.dispatchKeyword(keywordTitle, gstr("Pump")), 4);
    EXPECT_EQ(device.dispatchKeyword(keywordEnd, gstr("")), 1);
    EXPECT_EQ(device.defined, 1);

    // Without persistence, and with no disable program the start is skipped; enabling then starts
    // exactly one.
    device.setEnabled(0, 0);
    EXPECT_TRUE(services.started.empty());  // no disable program
    device.setEnabled(1, 0);
    ASSERT_EQ(services.started.size(), 1u);
    EXPECT_EQ(services.started[0], device.enableProgram.get());
    EXPECT_EQ(log.count("Pump enabled"), 1);
}

}  // namespace
