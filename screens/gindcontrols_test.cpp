/*
 * Feeds station-file lines to screens, presses and activates the controls that come of them, and
 * compares the outcome with what the test gui, shell and stations recorded. The parsing cases
 * check result codes; the others take a control from the screen's list, act on it and read the
 * recorded boxes, shown screens, running programs or run requests. Streams have their peer version
 * set before a control id goes through them, because it decides the form of the id.
 */
#include "screens/gindcontrols.h"

#include <gtest/gtest.h>

#include "foundation/gmemorystream.h"
#include "screens/screentestsupport.h"
#include "security/gsignonsession.h"

namespace {

using screentest::RecordingWindow;
using screentest::ScreenTest;

class ControlTest : public ScreenTest {
protected:
    // gui stands before services, which holds its address: members are destroyed in reverse order,
    // so the scope ends while gui still exists.
    screentest::RecordingGui gui;
    gservicesScope<gfoundationServices> services{{.gui = &gui}};
};

TEST_F(ControlTest, ScreenKeywordsControlsAndFaces) {
    struct row {
        std::vector<std::string> lines;
        int result;
    };
    // The result is that of the last line fed: 3 for a value refused, 4 for a keyword given twice,
    // 5 for an END whose object lacks something validate() asks for.
    const row rows[] = {
        {{"CONTROL SCREEN", "SCREEN Later", "END"}, 0},  // the control's END, taken by the screen
        {{"CONTROL SCREEN", "END"}, 5},                        // no target
        {{"CONTROL SCREEN", "SCREEN a", "SCREEN b"}, 4},
        {{"CONTROL SCREEN", "SCREEN a, b"}, 3},
        {{"CONTROL NETWORK", "STATION s", "SCREEN x", "END"}, 0},
        {{"CONTROL NETWORK", "STATION s", "END"}, 5},
        {{"CONTROL NETWORK", "STATION \"\""}, 3},
        {{"CONTROL PROGRAM", "PROGRAM", "END", "END"}, 0},
        {{"CONTROL PROGRAM", "END"}, 5},
        {{"CONTROL HOLD"}, 3},
        {{"GROUP", "CONTROL SCREEN"}, 2},                      // refused in a group
        {{"GROUP", "CONTROL2 SCREEN", "SCREEN a", "END", "END"}, 0},
        {{"CONTROL SCREEN", "SCREEN a", "CAPTION x", "CAPTION y"}, 4},
    };
    int i = 0;
    for (const row& r : rows) {
        std::vector<std::string> lines = {"BOUNDS 0,0,99,99"};
        lines.insert(lines.end(), r.lines.begin(), r.lines.end());
        int result = -1;
        gscreen* s = nullptr;
        withExecutorStopped([] {});
        s = static_cast<gscreen*>(gobjectKind::screen().defineObject(gstr(("S" + std::to_string(i++)).c_str())));
        for (const std::string& line : lines) {
            result = feed(*s, line);
            // A refusal stops the row and its code is what gets compared; a row that expects 0 has
            // to get through to its last END.
            if (result != 0 && result != 1) break;
        }
        EXPECT_EQ(result, r.result) << r.lines[0] << " " << r.lines.back();
    }
    // The target named before its definition is a placeholder until then.
    auto* later = static_cast<gscreen*>(localScreenTable().find(gstr("Later")));
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->defined, 0);

    // CONTROL2 makes the last drawn object its face; first of all it has none.
    gscreen* s = screen("Faces", {"BOUNDS 0,0,99,99", "CONTROL2 SCREEN", "SCREEN a", "BOUNDS 1,1,5,5", "END",
                                  "3D_RECT", "BOUNDS 1,1,9,9", "TYPE WINDOW", "END", "CONTROL2 SCREEN", "SCREEN a",
                                  "BOUNDS 1,1,5,5", "END"});
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->controls, nullptr);
    ASSERT_NE(s->controls->nextControl, nullptr);
    // Equal positions: the later control first.
    EXPECT_EQ(s->controls->faceObject, s->lastObject);
    EXPECT_EQ(s->lastObject->isFace(), 1);
    // Both controls have BOUNDS 1,1,5,5, so the list runs against file order and nextControl is
    // the CONTROL2 read before 3D_RECT existed.
    EXPECT_EQ(s->controls->nextControl->faceObject, nullptr);
}

TEST_F(ControlTest, ScreenControlsShowTheirTargetAndStayHomeForLocalTargets) {
    gscreen* home = screen("Home", {"BOUNDS 0,0,9,9", "LOCAL YES"});
    gscreen* s = screen("S", {"BOUNDS 0,0,99,99", "CONTROL SCREEN", "SCREEN Home", "BOUNDS 1,1,9,9", "END"});
    auto* control = static_cast<gindScreenControl*>(s->controls);
    EXPECT_EQ(control->target, home);
    control->activate();
    EXPECT_EQ(shell.shown, (std::vector<std::string>{"mdi Home"}));
    gmemoryStream out;
    control->transmit(out);
    out.flush();
    EXPECT_TRUE(out.bytes().empty());
    // The flag changes on the target after parsing, and the same control now transmits: transmit()
    // goes by the target's state at the time of the call.
    home->localFlag = 0;
    control->transmit(out);
    out.flush();
    EXPECT_EQ(out.bytes()[0], gscreenControlType::screen);
}

TEST_F(ControlTest, NetworkControlsTellWhatIsMissing) {
    gscreen* s = screen("S", {"BOUNDS 0,0,99,99", "CONTROL NETWORK", "STATION North", "SCREEN Pumps", "END"});
    auto* control = static_cast<gindNetworkControl*>(s->controls);
    // Each of the first three activations gets one step further: no station of that name, a
    // station without a connection, a connected station without the screen. Each adds one box, so
    // the order of the calls is the order of the texts below.
    control->activate();
    screentest::TestStation north;
    stations.byName["North"] = &north;
    north.connected = false;
    control->activate();
    north.connected = true;
    control->activate();
    EXPECT_EQ(gui.boxes, (std::vector<std::string>{"The station North does not exist.",
                                                   "The connection to station North is down.",
                                                   "The station North doesn't have a screen Pumps."}));
    int32_t undefined = 0;
    // The control keeps names, not pointers, so the same control can find Pumps once the remote
    // station's table has it.
    auto* pumps = static_cast<gscreen*>(north.screenTable.crossReference(gstr("Pumps"), undefined));
    pumps->inMenu = 1;
    control->activate();
    EXPECT_EQ(shell.shown, (std::vector<std::string>{"mdi Pumps"}));
    EXPECT_EQ(control->isTransmitted(), 0);
}

TEST_F(ControlTest, ProgramControlsNumberRunAndFollowTheControlClearance) {
    gscreen* s = screen("S", {"BOUNDS 0,0,99,99", "CONTROL PROGRAM", "PROGRAM", "END", "BOUNDS 1,1,9,9", "END",
                              "CONTROL PROGRAM", "PROGRAM", "END", "BOUNDS 1,20,9,29", "END"});
    auto* first = static_cast<gindProgramControl*>(s->controls);
    auto* second = static_cast<gindProgramControl*>(s->controls->nextControl);
    EXPECT_EQ(first->controlId() + 1, second->controlId());

    setLocalLevel(1);  // nobody signed on; ControlLevel is 2
    const guserLevels nobody = guserLevels::of(gsecuritySession().current);
    EXPECT_EQ(first->canOperate(nobody), 0);
    shell.showAlways = 1;
    EXPECT_EQ(first->canOperate(nobody), 1);

    RecordingWindow window;
    s->attachWindow(&window, 0, 0);
    first->press();
    EXPECT_EQ(first->isRunning(), 1);
    ASSERT_EQ(shell.running.size(), 1u);
    // shell.running keeps the function to call at a program's end. Calling it by hand ends the run
    // but leaves the entry in the list, so the size is still 1 after the refused start below.
    shell.running[0]();  // the program ended
    EXPECT_EQ(first->isRunning(), 0);
    shell.canStart = 0;  // the station is stopping
    first->press();
    EXPECT_EQ(first->isRunning(), 0);
    EXPECT_EQ(shell.running.size(), 1u);
    s->detachWindow();

    // To a peer before 514 the id travels as four bytes, least significant first.
    gmemoryStream out;
    out.setPeerVersion(513);
    first->transmit(out);
    out.flush();
    gmemoryStream expected;
    expected.writeByte(gscreenControlType::program);
    // The common state comes from the control itself, so the comparison tests what transmit()
    // writes around it: the type byte, the id and the final byte.
    first->transmitState(expected);
    const int32_t id = first->controlId();
    // An id of 258, for example, gives the bytes 2, 1, 0, 0.
    const char bytes[4] = {char(id & 0xFF), char((id >> 8) & 0xFF), char((id >> 16) & 0xFF), char((id >> 24) & 0xFF)};
    gstr(bytes, 4).writeTo(expected);
    expected.writeByte(1);
    expected.flush();
    EXPECT_EQ(out.bytes(), expected.bytes());
}

TEST_F(ControlTest, RemoteProgramControlsAskTheirServer) {
    screentest::TestStation north;
    gscreen* s = screen("Remote", {"BOUNDS 0,0,99,99"});
    s->setConnection(&north);
    // The two versions lie on either side of integerControlIds: at 600 the id 7 goes as an
    // integer, at 513 as a string of the four bytes 7, 0, 0, 0.
    for (uint32_t version : {600u, 513u}) {
        gmemoryStream out;
        out.setPeerVersion(version);
        // A plain control supplies the common state that receive() reads ahead of the id.
        gindControl base(s);
        base.bounds = grect(1, 1, 9, 9);
        base.transmitState(out);
        if (version >= gpeerSince::integerControlIds) {
            out.writeInt32(7);
        } else {
            gstr("\x07\0\0\0", 4).writeTo(out);
        }
        out.writeByte(0);
        out.flush();
        auto* control = new gindRemoteProgramControl(s);
        s->insertControl(control);
        gmemoryStream in;
        in.setPeerVersion(version);
        in.setBytes(out.bytes());
        control->receive(in);
        control->press();
        control->activate();
        EXPECT_EQ(control->isRunning(), 1);
        // Plays the server's reply; until it comes the control counts as running.
        control->runEnded();
        EXPECT_EQ(control->isRunning(), 0);
    }
    ASSERT_EQ(north.runRequests.size(), 2u);
    // Pressed while the connection is down: nothing goes out and nothing stays running.
    {
        auto* control = new gindRemoteProgramControl(s);
        s->insertControl(control);
        north.connected = false;
        control->press();
        control->activate();
        north.connected = true;
        EXPECT_EQ(control->isRunning(), 0);
        EXPECT_EQ(north.runRequests.size(), 2u);
    }
    EXPECT_EQ(north.runRequests[0].control, 7);
    EXPECT_EQ(north.runRequests[1].oldControl, std::string("\x07\0\0\0", 4));
    // The request id is the number of the control's link, so the controls of the two passes, made
    // one after the other, differ by 1.
    EXPECT_EQ(north.runRequests[1].request, north.runRequests[0].request + 1);
    // A four-byte id of another length breaks the protocol.
    gmemoryStream bad;
    bad.setPeerVersion(513);
    gindControl base(s);
    base.transmitState(bad);
    gstr("\x07\0\0", 3).writeTo(bad);
    bad.writeByte(0);
    bad.flush();
    {
        gindRemoteProgramControl control(s);
        gmemoryStream in;
        in.setPeerVersion(513);
        in.setBytes(bad.bytes());
        EXPECT_THROW(control.receive(in), fsocketError);
    }
    // The screen leaves the table before it is deleted, so the table keeps no dangling pointer,
    // and both happen while north, the local its connection points to, still exists.
    withExecutorStopped([&] { localScreenTable().remove(s); });
    delete s;
}

}  // namespace
