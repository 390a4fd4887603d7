/*
 * Draws combo and list entries through delegates that read their state back from the owning
 * control at paint time. In the screen chooser, fill() stores raw screen pointers in the entries
 * and notes the station's state at that moment; screenAt() answers null once that state has moved
 * on. Callers take lockStation() first and hold it while they use the screen. Painting records the
 * alarm state drawn, and the idle update compares with it. The marked list works out its line,
 * caret and extent in setText(), for the delegate and the scroll bar to read.
 */
#include "app/controls/cownerdrawnlists.h"

#include <QAbstractItemView>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QStylePainter>
#include <algorithm>
#include <mutex>

#include "app/controls/guitext.h"
#include "foundation/jhashtable.h"
#include "screens/gscreen.h"
#include "screens/gscreenwindow.h"
#include "station/gobjectkind.h"
#include "station/gstationloader.h"

namespace {

// Must stay the role that addItem() and findData() use by default, since fill() relies on those
// defaults.
constexpr int screenRole = Qt::UserRole;
// Room beside the widest entry of a dropped-down list, and beside a marked list's text.
constexpr int dropMargin = 5;
constexpr int lineMargin = 4;
constexpr int caretWidth = 2;
constexpr int textIndent = 2;
const QColor alarmRed(255, 0, 0);

}  // namespace

// --- CWideComboBox

void CWideComboBox::showPopup() {
    m_droppedWidth = 0;
    if (count() > 0) {
        const QFontMetrics metrics(font());
        int widest = 0;
        for (int i = 0; i < count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(itemText(i)));
        m_droppedWidth = widest + style()->pixelMetric(QStyle::PM_ScrollBarExtent) + dropMargin;
    }
    // Set before the base call, which lays out the popup. The 0 of an empty list also lifts the
    // minimum left by an earlier, longer one.
    view()->setMinimumWidth(m_droppedWidth);
    QComboBox::showPopup();
}

// --- CScreenChooser

// Draws each entry of the dropped-down list in the colour of its screen's alarm state.
class screenChooserDelegate : public QStyledItemDelegate {
public:
    explicit screenChooserDelegate(CScreenChooser& chooser) : QStyledItemDelegate(&chooser), m_chooser(chooser) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt(option);
        {
            // The lock covers the lookup and the alarm query; the drawing after it needs only the
            // copied option.
            const auto hold = m_chooser.lockStation();
            gscreen* screen = m_chooser.screenAt(index.row());
            if (screen && !(option.state & QStyle::State_Selected))
                opt.palette.setColor(QPalette::Text, m_chooser.textColour(*screen));
        }
        QStyledItemDelegate::paint(painter, opt, index);
    }

private:
    CScreenChooser& m_chooser;
};

CScreenChooser::CScreenChooser(QWidget* parent) : CWideComboBox(parent) {
    setItemDelegate(new screenChooserDelegate(*this));
    setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    // A choice makes the recorded state unknown, so refreshAlarmColour() stays idle until the next
    // paint records the new entry's state.
    connect(this, qOverload<int>(&QComboBox::activated), this, [this] { m_lastAlarm = alarmUnknown; });
}

void CScreenChooser::fill(gscreen& screen) {
    m_lastAlarm = alarmUnknown;
    // The base clear, because the chooser's own would also drop the station and the filled flag.
    QComboBox::clear();
    m_filled = true;
    m_station = screen.connection();
    // Received screens that no connection holds cannot be told from a later copy: their
    // entries count as current.
    m_reference.reset(m_station ? dynamic_cast<gstationConnection*>(m_station) : greference::localStation());
    m_reference.refresh();
    // Noted before the table is read, so a load or close during the listing leaves the entries out
    // of date rather than wrongly current.
    m_localStationChanges = gstationListChangeCount.load();
    QList<std::pair<QString, gscreen*>> items;
    {
        // A remote station's table is searched under its connection's lock.
        const auto hold = lockStation();
        gobjectTable* table = m_station ? &m_station->screens() : &gobjectKind::screen().table;
        jhashIterator it(table);
        gscreen* s = nullptr;
        while (it.get(s)) {
            if (s->inMenu == 0) continue;  // IN_MENU NO
            items.append({gui::latin1(s->title.isNull() ? s->name : s->title), s});
        }
    }
    // Ordered by text, byte-wise.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first.toLatin1() < b.first.toLatin1(); });
    for (const auto& [text, item] : items) addItem(text, QVariant::fromValue(static_cast<void*>(item)));
    // A screen that is not in the menu has no entry: findData() gives -1 and nothing is selected.
    setCurrentIndex(findData(QVariant::fromValue(static_cast<void*>(&screen))));
}

void CScreenChooser::clear() {
    m_lastAlarm = alarmUnknown;
    QComboBox::clear();
    m_filled = false;
    m_station = nullptr;
    m_reference.reset(nullptr);
}

void CScreenChooser::forgetStation(const gscreenConnection* station) {
    // A null m_station means the local station only while m_filled is set; without that test,
    // forgetting the local station would also disable a chooser already cleared. fill() does not
    // enable the control again.
    if (m_filled && m_station == station) {
        setEnabled(false);
        clear();
    }
}

bool CScreenChooser::entriesCurrent() const {
    if (!m_filled) return false;
    // The local station's generation also moves whenever its count of unacknowledged alarms
    // leaves or reaches zero; its screens go only with a close or a load, which the count
    // of station changes tells.
    if (m_reference.isLocal()) return gstationListChangeCount.load() == m_localStationChanges;
    if (gstationConnection* connection = m_reference.connection())
        return connection->generation.load() == m_reference.cachedA;
    return true;
}

// The caller must keep the returned lock in a named variable, or it is released at once. The mutex
// is recursive, so a thread that already holds it can come here again.
std::unique_lock<std::recursive_mutex> CScreenChooser::lockStation() const {
    if (!m_station) return {};
    return std::unique_lock<std::recursive_mutex>(m_station->connectionMutex());
}

gscreen* CScreenChooser::screenAt(int index) const {
    // Covers the -1 of an empty selection, and checks the station before handing out a pointer
    // that may dangle.
    if (index < 0 || index >= count() || !entriesCurrent()) return nullptr;
    return static_cast<gscreen*>(itemData(index, screenRole).value<void*>());
}

int CScreenChooser::screenHasAlarm(gscreen& screen) { return screen.hasUnacknowledgedAlarm(); }

QColor CScreenChooser::textColour(gscreen& screen) {
    return screenHasAlarm(screen) ? alarmRed : palette().color(QPalette::Text);
}

int CScreenChooser::selectedAlarmState() {
    if (!m_filled) return alarmUnknown;
    // The connection cannot empty its screens while its lock is held here.
    const auto hold = lockStation();
    gscreen* selected = screenAt(currentIndex());
    if (!selected) return alarmUnknown;
    return screenHasAlarm(*selected) ? 1 : 0;
}

void CScreenChooser::refreshAlarmColour() {
    if (!m_filled || m_lastAlarm == alarmUnknown) return;
    const int alarm = selectedAlarmState();
    if (alarm == alarmUnknown || alarm == m_lastAlarm) return;
    // Unknown until the repaint, so further idle calls do not ask again. Drawn as 0 and now 1:
    // this sets -1, and paintEvent() then records 1.
    m_lastAlarm = alarmUnknown;
    update();
}

void CScreenChooser::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    painter.drawComplexControl(QStyle::CC_ComboBox, opt);
    const int alarm = selectedAlarmState();
    if (alarm != alarmUnknown) {
        m_lastAlarm = alarm;
        if (alarm) {
            // Both roles are set, so the label turns red whichever of them the style uses. The
            // frame is already drawn in its normal colours.
            opt.palette.setColor(QPalette::ButtonText, alarmRed);
            opt.palette.setColor(QPalette::Text, alarmRed);
        }
    }
    painter.drawControl(QStyle::CE_ComboBoxLabel, opt);
}

// --- CMarkedTextListBox

// Draws a line of the marked text: red on the marked line, with the caret inverted there.
class markedLineDelegate : public QStyledItemDelegate {
public:
    explicit markedLineDelegate(CMarkedTextListBox& list) : QStyledItemDelegate(&list), m_list(list) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const bool marked = index.row() == m_list.m_markedLine;
        painter->save();
        painter->fillRect(option.rect, m_list.palette().color(QPalette::Base));
        painter->setFont(m_list.m_font);
        painter->setPen(marked ? alarmRed : m_list.palette().color(QPalette::Text));
        const QRect text = option.rect.adjusted(textIndent, 0, 0, 0);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, index.data().toString());
        if (marked) {
            // Inverts the pixels beneath, so the caret shows over text and background alike; the
            // fill colour plays no part.
            painter->setCompositionMode(QPainter::RasterOp_NotDestination);
            painter->fillRect(QRect(text.left() + m_list.m_caretX, option.rect.top(), caretWidth, option.rect.height()),
                              Qt::black);
        }
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), m_list.m_itemHeight};
    }

private:
    CMarkedTextListBox& m_list;
};

CMarkedTextListBox::CMarkedTextListBox(QWidget* parent)
    : QListWidget(parent), m_font(QFontDatabase::systemFont(QFontDatabase::FixedFont)) {
    m_itemHeight = QFontMetrics(m_font).boundingRect(QStringLiteral("Bogus")).height() + 2;
    setItemDelegate(new markedLineDelegate(*this));
    setSelectionMode(QAbstractItemView::NoSelection);
    // The bar's range is set in pixels by updateGeometries().
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setUniformItemSizes(true);
}

void CMarkedTextListBox::setText(const gstr& text, int32_t mark) {
    QListWidget::clear();
    const std::string_view all = text.view();
    size_t longest = 0;
    size_t start = 0;
    m_markedLine = 0;
    size_t markedStart = 0;
    for (int line = 0;; ++line) {
        const size_t end = std::min(all.find('\n', start), all.size());
        addItem(gui::latin1(gstr(all.data() + start, static_cast<int32_t>(end - start))));
        longest = std::max(longest, end - start);
        if (mark >= 0 && start <= size_t(mark)) {
            m_markedLine = line;
            markedStart = start;
        }
        if (end >= all.size()) break;
        start = end + 1;
    }
    const int column = mark > 0 ? int(size_t(mark) - markedStart) : 0;
    // One character's width serves for every column because the font is fixed-pitch.
    const int width = QFontMetrics(m_font).horizontalAdvance(QLatin1Char('X'));
    m_caretX = column * width;
    m_extent = width * int(longest) + lineMargin;
    updateGeometries();
    const int visible = viewport()->height() / std::max(1, m_itemHeight) - 1;
    if (m_markedLine - visible >= 0) scrollToItem(item(m_markedLine - visible), QAbstractItemView::PositionAtTop);
}

void CMarkedTextListBox::updateGeometries() {
    // The base call comes first because it sets a range of its own, replaced below. An extent of
    // 500 in a 300 pixel viewport scrolls from 0 to 200; a narrower text does not scroll.
    QListWidget::updateGeometries();
    const int page = viewport()->width();
    horizontalScrollBar()->setPageStep(page);
    horizontalScrollBar()->setRange(0, std::max(0, m_extent - page));
}
