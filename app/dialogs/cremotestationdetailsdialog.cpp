/*
 * Shows how far a remote station's connection has come, by polling it from the dialog's timer.
 * timerStep copies the connection's status under its lock, leaves at once when nothing shown would
 * differ, and otherwise updates the computer list, the text and the bar with the lock released.
 * The list and showStatus remember what they last drew, so a moving count does not rewrite the
 * lines or the text. m_last, the label's first text and the hidden bar must agree at the start,
 * since a station that is idle then counts as unchanged.
 */
#include "app/dialogs/cremotestationdetailsdialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

#include "app/controls/cprogresswindow.h"
#include "app/controls/guitext.h"
#include "resources/stringids.h"

namespace {

constexpr int markerWidth = 8;
constexpr int markerHeight = 7;
constexpr QRgb triedColour = qRgb(255, 0, 0);

// A small triangle pointing at the current computer's name.
QIcon marker() {
    QPixmap pixmap(markerWidth, markerHeight);
    pixmap.fill(Qt::transparent);
    QPainter paint(&pixmap);
    paint.setPen(Qt::NoPen);
    paint.setBrush(Qt::black);
    // The corners are (0,0), (7,3) and (0,6): the integer division puts the tip in the middle row,
    // pointing right.
    const QPoint tip[] = {{0, 0}, {markerWidth - 1, markerHeight / 2}, {0, markerHeight - 1}};
    paint.drawPolygon(tip, 3);
    return QIcon(pixmap);
}

// A transparent icon of the marker's size, so that a name stays in place when the marker comes or
// goes.
QIcon noMarker() {
    QPixmap pixmap(markerWidth, markerHeight);
    pixmap.fill(Qt::transparent);
    return QIcon(pixmap);
}

// The status is the same as the one shown: nothing to do. A change of range or position
// while connected changes nothing shown.
bool unchanged(const gremoteConnection::status& now, const gremoteConnection::status& last) {
    if (now.connectedIndex != -1) return now.connectedIndex == last.connectedIndex;
    if (last.connectedIndex != -1) return false;
    // Range and position are ignored while no computer is tried, as neither is shown then.
    if (now.tryingIndex == -1 && last.tryingIndex == -1) return true;
    return now.tryingIndex == last.tryingIndex && now.range == last.range && now.position == last.position;
}

// hasMarker reads this flag instead of comparing icons.
constexpr int markerRole = Qt::UserRole;

}  // namespace

CRemoteComputerList::CRemoteComputerList(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setIconSize(QSize(markerWidth, markerHeight));
}

void CRemoteComputerList::fill(gremoteConnection& connection) {
    clear();
    std::lock_guard<std::recursive_mutex> hold(connection.mutex);
    for (const gstr& name : connection.computerNames) addItem(gui::fromComputerName(name));
    // Gives the new lines their colours. The first setCurrent cannot be relied on for that: with
    // -1 and not connected it matches the starting state and returns early.
    redraw();
}

void CRemoteComputerList::setCurrent(int index, bool connected) {
    if (index == m_current && connected == m_connected) return;
    m_current = index;
    m_connected = connected;
    redraw();
}

bool CRemoteComputerList::hasMarker(int line) const {
    const QListWidgetItem* it = item(line);
    return it != nullptr && it->data(markerRole).toBool();
}

void CRemoteComputerList::redraw() {
    const QIcon current = marker();
    const QIcon other = noMarker();
    for (int line = 0; line < count(); ++line) {
        QListWidgetItem* it = item(line);
        QColor colour = palette().color(QPalette::Disabled, QPalette::Text);  // not reached yet
        if (line < m_current) {
            colour = QColor(triedColour);  // tried without success
        } else if (line == m_current && m_connected) {
            colour = palette().color(QPalette::Active, QPalette::Text);
        }
        it->setForeground(colour);
        it->setIcon(line == m_current ? current : other);
        it->setData(markerRole, line == m_current);
    }
}

CRemoteStationDetailsDialog::CRemoteStationDetailsDialog(std::shared_ptr<gremoteConnection> connection,
                                                         QWidget* parent)
    : QDialog(parent), m_connection(std::move(connection)) {
    setWindowTitle(QStringLiteral("Remote Station Details"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Computers:"), this));
    computers = new CRemoteComputerList(this);
    layout->addWidget(computers);
    status = new QLabel(QStringLiteral("Disconnected. Reset station to reconnect."), this);
    layout->addWidget(status);
    progress = new CProgressWindow(this);
    progress->setMinimumHeight(fontMetrics().height() + 4);
    progress->hide();
    layout->addWidget(progress);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);

    // In the order of the message enum, whose values showStatus uses as indexes.
    m_messages = {status->text(), gui::stringText(stringDetailsConnecting), gui::stringText(stringDetailsReceiving),
                  gui::stringText(stringDetailsConnected)};
    computers->fill(*m_connection);
    progress->setText(stringObjectsReceived);
    // Run once here so the dialog opens with the present state instead of waiting for the first
    // tick.
    timerStep();
    m_timer.setInterval(pollIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &CRemoteStationDetailsDialog::timerStep);
    m_timer.start();
}

void CRemoteStationDetailsDialog::timerStep() {
    gremoteConnection::status now{};
    {
        // The connection thread publishes a new state under this lock: the four agree.
        std::lock_guard<std::recursive_mutex> hold(m_connection->mutex);
        now = m_connection->getStatus();
    }
    if (unchanged(now, m_last)) return;
    const bool connected = now.connectedIndex != -1;
    computers->setCurrent(connected ? now.connectedIndex : now.tryingIndex, connected);
    if (now.tryingIndex == -1) {
        showStatus(connected ? message::connected : message::disconnected, false);
    } else {
        if (now.range == 0) {
            progress->setPositionAndRange(0, CProgressWindow::initialRange);
        } else {
            // A range of -1 is raised to 0 first; cast as it is, it would become 4294967295.
            progress->setPositionAndRange(static_cast<unsigned>(std::max(now.position, 0)),
                                          static_cast<unsigned>(std::max(now.range, 0)));
        }
        showStatus(now.range != 0 ? message::receiving : message::connecting, true);
    }
    m_last = now;
}

void CRemoteStationDetailsDialog::showStatus(message m, bool withProgress) {
    if (withProgress != m_progressShown) {
        progress->setVisible(withProgress);
        m_progressShown = withProgress;
    }
    if (m != m_messageShown) {
        status->setText(m_messages[static_cast<size_t>(m)]);
        m_messageShown = m;
    }
}
