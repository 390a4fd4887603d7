/*
 * Turns clicks on two arrow buttons, and on request the Up and Down keys of the field, into calls
 * of step. The field's text is the only store of the number: step reads it afresh, moves it by the
 * direction, fits it to the range and writes it back. The field is used through a plain pointer,
 * so it must outlive its use here.
 */
#include "app/controls/cupdown.h"

#include <QKeyEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/controls/cunsignededit.h"

CUpDown::CUpDown(CUnsignedEdit* buddy, uint32_t lowest, uint32_t highest, QWidget* parent, gupDownStyle style)
    : QWidget(parent), m_buddy(buddy), m_lowest(lowest), m_highest(highest), m_style(style) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_up = new QToolButton(this);
    m_up->setArrowType(Qt::UpArrow);
    m_up->setAutoRepeat(true);
    m_down = new QToolButton(this);
    m_down->setArrowType(Qt::DownArrow);
    m_down->setAutoRepeat(true);
    // The pair is exactly as tall as the field, so that it stands beside it and neither
    // above nor below it; the arrows never take the focus from the field.
    const int height = m_buddy->sizeHint().height();
    for (QToolButton* arrow : {m_up, m_down}) {
        arrow->setFocusPolicy(Qt::NoFocus);
        arrow->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        arrow->setMinimumSize(arrowWidth, 1);
        arrow->setMaximumWidth(arrowWidth);
        layout->addWidget(arrow);
    }
    setFixedSize(arrowWidth, height);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_up, &QToolButton::clicked, this, [this] { step(1); });
    connect(m_down, &QToolButton::clicked, this, [this] { step(-1); });
    if (m_style.arrowKeys) m_buddy->installEventFilter(this);
}

bool CUpDown::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_buddy && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            step(key == Qt::Key_Up ? 1 : -1);
            // Consumes the key, so the field doesn't act on it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CUpDown::step(int direction) {
    if (!m_buddy->isEnabled()) return;
    // Signed 64 bits let 0 - 1 be -1 and 4294967295 + 1 stay above the range instead of wrapping.
    const int64_t now = m_buddy->getValueOrZero();
    int64_t next = now + direction;
    // For 0 to 59, a typed 75 stepped up becomes 76, which gives 0 with wrapping and 59 without.
    if (m_style.wraps && next > m_highest) next = m_lowest;
    else if (m_style.wraps && next < m_lowest) next = m_highest;
    else next = std::clamp<int64_t>(next, m_lowest, m_highest);
    // An empty field reads as 0, so a step down at a lowest of 0 changes no number but must still
    // write the 0.
    if (next == now && !m_buddy->text().isEmpty()) return;
    m_buddy->setValue(static_cast<uint32_t>(next));
    if (m_stepped) m_stepped();
}
