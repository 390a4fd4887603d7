/*
 * Feeds keyword lines to command lists of several kinds and checks the results, the chain of steps
 * and their row numbers. The fixture installs factories for test devices and test steps, so a POLL
 * line runs through the real parsing and the port's device lookup before it reaches a test step.
 */
#include "devices/gcommandlist.h"

#include "devices/ports_test_support.h"
#include "station/gkeyword.h"

namespace {

using namespace porttest;

gdriver* makeTestDevice() { return new TestDevice; }
// The cast holds because the device factory installed in SetUp makes TestDevice objects.
gportTransactionStep* makeTestStep(jserialPort& port, gdriver& device, const gstr& command, int32_t row) {
    return new TestStep(&port, static_cast<TestDevice*>(&device), std::string(command.view()), row);
}

class CommandList : public ::testing::Test {
protected:
    void SetUp() override {
        gundefinedObjects = 0;
        ginstallDeviceFactory(gdriverFamily::first, &makeTestDevice);
        ginstallPollStepFactory(&makeTestStep);
    }
    // The factories are shared by the whole process, so they are taken out again before another
    // test can meet them.
    void TearDown() override {
        ginstallDeviceFactory(gdriverFamily::first, nullptr);
        ginstallPollStepFactory(nullptr);
        gundefinedObjects = 0;
    }
    jserialPort port;
};

TEST_F(CommandList, PollValues) {
    struct Case {
        const char* value;
        int result;
        // Compared only when the line is accepted; the -1 in the refused cases is a filler.
        int32_t groupSize;
    } cases[] = {
        {"D1, A", 0, 0},   {"D1, A, 2", 0, 2}, {"D1, A, 0", 0, 0}, {"D1, A, -1", 3, -1},  // a negative group is refused
        {"D1, A, x", 3, -1}, {"D1, A, 2, 3", 3, -1}, {"D1", 3, -1}, {", A", 3, -1}, {"D1, ", 3, -1},
    };
    for (const Case& c : cases) {
        // A new list for each case, since in a shared one first would stay at the step of the
        // first accepted line.
        gcommandList list(gcommandList::pollingSequence, &port);
        EXPECT_EQ(list.parseKeyword(keywordPoll, gstr(c.value)), c.result) << c.value;
        if (c.result == 0) {
            EXPECT_EQ(list.first->groupSize, c.groupSize) << c.value;
        }
    }
}

TEST_F(CommandList, NumberingAndListKinds) {
    gcommandList polling(gcommandList::pollingSequence, &port);
    for (const char* v : {"D1, A", "D2, B", "D1, C"}) ASSERT_EQ(polling.parseKeyword(keywordPoll, gstr(v)), 0);
    std::vector<int32_t> rows;
    for (gportTransactionStep* s = polling.first; s != nullptr; s = s->next) rows.push_back(s->rows[0]);
    EXPECT_EQ(rows, (std::vector<int32_t>{0, 1, 2}));
    // Two lines that name D1 must lead to one device object, not to two of the same name.
    EXPECT_EQ(static_cast<TestStep*>(polling.first)->device, static_cast<TestStep*>(polling.last)->device);

    gcommandList init(gcommandList::firstFamilyInitList, &port);
    ASSERT_EQ(init.parseKeyword(keywordPoll, gstr("D1, I")), 0);
    ASSERT_EQ(init.parseKeyword(keywordPoll, gstr("D1, J")), 0);
    EXPECT_EQ(init.first->rows[0], -1);
    int32_t first = 5, reinit = 9;
    init.numberSteps(&first, nullptr);
    // An absent counter leaves its row alone, so the 5 and 6 of the first call survive this one,
    // which hands out 9 and 10.
    init.numberSteps(nullptr, &reinit);
    EXPECT_EQ(init.first->rows[1], 5);
    EXPECT_EQ(init.last->rows[1], 6);
    EXPECT_EQ(init.last->rows[2], 10);
    EXPECT_EQ(first, 7);

    gcommandList driverList(gcommandList::driverList, nullptr);
    // For this kind POLL falls through to the base class, which answers 2 here, while COMMAND
    // reaches the list's own branch and fails for want of a factory.
    EXPECT_EQ(driverList.parseKeyword(keywordPoll, gstr("D1, A")), 2);
    EXPECT_EQ(driverList.parseKeyword(keywordCommand, gstr("X")), 3);  // no second family here
    EXPECT_EQ(driverList.parseKeyword(keywordEnd, gstr("")), 5);  // an empty list
    EXPECT_EQ(polling.parseKeyword(keywordEnd, gstr("")), 1);
}

}  // namespace
