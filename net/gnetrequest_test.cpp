// Requests of a control run for another computer, over a kind-3 connection.
#include "net/gnetrequest.h"

#include <functional>

#include "foundation/gmemorystream.h"
#include "foundation/gvalue.h"

#include "net/nettestsupport.h"
#include "scl/scldialog.h"

using namespace nettest;
using namespace gpeer;

namespace {

// Runs the given body in a thread of its own as the control's task; stop stands for the
// station's stop of its controls.
class taskRunner : public recordingRunner {
public:
    platform::Waitable* stopSignal() override { return &stop; }
    platform::Event stop{true, false};
    void startRemoteTask(const gprogramReference&, gremoteServerConnection& c, int32_t id, const gstr&, int) override {
        threads.start([this, &c, id] {
            // The connection is the task's to use until it ends, however its body ends.
            const struct useOfConnection {
                gremoteServerConnection& connection;
                ~useOfConnection() { connection.releaseUse(); }
            } use{c};
            body(c, id);
            done.fetch_add(1);
        });
    }
    std::function<void(gremoteServerConnection&, int32_t)> body;
    std::atomic<int> done{0};
    // Set when the test ends: a task that waits for the test's next step stops waiting.
    std::atomic<bool> ending{false};
    taskThreads threads;
};

class netRequest : public serverTest {
protected:
    // The control's body that reads each request of the child and forwards it.
    static std::function<void(gremoteServerConnection&, int32_t)> forwardEach(gmemoryStream& child,
                                                                            gnetReplyChannel& back,
                                                                            gforwardedDialogs& dialogs) {
        return [&child, &back, &dialogs](gremoteServerConnection& c, int32_t id) {
            while (child.remaining() > 0) {
                uint8_t code = readByte(child);
                std::unique_ptr<gforwardRequest> request = gforwardRequest::read(code, child, id, dialogs);
                ASSERT_NE(request, nullptr);
                request->forward(c, back);
            }
        };
    }
    void SetUp() override {
        serverTest::SetUp();
        setSecurity("AllowRtsRequests", 1);
        defineProgram("RUN");
    }
    std::unique_ptr<gpeerClient> open(uint32_t version) {
        auto peer = connect(version);
        EXPECT_EQ(peer->openRemoteControl(0, "RUN", "", true), 1);
        return peer;
    }
    // The body of the tasks that connections start from here on, until the scope goes: it
    // then ends their waits (a stop of the controls) and waits for them.
    taskScope runEach(std::function<void(gremoteServerConnection&, int32_t)> body) {
        tasks.body = std::move(body);
        return taskScope(tasks.threads, [this] {
            tasks.ending = true;
            tasks.stop.set();
        });
    }
    // Waits until the test's step reaches n; false when it does not, or when the test ends
    // first (a task that waits here then ends at once).
    bool stepReached(const std::atomic<int>& step, int n) {
        return waitFor([&] { return step.load() >= n || tasks.ending.load(); }) && !tasks.ending.load();
    }
    taskRunner tasks;
    gservicesScope<gnetServices> withTasks{{.controls = &tasks}};
};

// Each request goes out with the task's id and waits for its answer; the answer's code is
// not checked, only its id.
TEST_F(netRequest, RequestsAreAnsweredById) {
    bool confirmed = false, entered = true, found = false;
    double number = 0;
    const taskScope running = runEach([&](gremoteServerConnection& c, int32_t id) {
        gnetMessageRequest print(id, codePrint + 1, gstr("RUN"), gstr("hello"));
        print.sendAndWait(c);
        gnetFlagRequest ask(id, codeConfirm, gstr("RUN"), gstr("Sure?"));
        ask.sendAndWait(c);
        confirmed = ask.confirmed;
        gnetInputRequest input(id, gstr("RUN"), gstr("Name?"), gstr("x"));
        input.sendAndWait(c);
        entered = input.entered;
        gnetVariableReadRequest read(id, gstr("LEVEL"));
        read.sendAndWait(c);
        found = read.found;
        number = read.number;
    });
    auto peer = open(600);
    expectNext(*peer, wire().b(42).i32(0).str("RUN").str("hello"), "print");
    send(*peer, wire().b(41).i32(0));
    expectNext(*peer, wire().b(14).i32(0).str("RUN").str("Sure?"), "confirm");
    send(*peer, wire().b(14).i32(0).b(0));
    expectNext(*peer, wire().b(16).i32(0).str("RUN").str("Name?").str("x"), "input");
    send(*peer, wire().b(16).i32(0).b(1));
    expectNext(*peer, wire().b(83).i32(0).str("LEVEL"), "read");
    send(*peer, wire().b(83).i32(0).b(1).text("+2.500000000000000e+000"));
    ASSERT_TRUE(waitFor([this] { return tasks.done.load() == 1; }));
    EXPECT_TRUE(confirmed);
    EXPECT_FALSE(entered);
    EXPECT_TRUE(found);
    EXPECT_EQ(number, 2.5);
}

// Below 511 a print goes as code 13; an answer for an id nobody waits for ends the
// connection, and the end releases the waiting request unanswered.
TEST_F(netRequest, OldPeersAndUnknownIds) {
    bool confirmed = true;
    const taskScope running = runEach([&](gremoteServerConnection& c, int32_t id) {
        gnetMessageRequest print(id, codePrint, gstr("RUN"), gstr("hi"));
        print.sendAndWait(c);
        gnetFlagRequest ask(id, codeConfirmOther, gstr("RUN"), gstr("Sure?"));
        ask.sendAndWait(c);
        confirmed = ask.confirmed;
    });
    auto peer = open(510);
    expectNext(*peer, wire().b(13).i32(0).str("RUN").str("hi"), "print as 13");
    send(*peer, wire().b(13).i32(0));
    expectNext(*peer, wire().b(15).i32(0).str("RUN").str("Sure?"), "confirm");
    send(*peer, wire().b(15).i32(99).b(0));
    EXPECT_EQ(readFailure(*peer), fsocketError::closedOrReset);
    ASSERT_TRUE(waitFor([this] { return tasks.done.load() == 1; }));
    EXPECT_FALSE(confirmed);
}

// A dialog of one check box, as a test writes and reads it.
class oneFlagDialog : public gnetDialogContent {
public:
    void writeDefinition(gstream& stream) override { stream.writeByte(0); }
    void writeValues(gstream& stream) override {
        gvalue flag;
        flag.setBoolean(0);
        flag.write(stream);
        sclWriteStateEnd(stream);
    }
    void readValues(gstream& stream) override {
        gvalue flag;
        flag.read(stream);
        sclReadStateEnd(stream);
    }
    void writeItemStates(gstream&) override {}
    int32_t focus() override { return -1; }
    size_t valueCount() override { return 1; }
};

// A stop of the controls ends a wait for the peer at once, with the abort results. The
// peer's late answer is read and dropped in its turn, never taken for a later request's,
// and the connection goes on; a dialog whose button the peer pressed after the stop is
// closed, since its window waits for a word of ours.
TEST_F(netRequest, AStopOfTheControlsEndsAWaitForThePeer) {
    std::atomic<int> step{0};
    std::atomic<int> inputWaited{-1}, dialogWaited{-1}, confirmed{-1};
    std::atomic<bool> entered{true};
    auto reach = [&](int n) { step = n; };
    auto awaitStep = [&](int n) { return stepReached(step, n); };
    oneFlagDialog content;
    const taskScope running = runEach([&](gremoteServerConnection& c, int32_t id) {
        gnetInputRequest input(id, gstr("RUN"), gstr("Name?"), gstr("x"));
        inputWaited = input.sendAndWait(c) ? 1 : 0;
        entered = input.entered;
        reach(1);
        if (!awaitStep(2)) return;
        // A later request under another id, as a task takes after a wait it gave up.
        gnetFlagRequest ask(id + 1, codeConfirm, gstr("RUN"), gstr("Sure?"));
        ask.sendAndWait(c);
        confirmed = ask.confirmed ? 1 : 0;
        gnetDialogRequest dialog(id + 1, content);
        dialogWaited = dialog.sendAndWait(c) ? 1 : 0;
        reach(3);
    });
    auto peer = open(600);
    expectNext(*peer, wire().b(16).i32(0).str("RUN").str("Name?").str("x"), "input");
    tasks.stop.set();
    ASSERT_TRUE(awaitStep(1)) << "the stop ends the wait";
    EXPECT_EQ(inputWaited.load(), 0);
    EXPECT_FALSE(entered.load());

    // The controls may start again; the peer answers the input it was asked for.
    tasks.stop.reset();
    send(*peer, wire().b(16).i32(0).b(0).str("late"));
    reach(2);
    expectNext(*peer, wire().b(14).i32(1).str("RUN").str("Sure?"), "the next request");
    send(*peer, wire().b(14).i32(1).b(0));
    expectNext(*peer, wire().b(50).i32(1).b(0).i32(gvalue::kindBoolean).b(0).i32(0), "a dialog");
    tasks.stop.set();
    ASSERT_TRUE(awaitStep(3));
    EXPECT_EQ(confirmed.load(), 1) << "the late answer went to the input it answers";
    EXPECT_EQ(dialogWaited.load(), 0);
    send(*peer, wire().b(51).i32(1).i32(7).u32(1).i32(gvalue::kindBoolean).b(1).i32(0));
    expectNext(*peer, wire().b(51).i32(1).i32(7).b(1), "the pressed dialog is closed");
    ASSERT_TRUE(waitFor([this] { return tasks.done.load() == 1; }));
}

// The late answer to each kind of request whose wait the stop gave up is read whole, as
// that kind's answer: the next request, an input under the task's next id, gets its own
// answer (the fault: a sink that reads less leaves the rest to be taken for a message,
// which breaks the connection, and the input's answer is lost).
TEST_F(netRequest, ALateAnswerIsReadAsItsRequestsKindOfAnswer) {
    using make = std::function<std::unique_ptr<gnetWaitedRequest>(int32_t id)>;
    gforwardedDialogs dialogs;
    // A request of a child's control, read from the child's bytes, as a forward sends it on.
    auto forwarded = [&dialogs](uint8_t code, wire child) {
        return [&dialogs, code, child](int32_t id) -> std::unique_ptr<gnetWaitedRequest> {
            gmemoryStream in;
            in.setPeerVersion(ownVersion);
            in.setBytes(child.bytes);
            return gforwardRequest::read(code, in, id, dialogs);
        };
    };
    const struct {
        const char* name;
        make request;
        wire sent;  // the request as the peer reads it
        wire late;  // the answer that comes after the stop
    } rows[] = {
        {"print", [](int32_t id) { return std::make_unique<gnetMessageRequest>(id, codePrint + 1, gstr("RUN"), gstr("hi")); },
         wire().b(42).i32(0).str("RUN").str("hi"), wire().b(42).i32(0)},
        {"ask", [](int32_t id) { return std::make_unique<gnetFlagRequest>(id, codeConfirm, gstr("RUN"), gstr("Sure?")); },
         wire().b(14).i32(0).str("RUN").str("Sure?"), wire().b(14).i32(0).b(0)},
        {"input", [](int32_t id) { return std::make_unique<gnetInputRequest>(id, gstr("RUN"), gstr("N?"), gstr("x")); },
         wire().b(16).i32(0).str("RUN").str("N?").str("x"), wire().b(16).i32(0).b(0).str("late")},
        {"read of a text", [](int32_t id) { return std::make_unique<gnetVariableReadRequest>(id, gstr("NAME$")); },
         wire().b(83).i32(0).str("NAME$"), wire().b(83).i32(0).b(1).str("Bo")},
        {"read of a number", [](int32_t id) { return std::make_unique<gnetVariableReadRequest>(id, gstr("LEVEL")); },
         wire().b(83).i32(0).str("LEVEL"), wire().b(83).i32(0).b(1).text("+2.500000000000000e+000")},
        {"read of an integer", [](int32_t id) { return std::make_unique<gnetVariableReadRequest>(id, gstr("FLAG%")); },
         wire().b(83).i32(0).str("FLAG%"), wire().b(83).i32(0).b(1).b(1)},
        {"write",
         [](int32_t id) { return std::make_unique<gnetVariableWriteRequest>(id, gstr("SEEN%"), gstr(), 0, true); },
         wire().b(84).i32(0).str("SEEN%").b(1), wire().b(84).i32(0).b(1)},
        {"a child's ask", forwarded(codeConfirm, wire().i32(5).str("P").str("Sure?")),
         wire().b(14).i32(0).str("P").str("Sure?"), wire().b(14).i32(0).b(0)},
        {"a child's input", forwarded(codeInput, wire().i32(5).str("P").str("N?").str("x")),
         wire().b(16).i32(0).str("P").str("N?").str("x"), wire().b(16).i32(0).b(0).str("late")},
    };
    const make* current = nullptr;
    std::atomic<int> step{0}, givenUp{-1};
    std::atomic<bool> entered{false};
    std::string typed;
    auto reach = [&](int n) { step = n; };
    auto awaitStep = [&](int n) { return stepReached(step, n); };
    const taskScope running = runEach([&](gremoteServerConnection& c, int32_t id) {
        std::unique_ptr<gnetWaitedRequest> first = (*current)(id);
        givenUp = first->sendAndWait(c) ? 0 : 1;
        reach(1);
        if (!awaitStep(2)) return;
        gnetInputRequest next(id + 1, gstr("RUN"), gstr("Name?"), gstr("x"));
        next.sendAndWait(c);
        entered = next.entered;
        typed = std::string(next.text.view());
        reach(3);
    });
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        current = &r.request;
        step = 0;
        entered = false;
        tasks.stop.reset();
        auto peer = open(600);
        expectNext(*peer, r.sent, "the request");
        tasks.stop.set();
        ASSERT_TRUE(awaitStep(1)) << "the stop ends the wait";
        EXPECT_EQ(givenUp.load(), 1);
        tasks.stop.reset();
        send(*peer, r.late);
        reach(2);
        expectNext(*peer, wire().b(16).i32(1).str("RUN").str("Name?").str("x"), "the next request");
        send(*peer, wire().b(16).i32(1).b(0).str("typed"));
        ASSERT_TRUE(awaitStep(3));
        EXPECT_TRUE(entered.load()) << "the next request got its answer";
        EXPECT_EQ(typed, "typed");
    }
}

// A dialog of one check box whose answer's values the reading thread reads only once the
// test lets it: the answer is then under way, its request out of the list.
class heldAnswerDialog : public oneFlagDialog {
public:
    void readValues(gstream& stream) override {
        reading = true;
        waitFor([this] { return mayRead.load(); });
        oneFlagDialog::readValues(stream);
    }
    std::atomic<bool> reading{false}, mayRead{false};
};

// An answer that the reading thread has begun to read when the stop of the controls comes
// is the request's answer: the wait ends once it is read, with it, and the reading thread
// never writes into a request its control has given up and destroyed (the faults: a wait
// that returns at the stop while the answer is read into its request, or a reading thread
// that leaves the request in the list while it reads; each answers false, and sanitizers
// see the write into the freed request).
TEST_F(netRequest, AnAnswerUnderWayWhenTheStopComesIsTheRequestsAnswer) {
    heldAnswerDialog content;
    std::atomic<int> waited{-1}, answered{-1};
    std::atomic<uint32_t> button{0};
    std::atomic<int> point{-1};
    const taskScope running = runEach([&](gremoteServerConnection& c, int32_t id) {
        c.pending.givenUpProbe = [&](gnetPendingRequests::givenUpPoint p) {
            point = static_cast<int>(p);
            content.mayRead = true;
        };
        auto dialog = std::make_unique<gnetDialogRequest>(id, content);
        waited = dialog->sendAndWait(c) ? 1 : 0;
        answered = dialog->answered ? 1 : 0;
        button = dialog->button;
        dialog.reset();
        c.pending.givenUpProbe = nullptr;
    });
    auto peer = open(600);
    expectNext(*peer, wire().b(50).i32(0).b(0).i32(gvalue::kindBoolean).b(0).i32(0), "a dialog");
    send(*peer, wire().b(51).i32(0).i32(7).u32(1).i32(gvalue::kindBoolean).b(1).i32(0));
    ASSERT_TRUE(waitFor([&] { return content.reading.load(); }));
    tasks.stop.set();
    ASSERT_TRUE(waitFor([this] { return tasks.done.load() == 1; }));
    EXPECT_EQ(point.load(), static_cast<int>(gnetPendingRequests::givenUpPoint::answerUnderWay));
    EXPECT_EQ(waited.load(), 1);
    EXPECT_EQ(answered.load(), 1);
    EXPECT_EQ(button.load(), 1u);
}

// A kind-3 exchange takes no station or sign-on traffic.
TEST_F(netRequest, SignOnCodesEndARemoteControlConnection) {
    const taskScope running = runEach([](gremoteServerConnection&, int32_t) {});
    auto peer = open(600);
    send(*peer, wire().b(22).i32(0).i32(1));
    EXPECT_EQ(readFailure(*peer), fsocketError::closedOrReset);
}

TEST_F(netRequest, UnknownProgramIsAnsweredAndClosed) {
    auto peer = connect(600);
    EXPECT_EQ(peer->openRemoteControl(0, "NOPE", "", true), 0);
    EXPECT_EQ(readFailure(*peer), fsocketError::closedOrReset);
}

// The way back to a child's server, into memory.
class memoryChannel : public gnetReplyChannel {
public:
    explicit memoryChannel(uint32_t version) { stream.setPeerVersion(version); }
    void writeReply(const std::function<void(gstream&)>& write) override {
        write(stream);
        stream.flush();
    }
    gmemoryStream stream;
};

// Requests of a child's server are read by its version and sent on to the requester by
// the requester's (a print of 41 goes to a requester below 511 as 13); the answers go back
// to the child with its ids, and a requester that goes declines and cancels.
TEST_F(netRequest, RequestsOfAChildAreForwarded) {
    gmemoryStream child;
    child.setPeerVersion(600);
    memoryChannel back(600);
    gforwardedDialogs dialogs;
    const taskScope running = runEach(forwardEach(child, back, dialogs));
    child.setBytes(wire().b(41).i32(7).str("P").str("hi").b(15).i32(8).str("P").str("Sure?").b(16).i32(9).str("P")
                       .str("Name?").str("x").b(14).i32(10).str("P").str("Gone?").b(16).i32(11).str("P").str("N").str("d")
                       .bytes);
    auto peer = open(510);
    expectNext(*peer, wire().b(13).i32(0).str("P").str("hi"), "print as 13");
    send(*peer, wire().b(42).i32(0));
    expectNext(*peer, wire().b(15).i32(0).str("P").str("Sure?"), "confirm");
    send(*peer, wire().b(15).i32(0).b(0));
    expectNext(*peer, wire().b(16).i32(0).str("P").str("Name?").str("x"), "input");
    send(*peer, wire().b(16).i32(0).b(0).str("y"));
    expectNext(*peer, wire().b(14).i32(0).str("P").str("Gone?"), "confirm");
    peer->close();
    ASSERT_TRUE(waitFor([this] { return tasks.done.load() == 1; }));
    EXPECT_EQ(back.stream.bytes(), wire()
                                       .b(41).i32(7)
                                       .b(15).i32(8).b(0)
                                       .b(16).i32(9).b(0).str("y")
                                       .b(14).i32(10).b(1)
                                       .b(16).i32(11).b(1)
                                       .bytes);
    EXPECT_EQ(gforwardRequest::read(codeControlEnded, child, 0, dialogs), nullptr);
}

// A dialog of a child's server of 520 shown by a requester of 600: the description, the
// update and the end go on in the requester's forms (closing value, focus, entry changes),
// and each answer goes back in the child's, under the requester's handle.
TEST_F(netRequest, DialogsOfAChildAreForwardedInEachOnesForm) {
    gmemoryStream child;
    child.setPeerVersion(520);
    memoryChannel back(520);
    gforwardedDialogs dialogs;
    const taskScope running = runEach(forwardEach(child, back, dialogs));
    const wire definition = wire().str("P").b(4).str("a").b(0).str("Go").b(0).str("Stay").b(0).nullStr();
    auto flag = [](wire w, uint8_t on) { return w.i32(gvalue::kindBoolean).b(on); };
    child.setBytes(flag(wire().b(50).i32(20).raw(definition.bytes.data(), definition.bytes.size()), 0)
                       .b(51).i32(20).i32(5).b(0).i32(gvalue::kindBoolean).b(1).i32(-1)
                       .b(51).i32(20).i32(5).b(1)
                       .bytes);
    auto peer = open(600);
    expectNext(*peer, flag(wire().b(50).i32(0).raw(definition.bytes.data(), definition.bytes.size()), 0).i32(0),
               "the dialog with its closing value");
    send(*peer, flag(wire().b(51).i32(0).i32(5).u32(2), 1).i32(0));
    expectNext(*peer, flag(wire().b(51).i32(0).i32(5).b(0), 1).i32(0).i32(-1).b(0), "the update, entry changes ended");
    send(*peer, flag(wire().b(51).i32(0).i32(5).u32(1), 0).i32(0));
    expectNext(*peer, wire().b(51).i32(0).i32(5).b(1), "the end");
    ASSERT_TRUE(waitFor([this] { return tasks.done.load() == 1; }));
    EXPECT_EQ(back.stream.bytes(), flag(flag(wire().b(51).i32(20).i32(5).u32(2), 1).b(51).i32(20).i32(5).u32(1), 0).bytes);
    std::lock_guard<std::mutex> hold(dialogs.lock);
    EXPECT_TRUE(dialogs.open.empty()) << "the ended dialog is forgotten";
}

}  // namespace
