/*
 * Decides whether signing off is offered and whether to ask where, and runs the dialog that ends a
 * sign-on here or at a remote station. fillStations lists the places where a user signed on from
 * this computer, with m_stations holding one entry per line in the same order and null standing
 * for this computer. signOffChosen takes the entry at the chosen index and either signs off
 * locally or sends the remote station a sign-off code. The session and the station records are
 * read under their own locks.
 */
#include "app/dialogs/csignoffdialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/controls/guitext.h"
#include "foundation/gmutex.h"
#include "net/gpeerprotocol.h"
#include "net/gremoteclient.h"
#include "resources/stringids.h"
#include "security/gsignon.h"
#include "security/gsignonsession.h"
#include "security/guserrecord.h"

namespace {

bool signedOnFromThisComputer() {
    gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
    return gsecuritySession().signedOnUser != nullptr && gsecuritySession().signedOnConnection == nullptr;
}

// The station reported its user's level to this computer: the user signed on from here.
bool holdsSignOnAt(gremoteConnection& station) {
    gmutexLock lock(station.record.mutex, gtimeout::infinite);
    return station.record.level != 0;
}

}  // namespace

bool signOffOffered() {
    if (signedOnFromThisComputer()) return true;
    for (const auto& station : gremoteClient::instance().stations()) {
        if (station->state() != gremoteConnection::closing && holdsSignOnAt(*station)) return true;
    }
    return false;
}

bool signOffAsksWhere() {
    for (const auto& station : gremoteClient::instance().stations()) {
        // Any station that is not closing is enough here, whether or not a user is signed on
        // there.
        if (station->state() != gremoteConnection::closing) return true;
    }
    return false;
}

CSignOffDialog::CSignOffDialog(const gscreenConnection* activeStation, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Sign Off"));
    station = new QComboBox(this);
    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("&Station:"), station);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    okButton = buttons->button(QDialogButtonBox::Ok);
    okButton->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(buttons);
    connect(okButton, &QPushButton::clicked, this, &CSignOffDialog::signOffChosen);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    fillStations(activeStation);
    okButton->setEnabled(station->count() != 0);
}

void CSignOffDialog::fillStations(const gscreenConnection* preferred) {
    // Kept as a pointer, not an index, because later insertions can shift the lines.
    const gremoteConnection* chosen = nullptr;
    for (const auto& remote : gremoteClient::instance().stations()) {
        if (remote->state() == gremoteConnection::closing || !holdsSignOnAt(*remote)) continue;
        const QString name = gui::stationName(remote->stationName);
        // Finds the place that keeps the names sorted regardless of case; an equal name goes after
        // those already there. With Alpha and North listed, Mid gets 1.
        int at = 0;
        while (at < station->count() && station->itemText(at).compare(name, Qt::CaseInsensitive) <= 0) ++at;
        station->insertItem(at, name);
        m_stations.insert(m_stations.begin() + at, remote);
        if (preferred == static_cast<const gscreenConnection*>(remote.get())) chosen = remote.get();
    }
    // A user signed on here from another computer or a port is not this computer's to end.
    if (signedOnFromThisComputer()) {
        // Put in after the sorted names so that it comes first whatever its text.
        station->insertItem(0, gui::stringText(stringLocalStation));
        m_stations.insert(m_stations.begin(), nullptr);
    }
    int index = station->count() == 0 ? -1 : 0;
    for (size_t i = 0; i < m_stations.size(); ++i) {
        // With no chosen station the index stays 0, or -1 for an empty list; the null test keeps
        // this computer's null entry from counting as a match.
        if (chosen != nullptr && m_stations[i].get() == chosen) index = static_cast<int>(i);
    }
    station->setCurrentIndex(index);
}

void CSignOffDialog::signOffChosen() {
    const int index = station->currentIndex();
    if (index < 0 || index >= static_cast<int>(m_stations.size())) return;
    // The copied reference keeps the connection alive for the write; a null entry goes to the
    // local sign-off instead.
    if (const std::shared_ptr<gremoteConnection> remote = m_stations[static_cast<size_t>(index)]) {
        // Sent only while connected; a failed write closes the socket and the connection's
        // thread sees the loss. No answer is awaited.
        remote->writeIfConnected([](gstream& s) { s.writeByte(gpeer::codeSignOff); });
    } else {
        signOff(gsecuritySession(), nullptr);
    }
    accept();
}
