// Controls run for other computers, byte by byte: the remote request task over kind-3
// connections and code 22, its dialogs, and the legacy task's replies.
#include "net/gremotetasks.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "foundation/gmemorystream.h"
#include "net/nettestsupport.h"
#include "resources/stringids.h"
#include "scl/sclservices.h"
#include "scl/sclthreadtask.h"
#include "screens/gindcontrols.h"

using namespace nettest;
using namespace gpeer;

namespace {

// The bytes a writer puts on a stream of that peer version.
template <class Write>
std::vector<uint8_t> bytesOf(uint32_t version, Write write) {
    gmemoryStream m;
    m.setPeerVersion(version);
    write(m);
    m.flush();
    return m.bytes();
}

std::vector<uint8_t> doubleBytes(double x) {
    return bytesOf(ownVersion, [x](gstream& s) { s.writeDouble(x); });
}

std::string readText(gstream& stream) {
    gstr s;
    s.readFrom(stream, 1);
    return std::string(s.view());
}

// Reads [code][int32 id] and answers the id (each task has one of its own).
int32_t readRequestHead(gpeerClient& peer, uint8_t code) {
    EXPECT_EQ(readByte(peer.stream()), code);
    return readInt32(peer.stream());
}

// Runs the body with a real remote request task in a thread of its own, then ends the
// task as its thread would.
class scriptedRunner : public gremoteTaskRunner {
public:
    void startRemoteTask(const gprogramReference& program, gremoteServerConnection& c, int32_t id,
                         const gstr& parent, int dialogs) override {
        auto* task = new gremoteRequestTask(program, c, id, parent, dialogs != 0);
        threads.start([this, task] {
            const std::unique_ptr<gremoteRequestTask> owned(task);  // ended however the body ends
            body(*owned);
        });
    }
    void startLegacyTask(const gprogramReference& program, gremoteServerConnection& c, int32_t id,
                         std::vector<gstr> arguments) override {
        auto* task = new glegacyRtsTask(program, c, id, std::move(arguments));
        threads.start([this, task] {
            const std::unique_ptr<glegacyRtsTask> owned(task);
            legacyBody(*owned);
        });
    }
    std::function<void(gremoteRequestTask&)> body = [](gremoteRequestTask&) {};
    std::function<void(glegacyRtsTask&)> legacyBody = [](glegacyRtsTask&) {};
    taskThreads threads;
};

class remoteTasks : public serverTest {
protected:
    void SetUp() override {
        serverTest::SetUp();
        setSecurity("AllowRtsRequests", 1);
        sclThreadTask::resetRunState();
    }
    void TearDown() override {
        // A control that a failing test leaves running ends before the server waits for its
        // connection to be released.
        sclThreadTask::stopAll(0);
        sclThreadTask::kill();
        serverTest::TearDown();
    }
    std::unique_ptr<gpeerClient> open(uint32_t version, const char* parent = "CALLER", bool dialogs = true,
                                      const std::vector<gprogramArgument>& arguments = {}) {
        auto peer = connect(version);
        EXPECT_EQ(peer->openRemoteControl(0, "RUN", parent, dialogs, arguments), 1);
        return peer;
    }
    gservicesScope<gnetServices> realTasks{{.controls = &gremoteTaskRunner::instance()}};
};

// A program run for a kind-3 peer gets its arguments, reads and writes the asking program's
// variables through it, and ends with [31] and the run's id.
TEST_F(remoteTasks, ProgramRunsWithArgumentsAndTheCallersVariables) {
    defineProgram("RUN",
                  "SETPVAR \"TOTAL\", A + 1\n"
                  "B$ = PVAR$(\"NAME$\")\n"
                  "SETPVAR \"GREETING$\", \"Hi \" + B$\n"
                  "SETPVAR \"SEEN%\", PVAR%(\"FLAG%\")\n");
    std::vector<gprogramArgument> arguments(1);
    arguments[0].name = gstr("A");
    arguments[0].value.setReal(2);
    auto peer = open(600, "CALLER", true, arguments);
    const int32_t tag = readRequestHead(*peer, codeWriteVariable);
    EXPECT_NE(tag, 0);
    expectNext(*peer, wire().str("TOTAL").raw(doubleBytes(3).data(), 23), "write TOTAL");
    send(*peer, wire().b(84).i32(tag).b(1));
    expectNext(*peer, wire().b(83).i32(tag).str("NAME$"), "read NAME$");
    send(*peer, wire().b(83).i32(tag).b(1).str("Bo"));
    expectNext(*peer, wire().b(84).i32(tag).str("GREETING$").str("Hi Bo"), "write GREETING$");
    send(*peer, wire().b(84).i32(tag).b(1));
    expectNext(*peer, wire().b(83).i32(tag).str("FLAG%"), "read FLAG%");
    send(*peer, wire().b(83).i32(tag).b(1).b(7));
    expectNext(*peer, wire().b(84).i32(tag).str("SEEN%").b(1), "write SEEN%");
    send(*peer, wire().b(84).i32(tag).b(1));
    expectNext(*peer, wire().b(31).i32(0), "end");
}

// An error is reported with its line (from 1) and the error number, mapped below 510; a
// variable the caller does not have, or a category the run does not allow, is an error of
// the program. Each ends with [32] then [31].
TEST_F(remoteTasks, ErrorsAreReportedWithTheirLines) {
    struct row {
        uint32_t version;
        const char* parent;  // empty: none
        bool dialogs;
        const char* code;
        uint32_t line;
        uint8_t number;
        uint8_t answer83;  // 0: none is asked
    } rows[] = {
        {600, "CALLER", true, "A = 1\nB = 2\nC = (\n", 3, sclErrorValueExpected, 0},
        {600, "CALLER", true, "A = 1\nB = PVAR(\"MISSING\")\n", 2, sclErrorIllegalValue, 1},
        {600, "", true, "B = PVAR(\"A\")\n", 1, sclErrorInappropriateFunction, 0},
        {600, "CALLER", false, "PRINT \"x\"\n", 1, sclErrorInappropriateCommand, 0},
        {509, "CALLER", true, "A = 1 \\ 2\n", 1, genericSyntaxError, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.code);
        defineProgram("RUN", r.code);
        auto peer = open(r.version, r.parent, r.dialogs);
        if (r.answer83) {
            const int32_t tag = readRequestHead(*peer, codeReadVariable);
            receive(*peer, 4 + 7);
            send(*peer, wire().b(83).i32(tag).b(0));
        }
        expectNext(*peer, wire().b(32).i32(0).u32(r.line).str("RUN").b(r.number).b(31).i32(0), "error, end");
        gobjectKind::program().table.clear();
    }
}

class scriptedTasks : public remoteTasks {
protected:
    void SetUp() override {
        remoteTasks::SetUp();
        defineProgram("RUN");
    }
    // The bodies of the tasks that connections start from here on, until the scope goes: it
    // then ends their waits (a stop of the controls) and waits for them.
    taskScope runEach(std::function<void(gremoteRequestTask&)> body,
                      std::function<void(glegacyRtsTask&)> legacyBody = [](glegacyRtsTask&) {}) {
        tasks.body = std::move(body);
        tasks.legacyBody = std::move(legacyBody);
        return taskScope(tasks.threads, [] { sclThreadTask::stopAll(0); });
    }
    scriptedRunner tasks;
    gservicesScope<gnetServices> scripted{{.controls = &tasks}};
};

// Prints, confirmations and inputs go out with the task's id and the asking program's
// name, each waiting for its answer; below 511 a print is a message (13).
TEST_F(scriptedTasks, PromptsGoToThePeerAndWait) {
    std::atomic<int> confirmedOk{-1}, confirmedYes{-1}, entered{-1};
    gstr text("old");
    const taskScope running = runEach([&](gremoteRequestTask& task) {
        task.doPrint(1, gstr("hello"));
        confirmedOk = task.doConfirm(0, gstr("Sure?"));
        confirmedYes = task.doConfirm(1, gstr("Really?"));
        entered = task.doInput(gstr("Name?"), text);
    });
    for (uint32_t version : {600u, 510u}) {
        SCOPED_TRACE(version);
        confirmedOk = confirmedYes = entered = -1;
        auto peer = open(version);
        const int32_t tag = readRequestHead(*peer, version >= 511 ? codePrint + 1 : codeMessage);
        expectNext(*peer, wire().str("CALLER").str("hello"), "print");
        send(*peer, wire().b(13).i32(tag));
        expectNext(*peer, wire().b(15).i32(tag).str("CALLER").str("Sure?"), "OK/Cancel");
        send(*peer, wire().b(15).i32(tag).b(1));
        expectNext(*peer, wire().b(14).i32(tag).str("CALLER").str("Really?"), "Yes/No");
        send(*peer, wire().b(14).i32(tag).b(0));
        expectNext(*peer, wire().b(16).i32(tag).str("CALLER").str("Name?").str("old"), "input");
        send(*peer, wire().b(16).i32(tag).b(0).str("new"));
        expectNext(*peer, wire().b(31).i32(0), "end");
        EXPECT_EQ(confirmedOk.load(), 0);
        EXPECT_EQ(confirmedYes.load(), 1);
        EXPECT_EQ(entered.load(), 1);
        EXPECT_EQ(std::string(text.view()), "new");
        text.assign("old");
    }
}

// A program's dialog goes out as 50 and its buttons are answered with 51: an update
// (values, focus and, at 600, entry changes) while the subroutine keeps it open, a close
// when a button ends it; a cancel ends it without a word; a value the object cannot take
// breaks the protocol; a peer below 511 is told that it cannot show dialogs.
TEST_F(remoteTasks, DialogsRunAtThePeer) {
    defineProgram("RUN", "CHKBOX A%, \"a\"\nBUTTON \"Go\"\nBUTTON \"Stay\"\nDIALOG R, 100\nEND\n"
                         "100 IF R = 2 THEN R = 0\nRETURN\n");
    const wire definition = wire().str("CALLER").b(4).str("a").b(0).str("Go").b(0).str("Stay").b(0).nullStr();
    auto flag = [](wire w, uint8_t on) { return w.i32(gvalue::kindBoolean).b(on); };
    {
        auto peer = open(600);
        const int32_t tag = readRequestHead(*peer, codeDialog);
        expectNext(*peer, flag(wire(definition), 0).i32(0), "50");
        send(*peer, flag(wire().b(51).i32(tag).i32(77).u32(2), 1).i32(0));
        expectNext(*peer, flag(wire().b(51).i32(tag).i32(77).b(0), 1).i32(0).i32(-1).b(0), "update");
        send(*peer, flag(wire().b(51).i32(tag).i32(77).u32(1), 0).i32(0));
        expectNext(*peer, wire().b(51).i32(tag).i32(77).b(1).b(31).i32(0), "close, end");
    }
    {
        auto peer = open(599);
        const int32_t tag = readRequestHead(*peer, codeDialog);
        expectNext(*peer, flag(wire(definition), 0), "50 without the closing value");
        send(*peer, flag(wire().b(51).i32(tag).i32(3).u32(2), 1));
        expectNext(*peer, flag(wire().b(51).i32(tag).i32(3).b(0), 1).i32(-1), "update without changes");
        send(*peer, wire().b(51).i32(tag).i32(3).u32(0));
        expectNext(*peer, wire().b(31).i32(0), "cancelled: only the end");
    }
    {
        auto peer = open(600);
        const int32_t tag = readRequestHead(*peer, codeDialog);
        expectNext(*peer, flag(wire(definition), 0).i32(0), "50");
        send(*peer, wire().b(51).i32(tag).i32(3).u32(1).i32(gvalue::kindString | 0).str("x").i32(0));
        EXPECT_EQ(readFailure(*peer), fsocketError::closedOrReset);
    }
    {
        auto peer = open(510);
        const int32_t tag = readRequestHead(*peer, codeMessage);
        gstr refusal;
        refusal.loadString(stringDialogNeedsUpgrade);
        expectNext(*peer, wire().str("CALLER").str(std::string(refusal.view())), "refusal");
        send(*peer, wire().b(42).i32(tag));
        expectNext(*peer, wire().b(31).i32(0), "end");
    }
}

// A control that waits for the peer's answer (an input, a question, a dialog kept open by
// its button) ends at once when the station stops its controls, as cancelled: far within
// the stop's wait, which the fault takes whole (the peer never answers). The dialog that
// waits at the peer is closed; every run then ends with [31], which ends the prompts of a
// run at the peer.
TEST_F(remoteTasks, AStopOfTheControlsEndsTheirWaitsForThePeer) {
    const wire definition = wire().str("CALLER").b(4).str("a").b(0).str("Go").b(0).nullStr();
    auto flag = [](wire w, uint8_t on) { return w.i32(gvalue::kindBoolean).b(on); };
    const struct {
        const char* code;
        uint8_t request;
        int64_t requestSize;    // the bytes of the request after its id
        bool pressButton;       // the peer presses Go, and the dialog stays open
    } rows[] = {
        {"PROMPT \"Name?\"\nA$ = \"old\"\nINPUT A$\n", codeInput, 4 + 6 + 4 + 5 + 4 + 3, false},
        {"PROMPT \"Sure?\"\nASK A%\n", codeConfirm, 4 + 6 + 4 + 5, false},
        {"CHKBOX A%, \"a\"\nBUTTON \"Go\"\nDIALOG R, 100\nEND\n100 R = 0\nRETURN\n", codeDialog, 0, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        defineProgram("RUN", r.code);
        sclThreadTask::resetRunState();
        auto peer = open(600);
        const int32_t tag = readRequestHead(*peer, r.request);
        constexpr int32_t handle = 9;
        if (r.pressButton) {
            expectNext(*peer, flag(wire(definition), 0).i32(0), "50");
            send(*peer, flag(wire().b(51).i32(tag).i32(handle).u32(1), 1).i32(0));
            expectNext(*peer, flag(wire().b(51).i32(tag).i32(handle).b(0), 1).i32(0).i32(-1).b(0), "kept open");
        } else {
            receive(*peer, static_cast<size_t>(r.requestSize));
        }
        EXPECT_TRUE(sclThreadTask::stopAll()) << "the control still waits for the peer";
        if (r.pressButton) expectNext(*peer, wire().b(51).i32(tag).i32(handle).b(1), "the dialog is closed");
        expectNext(*peer, wire().b(31).i32(0), "the run ends");
        gobjectKind::program().table.clear();
    }
}

// Starts real remote request tasks that count the ends of their inputs' waits.
class inputCountingRunner : public gremoteTaskRunner {
public:
    class countingTask : public gremoteRequestTask {
    public:
        countingTask(inputCountingRunner& runner, const gprogramReference& program, gremoteServerConnection& c,
                     int32_t id, const gstr& parent, bool dialogs)
            : gremoteRequestTask(program, c, id, parent, dialogs), m_runner(runner) {}
        int doInput(const gstr& prompt, gstr& text) override {
            const int entered = gremoteRequestTask::doInput(prompt, text);
            m_runner.inputsEnded.fetch_add(1);
            return entered;
        }

    private:
        inputCountingRunner& m_runner;
    };
    void startRemoteTask(const gprogramReference& program, gremoteServerConnection& c, int32_t id, const gstr& parent,
                         int dialogs) override {
        sclThreadTask::start(new countingTask(*this, program, c, id, parent, dialogs != 0));
    }
    std::atomic<int> inputsEnded{0};
};

// A control that the user lets go on after the stop gave up its input asks its next
// question under a new id. The peer still shows the input: it answers the question first
// and the input later, and each answer finds its own request (the fault: the question goes
// under the given-up id, its answer is read as the input's, the connection breaks and the
// control never hears its Yes).
TEST_F(remoteTasks, AControlThatGoesOnAfterADeclinedKillAsksUnderANewId) {
    defineProgram("RUN", "PROMPT \"Name?\"\nA$ = \"old\"\nINPUT A$, F%\n"
                         "WHILE B% = FALSE% DO\nPROMPT \"Sure?\"\nASK B%\nENDDO\n");
    inputCountingRunner runner;
    gservicesScope<gnetServices> counting{{.controls = &runner}};
    auto peer = open(600);
    const int32_t inputTag = readRequestHead(*peer, codeInput);
    expectNext(*peer, wire().str("CALLER").str("Name?").str("old"), "the input");
    sclThreadTask::stopAll(0);
    ASSERT_TRUE(waitFor([&] { return runner.inputsEnded.load() == 1; })) << "the stop ends the input's wait";
    window.answer = gidNo;
    EXPECT_FALSE(sclThreadTask::askToKill()) << "the user lets the control go on";
    const int32_t askTag = readRequestHead(*peer, codeConfirm);
    EXPECT_NE(askTag, inputTag);
    expectNext(*peer, wire().str("CALLER").str("Sure?"), "the question");
    send(*peer, wire().b(14).i32(askTag).b(0));
    send(*peer, wire().b(16).i32(inputTag).b(0).str("late"));
    expectNext(*peer, wire().b(31).i32(0), "the control ends on Yes");
}

// A connection that ends while a request waits releases it with the abort results, and the
// task's end then sends nothing.
TEST_F(scriptedTasks, ALostConnectionReleasesTheWaitingTask) {
    std::atomic<int> confirmed{-1};
    std::atomic<bool> ended{false};
    const taskScope running = runEach([&](gremoteRequestTask& task) {
        confirmed = task.doConfirm(1, gstr("Sure?"));
        ended = true;
    });
    auto peer = open(600);
    readRequestHead(*peer, codeConfirm);
    peer->close();
    ASSERT_TRUE(waitFor([&] { return ended.load(); }));
    EXPECT_EQ(confirmed.load(), 0);
    EXPECT_TRUE(gremoteServer::instance().waitForThreads(10000));
}

// Code 22 on a screen's program control runs the control's program for the main
// connection, with the program's own name.
TEST_F(remoteTasks, RunControlOnAMainConnection) {
    gprogramObject* program = defineProgram("RUN", "A = 1\nB = (\n");
    gindProgramControl control(nullptr);
    control.program.program = program;
    addUser("ann", guserLevelAdministrator, "pw");
    auto peer = station(600);
    peer->signOn("ann", "pw");
    peer->readUntil(codeAccepted);
    send(*peer, wire().b(22).i32(41).i32(control.controlId()));
    gpeerClient::message error = peer->readUntil(codeControlError);
    EXPECT_EQ(error.id, 41);
    EXPECT_EQ(error.line, 2u);
    EXPECT_EQ(error.program, "RUN");
    EXPECT_EQ(peer->readUntil(codeControlEnded).id, 41);
    control.program.program = nullptr;
}

// The station's server as STOPNET reaches it.
class stoppingServer : public sclNetworkServer {
public:
    void start() override { gremoteServer::instance().start(); }
    void stop() override { gremoteServer::instance().stop(); }
    bool isRunning() override { return gremoteServer::instance().isRunning() != 0; }
};

// STOPNET in a control that a main connection asked for stops the server only once the
// control has ended and the asking computer has heard so: [31] comes before the [81].
TEST_F(remoteTasks, StopNetInARequestedControlFinishesTheRequestFirst) {
    gprogramObject* program = defineProgram("RUN", "STOPNET\nA = 1\n");
    gindProgramControl control(nullptr);
    control.program.program = program;
    stoppingServer server;
    gservicesScope<gsclServices> scl{{.network = &server}};
    addUser("ann", guserLevelAdministrator, "pw");
    auto peer = station(600);
    peer->signOn("ann", "pw");
    peer->readUntil(codeAccepted);
    send(*peer, wire().b(22).i32(41).i32(control.controlId()));
    std::vector<int> codes;
    bool stopHeard = false;
    try {
        for (;;) codes.push_back(peer->readMessage().code);
    } catch (const fsocketError& e) {
        stopHeard = e.code() == fsocketError::closedByPeer;
    }
    EXPECT_NE(std::find(codes.begin(), codes.end(), codeControlEnded), codes.end()) << "the control's end";
    EXPECT_TRUE(stopHeard) << "then the server's stop";
    EXPECT_TRUE(waitFor([] { return gremoteServer::instance().isRunning() == 0; }));
    control.program.program = nullptr;
}

// A legacy task answers with replies of code 0 and 5 (its program's RTSSEND and RTSERROR)
// and, on a series, ends its request with [2]; an error of its program is reply 4 with the
// line; its parameters are the request's strings.
TEST_F(scriptedTasks, LegacyTaskRepliesAndEnds) {
    std::vector<std::string> parameters;
    const taskScope running = runEach([](gremoteRequestTask&) {}, [&](glegacyRtsTask& task) {
        for (int32_t i : {-1, 0, 1, 2}) {
            gstr p = task.getRtsParameter(i);
            parameters.push_back(p.isNull() ? "<null>" : std::string(p.view()));
        }
        task.doRtsMessage(0, gstr("step"));
        task.doRtsMessage(1, gstr("done"));
    });
    auto peer = connect(600);
    peer->openLegacy(true);
    peer->sendLegacyRequest(legacyCall(9, "RUN", {"a", "b"}), true);
    expectNext(*peer, wire().b(3).i32(9).b(0).str("step").b(0).b(3).i32(9).b(5).str("done").b(0).b(2).i32(9),
               "replies, end");
    EXPECT_EQ(parameters, (std::vector<std::string>{"<null>", "a", "b", "<null>"}));

    gservicesScope<gnetServices> real{{.controls = &gremoteTaskRunner::instance()}};
    gobjectKind::program().table.clear();
    defineProgram("RUN", "A$ = RTSPRM$(1)\n\nB = (\n");
    auto one = connect(600);
    send(*one, wire().b(4).i32(5).str("RUN").i32(1).str("x"));
    gstr format, text, line;
    format.loadString(stringRequestControlError);
    line.appendInt(3);
    text.substitute(format, line, gstr("RUN"), sclError::message(sclErrorValueExpected));
    expectNext(*one, wire().b(3).i32(5).b(4), "error reply");
    EXPECT_EQ(readText(one->stream()), std::string(text.view()));
    expectNext(*one, wire().b(0), "no [2]");
    EXPECT_EQ(readFailure(*one), fsocketError::closedOrReset);

    // A program's own RTSSEND and RTSERROR; an empty text sends nothing.
    defineProgram("SEND", "RTSSEND \"got \"; RTSPRM$(1)\nRTSSEND \"\"\nRTSERROR \"done\"\n");
    auto series = connect(600);
    series->openLegacy(true);
    series->sendLegacyRequest(legacyCall(6, "SEND", {"x"}), true);
    expectNext(*series, wire().b(3).i32(6).b(0).str("got x").b(0).b(3).i32(6).b(5).str("done").b(0).b(2).i32(6),
               "the program's replies, end");
}

}  // namespace
