#include "app/dialogs/csignondialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/controls/gdialogbuttons.h"
#include "app/controls/guitext.h"
#include "app/dialogs/cstationcombobox.h"
#include "foundation/guiservices.h"
#include "net/gpeerprotocol.h"
#include "net/gremoteconnection.h"
#include "resources/stringids.h"
#include "security/gsignon.h"
#include "security/gsignonsession.h"

CSignOnDialog::CSignOnDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Sign On"));
    name = new QLineEdit(this);
    password = new QLineEdit(this);
    password->setEchoMode(QLineEdit::Password);
    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("&Name:"), name);
    fields->addRow(QStringLiteral("&Password:"), password);
    auto* buttons = new QDialogButtonBox(this);
    signOnButton = gaddOwnOkButton(*buttons);
    cancelButton = buttons->addButton(QDialogButtonBox::Cancel);
    // Enter is this dialog's own: neither button is a default one.
    signOnButton->setAutoDefault(false);
    cancelButton->setAutoDefault(false);
    signOnButton->setEnabled(false);
    // Only the dialog at this computer offers it: it is the one way in for whoever holds the
    // installation, and the flag file proves that.
    emergencyButton = buttons->addButton(QStringLiteral("&Emergency Logon..."), QDialogButtonBox::ResetRole);
    emergencyButton->setAutoDefault(false);
    emergencyButton->setVisible(emergencyLogonOffered());
    layoutBox = new QVBoxLayout(this);
    layoutBox->addLayout(fields);
    layoutBox->addWidget(buttons);
    connect(name, &QLineEdit::textChanged, this, [this] { textChanged(); });
    connect(password, &QLineEdit::textChanged, this, [this] { textChanged(); });
    connect(signOnButton, &QPushButton::clicked, this, [this] { signOn(); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { reject(); });
    connect(emergencyButton, &QPushButton::clicked, this, [this] { emergencyLogonClicked(); });
    name->setFocus();
}

void CSignOnDialog::emergencyLogonClicked() {
    if (emergencyLogon(gsecuritySession()) == 1) {
        accept();
        return;
    }
    // The flag may have gone meanwhile (used or removed): the button goes with it.
    emergencyButton->setVisible(emergencyLogonOffered());
}

void CSignOnDialog::textChanged() {
    signOnButton->setEnabled(!name->text().isEmpty() && !password->text().isEmpty());
}

void CSignOnDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QDialog::keyPressEvent(event);
        return;
    }
    if (focusWidget() == name) {
        focusNextChild();
    } else if (signOnButton->isEnabled()) {
        signOn();
    }
}

void CSignOnDialog::signOn() {
    if (gui::refusedOutsideLatin1({name, password})) return;
    const gsignOnOutcome outcome =
        signOnLocal(gsecuritySession(), gui::toLatin1(name->text()), gui::toLatin1(password->text()));
    if (outcome == gsignOnOutcome::signedOn) accept();
}

// --- at a chosen station

namespace {

void showMessage(uint32_t id, const gstr& station = gstr::emptyString) {
    gstr format, text;
    format.loadString(id);
    text.substitute(format, station);
    guiMessageBox(text, gmbOk | gmbIconExclamation);
}

}  // namespace

CSignOnStationDialog::CSignOnStationDialog(gknownStations& stations, QWidget* parent) : CSignOnDialog(parent) {
    stationChooser = new CStationComboBox(stations, this);
    auto* label = new QLabel(QStringLiteral("&Station:"), this);
    label->setBuddy(stationChooser);
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(stationChooser, 1);
    layoutBox->insertLayout(0, row);
    setTabOrder(stationChooser, name);
    stationChooser->fill(true, false);
    name->setFocus();
    m_poll.setSingleShot(false);
    connect(&m_poll, &QTimer::timeout, this, [this] { poll(); });
}

CSignOnStationDialog::~CSignOnStationDialog() { m_poll.stop(); }

void CSignOnStationDialog::signOn() {
    if (isWaiting() || gui::refusedOutsideLatin1({name, password})) return;
    const gstr user = gui::toLatin1(name->text());
    const gstr secret = gui::toLatin1(password->text());
    // The chosen station stays alive and locked for this step.
    const greference station(stationChooser->selection());
    if (station.isNull()) return;
    if (station.isLocal()) {
        if (signOnLocal(gsecuritySession(), user, secret) == gsignOnOutcome::signedOn) accept();
        else resetForRetry();
        return;
    }
    greferenceLock lock(station);
    auto* remote = dynamic_cast<gremoteConnection*>(station.connection());
    if (!remote || remote->state() != gremoteConnection::connected) {
        lock.release();
        showMessage(stringStationNotConnectedRetry);
        resetForRetry();
        return;
    }
    // A failed write has closed the socket: the connection's thread sees the loss.
    if (remote->sendSignOn(user, secret) == 0) {
        lock.release();
        showMessage(stringStationNotConnectedRetry);
        resetForRetry();
        return;
    }
    // An older station answers nothing this dialog could wait for.
    if (remote->peerVersion.load() < gpeer::since::authentication) {
        lock.release();
        accept();
        return;
    }
    startWaiting(remote);
}

void CSignOnStationDialog::startWaiting(gstationConnection* connection) {
    m_waiting.reset(connection);
    setEditing(false);
    m_waited.start();
    m_poll.start(pollMs);
}

void CSignOnStationDialog::poll() {
    if (!isWaiting()) return;
    bool lost = false;
    {
        greferenceLock lock(m_waiting);
        gstationConnection* connection = m_waiting.connection();
        lost = connection && connection->generation.load() != m_waiting.cachedA;
    }
    if (lost) {
        stopWaiting();
        showMessage(stringStationNotConnectedRetry);
        resetForRetry();
        return;
    }
    if (m_waited.elapsed() >= timeoutMs) {
        gstr station;
        if (auto* remote = dynamic_cast<gremoteConnection*>(m_waiting.connection())) station.assignFrom(remote->stationName);
        stopWaiting();
        showMessage(stringRemoteSignOnNoAnswer, station);
        resetForRetry();
    }
}

void CSignOnStationDialog::signOnResult(int accepted) {
    if (!isWaiting()) return;
    stopWaiting();
    if (accepted) accept();
    else resetForRetry();
}

void CSignOnStationDialog::reject() {
    // An answer that comes after this finds nobody waiting.
    if (isWaiting()) stopWaiting();
    QDialog::reject();
}

void CSignOnStationDialog::stopWaiting() {
    m_poll.stop();
    m_waiting.reset(nullptr);
    setEditing(true);
}

void CSignOnStationDialog::setEditing(bool editing) {
    stationChooser->setEnabled(editing);
    name->setEnabled(editing);
    password->setEnabled(editing);
    // A local sign-on would close the dialog under the wait.
    emergencyButton->setEnabled(editing);
    signOnButton->setEnabled(editing && !name->text().isEmpty() && !password->text().isEmpty());
    // Cancel stays usable while the dialog waits, with the ordinary cursor over it.
    if (editing) unsetCursor();
    else setCursor(Qt::WaitCursor);
    cancelButton->setCursor(Qt::ArrowCursor);
}

void CSignOnStationDialog::resetForRetry() {
    password->clear();
    name->setFocus();
    name->selectAll();
}
