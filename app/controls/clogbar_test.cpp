/*
 * Checks that CLogBar starts from its defaults, scales stored sizes by the ratio of the two
 * screens and writes the scaled values back.
 */
#include "app/controls/clogbar.h"

#include <gtest/gtest.h>

#include "foundation/gregistrykey.h"
#include "platform/testfolders.h"

namespace {

TEST(LogBar, SizesFollowTheScreenTheyWereSavedOn) {
    platform::TestHome home{"orvant-logbar"};
    CLogBar bar;
    EXPECT_EQ(bar.windowTitle(), "Log Window");

    bar.loadSizes(QSize(1024, 768));  // nothing stored: the defaults
    EXPECT_EQ(bar.dockedHeight(), 120);
    EXPECT_EQ(bar.floatingSize(), QSize(300, 180));

    const gregistryKey sizes("Control Bars\\0000-Bar3", gregistryKey::currentUser);
    const gregistryKey screen("Control Bars\\0000-Summary", gregistryKey::currentUser);
    sizes.writeInt("DockedCY", 150);
    sizes.writeInt("FloatCX", 400);
    sizes.writeInt("FloatCY", 240);
    screen.writeInt("ScreenCX", 1024);
    screen.writeInt("ScreenCY", 768);
    bar.loadSizes(QSize(1280, 1024));
    EXPECT_EQ(bar.floatingSize(), QSize(500, 320));  // x 1280/1024, x 1024/768
    // The docked height follows the height ratio alone: 150 x 1024/768 = 200.
    EXPECT_EQ(bar.dockedHeight(), 200);

    // With the key deleted and 0 as the fallback below, the values read back can only come from
    // saveSizes.
    sizes.deleteKey();
    bar.saveSizes();
    EXPECT_EQ(sizes.readInt("DockedCY", 0), 200);
    EXPECT_EQ(sizes.readInt("FloatCX", 0), 500);
    EXPECT_EQ(sizes.readInt("FloatCY", 0), 320);
}

}  // namespace
