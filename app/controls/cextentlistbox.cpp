#include "app/controls/cextentlistbox.h"

#include <QFontMetrics>
#include <QScrollBar>
#include <algorithm>

CExtentListBox::CExtentListBox(int margin, QWidget* parent) : QListWidget(parent), m_margin(margin) {
    setSortingEnabled(true);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
}

void CExtentListBox::updateHorizontalExtent() {
    const QFontMetrics metrics(font());
    int widest = 0;
    for (int i = 0; i < count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(item(i)->text()));
    m_extent = widest + m_margin;
    updateGeometries();
}

void CExtentListBox::updateGeometries() {
    QListWidget::updateGeometries();
    const int page = viewport()->width();
    horizontalScrollBar()->setPageStep(page);
    horizontalScrollBar()->setRange(0, std::max(0, m_extent - page));
}
