/*
 * Exercises a ring opened for three lines, through a fixture whose add() appends one block of
 * numbered lines and keeps the count that append returns. One test pushes old lines out and
 * follows the marks; the other takes a full ring through clicks, an unfinished drag and focus
 * moves.
 */
#include "devices/gcapturering.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

class Ring : public ::testing::Test {
protected:
    void SetUp() override { ring.open(3); }
    void add(int from, int to) {
        auto b = std::make_unique<gcaptureBlock>();
        for (int i = from; i <= to; ++i) b->emplace_back().append(std::to_string(i).c_str(), 0);
        dropped = ring.append(std::move(b));
    }
    std::string all() {
        gstr out;
        ring.allText(gstr(","), out);
        return std::string(out.view());
    }
    gcaptureRing ring;
    int32_t dropped = 0;
};

TEST_F(Ring, KeepsTheNewestLinesAndShiftsMarks) {
    add(1, 2);
    ring.placeAnchor(1);
    // Five lines for three places push out "1" and "2". The anchor stood at index 1, so a shift by
    // two would give -1; it is expected to stop at 0.
    add(3, 5);
    EXPECT_EQ(dropped, 2);
    EXPECT_EQ(all(), "3,4,5,");
    EXPECT_EQ(ring.anchor(), 0);
    EXPECT_EQ(ring.focus(), 0);  // a focus of -1 becomes 0
    EXPECT_EQ(ring.caret(), -1);
    EXPECT_EQ(ring.widest(), 1);
    ring.clear();
    EXPECT_EQ(all(), "");
}

TEST_F(Ring, ClicksAndFocusMoves) {
    add(1, 3);
    ring.clickLine(1, false, false);
    ring.clickLine(2, true, false);  // shift: the range from the anchor
    gstr text;
    ring.selectedText(gstr(";"), text);
    EXPECT_EQ(std::string(text.view()), "2;3;");
    ring.clickLine(1, false, true);  // control-click on the anchor line unselects it
    EXPECT_EQ(ring.line(1).selected, 0);
    EXPECT_EQ(ring.anchor(), -1);
    EXPECT_EQ(ring.moveFocus(false, 1), -1);  // a drag is in progress
    ring.endDrag();
    // Both steps overshoot the three lines, so the focus must stop at the last index, 2, and then
    // at the first, 0.
    EXPECT_EQ(ring.moveFocus(false, INT32_MAX), 2);
    EXPECT_EQ(ring.moveFocus(false, -5), 0);
    EXPECT_TRUE(ring.hasUnselectedLine());
    ring.selectAll();
    EXPECT_FALSE(ring.hasUnselectedLine());
}

}  // namespace
