#include "app/controls/cupdown.h"

#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/controls/cunsignededit.h"

CUpDown::CUpDown(CUnsignedEdit* buddy, uint32_t lowest, uint32_t highest, QWidget* parent)
    : QWidget(parent), m_buddy(buddy), m_lowest(lowest), m_highest(highest) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_up = new QToolButton(this);
    m_up->setArrowType(Qt::UpArrow);
    m_up->setAutoRepeat(true);
    m_down = new QToolButton(this);
    m_down->setArrowType(Qt::DownArrow);
    m_down->setAutoRepeat(true);
    layout->addWidget(m_up);
    layout->addWidget(m_down);
    connect(m_up, &QToolButton::clicked, this, [this] { step(1); });
    connect(m_down, &QToolButton::clicked, this, [this] { step(-1); });
}

void CUpDown::step(int direction) {
    if (!m_buddy->isEnabled()) return;
    const int64_t now = m_buddy->getValueOrZero();
    const int64_t next = std::clamp<int64_t>(now + direction, m_lowest, m_highest);
    if (next == now && !m_buddy->text().isEmpty()) return;
    m_buddy->setValue(static_cast<uint32_t>(next));
    if (m_stepped) m_stepped();
}
