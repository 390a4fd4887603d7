// Controls run on other computers by the programs of this one, through the real client and
// server of this process: the waiting program's variables read and written by the control,
// the control's prompts shown here, a run whose program itself serves another computer
// handing the prompts, dialogs and errors on to that computer, and the stop of every control.
#include "app/core/gremoterunner.h"

#include <arpa/inet.h>

#include "net/gremoteclient.h"
#include "net/gremoteconnection.h"
#include "net/gremotetasks.h"
#include "net/nettestsupport.h"
#include "scl/sclthreadtask.h"

using namespace nettest;
using namespace gpeer;

namespace {

// The operator of this computer: the prompts of local programs and of controls they run
// elsewhere, answered at once in the calling thread.
class operatorDouble : public sclUserInterface, public gremoteClientShell, public gguiServices {
public:
    void showError(const gstr& report, const gstr&, int32_t, sclReportMode) override { add("error:" + str(report)); }
    void message(const gstr&, sclMessageKind, const gstr& text) override { add("local:" + str(text)); }
    int confirm(const gstr&, bool, const gstr&) override { return 1; }
    int input(const gstr&, const gstr&, gstr&) override { return 0; }

    void playSound(sound, bool) override {}
    int askCredentials(gremoteConnection&, int32_t) override { return 0; }
    void showStation(const std::shared_ptr<gremoteConnection>&) override {}
    bool closeScreenWindows(gremoteConnection&) override { return true; }
    void postSignOnResult(int) override {}
    void messageBox(const gstr&, int, const gstr& text, const std::shared_ptr<gguiOwner>&) override {
        add("remote:" + str(text));
    }
    int confirmBox(const gstr&, bool yesNo, const gstr& text, const std::shared_ptr<gguiOwner>&) override {
        add(std::string(yesNo ? "ask:" : "confirm:") + str(text));
        return 1;
    }
    int inputBox(const gstr&, const gstr&, gstr&, const std::shared_ptr<gguiOwner>&) override { return 0; }

    int messageBox(const gstr& text, uint32_t) override {
        add("box:" + str(text));
        return gidCancel;
    }
    void postMessageBox(const gstr& text, uint32_t) override { add("box:" + str(text)); }
    void postLogLine(const gstr&, int) override {}
    void postRequest(std::unique_ptr<gguiRequest> request) override { request->runInGuiThread(); }

    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_seen;
    }
    bool saw(const std::string& line) {
        auto all = seen();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

private:
    static std::string str(const gstr& s) { return std::string(s.view()); }
    void add(std::string line) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_seen.push_back(std::move(line));
    }
    std::mutex m_lock;
    std::vector<std::string> m_seen;
};

class remoteRuns : public serverTest {
protected:
    void SetUp() override {
        serverTest::SetUp();
        setSecurity("AllowRtsRequests", 1);
        sclThreadTask::resetRunState();
        gremoteClient::instance().port = port();
        gremoteClient::instance().enableAll();
    }
    void TearDown() override {
        sclThreadTask::stopAll(0);
        sclThreadTask::kill();
        EXPECT_TRUE(waitFor([] {
            gremoteClient::instance().purgeRemoteControls();
            return gremoteClient::instance().remoteControlCount() == 0;
        }));
        gremoteClient::instance().port = gpeer::serverPort;
        serverTest::TearDown();
    }

    // Starts a program of this station as a control of this computer.
    void runHere(const char* name, const char* code) {
        gprogramObject* program = defineProgram(name, code);
        ASSERT_NE(program, nullptr);
        gprogramReference reference;
        reference.setProgram(&program->body);
        ASSERT_TRUE(sclEventTask::startProgram(reference, 0));
    }

    operatorDouble person;
    gservicesScope<gfoundationServices> gui{{.gui = &person}};
    gservicesScope<gnetServices> net{{.controls = &gremoteTaskRunner::instance(), .client = &person}};
    gservicesScope<gsclServices> scl{{.ui = &person, .remote = &gremoteRunner::instance()}};
};

// The control reads and writes the waiting program's variables of each kind, and its
// prompts are shown here and answered.
TEST_F(remoteRuns, TheControlUsesTheCallersVariablesAndPromptsHere) {
    defineProgram("REMOTE",
                  "SETPVAR \"GOT$\", PVAR$(\"NAME$\") + \"!\"\n"
                  "SETPVAR \"N\", PVAR(\"N\") * 2\n"
                  "SETPVAR \"F%\", NOT PVAR%(\"F%\")\n"
                  "PRINT \"hello\"\n"
                  "PROMPT \"Sure?\"\n"
                  "ASK A%\n"
                  "SETPVAR \"A%\", A%\n");
    runHere("LOCAL",
            "NAME$ = \"Bo\"\nN = 21\nF% = TRUE%\n"
            "CALLRMT \"127.0.0.1\", \"REMOTE\", OK%\n"
            "PRINT GOT$; \" \"; N; \" \"; F%; \" \"; A%; \" \"; OK%\n");
    ASSERT_TRUE(waitFor([&] { return person.saw("local:Bo! 42 false true true"); })) << ::testing::PrintToString(person.seen());
    EXPECT_TRUE(person.saw("remote:hello"));
    EXPECT_TRUE(person.saw("ask:Sure?"));
}

// A control run for another computer (the peer) runs a control here in turn: the inner
// control's prompts go on to the peer and its answers come back; the inner control reads and
// writes the outer program's variables; an inner error reaches the peer as one on a third
// computer, with the inner computer's address.
TEST_F(remoteRuns, PromptsAndErrorsOfAControlRunForAControlGoOnToItsRequester) {
    defineProgram("LEAF", "PRINT \"from leaf\"\nCONFIRM C%\nSETPVAR \"X$\", PVAR$(\"X$\") + \"!\"\nSETPVAR \"C%\", C%\n");
    defineProgram("BROKEN", "Y = 1\nY = (\n");
    defineProgram("MIDDLE",
                  "X$ = \"mid\"\nCALLRMT \"127.0.0.1\", \"LEAF\"\nPRINT X$; C%\nCALLRMT \"127.0.0.1\", \"BROKEN\"\n");
    auto peer = connect(600);
    ASSERT_EQ(peer->openRemoteControl(0, "MIDDLE", "CALLER", true), 1);
    gstream& s = peer->stream();
    auto text = [&] {
        gstr t;
        t.readFrom(s, 1);
        return std::string(t.view());
    };

    ASSERT_EQ(readByte(s), codePrint + 1);
    int32_t id = readInt32(s);
    EXPECT_EQ(text(), "CALLER");
    EXPECT_EQ(text(), "from leaf");
    send(*peer, wire().b(codePrint + 1).i32(id));
    ASSERT_EQ(readByte(s), codeConfirmOther);
    EXPECT_EQ(readInt32(s), id);
    text();
    text();
    send(*peer, wire().b(codeConfirmOther).i32(id).b(0));

    ASSERT_EQ(readByte(s), codePrint + 1);
    id = readInt32(s);
    text();
    EXPECT_EQ(text(), "mid!true");
    send(*peer, wire().b(codePrint + 1).i32(id));

    const uint32_t address = htonl(0x7F000001u);
    expectNext(*peer,
               wire().b(codeThirdComputerError).i32(0).u32(2).str("BROKEN").u32(address).b(sclErrorValueExpected)
                   .b(codeControlEnded).i32(0),
               "the inner error, then the end");
    EXPECT_TRUE(person.seen().empty()) << ::testing::PrintToString(person.seen());
}

// A dialog of the inner control shows at the peer: its description, the updates while a
// button subroutine keeps it open and its end go on in the peer's form, and each answer
// comes back in the inner computer's. A cancel carries no values either way; a requester
// too old for dialogs never sees one, and the inner control takes it as cancelled.
TEST_F(remoteRuns, DialogsOfAControlRunForAControlShowAtItsRequester) {
    defineProgram("LEAF", "CHKBOX A%, \"a\"\nBUTTON \"Go\"\nBUTTON \"Stay\"\nDIALOG R, 100\n"
                          "SETPVAR \"R\", R\nSETPVAR \"A%\", A%\nEND\n100 IF R = 2 THEN R = 0\nRETURN\n");
    defineProgram("MIDDLE", "R = 9\nA% = TRUE%\nCALLRMT \"127.0.0.1\", \"LEAF\"\nPRINT R; A%\n");
    const wire definition = wire().str("CALLER").b(4).str("a").b(0).str("Go").b(0).str("Stay").b(0).nullStr();
    auto flag = [](wire w, uint8_t on) { return w.i32(gvalue::kindBoolean).b(on); };
    auto printed = [](gpeerClient& peer, uint8_t code) {
        gstream& s = peer.stream();
        EXPECT_EQ(readByte(s), code);
        const int32_t id = readInt32(s);
        gstr program, text;
        program.readFrom(s, 1);
        text.readFrom(s, 1);
        send(peer, wire().b(code).i32(id));
        return std::string(text.view());
    };
    // The run for the peer up to the dialog's description; the requests' id.
    auto dialogShown = [&](gpeerClient& peer, const wire& description) {
        EXPECT_EQ(peer.openRemoteControl(0, "MIDDLE", "CALLER", true), 1);
        gstream& s = peer.stream();
        EXPECT_EQ(readByte(s), codeDialog);
        const int32_t id = readInt32(s);
        expectNext(peer, description, "the dialog");
        return id;
    };
    {
        SCOPED_TRACE("a button, a stay, a button: at 600");
        auto peer = connect(600);
        const int32_t id = dialogShown(*peer, flag(wire(definition), 0).i32(0));
        send(*peer, flag(wire().b(codeDialogUpdate).i32(id).i32(77).u32(2), 1).i32(0));
        expectNext(*peer, flag(wire().b(codeDialogUpdate).i32(id).i32(77).b(0), 1).i32(0).i32(-1).b(0), "update");
        send(*peer, flag(wire().b(codeDialogUpdate).i32(id).i32(77).u32(1), 1).i32(0));
        expectNext(*peer, wire().b(codeDialogUpdate).i32(id).i32(77).b(1), "its end");
        EXPECT_EQ(printed(*peer, codePrint + 1), "1true");
        expectNext(*peer, wire().b(codeControlEnded).i32(0), "the end");
    }
    {
        SCOPED_TRACE("a cancel: at 599");
        auto peer = connect(599);
        const int32_t id = dialogShown(*peer, flag(wire(definition), 0));
        send(*peer, wire().b(codeDialogUpdate).i32(id).i32(5).u32(0));
        EXPECT_EQ(printed(*peer, codePrint + 1), "0false");
        expectNext(*peer, wire().b(codeControlEnded).i32(0), "the end");
    }
    {
        SCOPED_TRACE("too old to show it: at 510");
        auto peer = connect(510);
        ASSERT_EQ(peer->openRemoteControl(0, "MIDDLE", "CALLER", true), 1);
        EXPECT_EQ(printed(*peer, codeMessage), "0false") << "cancelled unseen";
        expectNext(*peer, wire().b(codeControlEnded).i32(0), "the end");
    }
    EXPECT_TRUE(person.seen().empty()) << ::testing::PrintToString(person.seen());
}

// Stopping every control: a control running elsewhere shows no more prompts here; once the
// controls are killed its connection closes, and no run starts until controls may run again.
TEST_F(remoteRuns, StoppingEveryControlStopsTheRunsOnOtherComputers) {
    _fsocket listener;
    listener.bind(0, 1);
    listener.listen();
    gremoteClient::instance().port = listener.localPort();
    runHere("LOCAL", "CALLRMT \"127.0.0.1\", \"FAR\", OK%\nPRINT \"after\"\n");
    std::unique_ptr<gsocketStream> far = listener.accept();
    ASSERT_TRUE(far);
    far->socket().setReceiveTimeout(10000);
    EXPECT_EQ(readByte(*far), static_cast<uint8_t>(kind::remoteControl));
    readUInt32(*far);
    send(*far, wire().u32(600));
    readInt32(*far);
    gstr name;
    name.readFrom(*far, 1);
    send(*far, wire().b(1));
    EXPECT_EQ(readByte(*far), 0);   // no arguments
    name.readFrom(*far, 1);
    EXPECT_EQ(readByte(*far), 1);   // dialogs allowed

    EXPECT_FALSE(sclThreadTask::stopAll(50));
    send(*far, wire().b(codePrint).i32(9).str("FAR").str("stopped"));
    EXPECT_EQ(take(*far, 5), wire().b(codePrint).i32(9).bytes) << "answered unseen";
    EXPECT_FALSE(person.saw("remote:stopped"));

    sclThreadTask::kill();
    try {
        readByte(*far);
        ADD_FAILURE() << "the run's connection stays open";
    } catch (const fsocketError& e) {
        EXPECT_EQ(e.code(), fsocketError::closedOrReset);
    }
    EXPECT_FALSE(person.saw("local:after"));
    auto wait = std::make_shared<sclRemoteWait>();
    EXPECT_EQ(gremoteRunner::instance().runRemote(htonl(0x7F000001u), gstr("FAR"), {}, 0, gstr("X"), wait),
              sclRemoteRunner::started);
    EXPECT_EQ(wait->state(), sclRemoteWait::failed);
}

}  // namespace
