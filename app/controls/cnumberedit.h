// CNumberEdit: an edit field for a real number in the user's number format. Typing lets
// through digits, signs, exponent letters and the user's decimal separator (read at each
// key); the reader judges the whole text, so pasted letters are refused there.
#pragma once

#include "app/controls/ceditfilter.h"

class CNumberEdit : public gui::CFilteredEdit {
public:
    explicit CNumberEdit(QWidget* parent = nullptr);

    // 1 when the text is wholly a number (leading blanks allowed, trailing characters not);
    // 0 when the field is empty or holds anything else. The number is written whenever the
    // text is not empty.
    int getValue(double& value) const;
    // Shows the number with ten significant digits ("%.10G") and the user's separator.
    void setValue(double value);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
