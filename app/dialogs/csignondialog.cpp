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

#include <algorithm>
#include <atomic>
#include <utility>

#include "app/controls/gdialogbuttons.h"
#include "app/controls/guitext.h"
#include "app/dialogs/cstationcombobox.h"
#include "foundation/gnamedtext.h"
#include "foundation/guiservices.h"
#include "net/gpeerprotocol.h"
#include "net/gremoteconnection.h"
#include "resources/stringids.h"
#include "security/gsignon.h"
#include "security/gsignonsession.h"

// What a step of the emergency logon is: the dialog's look at the flag file as it opens, the
// logon's check of it before the form, or its take after the form.
enum class CSignOnDialog::flagStepKind : uint8_t { look, check, take };

// One step, shared by the dialog and the step's thread. The thread answers (waiting to
// answered) once its file calls have returned; the dialog gives up (waiting to givenUp) when
// they have not within the bound, or when it closes. Whoever moves it on last says what a
// take that was given up did: the thread when the dialog gave up first, else the dialog.
struct CSignOnDialog::flagStep {
    enum class phase : uint8_t { waiting, answered, givenUp, settled };

    explicit flagStep(flagStepKind kind) : what(kind) {}
    bool move(phase from, phase to) { return now.compare_exchange_strong(from, to); }

    const flagStepKind what;
    std::atomic<phase> now{phase::waiting};
    // Written by the step's thread before it answers.
    bool offered = false;
    gemergencyFlag taken = gemergencyFlag::refused;
};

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
    // installation, and the flag file proves that. It shows once the look at that file says
    // it is there.
    emergencyButton = buttons->addButton(QStringLiteral("&Emergency Logon..."), QDialogButtonBox::ResetRole);
    emergencyButton->setAutoDefault(false);
    emergencyButton->setVisible(false);
    layoutBox = new QVBoxLayout(this);
    layoutBox->addLayout(fields);
    layoutBox->addWidget(buttons);
    connect(name, &QLineEdit::textChanged, this, [this] { textChanged(); });
    connect(password, &QLineEdit::textChanged, this, [this] { textChanged(); });
    connect(signOnButton, &QPushButton::clicked, this, [this] { signOn(); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { reject(); });
    connect(emergencyButton, &QPushButton::clicked, this, [this] { emergencyLogonClicked(); });
    name->setFocus();
    m_flagBound.setSingleShot(true);
    connect(&m_flagBound, &QTimer::timeout, this, [this] {
        if (m_flagStep) flagStepTimedOut(m_flagStep);
    });
    startFlagStep(flagStepKind::look);
}

CSignOnDialog::~CSignOnDialog() { giveUpFlagStep(); }

void CSignOnDialog::done(int result) {
    giveUpFlagStep();
    QDialog::done(result);
}

void CSignOnDialog::emergencyLogonClicked() {
    if (flagStepOut()) return;
    startFlagStep(flagStepKind::check);
}

void CSignOnDialog::startFlagStep(flagStepKind what) {
    auto step = std::make_shared<flagStep>(what);
    const bool asked = m_flagAsker.ask(guserDatabase::systemFolder(), [this, step](const gawayAsker::poster& post) {
        if (step->what == flagStepKind::take) {
            step->taken = takeEmergencyLogonFlag([&step] { return step->now.load() == flagStep::phase::waiting; });
        } else {
            step->offered = emergencyLogonOffered();
        }
        // Given up meanwhile: the logon does not happen, and a file used up is said here, as the
        // dialog may have gone.
        if (!step->move(flagStep::phase::waiting, flagStep::phase::answered) && step->what == flagStepKind::take &&
            step->taken == gemergencyFlag::taken) {
            logEmergencyFlagTakenLate();
        }
        post([this, step] { flagStepAnswered(step); });
    });
    if (!asked) {
        // Too many questions wait on file systems that do not answer already.
        if (what != flagStepKind::look) tellFlagNotAnswering();
        wipeSecret(m_newPassword);
        return;
    }
    m_flagStep = std::move(step);
    emergencyButton->setEnabled(false);
    if (what == flagStepKind::look) return;
    m_flagStepClock.start();
    m_flagBound.start(m_flagAnswerLimit);
}

void CSignOnDialog::setFlagAnswerLimit(std::chrono::milliseconds limit) {
    m_flagAnswerLimit = limit;
    if (!m_flagBound.isActive()) return;
    const std::chrono::milliseconds waited{m_flagStepClock.elapsed()};
    m_flagBound.start(std::max(limit - waited, std::chrono::milliseconds{0}));
}

void CSignOnDialog::flagStepTimedOut(const std::shared_ptr<flagStep>& step) {
    if (step != m_flagStep || !step->move(flagStep::phase::waiting, flagStep::phase::givenUp)) return;
    // The step stays the dialog's until its thread answers, which shows the button as the file
    // then is; the logon itself does not happen.
    wipeSecret(m_newPassword);
    tellFlagNotAnswering();
}

void CSignOnDialog::tellFlagNotAnswering() {
    gstr tail;
    tail.loadString(stringFileWorkEmergencyLogonNotDone);
    guiPostMessageBox(gnamedText::format(stringFileWorkNotAnswering, {gsystemName(emergencyLogonFlagPath()), tail}),
                      gmbOk | gmbIconExclamation);
}

void CSignOnDialog::giveUpFlagStep() {
    if (!m_flagStep || m_flagStep->what == flagStepKind::look) return;
    const std::shared_ptr<flagStep> step = std::exchange(m_flagStep, nullptr);
    m_flagBound.stop();
    // Still waiting: its thread says what it did once it ends. Answered, its delivery not yet
    // run: that delivery finds the step no longer the dialog's, so it is said here.
    if (!step->move(flagStep::phase::waiting, flagStep::phase::givenUp) &&
        step->move(flagStep::phase::answered, flagStep::phase::settled) && step->what == flagStepKind::take &&
        step->taken == gemergencyFlag::taken) {
        logEmergencyFlagTakenLate();
    }
    wipeSecret(m_newPassword);
    emergencyButton->setEnabled(true);
}

void CSignOnDialog::flagStepAnswered(const std::shared_ptr<flagStep>& step) {
    if (step != m_flagStep) return;
    m_flagStep.reset();
    m_flagBound.stop();
    emergencyButton->setEnabled(true);
    const bool inTime = step->move(flagStep::phase::answered, flagStep::phase::settled);
    if (step->what == flagStepKind::take) {
        if (!inTime) {
            // The file stays only when the take was given up before it was removed.
            emergencyButton->setVisible(step->taken == gemergencyFlag::notWanted);
            return;
        }
        if (completeEmergencyLogon(gsecuritySession(), step->taken, m_newPassword) == 1) {
            accept();
            return;
        }
        // Used, or not there as it must be: the button goes with it.
        emergencyButton->setVisible(false);
        return;
    }
    emergencyButton->setVisible(step->offered);
    if (step->what == flagStepKind::look || !inTime) return;
    if (!step->offered) {
        refuseEmergencyLogon();
        return;
    }
    // A cancelled form changes nothing, and the file stays.
    if (askEmergencyLogonPassword(gsecuritySession(), m_newPassword) != 1) return;
    startFlagStep(flagStepKind::take);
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
    giveUpFlagStep();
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
    giveUpFlagStep();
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
    // A local sign-on would close the dialog under the wait; and one step of the emergency
    // logon is out at a time.
    emergencyButton->setEnabled(editing && !flagStepOut());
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
