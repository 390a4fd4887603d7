/*
 * Lists the client's remote stations and lets the operator look at one, drop it, reconnect it or
 * delete it. CRemoteStationList keeps the stations in m_stations in the same order as its lines,
 * and the dialog uses the current row as the index, so lines and entries must change together. Two
 * timers keep the view current: the list redraws its pictures when the client's change count has
 * moved, and the dialog checks again whether Disconnect applies. The lines are made by fill in the
 * constructor and afterwards go only through deleteStation.
 */
#include "app/dialogs/cremotestationsdialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/controls/guitext.h"
#include "app/dialogs/cremotestationdetailsdialog.h"
#include "foundation/gmutex.h"
#include "net/gremoteclient.h"
#include "security/gsignonsession.h"
#include "security/guserrecord.h"

namespace {

constexpr int connectedRole = Qt::UserRole;

// One unbroken green line from 1 to 18 when connected; otherwise two grey pieces, 1 to 7 and 11 to
// 18, with a gap between them.
QIcon linkPicture(bool connected) {
    QPixmap pixmap(19, 12);
    pixmap.fill(Qt::transparent);
    QPainter paint(&pixmap);
    paint.setPen(QPen(connected ? Qt::darkGreen : Qt::gray, 2));
    paint.drawLine(1, 6, connected ? 18 : 7, 6);
    if (!connected) paint.drawLine(11, 6, 18, 6);
    return QIcon(pixmap);
}

// While its connection thread is at one of its computers and the operator has not dropped it.
bool canDisconnect(const gremoteConnection* station) {
    return station != nullptr && station->tryingIndex.load() != -1 && station->stayDisconnected.load() == 0;
}

int signedOnLevel() {
    gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
    return gsecuritySession().current.level;
}

}  // namespace

CRemoteStationList::CRemoteStationList(QWidget* parent) : QListWidget(parent) {
    setIconSize(QSize(19, 12));
    m_timer.setInterval(redrawIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (gremoteClient::instance().connectionChangeCount.load() != m_seenChanges) redraw();
    });
    m_timer.start();
}

void CRemoteStationList::fill() {
    m_stations.clear();
    clear();
    for (const auto& station : gremoteClient::instance().stations()) {
        if (station->state() != gremoteConnection::closing) m_stations.push_back(station);
    }
    // Sorted by the name as shown; stations whose names differ only in case keep the client's
    // order.
    std::stable_sort(m_stations.begin(), m_stations.end(), [](const auto& a, const auto& b) {
        return gui::stationName(a->stationName).compare(gui::stationName(b->stationName), Qt::CaseInsensitive) < 0;
    });
    for (const auto& station : m_stations) addItem(gui::stationName(station->stationName));
    redraw();
}

void CRemoteStationList::redraw() {
    // Read before the states: a count that moves during the loop then differs from m_seenChanges,
    // and the next tick draws again. Read after the loop, such a change could be missed.
    m_seenChanges = gremoteClient::instance().connectionChangeCount.load();
    for (int line = 0; line < count(); ++line) {
        const bool connected = stationAt(line)->state() == gremoteConnection::connected;
        item(line)->setIcon(linkPicture(connected));
        item(line)->setData(connectedRole, connected);
    }
}

// The pointer owns nothing: m_stations holds the reference behind it, so it must not be relied on
// after the line's entry is erased.
gremoteConnection* CRemoteStationList::stationAt(int line) const { return referenceAt(line).get(); }

std::shared_ptr<gremoteConnection> CRemoteStationList::referenceAt(int line) const {
    // currentRow gives -1 when no line is current; that ends here as null, which the callers test
    // for.
    if (line < 0 || line >= static_cast<int>(m_stations.size())) return nullptr;
    return m_stations[static_cast<size_t>(line)];
}

bool CRemoteStationList::shownConnected(int line) const {
    return item(line) != nullptr && item(line)->data(connectedRole).toBool();
}

void CRemoteStationList::deleteStation(int line) {
    gremoteConnection* station = stationAt(line);
    if (station == nullptr) return;
    // Closes it, removes its registry entry and forgets it; the line's reference goes last.
    gremoteClient::instance().removeStation(station->stationName);
    station->registered = 0;
    // takeItem hands the item over, so it must be deleted here. Without the erase below, the lines
    // after it would lead to the wrong stations.
    delete takeItem(line);
    m_stations.erase(m_stations.begin() + line);
}

void CRemoteStationList::setReconnect(int line, bool reconnect) {
    if (gremoteConnection* station = stationAt(line)) station->requestConnect(reconnect ? 1 : 0);
}

CRemoteStationsDialog::CRemoteStationsDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Remote Stations"));
    auto* layout = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    auto* label = new QLabel(QStringLiteral("&Connections:"), this);
    list = new CRemoteStationList(this);
    label->setBuddy(list);
    left->addWidget(label);
    left->addWidget(list);
    auto* buttons = new QVBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("Ok"), this);
    ok->setDefault(true);
    detailsButton = new QPushButton(QStringLiteral("&Details..."), this);
    disconnectButton = new QPushButton(QStringLiteral("Di&sconnect"), this);
    reconnectButton = new QPushButton(QStringLiteral("&Reconnect"), this);
    deleteButton = new QPushButton(QStringLiteral("D&elete"), this);
    for (QPushButton* b : {ok, detailsButton, disconnectButton, reconnectButton, deleteButton}) buttons->addWidget(b);
    buttons->addStretch();
    layout->addLayout(left);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(detailsButton, &QPushButton::clicked, this, &CRemoteStationsDialog::showDetails);
    connect(list, &QListWidget::itemDoubleClicked, this, &CRemoteStationsDialog::showDetails);
    connect(disconnectButton, &QPushButton::clicked, this, [this] {
        list->setReconnect(list->currentRow(), false);
        disconnectButton->setEnabled(false);
    });
    connect(reconnectButton, &QPushButton::clicked, this, [this] {
        if (list->stationAt(list->currentRow()) == nullptr) return;
        list->setReconnect(list->currentRow(), true);
        disconnectButton->setEnabled(true);
    });
    connect(deleteButton, &QPushButton::clicked, this, &CRemoteStationsDialog::deleteSelected);
    connect(list, &QListWidget::currentRowChanged, this, &CRemoteStationsDialog::updateButtons);

    list->fill();
    list->setCurrentRow(0);
    // Needed for an empty list: there setCurrentRow changes no row, so currentRowChanged does not
    // call it.
    updateButtons();
    m_timer.setInterval(buttonIntervalMs);
    connect(&m_timer, &QTimer::timeout, this,
            [this] { disconnectButton->setEnabled(canDisconnect(list->stationAt(list->currentRow()))); });
    m_timer.start();
}

void CRemoteStationsDialog::updateButtons() {
    const gremoteConnection* station = list->stationAt(list->currentRow());
    disconnectButton->setEnabled(canDisconnect(station));
    // The signed-on level must be at least the station's own: with a disconnectLevel of 3, level 3
    // may delete and level 2 may not.
    deleteButton->setEnabled(station != nullptr && station->connectionSettings().disconnectLevel <= signedOnLevel());
}

void CRemoteStationsDialog::deleteSelected() {
    const int line = list->currentRow();
    if (list->stationAt(line) == nullptr) return;
    list->deleteStation(line);
    if (refreshNetworkWindow) refreshNetworkWindow();
    if (list->count() == 0) {
        accept();
        return;
    }
    list->setCurrentRow(std::min(line, list->count() - 1));
    // Called even so, because the row number can stay the same while another station has moved
    // into it, and then the list need not send a signal.
    updateButtons();
}

void CRemoteStationsDialog::showDetails() {
    // A shared reference, not stationAt's pointer, keeps the station alive while exec runs its own
    // event loop, even if the list drops it.
    std::shared_ptr<gremoteConnection> station = list->referenceAt(list->currentRow());
    if (!station) return;
    CRemoteStationDetailsDialog details(std::move(station), this);
    details.exec();
}
