/*
 * Checks labels built from station-file lines, renamed through their register and sent through a
 * memory stream. The fixture's helper makes one LABEL and can report the parse result. The tests
 * then refresh from the head of the register's list, or rename the register, and compare the
 * texts, the dirty rectangles and the list itself.
 */
#include "screens/gindlabel.h"

#include <gtest/gtest.h>

#include "foundation/gmemorystream.h"
#include "screens/ginddrawn.h"
#include "screens/screentestsupport.h"

namespace {

using screentest::RecordingWindow;
using screentest::ScreenTest;

class LabelTest : public ScreenTest {
protected:
    gindLabel* label(std::vector<std::string> lines, int* result = nullptr) {
        return static_cast<gindLabel*>(objectIn("100,100,399,299", "LABEL", std::move(lines), result));
    }
};

TEST_F(LabelTest, TextsNameTheRegister) {
    gregister* reg = bistate("P1", {"TITLE \"Pump 1\""});
    struct row {
        std::vector<std::string> lines;
        const char* shown;
    };
    // The first row has no text keyword, so its template is a lone "%". The last has no "%" and
    // shows its text unchanged.
    const row rows[] = {
        {{}, "Pump 1"},
        {{"PREFIX \"Rate: 5%\""}, "Rate: 5%Pump 1"},
        // The name's "%" and a doubled "%" of the suffix meet as "%%%", read from the left.
        {{"PREFIX \"<\"", "SUFFIX \"%>\""}, "<%Pump 1>"},
        {{"TEXT \"% (%)\""}, "Pump 1 (Pump 1)"},
        {{"TEXT Legend"}, "Legend"},
    };
    for (const row& r : rows) {
        std::vector<std::string> lines = {"REGISTER P1", "BOUNDS 110, 120, 130, 140"};
        lines.insert(lines.end(), r.lines.begin(), r.lines.end());
        ASSERT_NE(label(lines), nullptr);
    }
    ASSERT_NE(reg->firstTextIndicator(), nullptr);
    // One call on the head must fill all five labels, as refreshText follows the links itself.
    reg->firstTextIndicator()->refreshText();
    // The register's label list holds the newest first.
    std::vector<std::string> shown;
    for (auto* l = static_cast<gindLabel*>(reg->firstTextIndicator()); l; l = l->nextLabel) shown.insert(shown.begin(), l->text().c_str());
    ASSERT_EQ(shown.size(), 5u);
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], rows[i].shown);
}

TEST_F(LabelTest, KeywordResults) {
    bistate("R");
    struct row {
        std::vector<std::string> lines;
        int result;
    };
    // 1 is a complete label, 5 one that lacks its register or bounds, 4 a text given twice or in
    // both forms, 3 a value that does not parse. The rows with 3 and 4 lack bounds too, but stop
    // at the keyword first.
    const row rows[] = {
        {{"REGISTER R", "BOUNDS 1,1,2,2"}, 1},
        {{"REGISTER R"}, 5},
        {{"BOUNDS 1,1,2,2"}, 5},
        {{"PREFIX a", "TEXT b"}, 4},
        {{"TEXT b", "PREFIX a"}, 4},
        {{"SUFFIX a", "SUFFIX b"}, 4},
        {{"REGISTER R, S"}, 3},
        {{"STYLE TIMES, NORMAL, 6, LEFT, 00-00-00"}, 3},
    };
    for (const row& r : rows) {
        int result = -1;
        label(r.lines, &result);
        EXPECT_EQ(result, r.result) << r.lines.back();
    }
}

TEST_F(LabelTest, RenamingDirtiesOnlyLabelsThatShowTheName) {
    gregister* reg = bistate("R");
    gindLabel* named = label({"REGISTER R", "BOUNDS 150, 160, 120, 140"});
    gindLabel* legend = label({"REGISTER R", "BOUNDS 110, 110, 120, 120", "TEXT Legend"});
    ASSERT_TRUE(named && legend);
    RecordingWindow namedWindow, legendWindow;
    named->screen->attachWindow(&namedWindow, 0, 0);
    legend->screen->attachWindow(&legendWindow, 0, 0);
    reg->lock();
    reg->setUserName(gstr("Feed"));
    reg->unlock();
    gscreen::flushDirtyRects();
    EXPECT_EQ(named->text(), gstr("Feed"));
    auto posts = namedWindow.takePosts();
    ASSERT_EQ(posts.size(), 1u);
    // The bounds 150, 160, 120, 140 are put in order as 120, 140, 150, 160 and counted from the
    // screen's corner at 100, 100.
    EXPECT_EQ(posts[0], (std::vector<grect>{grect(20, 40, 50, 60)}));
    EXPECT_TRUE(legendWindow.takePosts().empty());
    // The windows are locals, so both screens must let go of them before the test returns.
    named->screen->detachWindow();
    legend->screen->detachWindow();

    // A label that goes leaves its register's list.
    withExecutorStopped([&] { localScreenTable().remove(named->screen); });
    // legend was made later and heads the list, so this takes the destructor's walk to a label
    // behind the head.
    delete named->screen;
    EXPECT_EQ(reg->firstTextIndicator(), legend);
    EXPECT_EQ(legend->nextLabel, nullptr);
}

TEST_F(LabelTest, OldPeersGetTheSameText) {
    gregister* reg = bistate("R", {"TITLE Tank"});
    gindLabel* l = label({"REGISTER R", "BOUNDS 1,1,2,2", "TEXT \"50%% of % full, 100%%\""});
    ASSERT_NE(l, nullptr);
    reg->firstTextIndicator()->refreshText();
    EXPECT_EQ(l->text(), gstr("50% of Tank full, 100%"));
    for (uint32_t version : {510u, 600u}) {
        // Writer and reader must have the same peer version, since each picks the stream's form by
        // it.
        gmemoryStream out;
        out.setPeerVersion(version);
        l->transmit(out);
        out.flush();
        screentest::TestStation remote;
        gscreen* copy = screen(("C" + std::to_string(version)).c_str(), {"BOUNDS 0,0,9,9"});
        copy->setConnection(&remote);
        auto* received = new gindLabel(copy);
        copy->addObject(received);
        gmemoryStream in;
        in.setPeerVersion(version);
        // transmit starts with the object type byte, which receive does not read, so it is dropped
        // here.
        in.setBytes(std::vector<uint8_t>(out.bytes().begin() + 1, out.bytes().end()));
        received->receive(in);
        gregister* mirror = received->reg;
        mirror->title = gstr("Tank");
        mirror->firstTextIndicator()->refreshText();
        EXPECT_EQ(received->text(), gstr("50% of Tank full, 100%")) << version;
        withExecutorStopped([&] { localScreenTable().remove(copy); });
        delete copy;
    }
}

}  // namespace
