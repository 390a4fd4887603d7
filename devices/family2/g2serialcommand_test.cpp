#include "devices/family2/g2serialcommand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devices/family2/g2driver.h"
#include "devices/family2/g2elementdata.h"
#include "devices/family2/g2serialdevice.h"
#include "devices/ports_test_support.h"
#include "station/gkeyword.h"
#include "station/gkeywordids.h"
#include "station/gobjectkind.h"
#include "tools/simdevice/ptydevice.h"
#include "platform/sync.h"
#include "platform/testwait.h"

namespace {

using namespace porttest;
using Line = std::pair<int, const char*>;

// How the value of a valid reply is read: digits as a data item ("V=<n>;"), or a number
// or a text without a width, each ended by "!" ("V=<n>!").
enum class valueForm { data, number, text };

// A command of a text protocol: it sends its text; "V=<n>;" is a valid reply whose number
// is the data item Value (or "V=<n>!", Value read in the form given), "E=<n>;" an error
// reply with the error code Code.
class TextCommand : public g2commandShape {
public:
    explicit TextCommand(const char* text, g2errorCodeTable& codes, valueForm form = valueForm::data) {
        name.assign(text);
        g2elementScope buildScope;
        auto fixed = gcreateCommandElement(keywordFixedString, buildScope);
        const std::string quoted = std::string("\"") + text + ";\"";
        EXPECT_EQ(fixed->parseKeyword(keywordString, gstr(quoted.c_str())), gstationObject::accepted);
        EXPECT_EQ(fixed->parseKeyword(keywordEnd, gstr("")), gstationObject::finished);
        elements.push_back(std::move(fixed));

        g2replyScope scope;
        scope.valueNames = &valueNames;
        scope.errorCodes = &codes;
        scope.dataNames = &dataNames;
        add(responses, keywordRegexp, scope, {{keywordPattern, "V="}});
        switch (form) {
        case valueForm::data: add(responses, keywordData, scope, {{keywordName, "Value"}, {keywordPattern, "#+"}}); break;
        case valueForm::number:
            add(responses, keywordNumericalValue, scope, {{keywordName, "Value"}, {keywordType, "DECIMAL"}});
            break;
        case valueForm::text:
            add(responses, keywordStringValue, scope, {{keywordName, "Value"}, {keywordPattern, "#+"}});
            break;
        }
        add(responses, keywordRegexp, scope, {{keywordPattern, form == valueForm::data ? ";" : "!"}});
        scope.errorList = true;
        add(errors, keywordRegexp, scope, {{keywordPattern, "E="}});
        add(errors, keywordNumericalErrorCode, scope, {{keywordName, "Code"}, {keywordType, "DECIMAL"}});
        add(errors, keywordRegexp, scope, {{keywordPattern, ";"}});
    }

    const gstr& commandName() const override { return name; }
    const gcommandElementList& commandElements() const override { return elements; }
    const g2elementList& responseElements() const override { return responses; }
    const g2elementList& errorElements() const override { return errors; }
    const std::vector<std::pair<gstr, g2errorValue>>& presetErrorCodes() const override { return presets; }
    int32_t windowSize() const override { return window; }
    gtimeout replyTime() const override { return gtimeout(replyMs); }
    gtimeout templateDelay() const override { return gtimeout(0); }
    int32_t retries() const override { return retryCount; }
    const gcommandElementList* dataBlock(const gstr&) const override { return nullptr; }
    const gregisterValue* templateValue(const gstr&) const override { return nullptr; }
    const gparameterTable& parameters() const override { return commandParameters; }

    gstr name;
    int32_t window = 64;
    uint32_t replyMs = 2000;
    int32_t retryCount = 0;
    std::vector<std::pair<gstr, g2errorValue>> presets;

private:
    static void add(g2elementList& list, int kind, const g2replyScope& scope, std::initializer_list<Line> lines) {
        auto e = gcreateSerialElement(kind, scope, static_cast<int32_t>(list.size()));
        ASSERT_TRUE(e);
        for (const auto& [id, value] : lines) ASSERT_EQ(e->parseKeyword(id, gstr(value)), 0) << value;
        ASSERT_EQ(e->parseKeyword(keywordEnd, gstr("")), gstationObject::finished);
        list.push_back(std::move(e));
    }

    gcommandElementList elements;
    g2elementList responses, errors;
    g2valueNameTable valueNames;
    g2replyDataNameTable dataNames;
    gparameterTable commandParameters{5};
};

// The device's record of one command: every reader is active; deliveries are kept.
class Record : public g2commandRecord {
public:
    Record(g2serialDevice& device, const g2commandShape& shape) : m_device(device), m_shape(shape) {}
    g2serialDevice* device() const override { return &m_device; }
    const g2commandShape& definition() const override { return m_shape; }
    bool isActive(const jhashParameterValues&) override { return true; }
    void deliver(const jhashParameterValues&, const g2serialTransaction* reply) override {
        if (beforeDeliver) beforeDeliver();
        std::lock_guard<std::mutex> hold(m);
        std::string data;
        if (reply != nullptr) {
            const g2replyPositions& at = reply->completed()->positions;
            data.assign(reply->window() + at.positions[1], static_cast<size_t>(at.positions[2] - at.positions[1]));
        }
        delivered.push_back(reply != nullptr ? data : "(none)");
    }
    std::vector<std::string> deliveries() {
        std::lock_guard<std::mutex> hold(m);
        return delivered;
    }

    std::function<void()> beforeDeliver;

private:
    g2serialDevice& m_device;
    const g2commandShape& m_shape;
    std::mutex m;
    std::vector<std::string> delivered;
};

constexpr const char* script = R"(
EXPECT "A;" REPLY "xV=4V=42;"
EXPECT "B;" ERROR "E=3;"
EXPECT "C;" SILENT
EXPECT "D;" DELAY 30 REPLY "V=7;"
EXPECT "F;" ERROR "E=5;" REPLY "V=8;"
EXPECT "G;" REPLY "V=9;"
)";

class Commands : public ::testing::Test {
protected:
    void SetUp() override {
        stationKeywordTable();
        gundefinedObjects = 0;
        std::string error;
        ASSERT_TRUE(sim.start(deviceScript(), &error)) << error;
        setUpPort(port, sim.path());
        ASSERT_EQ(port.handle().open(sim.path().c_str(), 9600, 8, 0, 1, 0), 1);
        code = static_cast<g2errorCode*>(driver.errorCodes.crossReference(gstr("Code"), gundefinedObjects));
        code->kind = g2errorCode::kindNumber;
        driver.policy.errorCode = code;
        device.name.assign("Slave");
        device.driver = &driver;
        device.retries = 2;
        device.setPort(&port);
    }

    // The device's answers to the commands.
    virtual const char* deviceScript() const { return script; }

    // A command of the device, prepared as a polling step.
    struct Step {
        Step(Commands& t, const char* text, valueForm form = valueForm::data)
            : shape(text, t.driver.errorCodes, form), record(t.device, shape) {
            step = std::make_unique<g2serialCommand>(&t.port, record, 0, nullptr);
        }
        TextCommand shape;
        Record record;
        std::unique_ptr<g2serialCommand> step;
    };

    // The device has a list to re-initialise with.
    void giveReinitList(Step& s) { device.ownReinit.append(new g2serialCommand(&port, s.record, -1, nullptr)); }

    LogCatcher log;
    simdevice::PtyDevice sim;
    jserialPort port;
    g2driver driver;
    g2serialDevice device;
    g2errorCode* code = nullptr;
    WorkQueueRunning queue;
};

TEST_F(Commands, ValidErrorAndTimedOutEndsAgainstTheDevice) {
    Step valid(*this, "A"), error(*this, "B"), silent(*this, "C"), delayed(*this, "D");
    silent.shape.replyMs = 60;
    const struct {
        const char* name;
        Step& s;
        int32_t result;
        const char* delivered;
    } cases[] = {
        {"a false start, then the reply", valid, gportTransactionStep::resultValid, "42"},
        {"an error reply", error, gportTransactionStep::resultError, "(none)"},
        {"no reply", silent, gportTransactionStep::resultTimedOut, "(none)"},
        {"a late reply", delayed, gportTransactionStep::resultValid, "7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.s.step->prepare();
        c.s.step->execute(0);
        EXPECT_EQ(c.s.step->result.load(), c.result);
        ASSERT_TRUE(eventually([&] { return c.s.record.deliveries().size() == 1; }));
        EXPECT_EQ(c.s.record.deliveries()[0], c.delivered);
    }
    // The silent command was sent as often as the device's RETRIES say, and the device
    // reported its time-out once.
    ASSERT_TRUE(sim.device().waitForExchanges(5, platform::conditionWait));
    EXPECT_EQ(sim.device().received(), "A;B;C;C;D;");
    EXPECT_FALSE(device.timedOut.load()) << "the late reply came after";
    EXPECT_EQ(log.count("Slave timed out"), 1);
    EXPECT_EQ(log.count("Slave communicating"), 1);
}

// Replies, each in one write, whose value has no width and whose first start breaks off
// before its end mark: the first whole reply after it is the one taken.
class BrokenStarts : public Commands {
protected:
    const char* deviceScript() const override {
        return R"(
EXPECT "N1;" REPLY "V=!V=15!"
EXPECT "N2;" REPLY "V=!V=12!V=13!"
EXPECT "N3;" REPLY "V=!xyV=12!"
EXPECT "T1;" REPLY "V=!V=15!"
EXPECT "T2;" REPLY "V=!V=12!V=13!"
EXPECT "T3;" REPLY "V=!xyV=12!"
EXPECT "E1;" ERROR "E=;E=12;"
)";
    }
};

TEST_F(BrokenStarts, TheWholeReplyAfterABrokenStartIsTaken) {
    const struct {
        const char* command;
        valueForm form;
        int32_t result;
        const char* delivered;
        const char* codes;
    } cases[] = {
        {"N1", valueForm::number, gportTransactionStep::resultValid, "15", ""},
        {"N2", valueForm::number, gportTransactionStep::resultValid, "12", ""},
        {"N3", valueForm::number, gportTransactionStep::resultValid, "12", ""},
        {"T1", valueForm::text, gportTransactionStep::resultValid, "15", ""},
        {"T2", valueForm::text, gportTransactionStep::resultValid, "12", ""},
        {"T3", valueForm::text, gportTransactionStep::resultValid, "12", ""},
        {"E1", valueForm::number, gportTransactionStep::resultError, "(none)", " (Code = 12)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        Step s(*this, c.command, c.form);
        s.step->prepare();
        s.step->execute(0);
        EXPECT_EQ(s.step->result.load(), c.result);
        ASSERT_TRUE(eventually([&] { return s.record.deliveries().size() == 1; }));
        EXPECT_EQ(s.record.deliveries()[0], c.delivered);
        gstr codes;
        s.step->transaction->appendParameterText(codes);
        EXPECT_EQ(codes.view(), c.codes);
    }
}

// The capture window shows a reply element by element: the bytes before the reply as
// unmatched, then matched bytes, data and error codes each in their kind; a valid reply's
// title stands in the header's segment, an error reply's in its own.
TEST_F(Commands, TheCaptureShowsARepliesElements) {
    CaptureCatcher window(port.captureChannel());
    port.attachCapture(&window, 50);
    Step valid(*this, "A"), error(*this, "B");
    for (Step* s : {&valid, &error}) {
        s->step->prepare();
        s->step->execute(0);
    }
    const std::vector<std::string> shown = window.text();
    port.captureChannel().detach(nullptr);
    auto lineAfter = [&](const std::string& title) -> std::string {
        for (size_t i = 0; i + 1 < shown.size(); ++i)
            if (shown[i].find(title) != std::string::npos) return shown[i] + "\n" + shown[i + 1];
        return "(no line with " + title + ")";
    };
    const std::string validLines = lineAfter("Valid response received");
    EXPECT_NE(validLines.find(" - Valid response received\n2:xV=4|4:V=|5:42|4:;"), std::string::npos) << validLines;
    EXPECT_EQ(validLines.rfind("0:", 0), 0u) << "the title in the header's segment: " << validLines;
    EXPECT_EQ(validLines.find("|1:"), std::string::npos) << validLines;
    const std::string errorLines = lineAfter("Error response received");
    EXPECT_NE(errorLines.find(" - |1:Error response received"), std::string::npos) << errorLines;
    EXPECT_NE(errorLines.find("\n4:E=|6:3|4:;"), std::string::npos) << errorLines;
}

// On a port's thread a reply's delivery wakes the executor late: its next send wakes it
// once the delivery has waited its grace (the thread below only sleeps, which pays
// nothing, while it waits for the grace and for the first delivery), and so does the
// thread's next wait (for the second delivery).
TEST_F(Commands, APortThreadsDeliveryIsWokenByItsNextSendOrWait) {
    Step first(*this, "A"), second(*this, "D");
    first.step->prepare();
    second.step->prepare();
    gevent secondDelivered(1, 0);
    second.record.beforeDeliver = [&] { secondDelivered.set(); };
    std::thread polling([&] {
        const gportThreadMark mark;
        first.step->execute(0);
        EXPECT_TRUE(eventually([] {
            const auto due = platform::owedWakeDueIn();
            return !due || due->count() <= 0;
        }));
        second.step->execute(0);
        EXPECT_TRUE(eventually([&] { return first.record.deliveries().size() == 1; }));
        EXPECT_EQ(secondDelivered.wait(gtimeout(5000)), 1);
    });
    polling.join();
    EXPECT_EQ(first.record.deliveries(), std::vector<std::string>{"42"});
    ASSERT_TRUE(eventually([&] { return second.record.deliveries().size() == 1; }));
    EXPECT_EQ(second.record.deliveries()[0], "7");
}

// Exchanges that follow each other within the grace share one wake-up of the executor:
// their deliveries still come one by one in the order of the exchanges.
TEST_F(Commands, DeliveriesThatShareAWakeUpComeInTheOrderOfTheExchanges) {
    Step a(*this, "A"), g(*this, "G");
    a.step->prepare();
    g.step->prepare();
    std::mutex journalLock;
    std::string journal;
    a.record.beforeDeliver = [&] {
        std::lock_guard<std::mutex> hold(journalLock);
        journal += 'A';
    };
    g.record.beforeDeliver = [&] {
        std::lock_guard<std::mutex> hold(journalLock);
        journal += 'G';
    };
    constexpr size_t rounds = 20;
    std::thread polling([&] {
        const gportThreadMark mark;
        for (size_t i = 0; i < rounds; ++i) {
            EXPECT_EQ(a.step->execute(0), 1);
            EXPECT_EQ(g.step->execute(0), 1);
        }
    });
    polling.join();
    ASSERT_TRUE(eventually([&] { return g.record.deliveries().size() == rounds; }));
    std::string expected;
    for (size_t i = 0; i < rounds; ++i) expected += "AG";
    {
        std::lock_guard<std::mutex> hold(journalLock);
        EXPECT_EQ(journal, expected);
    }
    EXPECT_EQ(a.record.deliveries(), std::vector<std::string>(rounds, "42"));
    EXPECT_EQ(g.record.deliveries(), std::vector<std::string>(rounds, "9"));
}

// A step whose buffers are at their limit and three quarters queued wakes the executor
// with its next request, within the grace: waiting for the grace would let it take its
// last buffer and then hold the port until the executor had woken and freed one. The
// buffers first grow to the limit and are delivered; then the deliveries are held, so that
// only the exchanges count. The wake-up owed after the low step's exchange dates from that
// exchange: the one owed before was paid with its request.
TEST_F(Commands, AStepLowOnReplyBuffersWakesTheExecutorWithItsNextRequest) {
    Step s(*this, "A");
    s.shape.window = 64;
    s.step->prepare();
    const int32_t limit = s.step->replyBufferLimit();
    std::atomic<bool> hold{true};
    s.record.beforeDeliver = [&] {
        while (hold) std::this_thread::sleep_for(1ms);
    };
    // The exchanges that queue three quarters of the buffers.
    const int32_t toLow = (limit * gportTransactionStep::lowOnBuffersQueued + gportTransactionStep::lowOnBuffersParts - 1) /
                          gportTransactionStep::lowOnBuffersParts;
    bool delivered = false, owedSinceTheRequest = false;
    std::thread polling([&] {
        const gportThreadMark mark;
        for (int32_t i = 0; i < limit; ++i) s.step->execute(0);
        hold = false;
        platform::payOwedWake();
        delivered = eventually([&] { return s.record.deliveries().size() == static_cast<size_t>(limit); });
        hold = true;
        for (int32_t i = 0; i < toLow; ++i) s.step->execute(0);
        const auto request = std::chrono::steady_clock::now();
        s.step->execute(0);
        const auto owedFor = platform::owedWakeGrace - platform::owedWakeDueIn().value_or(platform::owedWakeGrace);
        owedSinceTheRequest = std::chrono::steady_clock::now() - owedFor >= request;
        hold = false;
    });
    polling.join();
    ASSERT_TRUE(delivered);
    EXPECT_TRUE(owedSinceTheRequest);
    ASSERT_TRUE(eventually([&] { return s.record.deliveries().size() == static_cast<size_t>(limit + toLow + 1); }));
}

TEST_F(Commands, ALateExecutorGetsMoreReplyBuffersWithinTheStepsLimits) {
    const struct {
        const char* name;
        int32_t window;
        int runs;  // how many go before one waits for the executor
    } cases[] = {
        {"small windows: as many as a step may have", 64, g2serialCommand::mostReplyBuffers},
        {"large windows: the two it starts with", 100 * 1024, g2serialCommand::replyBufferCount},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Step s(*this, "A");
        s.shape.window = c.window;
        s.step->prepare();
        std::atomic<bool> release{false};
        s.record.beforeDeliver = [&] {
            while (!release) std::this_thread::sleep_for(1ms);
        };
        std::atomic<int> ran{0};
        std::thread polling([&] {
            for (int i = 0; i <= c.runs; ++i) {
                s.step->execute(0);
                ++ran;
            }
        });
        const bool waited = eventually([&] { return s.step->bufferFree.handle().waiterCount() == 1; });
        EXPECT_EQ(ran.load(), c.runs);
        release = true;
        polling.join();
        ASSERT_TRUE(waited);
        // Each delivery read the reply of its own exchange.
        ASSERT_TRUE(eventually([&] { return s.record.deliveries().size() == static_cast<size_t>(c.runs) + 1; }));
        EXPECT_EQ(s.record.deliveries(), std::vector<std::string>(static_cast<size_t>(c.runs) + 1, "42"));
    }
}

TEST_F(Commands, TimeOutsAreResentUpToTheRetryCountThenTheDeviceIsReinitialised) {
    Step silent(*this, "C");
    giveReinitList(silent);
    silent.shape.replyMs = 40;
    silent.shape.retryCount = 3;  // the command's RETRIES wins over the device's 2
    silent.step->prepare();
    silent.step->execute(0);
    EXPECT_EQ(silent.step->result.load(), gportTransactionStep::resultTimedOut);
    // The simulated device reads the last send on its own thread, maybe after the step's end.
    ASSERT_TRUE(sim.device().waitForExchanges(3, platform::conditionWait));
    EXPECT_EQ(sim.device().received(), "C;C;C;");
    EXPECT_EQ(device.initState.load(), 2);
    EXPECT_EQ(silent.step->timeoutCount, 0);
    EXPECT_TRUE(device.timedOut.load());
}

// What an error reply leads to, by the driver's ERROR_HANDLING: the sends of one
// execution, its result, and whether the device is to be re-initialised.
TEST_F(Commands, ErrorRepliesFollowTheDriversPolicy) {
    const struct {
        const char* name;
        const char* retry;
        const char* reinit;
        int32_t retries;
        int sends;
        int32_t initState;
    } cases[] = {
        {"ignored", "NONE", "NONE", 0, 1, 0},
        {"retried until RETRIES tries, then ignored", "VALUES, 3", "NONE", 3, 3, 0},
        {"another code is not retried", "VALUES, 4", "NONE", 3, 1, 0},
        {"re-initialised", "NONE", "VALUES, 3", 0, 1, 2},
        {"every code retried", "DEFAULT", "NONE", 2, 2, 0},
    };
    Step error(*this, "B");
    giveReinitList(error);
    error.step->prepare();
    size_t sentBefore = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (g2errorList* list : {&driver.policy.retry, &driver.policy.reinit}) {
            list->listMode = g2errorList::mode::unset;
            list->numbers.clear();
        }
        ASSERT_EQ(driver.policy.retry.parse(gstr(c.retry), code), gstationObject::accepted);
        ASSERT_EQ(driver.policy.reinit.parse(gstr(c.reinit), code), gstationObject::accepted);
        driver.policy.retryCount = c.retries;
        driver.policy.retryDelay = gtimeout(5);
        device.initState.store(0);
        error.step->execute(0);
        EXPECT_EQ(error.step->result.load(), gportTransactionStep::resultError);
        EXPECT_EQ(error.step->errorCount, 0);
        ASSERT_TRUE(sim.device().waitForExchanges(sentBefore + static_cast<size_t>(c.sends), platform::conditionWait));
        sentBefore += static_cast<size_t>(c.sends);
        EXPECT_EQ(sim.device().exchanges().size(), sentBefore);
        EXPECT_EQ(device.initState.load(), c.initState);
    }
}

// A control's own command: the state learns the data of a valid reply and keeps the error
// codes of an error reply after the step is gone.
TEST_F(Commands, AControlKeepsWhatItReceivedAfterTheStepIsGone) {
    TextCommand valid("A", driver.errorCodes), error("B", driver.errorCodes);
    Record validRecord(device, valid), errorRecord(device, error);
    greceiveState state;
    state.controlName.assign("Ctl");
    jhashParameterValues none;
    g2serialCommand::runForControl(port, validRecord, none, &state);
    EXPECT_EQ(state.state.load(), gportTransactionStep::resultValid);
    ASSERT_NE(state.replyEntry, nullptr);
    EXPECT_EQ(state.replyEntry->name.view(), "Value");
    EXPECT_EQ(state.replyEntry->text.view(), "42");

    g2serialCommand::runForControl(port, errorRecord, none, &state);
    EXPECT_EQ(state.state.load(), gportTransactionStep::resultError);
    ASSERT_EQ(state.errors.size(), 1u);
    ASSERT_NE(state.errorEntry, nullptr);
    EXPECT_EQ(state.errorEntry->number, 3u);
    EXPECT_EQ(state.errorEntry->name.view(), "Code");
    EXPECT_EQ(port.status(), jserialPort::statusWaitingForControl);
}

TEST_F(Commands, TheErrorCodesAsText) {
    TextCommand error("B", driver.errorCodes);
    g2errorValue text;
    text.kind = g2errorCode::kindText;
    text.text.assign("a\\b");
    error.presets.emplace_back(gstr("Reason"), std::move(text));
    g2errorValue big;
    big.kind = g2errorCode::kindNumber;
    big.number = 4294967295u;
    error.presets.emplace_back(gstr("Big"), std::move(big));
    Record record(device, error);
    g2serialCommand step(&port, record, 0, nullptr);
    step.prepare();
    gstr out;
    step.transaction->appendParameterText(out);
    EXPECT_EQ(out.view(), R"( (Big = 4294967295, Reason = "a\\b"))");

    TextCommand plain("A", driver.errorCodes);
    Record plainRecord(device, plain);
    g2serialCommand none(&port, plainRecord, 0, nullptr);
    none.prepare();
    gstr empty;
    none.transaction->appendParameterText(empty);
    EXPECT_EQ(empty.length(), 0) << "no parentheses without error codes";
}

}  // namespace
