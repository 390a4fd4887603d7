// Requests of a control run for another computer, over a kind-3 connection.
#include "net/gnetrequest.h"

#include <functional>

#include "net/nettestsupport.h"

using namespace nettest;
using namespace gpeer;

namespace {

// Runs the given body in a thread of its own as the control's task.
class taskRunner : public recordingRunner {
public:
    void startRemoteTask(gdatabaseObject&, gremoteServerConnection& c, int32_t id, const gstr&, int) override {
        std::thread([this, &c, id] {
            body(c, id);
            done.store(1);
            c.releaseUse();
        }).detach();
    }
    std::function<void(gremoteServerConnection&, int32_t)> body;
    std::atomic<int> done{0};
};

class netRequest : public serverTest {
protected:
    void SetUp() override {
        serverTest::SetUp();
        setSecurity("AllowRtsRequests", 1);
        gobjectKind::program().setFactory([]() -> gdatabaseObject* { return new testProgram; });
        gobjectKind::program().defineObject(gstr("RUN"));
    }
    void TearDown() override {
        serverTest::TearDown();
        gobjectKind::program().table.clear();
        gobjectKind::program().setFactory(savedFactory);
    }
    struct testProgram : gdatabaseObject {
        gobjectKind* getKind() const override { return &gobjectKind::program(); }
    };
    std::unique_ptr<gpeerClient> open(uint32_t version) {
        auto peer = connect(version);
        EXPECT_EQ(peer->openRemoteControl(0, "RUN", "", true), 1);
        return peer;
    }
    gobjectTable::factory savedFactory = gobjectKind::program().table.getFactory();
    taskRunner tasks;
    gservicesScope<gnetServices> withTasks{{.controls = &tasks}};
};

// Each request goes out with the task's id and waits for its answer; the answer's code is
// not checked, only its id.
TEST_F(netRequest, RequestsAreAnsweredById) {
    bool confirmed = false, entered = true, found = false;
    double number = 0;
    tasks.body = [&](gremoteServerConnection& c, int32_t id) {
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
    };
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
    tasks.body = [&](gremoteServerConnection& c, int32_t id) {
        gnetMessageRequest print(id, codePrint, gstr("RUN"), gstr("hi"));
        print.sendAndWait(c);
        gnetFlagRequest ask(id, codeConfirmOther, gstr("RUN"), gstr("Sure?"));
        ask.sendAndWait(c);
        confirmed = ask.confirmed;
    };
    auto peer = open(510);
    expectNext(*peer, wire().b(13).i32(0).str("RUN").str("hi"), "print as 13");
    send(*peer, wire().b(13).i32(0));
    expectNext(*peer, wire().b(15).i32(0).str("RUN").str("Sure?"), "confirm");
    send(*peer, wire().b(15).i32(99).b(0));
    EXPECT_EQ(readFailure(*peer), fsocketError::closedOrReset);
    ASSERT_TRUE(waitFor([this] { return tasks.done.load() == 1; }));
    EXPECT_FALSE(confirmed);
}

// A kind-3 exchange takes no station or sign-on traffic.
TEST_F(netRequest, SignOnCodesEndARemoteControlConnection) {
    tasks.body = [](gremoteServerConnection&, int32_t) {};
    auto peer = open(600);
    send(*peer, wire().b(22).i32(0).i32(1));
    EXPECT_EQ(readFailure(*peer), fsocketError::closedOrReset);
}

TEST_F(netRequest, UnknownProgramIsAnsweredAndClosed) {
    auto peer = connect(600);
    EXPECT_EQ(peer->openRemoteControl(0, "NOPE", "", true), 0);
    EXPECT_EQ(readFailure(*peer), fsocketError::closedOrReset);
}

}  // namespace
