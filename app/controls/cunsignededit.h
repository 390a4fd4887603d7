// CUnsignedEdit: an edit field for an unsigned decimal number. Typing lets only digits
// (and control keys) through; the readers judge the whole text.
#pragma once

#include <cstdint>

#include "app/controls/ceditfilter.h"

class CUnsignedEdit : public gui::CFilteredEdit {
public:
    explicit CUnsignedEdit(QWidget* parent = nullptr);

    // 1 with the number when the whole text is an unsigned decimal number (leading blanks
    // allowed, trailing characters not); 0 when the field is empty or holds anything else.
    // A number beyond 32 bits reads as 4294967295.
    int getValue(uint32_t& value) const;
    // The number at the start of the text, 0 for an empty field; nothing is judged.
    uint32_t getValueOrZero() const;
    void setValue(uint32_t value);
};
