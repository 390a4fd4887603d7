// CExtentListBox: the sorted list at the left of the register dialogs, whose horizontal
// scroll range follows its widest line once its owner has filled it. CExtentCheckListBox is
// the same with a check box before each line, which its range makes room for.
#pragma once

#include <QListWidget>

class CExtentListBox : public QListWidget {
public:
    // Room beside the widest text, in pixels.
    static constexpr int textMargin = 4;

    explicit CExtentListBox(QWidget* parent = nullptr) : CExtentListBox(textMargin, parent) {}

    // Measures every line in the list's font and sets the scroll range to the widest
    // plus the margin; an empty list gets the margin alone.
    void updateHorizontalExtent();
    int horizontalExtent() const noexcept { return m_extent; }

protected:
    CExtentListBox(int margin, QWidget* parent);
    void updateGeometries() override;

private:
    int m_margin;
    int m_extent = 0;
};

class CExtentCheckListBox : public CExtentListBox {
public:
    // The text margin and the check box.
    static constexpr int checkMargin = 15;

    explicit CExtentCheckListBox(QWidget* parent = nullptr) : CExtentListBox(checkMargin, parent) {}
};
