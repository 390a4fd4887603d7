// CUpDown: the pair of arrow buttons beside a number field, stepping the field's number by
// one within a range. Typing in the field is not held to that range: the field's owner
// judges the number.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>

class CUnsignedEdit;
class QToolButton;

class CUpDown : public QWidget {
public:
    CUpDown(CUnsignedEdit* buddy, uint32_t lowest, uint32_t highest, QWidget* parent = nullptr);

    // Called after each step that changed the field.
    void onStep(std::function<void()> stepped) { m_stepped = std::move(stepped); }
    // One step up (+1) or down (-1), as a click on an arrow.
    void step(int direction);

    QToolButton* upButton() const { return m_up; }
    QToolButton* downButton() const { return m_down; }

private:
    CUnsignedEdit* m_buddy;
    uint32_t m_lowest;
    uint32_t m_highest;
    QToolButton* m_up = nullptr;
    QToolButton* m_down = nullptr;
    std::function<void()> m_stepped;
};
