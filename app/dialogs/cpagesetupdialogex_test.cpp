/*
 * Checks the page setup dialog by driving its widgets directly, without running it modally. The
 * tests that need a dialog fill a gpageSetup, pass it to loadFrom, then read or change the
 * widgets; where the outcome matters they call accept and compare what saveTo writes into a second
 * record. The sample picture's placement is a static function, so it is tested with plain
 * rectangles and no dialog. Message boxes go to a recording gui shared through the fixture, which
 * lets a refusal be checked by its text.
 */
#include "app/dialogs/cpagesetupdialogex.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QCoreApplication>
#include <QFontMetrics>
#include <gtest/gtest.h>

#include <algorithm>

#include "app/controls/cscalecombobox.h"
#include "app/dialogs/dialogtestsupport.h"
#include "resources/stringids.h"

namespace {

class PageSetupTest : public ::testing::Test {
protected:
    // Declared before the services that hold its address, so it is built first and destroyed last.
    recordingGui gui;
    gservicesScope<gfoundationServices> services{{.gui = &gui}};
};

TEST_F(PageSetupTest, ARecordGoesThroughTheDialogUnchanged) {
    gpageSetup record;
    record.centreHorizontally = 1;
    record.centreVertically = 0;
    record.fitToPage = 0;
    record.scale = 250;
    // Four different values, so that two margins swapped on the way through would fail the final
    // comparison.
    record.dialogMargins = {500, 250, 750, 1000};
    record.flags = gpageSetup::defaultFlags | gpageSetup::flagInThousandthsOfInches;

    CPageSetupDialogEx dialog;
    dialog.loadFrom(record);
    EXPECT_FALSE(dialog.inMetricUnits());
    EXPECT_EQ(dialog.scale->currentText(), "250%");
    EXPECT_TRUE(dialog.scale->isEnabled());
    EXPECT_DOUBLE_EQ(dialog.marginLeft->value(), 0.5);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    gpageSetup back;
    dialog.saveTo(back);
    gpageSetup expected = record;
    expected.printMargins = record.dialogMargins;  // inches: printing takes them as they are
    EXPECT_EQ(back, expected);
}

TEST_F(PageSetupTest, MetricMarginsBecomeThousandthsOfAnInchForPrinting) {
    gpageSetup record;
    // 2540 hundredths of a millimetre are 25.4 mm, one inch, so 1000 thousandths. 500 are 5 mm, or
    // 196.85 thousandths, which must round to 197; cutting off the fraction would give 196.
    record.dialogMargins = {2540, 1270, 500, 0};
    record.flags = gpageSetup::defaultFlags | gpageSetup::flagInHundredthsOfMillimetres;
    CPageSetupDialogEx dialog;
    dialog.loadFrom(record);
    EXPECT_TRUE(dialog.inMetricUnits());
    EXPECT_DOUBLE_EQ(dialog.marginLeft->value(), 25.4);
    gpageSetup back;
    dialog.saveTo(back);
    EXPECT_EQ(back.dialogMargins, record.dialogMargins);
    EXPECT_EQ(back.printMargins, (gpageSetup::margins{1000, 500, 197, 0}));
    EXPECT_EQ(back.flags, record.flags);
}

TEST_F(PageSetupTest, TheFirstRunShowsZeroMarginsAndFitsThePage) {
    gpageSetup record;
    CPageSetupDialogEx dialog;
    dialog.loadFrom(record);
    EXPECT_EQ(dialog.marginTop->value(), 0.0);
    EXPECT_TRUE(dialog.fitToPage->isChecked());
    EXPECT_FALSE(dialog.scale->isEnabled());
    EXPECT_FALSE(dialog.scaleLabel->isEnabled());
    // The scale and its label must follow the check box at once, with no further call to the
    // dialog.
    dialog.fitToPage->setChecked(false);
    EXPECT_TRUE(dialog.scale->isEnabled());
    EXPECT_TRUE(dialog.scaleLabel->isEnabled());
    // The record's own unit flag is kept; without one the dialog adds the unit it used.
    gpageSetup back;
    dialog.saveTo(back);
    // Either unit bit passes, so the test does not depend on which unit the dialog picks.
    EXPECT_NE(back.flags & (gpageSetup::flagInThousandthsOfInches | gpageSetup::flagInHundredthsOfMillimetres), 0u);
    EXPECT_EQ(back.flags & gpageSetup::defaultFlags, gpageSetup::defaultFlags);
}

TEST_F(PageSetupTest, TheScaleIsClampedThenHeldTo10Through800) {
    // Two limits apply in turn. The field first pulls the number into its own range, so 5 becomes
    // 10 and 7000 becomes 6400; accept then refuses anything above 800, which is why 900 stays as
    // typed yet is turned down.
    const struct {
        const char* typed;
        const char* shown;
        bool accepted;
    } cases[] = {{"5", "10%", true}, {"800%", "800%", true}, {"900", "900%", false}, {"7000", "6400%", false}};
    for (const auto& c : cases) {
        // A new dialog for each case: its result starts as rejected, so an earlier acceptance
        // cannot hide a refusal.
        CPageSetupDialogEx dialog;
        gpageSetup record;
        record.fitToPage = 0;
        dialog.loadFrom(record);
        dialog.scale->setEditText(QString::fromLatin1(c.typed));
        dialog.accept();
        EXPECT_EQ(dialog.scale->currentText(), c.shown) << c.typed;
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted) << c.typed;
        if (c.accepted) {
            EXPECT_TRUE(gui.boxes.empty()) << c.typed;
            gpageSetup back;
            dialog.saveTo(back);
            EXPECT_EQ(std::to_string(back.scale) + "%", c.shown) << c.typed;
        } else {
            // Stops the test when no box was recorded, since the next line reads the first one.
            ASSERT_EQ(gui.boxes.size(), 1u) << c.typed;
            EXPECT_EQ(gui.boxes[0], "Please enter an integer between 10 and 800.");
            // The recorder outlives the loop's dialogs; left filled, it would upset the next
            // case's count.
            gui.boxes.clear();
        }
    }
}

// The scale field shows the largest scale whole: an edit scrolls a text wider than the
// room between its margins (2 pixels a side and the cursor), and "6400%" read "400%".
TEST_F(PageSetupTest, TheScaleFieldShowsTheLargestScaleWhole) {
    CPageSetupDialogEx dialog;
    gpageSetup record;
    record.fitToPage = 0;
    dialog.loadFrom(record);
    dialog.show();
    dialog.scale->setEditText(QStringLiteral("6400%"));
    // Lets pending layout and resize events run, so the width measured below is the one on screen.
    QCoreApplication::processEvents();
    const QLineEdit* edit = dialog.scale->lineEdit();
    const QFontMetrics metrics(edit->font());
    constexpr int margins = 2 + 2 + 1;
    // A negative bearing means a glyph reaches past its advance width, so that overhang needs room
    // too; positive bearings count as zero.
    const int overhang = std::max(0, -metrics.minLeftBearing()) + std::max(0, -metrics.minRightBearing());
    EXPECT_LE(metrics.horizontalAdvance(edit->text()) + margins + overhang, edit->contentsRect().width());
    dialog.hide();
}

TEST_F(PageSetupTest, TheSamplePictureFollowsFitAndCentring) {
    const QRect area(10, 20, 200, 100);
    const QSize picture(96, 72);
    // Fitting scales by the smaller ratio, 100/72, giving 133 x 100. Centring adds half the spare
    // room to the area's origin: 10 + (200 - 133) / 2 is 43 in whole pixels, and for the unscaled
    // picture 10 + 52 is 62 across and 20 + 14 is 34 down.
    const struct {
        bool fit, h, v;
        QRect expected;
    } cases[] = {
        {true, false, false, QRect(10, 20, 133, 100)},   // fills the height in proportion
        {true, true, false, QRect(43, 20, 133, 100)},
        {false, false, false, QRect(10, 20, 96, 72)},    // 4/5 would be 106 x 80: the picture's own size
        {false, true, true, QRect(62, 34, 96, 72)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CPageSetupDialogEx::sampleRect(area, picture, c.fit, c.h, c.v), c.expected)
            << c.fit << c.h << c.v;
    // A larger picture is shown at four fifths when printing at a scale.
    EXPECT_EQ(CPageSetupDialogEx::sampleRect(QRect(0, 0, 100, 100), QSize(200, 100), false, false, false),
              QRect(0, 0, 80, 40));
}

}  // namespace
