// CScaleComboBox: the print scale field, a drop-down combo box of percentages whose edit
// accepts only digits and the percent sign (CPercentEdit), at most 5 characters.
#pragma once

#include <QComboBox>
#include <cstdint>

#include "app/controls/ceditfilter.h"

class CPercentEdit : public gui::CFilteredEdit {
public:
    explicit CPercentEdit(QWidget* parent = nullptr);
};

class CScaleComboBox : public QComboBox {
public:
    static constexpr int textLimit = 5;
    // What reading the field can give: a number outside this range is brought to its edge.
    static constexpr uint32_t smallestReading = 10;
    static constexpr uint32_t largestReading = 6400;

    explicit CScaleComboBox(QWidget* parent = nullptr);

    // Shows the scale as "N%": selects the list's entry when it holds that text, else
    // puts the text into the field.
    void setScale(uint32_t percent);
    // The number at the start of the text (blanks skipped; 0 when there is none), brought
    // into 10 to 6400.
    uint32_t readScale() const;
    // Replaces the text with the number as read, written "N%".
    void normaliseText();

    void showPopup() override;
    // Wide enough for the longest text the field shows, "6400%", not only for the list's
    // entries.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fill();
    QSize widenedForLongestText(const QSize& hint) const;
};
