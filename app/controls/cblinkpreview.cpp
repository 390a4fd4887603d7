#include "app/controls/cblinkpreview.h"

#include <QPainter>

CBlinkPreview::CBlinkPreview(QWidget* parent) : QWidget(parent) {}

void CBlinkPreview::setImageList(const std::vector<QPixmap>* images) {
    QSize size;
    if (images && !images->empty()) size = (*images)[0].size() / (*images)[0].devicePixelRatio();
    const QRect client = rect();
    // Integer halves of the room left over; a control narrower than the image gets a
    // negative corner and the image is clipped on both sides alike.
    const int left = (client.left() + client.right() + 1 - size.width()) / 2;
    const int top = (client.top() + client.bottom() + 1 - size.height()) / 2;
    m_imageRect = QRect(QPoint(left, top), size);
    m_images = images;
    repaint();
}

void CBlinkPreview::toggle() {
    m_index = 1 - m_index;
    repaint(m_imageRect);
}

void CBlinkPreview::paintEvent(QPaintEvent*) {
    if (!m_images || m_images->size() <= static_cast<size_t>(m_index)) return;
    QPainter painter(this);
    painter.drawPixmap(m_imageRect.topLeft(), (*m_images)[static_cast<size_t>(m_index)]);
}
