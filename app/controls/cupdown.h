// CUpDown: the pair of arrow buttons beside a number field, stepping the field's number by
// one within a range. Typing in the field is not held to that range: the field's owner
// judges the number. The buttons stand against the field, as tall as it is, half each.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>

class CUnsignedEdit;
class QToolButton;

// How an up-down control behaves beyond its clicks.
struct gupDownStyle {
    // A step past one end of the range goes on at the other (59 up gives 0).
    bool wraps = false;
    // The Up and Down keys in the field step as the arrows do.
    bool arrowKeys = false;
};

class CUpDown : public QWidget {
public:
    CUpDown(CUnsignedEdit* buddy, uint32_t lowest, uint32_t highest, QWidget* parent = nullptr,
            gupDownStyle style = {});

    // Called after each step that changed the field.
    void onStep(std::function<void()> stepped) { m_stepped = std::move(stepped); }
    // One step up (+1) or down (-1), as a click on an arrow.
    void step(int direction);

    QToolButton* upButton() const { return m_up; }
    QToolButton* downButton() const { return m_down; }

    // The width of the arrows, in pixels.
    static constexpr int arrowWidth = 16;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CUnsignedEdit* m_buddy;
    uint32_t m_lowest;
    uint32_t m_highest;
    gupDownStyle m_style;
    QToolButton* m_up = nullptr;
    QToolButton* m_down = nullptr;
    std::function<void()> m_stepped;
};
