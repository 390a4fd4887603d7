/*
 * Drives the number fields and list boxes both by key events and through their setters, then
 * compares what they show with what they read back. Typing and setting text are tested apart,
 * because the filters see keystrokes while the readers judge whatever text is there. The number
 * format is state shared by the tests, so they change it through numberFormat, whose destructor
 * withdraws it again.
 */
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/controls/cextentlistbox.h"
#include "app/controls/cnumberedit.h"
#include "app/controls/cscalecombobox.h"
#include "app/controls/cunsignededit.h"
#include "platform/locale.h"

namespace {

// Types one character into a field as the keyboard would.
void type(QWidget* field, char c) {
    const QString text(QChar::fromLatin1(c));
    // Key code 0 leaves the field nothing but the text to judge by. sendEvent delivers at once, so
    // the field has handled the character on return.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
    QApplication::sendEvent(field, &press);
}

void typeText(QWidget* field, const char* text) {
    for (; *text; ++text) type(field, *text);
}

TEST(UnsignedEdit, ReadsOnlyAWholeUnsignedNumber) {
    // A leading blank is accepted and a trailing one is not; a number too large for 32 bits reads
    // as the largest value. atStart is what getValueOrZero makes of the same text: it stops at the
    // first foreign character, so "4x" gives 4 and "x4" gives 0.
    const struct {
        const char* text;
        int whole;
        uint32_t value;
        uint32_t atStart;
    } cases[] = {
        {"", 0, 0, 0},
        {"42", 1, 42, 42},
        {" 42", 1, 42, 42},
        {"42 ", 0, 0, 42},
        {"4x", 0, 0, 4},
        {"x4", 0, 0, 0},
        {"4294967295", 1, 4294967295u, 4294967295u},
        {"99999999999", 1, 4294967295u, 4294967295u},
    };
    CUnsignedEdit edit;
    for (const auto& c : cases) {
        edit.setText(QString::fromLatin1(c.text));
        uint32_t value = 0;
        EXPECT_EQ(edit.getValue(value), c.whole) << c.text;
        // The value is compared only after a successful read; a refused text promises nothing
        // about it here.
        if (c.whole) {
            EXPECT_EQ(value, c.value) << c.text;
        }
        EXPECT_EQ(edit.getValueOrZero(), c.atStart) << c.text;
    }
    edit.setValue(4194303);
    EXPECT_EQ(edit.text(), "4194303");
}

TEST(UnsignedEdit, TypingLetsOnlyDigitsThrough) {
    CUnsignedEdit edit;
    typeText(&edit, "1a2 -3%");
    EXPECT_EQ(edit.text(), "123");
}

TEST(ScaleComboBox, ListsTheScalesAndFiltersTyping) {
    CScaleComboBox combo;
    ASSERT_EQ(combo.count(), 14);
    EXPECT_EQ(combo.itemText(0), "10%");
    EXPECT_EQ(combo.itemText(4), "100%");
    EXPECT_EQ(combo.itemText(13), "800%");
    // The letters are dropped, leaving 1, 5, % and four zeros; the length limit then refuses the
    // last two zeros.
    typeText(combo.lineEdit(), "1a5%x0000");
    EXPECT_EQ(combo.currentText(), "15%00");  // digits and % only, at most 5 characters

    combo.setScale(150);
    EXPECT_EQ(combo.currentIndex(), 5);
    // A scale outside the list selects no row, yet its text is still shown.
    combo.setScale(123);
    EXPECT_EQ(combo.currentIndex(), -1);
    EXPECT_EQ(combo.currentText(), "123%");
}

// A number typed key by key is read as typed: the field never completes it from the list.
TEST(ScaleComboBox, TypedNumbersAreNotCompletedFromTheList) {
    // 5, 7 and 1 lie under the lowest scale and read as 10, but the text stays as typed until
    // normaliseText rewrites it.
    const struct {
        const char* typed;
        uint32_t read;
    } cases[] = {{"20", 20}, {"5", 10}, {"7", 10}, {"15", 15}, {"1", 10}, {"80", 80}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        CScaleComboBox combo;
        combo.show();
        combo.activateWindow();
        // A widget gets the keyboard focus only in an active window, so activation is awaited
        // before the focus is asked for.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&combo));
        combo.setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return combo.lineEdit()->hasFocus(); }));
        QTest::keyClicks(combo.lineEdit(), QString::fromLatin1(c.typed));
        EXPECT_EQ(combo.currentText().toStdString(), c.typed);
        EXPECT_EQ(combo.readScale(), c.read);
        combo.normaliseText();
        EXPECT_EQ(combo.currentText().toStdString(), std::to_string(c.read) + "%");
    }
}

TEST(ScaleComboBox, ReadingClampsTo10Through6400) {
    // Text without a number reads as the minimum. 900 is kept although the list ends at 800, since
    // only the limits 10 and 6400 bound a typed scale.
    const struct {
        const char* text;
        uint32_t read;
    } cases[] = {{"5", 10}, {"", 10}, {"%", 10}, {"  250%", 250}, {"900", 900}, {"7000", 6400}, {"99999", 6400}};
    CScaleComboBox combo;
    for (const auto& c : cases) {
        combo.setEditText(QString::fromLatin1(c.text));
        EXPECT_EQ(combo.readScale(), c.read) << c.text;
        combo.normaliseText();
        EXPECT_EQ(combo.currentText(), QString::number(c.read) + "%") << c.text;
    }
}

// The user's number format for one test.
class numberFormat {
public:
    explicit numberFormat(const char* separator) {
        m_formats.decimalSeparator = separator;
        platform::setLocaleFormats(&m_formats);
    }
    // The body runs before m_formats is destroyed, so the formats are withdrawn while they still
    // exist.
    ~numberFormat() { platform::setLocaleFormats(nullptr); }

private:
    platform::LocaleFormats m_formats;
};

TEST(NumberEdit, ReadsAndShowsTheUsersNumberFormat) {
    // Only the separator in force is accepted: "0.5" fails under a comma, and "0,5" under a point.
    // The last row is the largest finite double, which must still read exactly.
    const struct {
        const char* separator;
        const char* text;
        int whole;
        double value;
    } cases[] = {
        {",", "0,5", 1, 0.5},       {",", "0.5", 0, 0},        {",", "-1,25E3", 1, -1250},
        {".", "0.5", 1, 0.5},       {".", "0,5", 0, 0},        {".", " 12", 1, 12},
        {".", "12 ", 0, 0},         {".", "", 0, 0},           {".", "1e2x", 0, 0},
        {".", "abc", 0, 0},         {".", "1.7976931348623157e308", 1, 1.7976931348623157e308},
    };
    CNumberEdit edit;
    for (const auto& c : cases) {
        // Lives for one row, so each row starts from the default format.
        numberFormat format(c.separator);
        edit.setText(QString::fromLatin1(c.text));
        double value = 0;
        EXPECT_EQ(edit.getValue(value), c.whole) << c.separator << " " << c.text;
        if (c.whole) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    numberFormat comma(",");
    edit.setValue(0.5);
    EXPECT_EQ(edit.text(), "0,5");
    // Ten significant digits are shown, and a number too long for them, such as 1e20, switches to
    // an exponent.
    edit.setValue(1.0 / 3.0);
    EXPECT_EQ(edit.text(), "0,3333333333");
    edit.setValue(1e20);
    EXPECT_EQ(edit.text(), "1E+20");
}

TEST(NumberEdit, TypingLetsOnlyTheCharactersOfANumberThrough) {
    CNumberEdit edit;
    {
        numberFormat comma(",");
        // With a comma as separator the point is dropped along with x and %, so 1.5 closes up to
        // 15.
        typeText(&edit, "-1.5,2e+3x%");
        EXPECT_EQ(edit.text(), "-15,2e+3");
    }
    edit.clear();
    // The comma format ended with the block above, so the same field now drops the comma and keeps
    // the point: the filter follows the format in force at the keystroke.
    typeText(&edit, "1,5.2E");
    EXPECT_EQ(edit.text(), "15.2E");
}

TEST(ExtentListBox, ScrollsAsFarAsTheWidestLine) {
    CExtentListBox list;
    CExtentCheckListBox checks;
    list.updateHorizontalExtent();
    checks.updateHorizontalExtent();
    // An empty list still has its margin as extent: 4 for the plain list, 15 for the one with
    // check boxes.
    EXPECT_EQ(list.horizontalExtent(), 4);
    EXPECT_EQ(checks.horizontalExtent(), 15);

    const QString longest = QStringLiteral("A rather long register title");
    for (CExtentListBox* l : {&list, static_cast<CExtentListBox*>(&checks)}) {
        l->addItems({QStringLiteral("short"), longest, QStringLiteral("mid length")});
        l->updateHorizontalExtent();
    }
    const int widest = QFontMetrics(list.font()).horizontalAdvance(longest);
    EXPECT_EQ(list.horizontalExtent(), widest + 4);
    EXPECT_EQ(checks.horizontalExtent(), widest + 15);
    EXPECT_EQ(list.item(0)->text(), longest);  // the list keeps its lines sorted
}

TEST(ExtentCheckListBox, TellsOnlyTheMarksTheUserChanges) {
    CExtentCheckListBox list(CExtentCheckListBox::order::asAdded);
    std::vector<int> changed;
    list.onCheckChanged([&changed](int row) { changed.push_back(row); });
    list.addCheckItem(QStringLiteral("zeta"), true);
    QListWidgetItem* second = list.addCheckItem(QStringLiteral("alpha"), false, 7);
    EXPECT_EQ(list.item(0)->text(), "zeta");  // kept as added
    EXPECT_EQ(second->data(Qt::UserRole).toInt(), 7);
    EXPECT_EQ(list.selectionMode(), QAbstractItemView::NoSelection);
    // The owner's data and the program's marks are no user's change.
    second->setData(Qt::UserRole + 1, 3);
    list.setChecked(0, false);
    EXPECT_FALSE(list.isChecked(0));
    EXPECT_TRUE(changed.empty());
    // Setting the state on the item itself bypasses setChecked, so the list takes it for the
    // user's click and reports row 1 once.
    second->setCheckState(Qt::Checked);
    EXPECT_TRUE(list.isChecked(1));
    EXPECT_EQ(changed, std::vector<int>{1});
}

}  // namespace
