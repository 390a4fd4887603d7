#include <QApplication>
#include <QKeyEvent>
#include <gtest/gtest.h>

#include "app/controls/cscalecombobox.h"
#include "app/controls/cunsignededit.h"

namespace {

// Types one character into a field as the keyboard would.
void type(QWidget* field, char c) {
    const QString text(QChar::fromLatin1(c));
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
    QApplication::sendEvent(field, &press);
}

void typeText(QWidget* field, const char* text) {
    for (; *text; ++text) type(field, *text);
}

TEST(UnsignedEdit, ReadsOnlyAWholeUnsignedNumber) {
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
    typeText(combo.lineEdit(), "1a5%x0000");
    EXPECT_EQ(combo.currentText(), "15%00");  // digits and % only, at most 5 characters

    combo.setScale(150);
    EXPECT_EQ(combo.currentIndex(), 5);
    combo.setScale(123);
    EXPECT_EQ(combo.currentIndex(), -1);
    EXPECT_EQ(combo.currentText(), "123%");
}

TEST(ScaleComboBox, ReadingClampsTo10Through6400) {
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

}  // namespace
