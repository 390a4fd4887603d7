#include "scl/sclthreadtask.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/gfoundationservices.h"
#include "foundation/gmemorystream.h"
#include "foundation/guiservices.h"
#include "platform/testwait.h"
#include "scl/gcodetable.h"
#include "scl/sclcalltask.h"
#include "scl/sclprocessortask.h"
#include "platform/testfolders.h"
#include "platform/testsyscall.h"
#include "scl/sclservices.h"
#include "scl/scl_blocked_controls.h"
#include "scl/scl_test_support.h"

namespace {

using namespace std::chrono_literals;

// The user as the controls meet it: every report and prompt is recorded and answered.
class recordingUser : public sclUserInterface, public gguiServices {
public:
    void showError(const gstr& report, const gstr& programText, int32_t offset, sclReportMode mode) override {
        std::lock_guard<std::mutex> lock(mutex);
        reports.push_back({std::string(report.view()), std::string(programText.view()), offset, mode});
    }
    void message(const gstr& caption, sclMessageKind kind, const gstr& text) override {
        record(caption, "message " + std::to_string(static_cast<int>(kind)) + ": " + std::string(text.view()));
    }
    int confirm(const gstr& caption, bool yesNo, const gstr& text) override {
        record(caption, std::string(yesNo ? "yes/no: " : "ok/cancel: ") + std::string(text.view()));
        return answer;
    }
    int input(const gstr& caption, const gstr& prompt, gstr& value) override {
        record(caption, "input: " + std::string(prompt.view()));
        if (answer) value.assign("typed");
        return answer;
    }
    // The kill question.
    int messageBox(const gstr& text, uint32_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        questions.emplace_back(text.view());
        return killAnswer;
    }
    void postMessageBox(const gstr&, uint32_t) override {}
    void postLogLine(const gstr& line, int) override {
        std::lock_guard<std::mutex> lock(mutex);
        logLines.emplace_back(line.view());
    }

    struct report {
        std::string text, program;
        int32_t offset;
        sclReportMode mode;
    };
    std::mutex mutex;
    std::vector<report> reports;
    std::vector<std::string> prompts, questions, logLines;
    int answer = 1;
    int killAnswer = gidYes;

private:
    void record(const gstr& caption, const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        prompts.push_back(std::string(caption.view()) + " | " + what);
    }
};

// Programs by name, as CALL and RUN find them, and one device, PLC on the port LINE1, with
// programs of its own.
class programTable : public sclProgramFinder {
public:
    gcodeTable* findProgram(const gstr& name) override { return lookup(programs, name); }
    deviceSearch findDevice(const gstr& port, const gstr& name, gdriver*& device) override {
        if (port.view() != "LINE1") return deviceSearch::noPort;
        if (name.view() != "PLC") return deviceSearch::noDevice;
        device = &plc;
        return deviceSearch::found;
    }
    gcodeTable* findDeviceProgram(gdriver& device, const gstr& name) override {
        askedDevice = &device;
        return &device == &plc ? lookup(devicePrograms, name) : nullptr;
    }
    std::map<std::string, gcodeTable*> programs, devicePrograms;
    testDevice plc;
    std::atomic<gdriver*> askedDevice{nullptr};

private:
    static gcodeTable* lookup(const std::map<std::string, gcodeTable*>& table, const gstr& name) {
        auto it = table.find(std::string(name.view()));
        return it == table.end() ? nullptr : it->second;
    }
};

// The station's network server as programs start and stop it.
class countingServer : public sclNetworkServer {
public:
    void start() override { ++starts; }
    void stop() override { ++stops; }
    bool isRunning() override { return starts > stops; }
    int starts = 0, stops = 0;
};

// A station open for controls; whatever a test leaves running is killed at its end.
class controls : public ::testing::Test {
protected:
    controls() {
        gfoundationServices foundation = gfoundationServices::installed();
        foundation.gui = &user;
        gfoundationServices::install(foundation);
        gsclServices::install({.ui = &user, .programs = &table, .network = &server});
        sclThreadTask::resetRunState();
    }
    ~controls() override {
        sclThreadTask::stopAll(0);
        sclThreadTask::kill();
        gsclServices::install(savedScl);
        gfoundationServices::install(savedFoundation);
    }

    // A program of that name (and title) whose text is source.
    gcodeTable& program(const char* name, const char* source, const char* title = nullptr) {
        programs.push_back(std::make_unique<gcodeTable>(name));
        programs.back()->setText(source);
        if (title) programs.back()->setTitle(gstr(title));
        table.programs[name] = programs.back().get();
        return *programs.back();
    }
    // A program of the device PLC.
    gcodeTable& deviceProgram(const char* name, const char* source,
                              gcodeTable::owner owner = gcodeTable::owner::device) {
        programs.push_back(std::make_unique<gcodeTable>(name));
        programs.back()->setText(source);
        programs.back()->setOwner(owner);
        table.devicePrograms[name] = programs.back().get();
        return *programs.back();
    }
    static bool start(gcodeTable& body, uint32_t delayMs = 0) { return startTask(body, delayMs) != nullptr; }
    // The started task (alive until its program ends), or null.
    static sclEventTask* startTask(gcodeTable& body, uint32_t delayMs = 0) {
        gprogramReference reference(&body);
        auto* task = new sclEventTask(reference, delayMs);
        return sclThreadTask::start(task) ? task : nullptr;
    }
    // Starts endless controls and waits until each runs its program.
    static void startEndless(std::initializer_list<gcodeTable*> bodies) {
        for (gcodeTable* body : bodies) {
            sclEventTask* task = startTask(*body);
            ASSERT_NE(task, nullptr);
            ASSERT_TRUE(platform::eventually([task] { return task->hasBegun(); }));
        }
    }

    gfoundationServices savedFoundation = gfoundationServices::installed();
    gsclServices savedScl = gsclServices::installed();
    // Runs the program in this thread as an event task would in its own; the task's
    // variables are kept for the test to read.
    int runHere(gcodeTable& body, gdriver* device = nullptr) {
        gprogramReference reference(&body);
        here = std::make_unique<sclEventTask>(reference, 0);
        here->setDevice(device);
        return here->run();
    }
    double number(const char* name) {
        double x = -12345;
        if (sclVariable* v = here->findVariable(gstr(name))) v->getReal(x);
        return x;
    }
    // The error numbers reported so far, by their messages.
    std::vector<std::string> reported() {
        std::vector<std::string> out;
        for (const auto& r : user.reports) out.push_back(r.text.substr(r.text.rfind('\t') + 1));
        return out;
    }

    recordingUser user;
    programTable table;
    countingServer server;
    std::vector<std::unique_ptr<gcodeTable>> programs;
    std::unique_ptr<sclEventTask> here;
};

constexpr const char* endlessLoop = "10 X = X + 1\n20 GOTO 10";

TEST_F(controls, AControlRunsToItsEndAndLeavesTheRunningList) {
    std::atomic<int> seen{-1};
    gprogramReference reference(&program("P", "X = 6 * 7"));
    auto* task = new sclEventTask(reference, 0);
    // The end action runs while the task's variables still exist.
    task->setEndAction([task, &seen] {
        double x = 0;
        if (sclVariable* v = task->findVariable(gstr("X"))) v->getReal(x);
        seen = static_cast<int>(x);
    });
    ASSERT_TRUE(sclThreadTask::start(task));
    ASSERT_TRUE(sclThreadTask::waitForNoneRunning(gtimeout(5000)));
    EXPECT_EQ(seen, 42);
    EXPECT_TRUE(sclThreadTask::stopAll(0));
    EXPECT_FALSE(sclThreadTask::canStart());
}

TEST_F(controls, AnEndlessControlKeepsTheStopWaitingAndIsKilledAfterTheQuestion) {
    startEndless({&program("LOOP", endlessLoop, "Pump cycle")});
    EXPECT_FALSE(sclThreadTask::stopAll(100));
    EXPECT_FALSE(sclThreadTask::canStart());

    // The operator declines: the station stays open for controls.
    user.killAnswer = gidNo;
    EXPECT_FALSE(sclThreadTask::askToKill());
    ASSERT_EQ(user.questions.size(), 1u);
    EXPECT_EQ(user.questions[0],
              "The control Pump cycle is still in progress and doesn't seem to want to finish. Do you want to kill it?");
    EXPECT_TRUE(sclThreadTask::canStart());
    EXPECT_EQ(sclThreadTask::runningCount(), 1);

    // Then accepts: the control ends at its next word.
    user.killAnswer = gidYes;
    EXPECT_FALSE(sclThreadTask::stopAll(50));
    // The loop never ends itself: a stop that waited for it would never return.
    EXPECT_TRUE(sclThreadTask::askToKill());
    sclThreadTask::kill();
    EXPECT_EQ(sclThreadTask::runningCount(), 0);
    EXPECT_EQ(user.reports.size(), 0u);   // an abort is no error
}

TEST_F(controls, TheQuestionListsEveryRunningControlOldestFirst) {
    startEndless({&program("FIRST", endlessLoop), &program("SECOND", endlessLoop), &program("THIRD", endlessLoop)});
    EXPECT_EQ(std::string(sclThreadTask::makeForceQuitDialogMessage().view()),
              "The following controls are still in progress and don't seem to want to finish:\n\n"
              "\tFIRST\n\tSECOND\n\tTHIRD\n\nDo you want to kill them?");
    sclThreadTask::kill();
    EXPECT_TRUE(user.questions.empty());
    EXPECT_EQ(sclThreadTask::runningCount(), 0);
}

TEST_F(controls, AStopDuringTheStartDelayEndsTheTaskUnrun) {
    std::atomic<int> ran{-1};
    // A stop that waited for the start delay would take all of it.
    constexpr std::chrono::milliseconds startDelay = 60s;
    gprogramReference reference(&program("LATE", "X = 1"));
    auto* task = new sclEventTask(reference, static_cast<uint32_t>(startDelay.count()));
    task->setEndAction([task, &ran] { ran = task->findVariable(gstr("X")) != nullptr; });
    ASSERT_TRUE(sclThreadTask::start(task));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(sclThreadTask::stopAll());
    EXPECT_TRUE(platform::endedBeforeFault(before, startDelay));
    EXPECT_EQ(ran, 0);
    // Nothing starts until the next station.
    EXPECT_FALSE(sclEventTask::startProgram(reference, 0));
    EXPECT_TRUE(sclThreadTask::askToKill());   // none left: no question
    EXPECT_TRUE(user.questions.empty());
}

namespace {

// A control whose deletion in a thread other than its starter's waits until the test has
// freed what its end action touches, as a station's unload frees it after the stop of the
// controls. The wait is bounded: such a deletion holds the list of controls, which the test
// reads before the unload, and an unbounded wait would hold the test for ever.
class endsAfterTheUnload : public sclEventTask {
public:
    endsAfterTheUnload(const gprogramReference& reference, std::shared_future<void> unloaded)
        : sclEventTask(reference, 0), m_unloaded(std::move(unloaded)) {}
    ~endsAfterTheUnload() override {
        if (std::this_thread::get_id() != m_starter &&
            m_unloaded.wait_for(platform::conditionWait) != std::future_status::ready)
            ADD_FAILURE() << "deleted in its own thread, the control waited for the unload past the bound while it held "
                             "the list of controls";
    }

private:
    std::thread::id m_starter = std::this_thread::get_id();
    std::shared_future<void> m_unloaded;
};

}  // namespace

// A start that comes after the stop has found no control left (a timer, a port or a peer
// that asked canStart just before the stop) is refused in the starter's thread: the stop
// waits for nothing more, and the station's programs and the objects that an end action
// touches (a program's trigger, a screen's button) go with the unload right after it (the
// fault: the control was listed anyway and ended later in its own thread, after them).
TEST_F(controls, AStartAfterTheStopHasFoundNoneIsRefusedInTheStartersThread) {
    auto body = std::make_unique<gcodeTable>("LATE");
    body->setText("X = 1");
    auto triggerRunning = std::make_unique<std::atomic<bool>>(true);
    ASSERT_TRUE(sclThreadTask::stopAll(0));

    std::promise<void> unloaded;
    gprogramReference reference(body.get());
    auto* task = new endsAfterTheUnload(reference, unloaded.get_future().share());
    task->setEndAction([running = triggerRunning.get()] { running->store(false); });
    EXPECT_FALSE(sclThreadTask::start(task));
    EXPECT_FALSE(triggerRunning->load()) << "the control outlives its start";
    EXPECT_EQ(sclThreadTask::runningCount(), 0);
    // The unload.
    body.reset();
    triggerRunning.reset();
    unloaded.set_value();
    // Bounded, and far beyond a passing test's wait: a control listed anyway fails the test
    // here rather than hold it.
    EXPECT_TRUE(sclThreadTask::waitForNoneRunning(gtimeout(static_cast<uint32_t>(platform::conditionWait.count()))))
        << "a control still runs after the unload";
}

// A program object given a new text between runs runs the new text from its own start and
// finds its own line numbers (the fault: the first run's line index was kept, and pointed
// into the text the new one replaced, freed when the new one is longer).
TEST_F(controls, AProgramGivenANewTextBetweenRunsRunsTheNewText) {
    gcodeTable& body = program("AGAIN", "10 X = 1\n20 GOTO 40\n30 X = 99\n40 Y = 1");
    ASSERT_EQ(runHere(body), 1);
    EXPECT_EQ(number("X"), 1);
    EXPECT_EQ(number("Y"), 1);
    body.setText("REM a longer text, which does not fit where the first one was\n"
                 "X = 2\nGOTO 50\nX = 98\n50 Y = 2");
    ASSERT_EQ(runHere(body), 1);
    EXPECT_EQ(number("X"), 2);
    EXPECT_EQ(number("Y"), 2);
}

TEST_F(controls, WaitsEndWhenTheStationStops) {
    gprogramReference reference(&program("W", "X = 1"));
    sclEventTask task(reference, 0);
    EXPECT_EQ(task.wait(1), 1);
    std::thread stopper([] {
        std::this_thread::sleep_for(20ms);
        sclThreadTask::stopAll(0);
    });
    constexpr std::chrono::milliseconds longWait = 60s;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(task.wait(static_cast<uint32_t>(longWait.count())), 0);
    EXPECT_TRUE(platform::endedBeforeFault(before, longWait));
    stopper.join();
    EXPECT_EQ(task.wait(60000), 0);

    // A post to a mailbox that nobody empties gives up as well.
    testRun r("X = 1");
    EXPECT_EQ(r.task->postEvent(1), 1);
    EXPECT_EQ(r.task->postEvent(2), 0);
}

TEST_F(controls, APostGivesUpOnceTheTasksRunHasEnded) {
    testRun r("X = 1");
    ASSERT_EQ(r.task->postEvent(1), 1);
    std::atomic<int> result{-1};
    std::thread poster([&] { result = r.task->postEvent(2); });
    ASSERT_EQ(r.run(), 1);
    poster.join();
    EXPECT_EQ(result, 0);
}

TEST_F(controls, StartsBeyondTheBoundAreRefusedAndLogged) {
    gcodeTable& body = program("MANY", "X = 1", "Many");
    for (int32_t i = 0; i < sclThreadTask::maxControls; ++i) ASSERT_TRUE(start(body, 60000));
    EXPECT_FALSE(start(body, 60000));
    EXPECT_EQ(sclThreadTask::runningCount(), sclThreadTask::maxControls);
    ASSERT_EQ(user.logLines.size(), 1u);
    EXPECT_NE(user.logLines[0].find("The control Many was not started: 256 controls are running already."),
              std::string::npos);
    EXPECT_TRUE(sclThreadTask::stopAll());
}

TEST_F(controls, AFailedControlIsReportedInItsOwnThreadWithTheFailingPlace) {
    const std::string source = "X = 1\nY = 2\nX = )";
    ASSERT_TRUE(start(program("BAD", source.c_str(), "Bad one")));
    ASSERT_TRUE(sclThreadTask::waitForNoneRunning(gtimeout(5000)));
    ASSERT_EQ(user.reports.size(), 1u);
    const auto& report = user.reports[0];
    EXPECT_EQ(report.mode, sclReportMode::wait);
    EXPECT_EQ(report.program, source);
    EXPECT_EQ(report.text.find("The following error occurred in the SCL program \"Bad one:\"\n\n\t"), 0u);
    EXPECT_EQ(report.offset, static_cast<int32_t>(source.rfind(')')));
}

// The runs on other computers stop once, when the station stops its controls.
TEST_F(controls, StoppingTheControlsStopsTheRunsOnOtherComputers) {
    struct countingRemote : sclRemoteRunner {
        int runRemote(uint32_t, const gstr&, std::vector<std::pair<gstr, gstr>>, int, const gstr&,
                      std::shared_ptr<sclRemoteWait>) override {
            return noConnection;
        }
        void stopAll() override { ++stops; }
        int stops = 0;
    } remote;
    gsclServices services = gsclServices::installed();
    services.remote = &remote;
    gsclServices::install(services);
    EXPECT_TRUE(sclThreadTask::stopAll(0));
    EXPECT_TRUE(sclThreadTask::stopAll(0));
    services.remote = nullptr;
    gsclServices::install(services);
    EXPECT_EQ(remote.stops, 1);
}

TEST_F(controls, PromptsGoToTheOperatorOnlyWhileControlsMayStart) {
    gprogramReference reference(&program("ASK", "X = 1", "Asker"));
    sclEventTask task(reference, 0);
    gstr value("old");
    task.doPrint(2, gstr("stop"));
    EXPECT_EQ(task.doConfirm(0, gstr("sure?")), 1);
    EXPECT_EQ(task.doInput(gstr("name"), value), 1);
    EXPECT_EQ(value.view(), "typed");
    EXPECT_EQ(user.prompts, (std::vector<std::string>{"Asker | message 2: stop", "Asker | ok/cancel: sure?",
                                                      "Asker | input: name"}));

    sclThreadTask::stopAll(0);
    value.assign("old");
    task.doPrint(0, gstr("late"));
    EXPECT_EQ(task.doConfirm(1, gstr("late?")), 0);
    EXPECT_EQ(task.doInput(gstr("late"), value), 0);
    EXPECT_EQ(value.view(), "old");
    EXPECT_EQ(user.prompts.size(), 3u);
}

TEST_F(controls, TriggerContextDecidesWhatAnEventTaskMayRead) {
    gprogramReference reference(&program("T", "X = 1"));
    sclTriggerContext fromRegister;
    fromRegister.from = sclTriggerContext::kind::registerChange;
    fromRegister.name.assign("Pump");
    sclEventTask registerTask(reference, 0, std::move(fromRegister));
    sclTriggerContext fromDevice;
    fromDevice.from = sclTriggerContext::kind::device;
    fromDevice.name.assign("Dev");
    fromDevice.buffer.assign("\x01\x02", 2);
    sclEventTask deviceTask(reference, 0, std::move(fromDevice));
    sclTriggerContext enabledDevice;
    enabledDevice.from = sclTriggerContext::kind::device;
    sclEventTask noBytes(reference, 0, std::move(enabledDevice));
    sclEventTask plain(reference, 0);

    // The bytes a device received are no BUFFER for its control; they make its message
    // known by name.
    struct row {
        int32_t category;
        int plain, fromRegister, fromDevice, noBytes;
    } rows[] = {{0, 1, 1, 1, 1},  {1, 0, 0, 0, 0},  {6, 1, 1, 1, 1},  {10, 0, 0, 0, 0}, {11, 0, 1, 1, 1},
                {12, 0, 0, 1, 1}, {13, 0, 0, 1, 0}, {14, 0, 0, 0, 0}, {15, 0, 0, 0, 0}, {16, 0, 0, 0, 0}};
    for (const row& r : rows) {
        EXPECT_EQ(plain.isCategoryAllowed(r.category), r.plain) << r.category;
        EXPECT_EQ(registerTask.isCategoryAllowed(r.category), r.fromRegister) << r.category;
        EXPECT_EQ(deviceTask.isCategoryAllowed(r.category), r.fromDevice) << r.category;
        EXPECT_EQ(noBytes.isCategoryAllowed(r.category), r.noBytes) << r.category;
    }
    EXPECT_EQ(registerTask.getTriggerName().view(), "Pump");
    EXPECT_EQ(deviceTask.getBuffer().length(), 2);
}

// --- data processors

struct processorRun {
    explicit processorRun(const char* source, const char* bufferBytes = nullptr) : body("PROC") {
        body.setText(source);
        if (bufferBytes) buffer.assign(bufferBytes);
        reference.setProgram(&body);
    }
    int run() {
        task = std::make_unique<sclProcessorTask>(reference, trigger, buffer);
        return task->run();
    }
    gcodeTable body;
    gprogramReference reference;
    gstr trigger{"Level"};
    gstr buffer;
    std::unique_ptr<sclProcessorTask> task;
};

TEST_F(controls, ADataProcessorHandsBackItsResults) {
    struct row {
        const char* source;
        int unsignedOk;
        uint32_t unsignedValue;
    } rows[] = {{"RESULT = 3.5", 0, 0}, {"RESULT = 4294967295", 1, 4294967295u}, {"RESULT = -1", 0, 0},
                {"RESULT = 4294967296", 0, 0}, {"X = 1", 0, 0}, {"RESULT = 7", 1, 7}};
    for (const row& r : rows) {
        processorRun p(r.source);
        ASSERT_EQ(p.run(), 1) << r.source;
        uint32_t value = 0;
        EXPECT_EQ(p.task->getUnsignedResult(value), r.unsignedOk) << r.source;
        if (r.unsignedOk) {
            EXPECT_EQ(value, r.unsignedValue) << r.source;
        }
    }

    processorRun p("RESULT$ = \"Level\" + \":ab\"\nRESULT% = 1 = 1\nMASKRESULT% = 2 > 1", "ab");
    ASSERT_EQ(p.run(), 1);
    gstr text;
    ASSERT_TRUE(p.task->getStringResult(text));
    EXPECT_EQ(text.view(), "Level:ab");
    EXPECT_EQ(p.task->getTriggerName().view(), "Level");
    EXPECT_EQ(p.task->getBuffer().view(), "ab");
    EXPECT_EQ(p.task->isCategoryAllowed(10), 1);
    int32_t flag = 0;
    EXPECT_TRUE(p.task->getIntegerResult(flag));
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(p.task->getMaskResult(), 1);
}

TEST_F(controls, ADataProcessorReadsAnalogResultsWithTheirSigns) {
    std::vector<double> values;
    std::vector<int8_t> signs;
    processorRun array("RESULT[0] = 1.5\nRESULT[1] = 2\nRESULT[2] = -3");
    ASSERT_EQ(array.run(), 1);
    ASSERT_TRUE(array.task->getAnalogResults(values, signs, 3));
    EXPECT_EQ(values, (std::vector<double>{1.5, 2, -3}));
    EXPECT_EQ(signs, (std::vector<int8_t>{0, 0, 0}));
    EXPECT_FALSE(array.task->getAnalogResults(values, signs, 4));

    processorRun marked("RESULT[0] = 1\nRESULT[1] = 2\nGLRESULT[0] = -0.5\nGLRESULT[1] = 9");
    ASSERT_EQ(marked.run(), 1);
    ASSERT_TRUE(marked.task->getAnalogResults(values, signs, 2));
    EXPECT_EQ(signs, (std::vector<int8_t>{-1, 1}));

    processorRun single("RESULT = 4\nGLRESULT = 1");
    ASSERT_EQ(single.run(), 1);
    ASSERT_TRUE(single.task->getAnalogResults(values, signs, 1));
    EXPECT_EQ(values, std::vector<double>{4});
    EXPECT_EQ(signs, std::vector<int8_t>{1});

    processorRun none("X = 1");
    ASSERT_EQ(none.run(), 1);
    EXPECT_FALSE(none.task->getAnalogResults(values, signs, 1));
}

TEST_F(controls, AFailingDataProcessorIsReportedOnceAndDisabled) {
    processorRun p("10 GOTO 10");
    EXPECT_EQ(p.run(), 0);
    ASSERT_EQ(user.reports.size(), 1u);
    EXPECT_EQ(user.reports[0].mode, sclReportMode::post);
    EXPECT_NE(user.reports[0].text.find("Maximum number of instructions exceeded"), std::string::npos);
    EXPECT_EQ(p.body.enabled.load(), 0);
    // The next trigger ends before the first word, without a report.
    EXPECT_EQ(p.run(), 0);
    EXPECT_EQ(user.reports.size(), 1u);

    // BUFFER without a buffer is refused (a data processor changes nothing, so no writes).
    processorRun noBuffer("X$ = BUFFER$");
    EXPECT_EQ(noBuffer.run(), 0);
    EXPECT_NE(user.reports.back().text.find(std::string(sclError::message(31).view())), std::string::npos);
    for (int32_t category : {1, 3, 5, 6, 7, 8, 9, 12, 13, 14, 15, 16})
        EXPECT_EQ(noBuffer.task->isCategoryAllowed(category), 0) << category;
    for (int32_t category : {0, 2, 4, 11, 17}) EXPECT_EQ(noBuffer.task->isCategoryAllowed(category), 1) << category;
}

// --- CALL's child task

// A host that records what reaches it.
class recordingHost : public testTask {
public:
    using testTask::testTask;
    void doPrint(int32_t kind, const gstr& text) override { printed.push_back(std::to_string(kind) + std::string(text.view())); }
    gstr getTriggerName() override { return gstr("Trigger"); }
    int wait(int32_t milliseconds) override { return milliseconds == 7 ? 1 : 0; }
    std::vector<std::string> printed;
};

TEST_F(controls, ACalledProgramForwardsItsHostThroughEveryLevel) {
    gcodeTable outer("OUTER"), middle("MIDDLE"), inner("INNER");
    outer.setText("A = 1");
    middle.setText("B = 2");
    inner.setText("C = 3");
    recordingHost host{gprogramReference(&outer)};
    host.refusedCategory = 8;
    sclCallTask first(gprogramReference(&middle), host);
    sclCallTask second(gprogramReference(&inner), first);

    second.doPrint(1, gstr("hello"));
    EXPECT_EQ(host.printed, std::vector<std::string>{"1hello"});
    EXPECT_EQ(second.getTriggerName().view(), "Trigger");
    EXPECT_EQ(second.wait(7), 1);
    EXPECT_EQ(second.getProgramName().view(), "OUTER");
    EXPECT_EQ(second.isCategoryAllowed(1), 1);
    EXPECT_EQ(second.isCategoryAllowed(8), 0);
    EXPECT_EQ(second.isCategoryAllowed(3), 1);

    // Parent variables are the immediate caller's, made when missing.
    sclVariable* parent = second.getParentVariable(gstr("N$"));
    EXPECT_EQ(parent, first.findVariable(gstr("N$")));
    EXPECT_EQ(host.findVariable(gstr("N$")), nullptr);
}

// --- CALL, RUN, DELAY and LAUNCH

std::string message(int32_t number) { return std::string(sclError::message(number).view()); }

TEST_F(controls, ACalledProgramGetsItsArgumentsAndSetsItsCallersVariables) {
    program("SUB", "SETPVAR \"R%\", N%: SETPVAR \"T$\", NAME$ + \"!\": SETPVAR \"L\", LEVEL * 2");
    ASSERT_EQ(runHere(program("MAIN", "CALL \"SUB\", \"N%\", 1 = 1, \"NAME$\", \"pump\", \"LEVEL\", 2.5: AFTER = 1")), 1);
    EXPECT_EQ(number("AFTER"), 1);
    EXPECT_EQ(number("L"), 5);
    int32_t r = 0;
    ASSERT_TRUE(here->findVariable(gstr("R%"))->getBoolean(r));
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(user.reports.empty());

    struct row {
        const char* source;
        std::string error;
    } rows[] = {
        {"CALL \"SUB\", \"N%\", 1 = 1, \"n%\", 1 = 1", message(105)}, {"CALL \"NOPE\"", message(91)},
        {"CALL \"SUB\", \"1X\", 1", message(29)},                      {"CALL \"SUB\", \"N%\"", message(76)},
        {"CALL \"SUB\", 2", "String expected"},
    };
    for (const row& c : rows) {
        user.reports.clear();
        EXPECT_EQ(runHere(program("BAD", c.source)), 0) << c.source;
        EXPECT_EQ(reported(), std::vector<std::string>{c.error}) << c.source;
    }
}

TEST_F(controls, AFailingCalledProgramIsReportedOnceByItsNameAndEndsItsCallers) {
    program("FAILS", "X = )", "Failing sub");
    program("MIDDLE", "CALL \"FAILS\": MIDDLE = 1");
    EXPECT_EQ(runHere(program("TOP", "CALL \"MIDDLE\": TOP = 1")), 0);
    ASSERT_EQ(user.reports.size(), 1u);
    EXPECT_NE(user.reports[0].text.find("\"Failing sub:\""), std::string::npos);
    EXPECT_EQ(user.reports[0].program, "X = )");
    EXPECT_EQ(number("TOP"), -12345);

    // A program that calls itself ends at the bound instead of exhausting the stack.
    user.reports.clear();
    EXPECT_EQ(runHere(program("SELF", "CALL \"SELF\"")), 0);
    EXPECT_EQ(reported(), std::vector<std::string>{message(62)});
}

TEST_F(controls, RunStartsAControlAfterItsDelay) {
    program("LATER", "X = 1");
    struct row {
        const char* source;
        int32_t error;
    } rows[] = {{"RUN \"LATER\", 2.5, \"X\", 1", 79}, {"RUN \"LATER\", -1", 29}, {"RUN \"NONE\"", 91}};
    for (const row& c : rows) {
        user.reports.clear();
        EXPECT_EQ(runHere(program("BAD", c.source)), 0) << c.source;
        EXPECT_EQ(reported(), std::vector<std::string>{message(c.error)}) << c.source;
    }
    EXPECT_EQ(sclThreadTask::runningCount(), 0);

    ASSERT_EQ(runHere(program("STARTER", "RUN \"LATER\", \"N\", 4, 2.5: DONE = 1")), 1);
    EXPECT_EQ(number("DONE"), 1);
    EXPECT_EQ(sclThreadTask::runningCount(), 1);   // waiting out its 2.5 s
    EXPECT_FALSE(sclThreadTask::waitForNoneRunning(gtimeout(100)));
    EXPECT_TRUE(sclThreadTask::stopAll());

    // While the station stops, RUN starts nothing and goes on.
    ASSERT_EQ(runHere(program("STARTER", "RUN \"LATER\": DONE = 2")), 1);
    EXPECT_EQ(number("DONE"), 2);
    EXPECT_EQ(sclThreadTask::runningCount(), 0);
}

TEST_F(controls, DeviceCallsAndRunsRunTheDevicesOwnPrograms) {
    deviceProgram("SUB", "SETPVAR \"R\", 7");
    // A station program of the same name is not the device's.
    program("SUB", "SETPVAR \"R\", 1");
    program("STATIONS", "X = 1");
    // A device's program may not touch registers.
    deviceProgram("REGISTERS", "X = ANAVAL(\"A\")");
    deviceProgram("SECRET", "SETPVAR \"R\", 9", gcodeTable::owner::privateToDevice);
    ASSERT_EQ(runHere(program("CALLER", "DRVCALL \"LINE1\", \"PLC\", \"SUB\": DONE = 1")), 1) << reported().size();
    EXPECT_EQ(number("R"), 7);
    EXPECT_EQ(number("DONE"), 1);
    EXPECT_EQ(table.askedDevice.load(), &table.plc);
    EXPECT_EQ(runHere(program("CALLER", "DRVCALL \"LINE1\", \"PLC\", \"REGISTERS\"")), 0);
    EXPECT_EQ(reported(), std::vector<std::string>{message(117)});

    // In a task of the device empty names stand for the device, whose private programs
    // its tasks may run; a device's program calls among its device's programs.
    ASSERT_EQ(runHere(program("OWN", "DRVCALL \"\", \"\", \"SECRET\""), &table.plc), 1) << reported().size();
    EXPECT_EQ(number("R"), 9);
    ASSERT_EQ(runHere(deviceProgram("INNER", "CALL \"SUB\""), &table.plc), 1) << reported().size();
    EXPECT_EQ(number("R"), 7);

    testDevice other;
    struct row {
        const char* source;
        gdriver* device;
        int32_t error;
    } rows[] = {
        {"DRVCALL \"LINE2\", \"PLC\", \"SUB\"", nullptr, 92}, {"DRVCALL \"LINE1\", \"RTU\", \"SUB\"", nullptr, 87},
        {"DRVCALL \"\", \"\", \"SUB\"", nullptr, 92},          {"DRVCALL \"LINE1\", \"PLC\", \"SUB\"", &other, 92},
        {"DRVCALL \"\", \"PLC\", \"SUB\"", &other, 87},        {"DRVRUN \"LINE1\", \"PLC\", \"NONE\"", nullptr, 91},
        {"DRVCALL \"LINE1\", \"PLC\", \"SECRET\"", nullptr, 91},
        {"DRVCALL \"LINE1\", \"PLC\", \"STATIONS\"", nullptr, 91},
        {"DRVCALL \"\", \"\", \"SUB\"", &other, 91},
    };
    for (const row& c : rows) {
        user.reports.clear();
        EXPECT_EQ(runHere(program("BAD", c.source), c.device), 0) << c.source;
        EXPECT_EQ(reported(), std::vector<std::string>{message(c.error)}) << c.source;
    }

    // The control DRVRUN starts belongs to the device, so its register read is refused.
    user.reports.clear();
    ASSERT_EQ(runHere(program("STARTER", "DRVRUN \"LINE1\", \"PLC\", \"REGISTERS\"")), 1);
    ASSERT_TRUE(sclThreadTask::waitForNoneRunning(gtimeout(5000)));
    EXPECT_EQ(reported(), std::vector<std::string>{message(117)});
}

TEST_F(controls, NetworkStatementsStartAndStopTheStationsServer) {
    ASSERT_EQ(runHere(program("NET", "STOPNET\nSTARTNET: STOPNET")), 1);
    EXPECT_EQ(server.starts, 1);
    EXPECT_EQ(server.stops, 2);
    EXPECT_EQ(runHere(program("BAD", "STARTNET 1")), 0);
    EXPECT_EQ(server.starts, 1);
}

TEST_F(controls, AControlStartedWhileAnotherWaitsGetsAThreadAtOnce) {
    gcodeTable& brief = program("BRIEF", "X = 1");
    // The first control's thread waits for the next once its control has ended.
    ASSERT_TRUE(start(brief));
    ASSERT_TRUE(sclThreadTask::waitForNoneRunning(gtimeout(5000)));
    startEndless({&program("LOOP", endlessLoop)});
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(start(brief));
    EXPECT_TRUE(platform::eventually([] { return sclThreadTask::runningCount() == 1; }));
}

TEST_F(controls, DelayReportsWhetherItsWholeTimePassed) {
    ASSERT_EQ(runHere(program("WAITS", "DELAY 0: DELAY 0.01, R%: DELAY 0.01")), 1);
    int32_t r = -1;
    ASSERT_TRUE(here->findVariable(gstr("R%"))->getBoolean(r));
    EXPECT_EQ(r, 1);
    EXPECT_EQ(runHere(program("BAD", "DELAY -1")), 0);
    EXPECT_EQ(reported(), std::vector<std::string>{message(29)});

    sclThreadTask::stopAll(0);
    // Stopped before it starts, the delay ends at once where its whole time would pass.
    constexpr auto longDelay = 60s;  // the program's DELAY
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(runHere(program("LONG", "DELAY 60, R%")), 1);
    EXPECT_TRUE(platform::endedBeforeFault(before, longDelay));
    ASSERT_TRUE(here->findVariable(gstr("R%"))->getBoolean(r));
    EXPECT_EQ(r, 0);
}

TEST_F(controls, LaunchStartsAProgramFromItsArgumentsWithoutAShellAndLogsIt) {
    platform::TestHome home{"orvant-launch"};
    const std::string folder = home.at("files");
    std::filesystem::create_directory(folder);
    // touch "FOLDER/a b" FOLDER/say\"hi\" FOLDER/v$HOME: a shell would have expanded $HOME.
    const std::string source = "Q$ = CHR$(34): B$ = CHR$(92)\n"
                               "LAUNCH \"/usr/bin/touch \" + Q$ + \"" + folder + "/a b\" + Q$ + \" " + folder +
                               "/say\" + B$ + Q$ + \"hi\" + B$ + Q$ + \" " + folder + "/v$HOME\"";
    ASSERT_EQ(runHere(program("STARTS", source.c_str(), "Starter")), 1) << (user.reports.empty() ? "" : user.reports[0].text);
    EXPECT_TRUE(platform::eventually([&] { return std::filesystem::exists(folder + "/v$HOME"); }));
    EXPECT_TRUE(std::filesystem::exists(folder + "/a b"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/say\"hi\""));
    ASSERT_EQ(user.logLines.size(), 1u);
    EXPECT_NE(user.logLines[0].find("The control Starter started /usr/bin/touch"), std::string::npos);

    EXPECT_EQ(runHere(program("BAD", "LAUNCH \"/nonexistent/program\"")), 0);
    EXPECT_EQ(reported(), std::vector<std::string>{message(85)});
}

// --- remote variable writes

// A stream that notes the variable's value when the reply leaves.
class replyWatcher : public gmemoryStream {
public:
    replyWatcher(std::vector<uint8_t> in, sclTask& task) : gmemoryStream(std::move(in)), task(task) {}
    void writeRaw(const void* bytes, int32_t n) override {
        if (sclVariable* v = task.findVariable(gstr("F"))) v->getReal(valueAtReply);
        gmemoryStream::writeRaw(bytes, n);
    }
    sclTask& task;
    double valueAtReply = -1;
};

TEST_F(controls, ARemoteWriteIsReportedOnlyAfterTheValueIsStored) {
    testRun r("F = 1");
    ASSERT_EQ(r.run(), 1);
    gmemoryStream request;
    request.writeInt32(3);
    gstr("F").writeTo(request);
    request.writeDouble(9.5);
    request.flush();
    replyWatcher stream(request.bytes(), *r.task);
    r.task->serveVariableRequest(stream, 'T');
    EXPECT_EQ(stream.valueAtReply, 9.5);
}

}  // namespace

namespace {

class controlsOnPipes : public controls, public ::testing::WithParamInterface<pipeControl> {
protected:
    platform::TestHome home{"orvant-pipes"};
};

// Deaf to the stop, as nothing but its call ends it; the kill interrupts the call, and the
// control ends within the kill's bound.
TEST_P(controlsOnPipes, AKillEndsAControlThatWaitsInACallOnAPipe) {
    const pipeControl& c = GetParam();
    const std::string pipe = home.at("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const int peer = openPipePeer(pipe, c.peer);
    ASSERT_TRUE(start(program("PIPE", c.program, "Pipe")));
    ASSERT_TRUE(platform::eventually([&c] { return platform::threadWaitsInCall("control", c.call); })) << c.what;
    EXPECT_FALSE(sclThreadTask::stopAll(0));
    EXPECT_TRUE(sclThreadTask::kill()) << c.what;
    EXPECT_EQ(sclThreadTask::runningCount(), 0);
    if (peer >= 0) ::close(peer);
}

INSTANTIATE_TEST_SUITE_P(pipes, controlsOnPipes, ::testing::ValuesIn(pipeControls));

// A control that a kill cannot end (a call no interrupt ends, as on a file system that does
// not answer) is named in the log and left, still listed: its station must stay.
TEST_F(controls, AControlThatAKillCannotEndIsNamedAndLeftRunning) {
    deafControl::reset();
    gprogramReference reference(&program("STUCK", "PRINT \"x\"", "Stuck reader"));
    ASSERT_TRUE(sclThreadTask::start(new deafControl(reference, 0)));
    ASSERT_TRUE(platform::eventually([] { return deafControl::waiting.load(); }));
    EXPECT_FALSE(sclThreadTask::stopAll(0));
    constexpr std::chrono::milliseconds briefKill{200};
    EXPECT_FALSE(sclThreadTask::kill(briefKill));
    EXPECT_EQ(sclThreadTask::runningCount(), 1);
    {
        std::lock_guard<std::mutex> lock(user.mutex);
        ASSERT_EQ(user.logLines.size(), 1u);
        EXPECT_NE(user.logLines[0].find("The control Stuck reader did not end"), std::string::npos) << user.logLines[0];
    }
    // Its call returns at last: it ends at its next word, the abort still standing.
    deafControl::release();
    EXPECT_TRUE(sclThreadTask::waitForNoneRunning(gtimeout(60000)));
}

}  // namespace
