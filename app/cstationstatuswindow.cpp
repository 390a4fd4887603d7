/*
 * Keeps a list of stations current by polling, inside a window reached through one static pointer.
 * Filling the list builds the lines and a parallel vector of stations, so one line number indexes
 * both; redrawing then refreshes pictures and colours without changing the order. A timer compares
 * a sum of two change counters with the sum last seen and redraws only on a difference. The static
 * pointer is set when a window is constructed and dropped as it closes or is deleted, so the
 * static functions work on the open instance or do nothing to it.
 */
#include "app/cstationstatuswindow.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMdiArea>
#include <QPainter>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <algorithm>

#include "app/cmainframe.h"
#include "app/controls/guitext.h"
#include "foundation/gregistrykey.h"
#include "net/gremoteclient.h"
#include "registers/galarmtotals.h"
#include "resources/stringids.h"
#include "screens/gscreen.h"
#include "station/gstationloader.h"

namespace {

constexpr int pictureWidth = 23;
constexpr int pictureHeight = 18;
constexpr int pictureRole = Qt::UserRole;

// The network line, with a station on it in the colour when there is one.
QIcon stationPicture(CNetworkList::picture which) {
    QPixmap pixmap(pictureWidth, pictureHeight);
    pixmap.fill(Qt::transparent);
    QPainter paint(&pixmap);
    paint.setPen(QPen(Qt::darkGray, 2));
    // The line lies 3 pixels above the bottom, at y = 15 of 18. The box below spans x 6 to 17 and
    // y 2 to 12, and a short mast joins it to the line.
    paint.drawLine(0, pictureHeight - 3, pictureWidth, pictureHeight - 3);
    if (which != CNetworkList::picture::unreachable) {
        paint.setPen(Qt::black);
        paint.setBrush(which == CNetworkList::picture::alarm ? Qt::red : Qt::green);
        paint.drawRect(6, 2, 11, 10);
        paint.drawLine(11, 12, 11, pictureHeight - 3);
    }
    return QIcon(pixmap);
}

// One number stands for both sources of change, so the timer has a single value to compare.
int32_t changeCount() {
    return gstationStateChangeCount.load() + gremoteClient::instance().connectionChangeCount.load();
}

gregistryKey generalProfile() { return gregistryKey("General", gregistryKey::currentUser); }

// Draws a line as the list wants it: the window's colours whether selected or not, the
// picture and the name at their fixed places, the name grey while its station is out of
// reach, and the focus rectangle.
class networkLineDelegate final : public QStyledItemDelegate {
public:
    explicit networkLineDelegate(CNetworkList& list) : QStyledItemDelegate(&list), m_list(list) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {m_list.horizontalExtent(), m_list.lineHeight()};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QRect line = option.rect;
        const QPalette& colours = m_list.palette();
        painter->save();
        painter->fillRect(line, colours.color(QPalette::Active, QPalette::Base));
        const int row = index.row();
        const QIcon picture = index.data(Qt::DecorationRole).value<QIcon>();
        const int pictureTop = (m_list.lineHeight() - pictureHeight) / 2;
        painter->drawPixmap(line.left() + CNetworkList::pictureOffset, line.top() + pictureTop,
                            picture.pixmap(pictureWidth, pictureHeight));
        // Reachability is asked at paint time, while the picture is the one stored by the last
        // redraw.
        painter->setPen(colours.color(m_list.reachable(row) ? QPalette::Active : QPalette::Disabled, QPalette::Text));
        const QRect text(line.left() + CNetworkList::textOffset, line.top(), line.width() - CNetworkList::textOffset,
                         line.height());
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, index.data().toString());
        painter->restore();
        if (option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.rect = line;
            focus.state = option.state;
            focus.backgroundColor = colours.color(QPalette::Base);
            m_list.style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, &m_list);
        }
    }

private:
    CNetworkList& m_list;
};

}  // namespace

CNetworkList::CNetworkList(std::function<bool()> stationOpen, QWidget* parent)
    : QListWidget(parent), m_stationOpen(std::move(stationOpen)) {
    setIconSize(QSize(pictureWidth, pictureHeight));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFrameShape(QFrame::NoFrame);
    // The delegate gives every line the same size, so the view may measure one line and use the
    // result for the rest.
    setUniformItemSizes(true);
    setItemDelegate(new networkLineDelegate(*this));
    connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) { goToAlarms(row(item)); });
    m_timer.setInterval(redrawIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Most of the cost is avoided here: an unchanged sum means no icon is rebuilt on this
        // tick.
        if (changeCount() != m_lastChangeCount) redraw();
    });
    m_timer.start();
}

void CNetworkList::fill() {
    m_stations.clear();
    clear();
    std::vector<std::shared_ptr<gremoteConnection>> remote;
    for (const auto& station : gremoteClient::instance().stations()) {
        if (station->state() != gremoteConnection::closing) remote.push_back(station);
    }
    // The list box's order: by name, without regard to case.
    std::stable_sort(remote.begin(), remote.end(), [](const auto& a, const auto& b) {
        // Names that differ only in case compare equal, and the stable sort keeps such stations in
        // the order the client gave them.
        return gui::stationName(a->stationName).compare(gui::stationName(b->stationName), Qt::CaseInsensitive) < 0;
    });
    const QFontMetrics metrics = fontMetrics();
    int widest = leastNameWidth;
    const auto add = [&](const QString& name) {
        widest = std::max(widest, metrics.horizontalAdvance(name));
        addItem(name);
    };
    add(gui::stringText(stringLocalStation));
    // The null entry holds the local station's place; without it each remote station would be one
    // line off from its name.
    m_stations.push_back(nullptr);
    for (const auto& station : remote) {
        add(gui::stationName(station->stationName));
        m_stations.push_back(station);
    }
    // With no name wider than 200 this is 31 + 200 + 2 = 233; a widest name of 240 gives 273.
    m_extent = textOffset + widest + 2;
    redraw();
}

int CNetworkList::stateOf(int line) const {
    // The cast is needed because state() is not a const method. A null station means the local
    // one, whose state is reduced to connected or not by the callback.
    if (const gremoteConnection* station = stationAt(line)) return const_cast<gremoteConnection*>(station)->state();
    return m_stationOpen() ? gremoteConnection::connected : gremoteConnection::notConnected;
}

CNetworkList::picture CNetworkList::pictureAt(int line) const {
    // Reachability is decided first, so the alarm count of a station out of reach has no effect on
    // its picture.
    if (stateOf(line) != gremoteConnection::connected) return picture::unreachable;
    const gremoteConnection* station = stationAt(line);
    const int32_t active = station ? station->unacknowledgedCount.load() : localActiveAlarms();
    return active != 0 ? picture::alarm : picture::quiet;
}

void CNetworkList::redraw() {
    // The sum is taken before the stations are read: a change that arrives during the loop makes
    // the next tick differ and redraw again.
    m_lastChangeCount = changeCount();
    for (int line = 0; line < count(); ++line) {
        QListWidgetItem* it = item(line);
        const picture shown = pictureAt(line);
        it->setIcon(stationPicture(shown));
        it->setData(pictureRole, static_cast<int>(shown));
        it->setForeground(palette().color(stateOf(line) == gremoteConnection::connected ? QPalette::Active
                                                                                        : QPalette::Disabled,
                                          QPalette::WindowText));
    }
}

int CNetworkList::lineHeight() const {
    // A text height of 20 gives 22, while one of 15 gives 17 and is raised to 18, the height of
    // the picture.
    return std::max(fontMetrics().boundingRect(QStringLiteral("Bogus")).height() + 2, leastLineHeight);
}

CNetworkList::picture CNetworkList::shownPicture(int line) const {
    const QListWidgetItem* it = item(line);
    return it ? static_cast<picture>(it->data(pictureRole).toInt()) : picture::unreachable;
}

gremoteConnection* CNetworkList::stationAt(int line) const {
    if (line < 0 || line >= static_cast<int>(m_stations.size())) return nullptr;
    return m_stations[static_cast<size_t>(line)].get();
}

void CNetworkList::goToAlarms(int line) {
    // The range is checked here because stationAt returns null both for a line that does not exist
    // and for the local station; without the check a bad line would open a local alarm screen.
    if (line < 0 || line >= count()) return;
    if (gscreen* screen = gscreen::nextAlarmScreenOf(stationAt(line))) screen->show();
}

void CNetworkList::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The current row can exist without being selected, so Enter acts only when a line is
        // selected. The key is consumed either way and does not reach the base class.
        if (!selectedItems().isEmpty()) goToAlarms(currentRow());
        return;
    }
    QListWidget::keyPressEvent(event);
}

CNetworkWindow* CNetworkWindow::s_open = nullptr;

CNetworkWindow::CNetworkWindow(CMainFrame& frame) : CChildFrame(frame.documentsMaximised(), frame.mdiArea()) {
    setWindowTitle(gui::stringText(stringRemoteStationStatusTitle));
    m_list = new CNetworkList([] { return gstationLoaded.load() != 0; }, this);
    // A list of one line may be that small: its size is what its lines need.
    m_list->setMinimumSize(1, 1);
    setWidget(m_list);
    m_list->fill();
    s_open = this;
}

CNetworkWindow::~CNetworkWindow() {
    // The pointer may already be null or belong to a newer window, so it is cleared only if it
    // still names this one.
    if (s_open == this) s_open = nullptr;
}

void CNetworkWindow::toggle(CMainFrame& frame) {
    if (s_open != nullptr) {
        CNetworkWindow* open = s_open;
        // Cleared before the close, so isOpen is already false while the window is going and
        // closeEvent finds nothing left to clear.
        s_open = nullptr;
        open->close();
        return;
    }
    auto* window = new CNetworkWindow(frame);
    frame.mdiArea()->addSubWindow(window);
    window->showAsSet();
    // A maximised window keeps its size; otherwise the window must already be shown in the area
    // before autoSize measures its frame.
    if (!window->isMaximized()) {
        window->move(0, 0);
        window->autoSize();
    }
}

bool CNetworkWindow::autoSizeEnabled() const {
    if (isMinimized()) return true;
    if (isMaximized()) return false;
    // Offered only when it would change something: three lines of 18 with an extent of 233 need a
    // list of exactly 233 by 54.
    return m_list->size() != QSize(m_list->horizontalExtent(), m_list->totalHeight());
}

void CNetworkWindow::autoSize() {
    if (isMinimized()) showNormal();
    // The list's size must be the frame's present one to measure the frame around it.
    if (layout() != nullptr) layout()->activate();
    const QSize wanted(m_list->horizontalExtent(), m_list->totalHeight());
    // Window size less list size is the frame around the list, which is kept. A 300 by 250 window
    // with a 290 by 220 list that needs 233 by 54 becomes 243 by 84.
    resize(size() + wanted - m_list->size());
}

bool CNetworkWindow::onCommand(uint32_t id) {
    if (id != commandAutoSize) return false;
    autoSize();
    return true;
}

bool CNetworkWindow::onUpdateCommand(uint32_t id, platform::CommandState& state) {
    if (id != commandAutoSize) return false;
    state.enabled = autoSizeEnabled();
    return true;
}

void CNetworkWindow::readShowNetwork(CMainFrame& frame) {
    // The isOpen test matters because toggle would close a window that is already open. A missing
    // value reads as 0 and opens nothing.
    if (generalProfile().readInt(showValue, 0) != 0 && !isOpen()) toggle(frame);
}

void CNetworkWindow::writeShowNetwork() {
    // Written before the window is deleted, since afterwards isOpen would be false and 0 would be
    // recorded.
    generalProfile().writeInt(showValue, isOpen() ? 1 : 0);
    if (CNetworkWindow* open = s_open) {
        s_open = nullptr;
        delete open;
    }
}

void CNetworkWindow::refreshList() {
    // A full rebuild, so the selection is lost along with the old lines.
    if (s_open != nullptr) s_open->m_list->fill();
}

void CNetworkWindow::closeEvent(QCloseEvent* event) {
    // Dropped before the base class handles the event, so toggle no longer sees this window as
    // open.
    if (s_open == this) s_open = nullptr;
    CChildFrame::closeEvent(event);
}
