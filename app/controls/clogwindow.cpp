#include "app/controls/clogwindow.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>

#include "app/controls/guitext.h"
#include "foundation/gdatetime.h"
#include "foundation/gregistrykey.h"

const char CLogWindow::lineLimitSection[] = "Settings";
const char CLogWindow::lineLimitValue[] = "LogWindowSize";

namespace {

// The message colour of each log kind; 0 keeps the window-text colour (kinds 0 and 4).
constexpr QRgb kindColours[CLogWindow::kindCount] = {
    0,                    // N
    qRgb(255, 0, 0),      // R
    qRgb(0, 153, 0),      // G
    qRgb(255, 153, 0),    // Y
    0,                    // N
    qRgb(255, 0, 0),      // R
    qRgb(0, 153, 0),      // G
    qRgb(0, 0, 255),      // B
    qRgb(255, 0, 0),      // R
    qRgb(0, 153, 0),      // G
    qRgb(0, 0, 255),      // B
    qRgb(0, 204, 204),    // C
    qRgb(255, 0, 255),    // M
    qRgb(255, 153, 0),    // Y
};
constexpr bool kindBold[CLogWindow::kindCount] = {false, true,  false, false, false, true,  false,
                                                  false, true,  false, false, false, false, false};
// The weight of the bold kinds' font.
constexpr int boldWeight = 800;
// The message starts this far from the left edge, and a line is this much wider than its text.
constexpr int leftMargin = 2;
constexpr int widthMargin = 4;
// The grey area below the ring starts this far below its last slot.
constexpr int ringEndGap = 2;
// The halftone pattern repeats every 8 pixels.
constexpr int patternPeriod = 8;

int validKind(int kind) { return kind >= 0 && kind < CLogWindow::kindCount ? kind : 0; }

int validLimit(int lines) { return std::clamp(lines, CLogWindow::smallestLineLimit, CLogWindow::largestLineLimit); }

gregistryKey settingsKey() { return gregistryKey(CLogWindow::lineLimitSection, gregistryKey::currentUser); }

bool barShown(Qt::ScrollBarPolicy policy) { return policy == Qt::ScrollBarAlwaysOn; }

}  // namespace

CLogWindow::CLogWindow(QWidget* parent) : QAbstractScrollArea(parent) {
    viewport()->setAutoFillBackground(false);
    // The log is read, not typed into: it never takes the keyboard.
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_font = font();
    m_boldFont = m_font;
    m_boldFont.setWeight(QFont::Weight(boldWeight));
    measurePrefix();
    m_capacity = validLimit(settingsKey().readInt(lineLimitValue, defaultLineLimit));
    m_ring.resize(static_cast<size_t>(m_capacity));
    updateScrollBars();
}

CLogWindow::~CLogWindow() = default;

// Every time stamp is drawn in the cells of the widest one, so that the columns align
// whatever the digits.
void CLogWindow::measurePrefix() {
    const int n = gdateTime::textWidth(0);
    const gstr widest = gdateTime::widestText(0);
    QString sample = gui::latin1(widest).left(n);
    sample += QStringLiteral(" - ");
    m_prefixLength = static_cast<int>(sample.size());
    const QFontMetrics metrics(m_font);
    m_cells.assign(static_cast<size_t>(m_prefixLength), 0);
    int before = 0;
    for (int i = 0; i < m_prefixLength; ++i) {
        const int extent = metrics.horizontalAdvance(sample.left(i + 1));
        m_cells[static_cast<size_t>(i)] = extent - before;
        before = extent;
    }
    m_prefixWidth = before;
    m_lineHeight = std::max(1, metrics.height());
    m_ascent = metrics.ascent();
}

std::unique_ptr<CLogWindow::line> CLogWindow::makeLine(const gstr& text, int kind) const {
    auto record = std::make_unique<line>();
    // Split by the count of characters of the prefix: the text is not searched for " - ".
    const int32_t length = text.length();
    const int32_t split = std::min<int32_t>(length, m_prefixLength);
    record->prefix = gui::latin1(gstr(text.data(), split));
    // The message may name a file (the station opened, the log file), in the file system's
    // spelling amid the program's Latin-1.
    record->message = gui::withFileNames(gstr(text.data() + split, length - split));
    record->kind = kind;
    const QFontMetrics metrics(kindBold[kind] ? m_boldFont : m_font);
    record->width = m_prefixWidth + metrics.horizontalAdvance(record->message) + widthMargin;
    return record;
}

bool CLogWindow::store(const gstr& text, int kind) {
    m_ring[static_cast<size_t>(m_head)] = makeLine(text, validKind(kind));
    const bool full = m_used == m_capacity;
    if (!full) ++m_used;
    m_head = (m_head + 1) % m_capacity;
    return full;
}

void CLogWindow::showNewest() {
    QScrollBar* horizontal = horizontalScrollBar();
    if (barShown(horizontalScrollBarPolicy()) && horizontal->value() != 0) horizontal->setValue(0);
    if (barShown(verticalScrollBarPolicy())) {
        QScrollBar* vertical = verticalScrollBar();
        vertical->setValue(vertical->maximum());
    }
}

void CLogWindow::addLine(const gstr& text, int kind) {
    const int oldBottom = m_used * m_lineHeight;
    const bool full = store(text, kind);
    const int newWidth = lineAt(m_used - 1)->width;
    updateScrollBars();

    // Every new line returns the view to the left edge...
    QScrollBar* horizontal = horizontalScrollBar();
    if (barShown(horizontalScrollBarPolicy()) && horizontal->value() != 0) horizontal->setValue(0);
    // ...and to the newest line.
    if (!barShown(verticalScrollBarPolicy())) {
        if (full) viewport()->scroll(0, -m_lineHeight, QRect(0, 0, viewport()->width(), m_used * m_lineHeight));
        else viewport()->update(QRect(0, oldBottom, newWidth, m_lineHeight));
    } else {
        // A full ring moved every line up a slot under the view; then the view moves to
        // the end, and only what comes into view is drawn.
        if (full) viewport()->scroll(0, -m_lineHeight);
        QScrollBar* vertical = verticalScrollBar();
        vertical->setValue(vertical->maximum());
    }
}

void CLogWindow::addLines(const std::vector<glogLine>& lines) {
    if (lines.size() == 1) {
        addLine(lines.front().text, lines.front().kind);
        return;
    }
    if (lines.empty()) return;
    // Lines past the ring's capacity would scroll out unseen: only the newest are made.
    const size_t first = lines.size() > static_cast<size_t>(m_capacity) ? lines.size() - static_cast<size_t>(m_capacity) : 0;
    for (size_t i = first; i < lines.size(); ++i) store(lines[i].text, lines[i].kind);
    updateScrollBars();
    showNewest();
    viewport()->update();
}

void CLogWindow::setLineLimit(int lines) {
    lines = validLimit(lines);
    if (lines == m_capacity) return;
    settingsKey().writeInt(lineLimitValue, lines);

    const int keep = std::min(lines, m_used);
    std::vector<std::unique_ptr<line>> ring(static_cast<size_t>(lines));
    int slot = m_head - keep;
    if (slot < 0) slot += m_capacity;
    for (int i = 0; i < keep; ++i) {
        ring[static_cast<size_t>(i)] = std::move(m_ring[static_cast<size_t>(slot)]);
        slot = (slot + 1) % m_capacity;
    }
    const bool verticalShown = barShown(verticalScrollBarPolicy());
    int position = 0;
    if (verticalShown) {
        position = verticalScrollBar()->value();
        if (lines < m_used) position = std::max(0, position - (m_used - lines));
    }
    m_ring = std::move(ring);
    m_capacity = lines;
    m_used = keep;
    m_head = keep == lines ? 0 : keep;
    updateScrollBars();
    if (barShown(verticalScrollBarPolicy()) && verticalShown)
        verticalScrollBar()->setValue(std::min(position, verticalScrollBar()->maximum()));
    viewport()->update();
}

// Shows a bar exactly when the lines do not fit without it; showing one narrows the room
// for the other.
void CLogWindow::updateScrollBars() {
    if (m_layoutBusy) return;
    m_layoutBusy = true;
    const int verticalWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
    const int horizontalHeight = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, horizontalScrollBar());
    QSize area = viewport()->size();
    if (barShown(horizontalScrollBarPolicy())) area.rheight() += horizontalHeight;
    if (barShown(verticalScrollBarPolicy())) area.rwidth() += verticalWidth;

    const int total = m_used * m_lineHeight;
    int widest = 0;
    for (const auto& record : m_ring)
        if (record) widest = std::max(widest, record->width);

    bool horizontalNeeded = area.width() < widest;
    if (horizontalNeeded) area.rheight() -= horizontalHeight;
    const bool verticalNeeded = area.height() < total;
    if (verticalNeeded) {
        area.rwidth() -= verticalWidth;
        if (!horizontalNeeded && area.width() < widest) {
            horizontalNeeded = true;
            area.rheight() -= horizontalHeight;
        }
    }

    QScrollBar* horizontal = horizontalScrollBar();
    QScrollBar* vertical = verticalScrollBar();
    const int pageLines = std::max(1, area.height() / m_lineHeight);
    if (horizontalNeeded) {
        horizontal->setRange(0, widest - std::max(0, area.width()));
        horizontal->setPageStep(std::max(1, area.width() / 2));
        horizontal->setSingleStep(m_lineHeight);
    } else {
        horizontal->setRange(0, 0);
    }
    if (verticalNeeded) {
        vertical->setRange(0, std::max(0, m_used - pageLines));
        vertical->setPageStep(std::max(1, pageLines - 1));
        vertical->setSingleStep(1);
    } else {
        vertical->setRange(0, 0);
    }
    setHorizontalScrollBarPolicy(horizontalNeeded ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(verticalNeeded ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    m_widest = widest;
    m_layoutBusy = false;
}

void CLogWindow::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void CLogWindow::scrollContentsBy(int dx, int dy) { viewport()->scroll(dx, dy * m_lineHeight); }

int CLogWindow::horizontalOffset() const {
    return barShown(horizontalScrollBarPolicy()) ? horizontalScrollBar()->value() : 0;
}

int CLogWindow::verticalOffset() const {
    return barShown(verticalScrollBarPolicy()) ? verticalScrollBar()->value() * m_lineHeight : 0;
}

void CLogWindow::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QRect clip = event->rect();
    eraseBackground(painter, clip);

    const int xOffset = horizontalOffset();
    const int yOffset = verticalOffset();
    const QRect update = clip.translated(xOffset, yOffset);
    const int first = std::max(0, update.top()) / m_lineHeight;
    if (first >= m_used) return;
    painter.translate(-xOffset, -yOffset);
    int y = first * m_lineHeight;
    int slot = m_head - m_used + first;
    if (slot < 0) slot += m_capacity;
    while (y <= update.bottom()) {
        if (const auto& record = m_ring[static_cast<size_t>(slot)]) drawLine(painter, *record, y);
        y += m_lineHeight;
        slot = (slot + 1) % m_capacity;
        if (slot == m_head) break;
    }
}

void CLogWindow::drawLine(QPainter& painter, const line& record, int y) const {
    const int baseline = y + m_ascent;
    int x = leftMargin;
    painter.setFont(m_font);
    painter.setPen(palette().color(QPalette::Text));
    for (qsizetype i = 0; i < record.prefix.size(); ++i) {
        painter.drawText(x, baseline, QString(record.prefix[i]));
        x += m_cells[static_cast<size_t>(i)];
    }
    if (kindBold[record.kind]) painter.setFont(m_boldFont);
    painter.setPen(kindColour(record.kind));
    painter.drawText(x, baseline, record.message);
}

// White down to the ring's capacity, a line of window text there, and a halftone grey
// below, so that the operator sees where the ring ends.
void CLogWindow::eraseBackground(QPainter& painter, const QRect& clip) const {
    const QColor window = palette().color(QPalette::Base);
    const QColor text = palette().color(QPalette::Text);
    const int limit = m_capacity * m_lineHeight + ringEndGap;
    const QRect above = clip.intersected(QRect(clip.left(), clip.top(), clip.width(), limit - clip.top()));
    if (!above.isEmpty()) painter.fillRect(above, window);
    const QRect edge = clip.intersected(QRect(clip.left(), limit, clip.width(), 1));
    if (!edge.isEmpty()) painter.fillRect(edge, text);
    const QRect below = clip.intersected(QRect(clip.left(), limit + 1, clip.width(), clip.bottom() - limit));
    if (!below.isEmpty()) {
        painter.fillRect(below, window);
        painter.setBrushOrigin(horizontalOffset() % patternPeriod, 0);
        painter.fillRect(below, QBrush(text, Qt::Dense4Pattern));
        painter.setBrushOrigin(0, 0);
    }
}

QColor CLogWindow::kindColour(int kind) const {
    const QRgb colour = kindColours[validKind(kind)];
    return colour == 0 ? palette().color(QPalette::Text) : QColor(colour);
}

bool CLogWindow::kindIsBold(int kind) { return kindBold[validKind(kind)]; }

const CLogWindow::line* CLogWindow::lineAt(int index) const {
    if (index < 0 || index >= m_used) return nullptr;
    int slot = m_head - m_used + index;
    if (slot < 0) slot += m_capacity;
    return m_ring[static_cast<size_t>(slot)].get();
}

QString CLogWindow::lineText(int index) const {
    const line* record = lineAt(index);
    return record ? record->message : QString();
}

int CLogWindow::lineKind(int index) const {
    const line* record = lineAt(index);
    return record ? record->kind : -1;
}
