/*
 * Lists the menu screens of one local or remote station, marking those with unacknowledged alarms
 * and those shown in a window. The entries hold bare screen pointers, so fill, drawItem and
 * openSelected take the station lock before using them, and the last two check isStale first. fill
 * builds the list and records the station's counters; refresh, run from timer events, compares
 * them later and either refills or repaints. Painting goes through a delegate that calls back into
 * drawItem.
 */
#include "app/screenwindows/cscreenlist.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QPolygon>
#include <QStyledItemDelegate>
#include <QTimerEvent>
#include <algorithm>
#include <mutex>

#include "app/controls/guitext.h"
#include "resources/resources.h"
#include "resources/stringids.h"
#include "screens/gscreen.h"
#include "station/gobjectkind.h"
#include "station/gstationloader.h"

namespace {

// The states of a station as the list tells them apart.
enum class listState { up, notConnected, closing };

// Room around the icon and the text: the icon's left edge, the gap after it, the text of a
// message entry, and the extent's slack.
constexpr int iconLeft = 3;
// Counted from the item's left edge together with the icon's width, not from the icon's right
// edge: as the icon starts at 3, the visible gap is 8 pixels.
constexpr int iconGap = 11;
constexpr int messageLeft = 2;
constexpr int extentSlack = 2;
constexpr int itemSlack = 2;
const QColor alarmText(255, 0, 0);

// The keyboard focus mark: the rectangle's edge pixels inverted in a checkerboard pattern,
// so it shows on any colour and on the selection alike.
void drawScreenListFocus(QPainter& painter, const QRect& rect) {
    if (rect.isEmpty()) return;
    QPolygon dots;
    auto dot = [&dots](int x, int y) {
        // Taking every pixel with an even coordinate sum gives the checkerboard: on row 0 the
        // columns 0, 2, 4 and so on, on row 1 the columns 1, 3, 5.
        if ((x + y) % 2 == 0) dots << QPoint(x, y);
    };
    for (int x = rect.left(); x <= rect.right(); ++x) {
        dot(x, rect.top());
        // In a rectangle one pixel high both edges coincide; a second inversion of the same pixel
        // would undo the first.
        if (rect.bottom() != rect.top()) dot(x, rect.bottom());
    }
    // The corners are left out because the loop above has already added them.
    for (int y = rect.top() + 1; y < rect.bottom(); ++y) {
        dot(rect.left(), y);
        if (rect.right() != rect.left()) dot(rect.right(), y);
    }
    painter.save();
    // Exclusive-or with white inverts each colour channel, whatever is underneath.
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    painter.setPen(Qt::white);
    painter.drawPoints(dots);
    painter.restore();
}

// Hands painting and sizing back to the list, which holds the station reference and the
// measurements they need.
class screenListDelegate : public QStyledItemDelegate {
public:
    // The list is the delegate's QObject parent and deletes it; setItemDelegate does not take
    // ownership.
    explicit screenListDelegate(CScreenList& list) : QStyledItemDelegate(&list), m_list(list) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QListWidgetItem* item = m_list.item(index.row());
        if (!item) return;
        m_list.drawItem(*painter, option.rect, item, (option.state & QStyle::State_Selected) != 0,
                        (option.state & QStyle::State_HasFocus) != 0);
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        // The width is that of the widest text, not of this entry, so every entry reports the same
        // size, as uniform item sizes require.
        return QSize(m_list.extent(), m_list.itemHeight());
    }

private:
    CScreenList& m_list;
};

}  // namespace

CScreenList::CScreenList(gscreenListStations* stations, QWidget* parent) : QListWidget(parent), m_stations(stations) {
    m_icon = QImage::fromData(orvant::resources::screenWindowBitmap, int(orvant::resources::screenWindowBitmapSize),
                              "BMP");
    const QFontMetrics metrics(font());
    // The taller of icon and text line sets the height: with an icon of 13 and a line of 16 pixels
    // the item is 18 high, and the icon starts 2 below its top.
    m_itemHeight = std::max(m_icon.height() + itemSlack, metrics.height() + itemSlack);
    m_iconOffset = (m_itemHeight - m_icon.height()) / 2;
    m_textOffset = m_icon.width() + iconGap;
    setItemDelegate(new screenListDelegate(*this));
    // Qt then places each added item by its text, so the order of the screen table does not
    // matter.
    setSortingEnabled(true);
    setUniformItemSizes(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

CScreenList::~CScreenList() = default;

gscreen* CScreenList::screenOf(const QListWidgetItem* item) {
    // The pointer travels as an integer in the item's user data; a message entry stores 0 and so
    // gives null, as does a null item.
    return item ? reinterpret_cast<gscreen*>(item->data(Qt::UserRole).value<quintptr>()) : nullptr;
}

// Null for the local station, and also when no station provider was given or it has no screens for
// the connection.
gscreenConnection* CScreenList::remoteScreens() const {
    gstationConnection* connection = m_station.connection();
    return connection && m_stations ? m_stations->screensOf(*connection) : nullptr;
}

int CScreenList::stationState() const {
    if (m_station.isLocal()) {
        return int(gstationLoaded.load() != 0 ? listState::up : listState::notConnected);
    }
    gscreenConnection* remote = remoteScreens();
    return int(remote && remote->isConnected() ? listState::up : listState::notConnected);
}

// The value refresh compares with cachedB to see whether anything has changed: a remote station
// has its own counter, the local one uses the global generation.
int32_t CScreenList::currentChangeCounter() const {
    if (gstationConnection* connection = m_station.connection()) return connection->stationCounter.load();
    return gstationGeneration.load();
}

// A changed generation means that the stored pointers may no longer be valid. This applies to
// remote stations; for the local one the answer is false.
bool CScreenList::isStale() const {
    gstationConnection* connection = m_station.connection();
    return connection && connection->generation.load() != m_station.cachedA;
}

void CScreenList::showMessage(uint32_t stringId) {
    clear();
    auto* entry = new QListWidgetItem(gui::stringText(stringId));
    entry->setData(Qt::UserRole, QVariant::fromValue<quintptr>(0));
    addItem(entry);
    // Disabled, so the message cannot be chosen like a screen.
    setEnabled(false);
}

// Returns true only when at least one screen is listed; otherwise the list ends up disabled.
bool CScreenList::fill(gstationConnection* station) {
    if (!station) {
        // Nothing may refer to the screens of a station the list no longer holds.
        m_station.reset(nullptr);
        clear();
        setEnabled(false);
        return false;
    }
    m_station.reset(station);
    greferenceLock lock(m_station);
    // Done under the lock and before the table is read, so the recorded counters belong to the
    // entries built below.
    m_station.refresh();
    gscreenConnection* remote = remoteScreens();
    // Declared outside the condition so that a remote connection's mutex stays held while its
    // table is walked, up to the end of the function.
    std::unique_lock<std::recursive_mutex> remoteLock;
    if (remote) remoteLock = std::unique_lock<std::recursive_mutex>(remote->connectionMutex());

    switch (listState(stationState())) {
    case listState::notConnected: showMessage(stringStationNotConnected); return false;
    case listState::closing: setEnabled(false); return false;
    case listState::up: break;
    }

    // Keeps the half-built list from being painted.
    setUpdatesEnabled(false);
    clear();
    const QFontMetrics metrics(font());
    int widest = 0;
    jhashIterator it(remote ? &remote->screens() : &localScreenTable());
    gscreen* screen = nullptr;
    while (it.get(screen)) {
        // Screens not meant for the menu get no entry; if that leaves none, the message below
        // takes over.
        if (screen->inMenu == 0) continue;
        const QString text = gui::latin1(screen->title.isNull() ? screen->name : screen->title);
        auto* entry = new QListWidgetItem(text);
        entry->setData(Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(screen)));
        addItem(entry);
        widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    // The horizontal scroll bar reaches the end of the widest text.
    m_extent = m_textOffset + widest + extentSlack;
    setUpdatesEnabled(true);

    if (count() == 0) {
        showMessage(stringStationHasNoScreens);
        return false;
    }
    // Row 0 is the first in sorted order, not the first screen read from the table.
    setCurrentRow(0);
    setEnabled(true);
    return true;
}

void CScreenList::drawItem(QPainter& painter, const QRect& rect, const QListWidgetItem* item, bool selected,
                           bool focused) const {
    // Held across the stale check and all use of the screen, so that both see the same state of
    // the station.
    greferenceLock lock(m_station);
    // The entries of a stale list may name screens that are gone.
    if (isStale()) return;
    const QPalette& colours = palette();
    gscreen* screen = screenOf(item);
    QColor text = colours.color(QPalette::Active, QPalette::Text);
    QColor background = colours.color(QPalette::Active, QPalette::Base);
    if (!screen || !isEnabled()) {
        text = colours.color(QPalette::Disabled, QPalette::Text);
    } else if (selected) {
        text = colours.color(QPalette::Active, QPalette::HighlightedText);
        // Selection takes precedence over the alarm colour: a selected screen with an
        // unacknowledged alarm is not drawn in red.
        background = colours.color(QPalette::Active, QPalette::Highlight);
    } else if (screen->hasUnacknowledgedAlarm()) {
        text = alarmText;
    }
    painter.fillRect(rect, background);
    // The icon marks the screens currently shown in a window.
    if (screen && screen->windowRef().window()) {
        painter.drawImage(rect.left() + iconLeft, rect.top() + m_iconOffset, m_icon);
    }
    painter.setPen(text);
    // A message entry has no icon, so its text starts near the left edge instead of after the icon
    // column.
    const QRect textRect = rect.adjusted(screen ? m_textOffset : messageLeft, 0, 0, 0);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, item->text());
    if (focused) drawScreenListFocus(painter, rect);
}

QRect CScreenList::emptyFocusRect() const { return QRect(0, 0, viewport()->width(), m_itemHeight); }

void CScreenList::paintEvent(QPaintEvent* e) {
    QListWidget::paintEvent(e);
    // A list without entries still shows where the keyboard is, where its first entry would be.
    if (count() == 0 && hasFocus()) {
        QPainter painter(viewport());
        drawScreenListFocus(painter, emptyFocusRect());
    }
}

void CScreenList::focusInEvent(QFocusEvent* e) {
    QListWidget::focusInEvent(e);
    // Without entries there is no item whose repaint would show or remove the mark, so its strip
    // is invalidated here.
    if (count() == 0) viewport()->update(emptyFocusRect());
}

void CScreenList::focusOutEvent(QFocusEvent* e) {
    QListWidget::focusOutEvent(e);
    if (count() == 0) viewport()->update(emptyFocusRect());
}

// Returns false without a station, with a stale list, or when the current entry is a message or
// missing.
bool CScreenList::openSelected() {
    if (m_station.isNull()) return false;
    gscreen* screen = nullptr;
    {
        greferenceLock lock(m_station);
        if (isStale()) {
            lock.release();
            // The repaint runs drawItem, which leaves the entries of a stale list undrawn.
            viewport()->update();
            return false;
        }
        screen = screenOf(currentItem());
    }
    if (!screen) return false;
    screen->show();
    return true;
}

void CScreenList::refresh() {
    if (m_station.isNull()) return;
    if (m_station.connection()) {
        greferenceLock lock(m_station);
        if (isStale()) {
            // Given up first because fill takes the lock itself after resetting the reference that
            // this lock was built on.
            lock.release();
            fill(m_station.target);
            // fill has already recorded the new counters, so the comparison below is not needed.
            return;
        }
    }
    // The entries themselves still stand; repainting is enough to bring alarm colours and window
    // icons up to date.
    if (currentChangeCounter() != m_station.cachedB) {
        viewport()->repaint();
        // Records the new counter, so the next tick does not repaint again without a change.
        m_station.refresh();
    }
}

void CScreenList::timerEvent(QTimerEvent* e) {
    refresh();
    // QListWidget runs timers of its own, for scrolling and layout among others, and needs these
    // events too.
    QListWidget::timerEvent(e);
}
