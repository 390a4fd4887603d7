#include "app/cstatustextpane.h"

#include <QPainter>
#include <QResizeEvent>
#include <QTextLayout>
#include <QTextOption>
#include <cmath>

namespace {

// Lays the text out in lines of that width, at words where they fit and anywhere in a word
// longer than a line; the height the lines take.
qreal layOutStatusText(QTextLayout& layout, qreal width) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

}  // namespace

CStatusTextPane::CStatusTextPane(QWidget* parent) : QLabel(parent) {
    // A path may hold "<b>": the text is shown as it stands.
    setTextFormat(Qt::PlainText);
    // The bar gives the pane its width (a long text never widens the window); its height
    // follows from that width.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int CStatusTextPane::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    // A pane not laid out yet has no width: one line, not a letter a line.
    if (width <= 0) return fontMetrics().height() + margins.top() + margins.bottom();
    QTextLayout layout(text(), font());
    const qreal lines = text().isEmpty() ? fontMetrics().height()
                                         : layOutStatusText(layout, std::max(1, width - margins.left() - margins.right()));
    return static_cast<int>(std::ceil(lines)) + margins.top() + margins.bottom();
}

// The lines at the pane's width: the bar and the window keep the room that they need as a
// least height, and the pane asks again when its width changes.
QSize CStatusTextPane::sizeHint() const { return {QLabel::sizeHint().width(), heightForWidth(width())}; }

QSize CStatusTextPane::minimumSizeHint() const { return {0, heightForWidth(width())}; }

void CStatusTextPane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect room = contentsRect();
    QTextLayout layout(text(), font());
    layOutStatusText(layout, room.width());
    painter.setPen(palette().color(foregroundRole()));
    layout.draw(&painter, room.topLeft());
}

void CStatusTextPane::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // Another width may take another number of lines.
    if (event->size().width() != event->oldSize().width()) updateGeometry();
}
