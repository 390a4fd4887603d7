/*
 * List boxes that scroll sideways to their widest line, and a variant with check marks that
 * reports only the user's changes. The owner calls updateHorizontalExtent after changing lines;
 * the stored extent then feeds each layout pass. Every mark is kept twice, as check state and
 * under knownMarkRole, and a difference between the two outside a program change means the user
 * clicked.
 */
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
    // The base class sets its own scroll range, so ours must come after it. With an extent of 200
    // and a page of 150 the bar runs from 0 to 50.
    QListWidget::updateGeometries();
    const int page = viewport()->width();
    horizontalScrollBar()->setPageStep(page);
    horizontalScrollBar()->setRange(0, std::max(0, m_extent - page));
}

CExtentCheckListBox::CExtentCheckListBox(order kept, QWidget* parent) : CExtentListBox(checkMargin, parent) {
    setSortingEnabled(kept == order::sorted);
    // The lines are marked, never selected.
    setSelectionMode(QAbstractItemView::NoSelection);
    // Any change of a line's data is told as a change of the line: only a mark that
    // differs from the one last known is the user's.
    connect(this, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        const bool checked = item->checkState() == Qt::Checked;
        if (m_programChange || item->data(knownMarkRole).toBool() == checked) return;
        // Storing the known mark raises itemChanged again; the flag makes that nested call return
        // at once.
        m_programChange = true;
        item->setData(knownMarkRole, checked);
        m_programChange = false;
        if (m_changed) m_changed(row(item));
    });
}

QListWidgetItem* CExtentCheckListBox::addCheckItem(const QString& text, bool checked, const QVariant& data) {
    m_programChange = true;
    auto* item = new QListWidgetItem(text);
    item->setFlags((item->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsSelectable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    item->setData(knownMarkRole, checked);
    item->setData(Qt::UserRole, data);
    addItem(item);
    m_programChange = false;
    // Sorting may have placed the line at any row, so the caller gets the item, which the list
    // owns.
    return item;
}

bool CExtentCheckListBox::isChecked(int row) const {
    const QListWidgetItem* line = item(row);
    return line != nullptr && line->checkState() == Qt::Checked;
}

void CExtentCheckListBox::setChecked(int row, bool checked) {
    QListWidgetItem* line = item(row);
    if (!line) return;
    // Between the next two calls the state and the known mark disagree, which would otherwise
    // count as a user's change.
    m_programChange = true;
    line->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    line->setData(knownMarkRole, checked);
    m_programChange = false;
}
