#include "app/portwindows/cportdiagnosticsdialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimerEvent>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>

#include "app/controls/cextentlistbox.h"
#include "app/controls/gdialogunits.h"
#include "app/controls/guitext.h"
#include "app/portwindows/cportstatuslist.h"
#include "app/portwindows/cterminaldialog.h"
#include "devices/gcommandlist.h"
#include "resources/stringids.h"

namespace {

constexpr int portRole = Qt::UserRole;
constexpr int32_t waitForDataOn = 1;

// The text of a code from a run of consecutive string-table entries; empty when out of range.
QString codeText(uint32_t firstId, int32_t code, int32_t count) {
    return code >= 0 && code < count ? gui::stringText(firstId + static_cast<uint32_t>(code)) : QString();
}

}  // namespace

CPortDiagnosticsDialog::CPortDiagnosticsDialog(QWidget* parent) : CStationBoundDialog(parent) {
    setWindowTitle(QStringLiteral("Port Diagnostics"));
    // Modal to its owner only: the data capture windows opened from it are windows of their
    // own, where an operator suspends the port and sends its commands one at a time while
    // the dialog stays open.
    setWindowModality(Qt::WindowModal);
    ports = new CExtentListBox(this);
    auto* portsLabel = new QLabel(QStringLiteral("&Serial port:"), this);
    portsLabel->setBuddy(ports);
    auto* settings = new QGridLayout;
    const QString names[] = {QStringLiteral("Serial port:"), QStringLiteral("Baud rate:"),
                             QStringLiteral("Data bits:"),   QStringLiteral("Parity:"),
                             QStringLiteral("Stop bits:"),   QStringLiteral("Flow control:")};
    QLabel** values[] = {&devicePath, &baudRate, &dataBits, &parity, &stopBits, &flowControl};
    for (int i = 0; i < 6; ++i) {
        settings->addWidget(new QLabel(names[i], this), i, 0);
        *values[i] = new QLabel(this);
        // The device's path is the station file's, shown as it stands.
        (*values[i])->setTextFormat(Qt::PlainText);
        settings->addWidget(*values[i], i, 1);
    }
    // A long device path (a link in a data folder) and a long status wrap, at a "/" or a
    // space, rather than take the room of the tabs.
    devicePath->setWordWrap(true);
    status = new QLabel(this);
    status->setWordWrap(true);
    tabs = new QTabBar(this);
    // Every tab's title shows whole: the bar asks for the room of all its tabs, never
    // scrolls them and never cuts a title short.
    tabs->setUsesScrollButtons(false);
    tabs->setElideMode(Qt::ElideNone);
    for (uint32_t id : {stringTabPollingSequence, stringTabFirstInitialization, stringTabReinitialization})
        tabs->addTab(gui::stringText(id));
    commands = new CPortStatusList(this);
    // Alt+C presses Capture Data: a shared letter would press neither.
    auto* commandsLabel = new QLabel(QStringLiteral("Co&mmands:"), this);
    commandsLabel->setBuddy(commands);
    ok = new QPushButton(QStringLiteral("OK"), this);
    closePort = new QPushButton(gui::stringText(stringCaptionClosePort), this);
    suspend = new QPushButton(gui::stringText(stringCaptionSuspend), this);
    capture = new QPushButton(QStringLiteral("&Capture Data"), this);
    terminal = new QPushButton(QStringLiteral("&Terminal"), this);
    for (QPushButton* b : {closePort, suspend, capture, terminal}) {
        b->setEnabled(false);
        b->setAutoDefault(false);
    }
    ok->setDefault(true);

    auto* left = new QVBoxLayout;
    left->addWidget(portsLabel);
    left->addWidget(ports);
    left->addLayout(settings);
    left->addWidget(status);
    auto* middle = new QVBoxLayout;
    middle->addWidget(tabs);
    middle->addWidget(commandsLabel);
    middle->addWidget(commands);
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {ok, closePort, suspend, capture, terminal}) buttons->addWidget(b);
    buttons->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left);
    layout->addLayout(middle, 1);
    layout->addLayout(buttons);
    fitToContents();

    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(closePort, &QPushButton::clicked, this, [this] { closeClicked(); });
    connect(suspend, &QPushButton::clicked, this, [this] { suspendClicked(); });
    connect(capture, &QPushButton::clicked, this, [this] { captureClicked(); });
    connect(terminal, &QPushButton::clicked, this, [this] { terminalClicked(); });
    connect(tabs, &QTabBar::currentChanged, this, [this](int tab) {
        if (m_port != nullptr) commands->refill(m_port, tab, false);
    });

    forEachPort([this](jserialPort& port) {
        gstr name;
        port.displayName(name);
        auto* item = new QListWidgetItem(gui::latin1(name), ports);
        item->setData(portRole, QVariant::fromValue(static_cast<void*>(&port)));
    });
    ports->updateHorizontalExtent();
    connect(ports, &QListWidget::currentRowChanged, this, [this] { selectionChanged(); });
    if (ports->count() > 0) {
        for (QPushButton* b : {closePort, suspend, capture}) b->setEnabled(true);
        ports->setCurrentRow(0);
    }
    m_timer = startTimer(timerPeriodMs);
}

void CPortDiagnosticsDialog::fitToContents() {
    // The size the dialog's description gives, unless its contents (a long device path, the
    // tabs' titles in this font) need more.
    const QSize described = gdialogUnits(font()).size(widthUnits, heightUnits);
    setFixedSize(described.expandedTo(layout()->sizeHint()).expandedTo(layout()->totalMinimumSize()));
}

bool CPortDiagnosticsDialog::event(QEvent* e) {
    const bool handled = CStationBoundDialog::event(e);
    if (e->type() == QEvent::LayoutRequest) fitToContents();
    return handled;
}

CPortDiagnosticsDialog::~CPortDiagnosticsDialog() {
    // No port reports its steps to a dialog that is gone.
    setDiagnosticsPort(nullptr);
    leavePort();
}

void CPortDiagnosticsDialog::forgetStation() {
    // The port is still there: what the dialog asked of it (a suspension, a close) is taken
    // back before the station's close stops it, and nothing of it is read again.
    setDiagnosticsPort(nullptr);
    leavePort();
    m_port = nullptr;
    if (m_timer != 0) {
        killTimer(m_timer);
        m_timer = 0;
    }
    ports->clear();
    commands->refill(nullptr, tabs->currentIndex(), true);
    setDiagnosticsPort(nullptr);
    for (QPushButton* b : {closePort, suspend, capture, terminal}) b->setEnabled(false);
}

void CPortDiagnosticsDialog::leavePort() {
    if (m_port == nullptr) return;
    if (m_port->captureChannel().window() == nullptr) m_port->resumePolling(0);
    m_port->setCloseRequest(0);
    m_port->wake(0);
}

void CPortDiagnosticsDialog::selectionChanged() {
    leavePort();
    QListWidgetItem* item = ports->currentItem();
    m_port = item ? static_cast<jserialPort*>(item->data(portRole).value<void*>()) : nullptr;
    if (m_port == nullptr) return;
    devicePath->setText(gui::fromFileName(m_port->devicePath()));
    baudRate->setText(QString::number(m_port->baudRate()));
    dataBits->setText(QString::number(m_port->dataBits()));
    parity->setText(codeText(stringParityNone, m_port->parity(), 3));
    stopBits->setText(QString::number(m_port->stopBits()));
    flowControl->setText(codeText(stringFlowNone, m_port->flowControl(), 4));
    m_suspended = m_port->isSuspended() ? 1 : 0;
    suspend->setText(gui::stringText(m_suspended ? stringCaptionResume : stringCaptionSuspend));
    m_closedByDialog = false;
    closePort->setText(gui::stringText(stringCaptionClosePort));
    terminal->setEnabled(terminalOffered());
    const bool waitsForData = m_port->waitForData() == waitForDataOn;
    if (waitsForData) tabs->setCurrentIndex(gcommandList::pollingSequence);
    tabs->setEnabled(!waitsForData);
    m_statusShown = -1;
    commands->refill(m_port, tabs->currentIndex(), true);
    poll();
}

bool CPortDiagnosticsDialog::terminalOffered() const {
    return m_port != nullptr && !m_closedByDialog && m_port->handle().isOpen();
}

void CPortDiagnosticsDialog::suspendClicked() {
    if (m_port == nullptr) return;
    if (m_suspended) {
        m_port->resumePolling(0);
        m_suspended = 0;
    } else {
        m_port->suspendPolling();
        m_suspended = 1;
    }
    suspend->setText(gui::stringText(m_suspended ? stringCaptionResume : stringCaptionSuspend));
}

void CPortDiagnosticsDialog::closeClicked() {
    if (m_port == nullptr) return;
    if (m_closedByDialog) {
        m_port->setCloseRequest(0);
        m_port->wake(0);
        m_closedByDialog = false;
        closePort->setText(gui::stringText(stringCaptionClosePort));
    } else {
        m_port->setCloseRequest(1);
        m_port->wake(0);
        m_closedByDialog = true;
        closePort->setText(gui::stringText(stringCaptionOpenPort));
        terminal->setEnabled(false);
    }
}

void CPortDiagnosticsDialog::captureClicked() {
    if (m_port != nullptr) gopenCaptureWindow(*m_port, applicationCommands);
}

void CPortDiagnosticsDialog::terminalClicked() {
    if (terminalOffered()) gstartTerminal(*m_port);
}

void CPortDiagnosticsDialog::poll() {
    if (m_port == nullptr) return;
    const int32_t now = m_port->status();
    if (now != m_statusShown) {
        m_statusShown = now;
        status->setText(codeText(stringPortClosed, now, statusCount));
    }
    const int32_t suspended = m_port->isSuspended() ? 1 : 0;
    if (suspended != m_suspended) {
        m_suspended = suspended;
        suspend->setText(gui::stringText(m_suspended ? stringCaptionResume : stringCaptionSuspend));
    }
    terminal->setEnabled(terminalOffered());
}

void CPortDiagnosticsDialog::timerEvent(QTimerEvent* e) {
    if (m_timer != 0 && e->timerId() == m_timer)
        poll();
    else
        QDialog::timerEvent(e);
}

void CPortDiagnosticsDialog::takeNotice(const gstepNotice& notice) {
    if (notice.port != m_port || m_port == nullptr) return;
    if (notice.started)
        commands->markCurrent(notice.value, notice.index);
    else
        commands->setResult(notice.value, notice.index, notice.result);
}

void gportNoticeRelay::postStepNotice(std::shared_ptr<gstepNotice> notice) {
    m_handedOver.fetch_add(1, std::memory_order_release);
    QMetaObject::invokeMethod(
        this,
        [this, notice] {
            (void)m_handedOver.load(std::memory_order_acquire);
            if (m_dialog) m_dialog->takeNotice(*notice);
            notice->handled();
        },
        Qt::QueuedConnection);
}
