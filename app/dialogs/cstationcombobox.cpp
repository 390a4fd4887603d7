/*
 * Fills a combo box with stations and turns the chosen row back into a connection. fill filters
 * and sorts the remote stations, then puts the local one on top; add stores a reference for each
 * row and keeps its index as the item's data. Row and index differ once the local entry is in, so
 * selection goes through the item data.
 */
#include "app/dialogs/cstationcombobox.h"

#include <algorithm>

#include "app/controls/guitext.h"
#include "resources/stringids.h"
#include "screens/gscreenwindow.h"
#include "security/gsignon.h"
#include "security/gsignonsession.h"
#include "security/guserrecord.h"
#include "station/greference.h"
#include "station/gstationloader.h"

namespace {

// Whether this computer holds a sign-on at the remote station.
bool signedOnAt(gknownStations& stations, gstationConnection& connection) {
    // Without a screen connection there is no sign-on; otherwise the level is read under the
    // record's own mutex, and 0 means not signed on.
    gscreenConnection* screens = stations.screensOf(connection);
    if (!screens) return false;
    guserRecord& record = screens->userRecord();
    gmutexLock lock(record.mutex, gtimeout::infinite);
    return record.level != 0;
}

bool signedOnHere() {
    // Both fields are read under one lock, so that they describe the same sign-on.
    gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
    return gsecuritySession().signedOnUser != nullptr && gsecuritySession().signedOnConnection == nullptr;
}

}  // namespace

CStationComboBox::CStationComboBox(gknownStations& stations, QWidget* parent)
    : QComboBox(parent), m_stations(stations) {}

CStationComboBox::~CStationComboBox() {
    // The entries go before the references they name.
    clear();
}

void CStationComboBox::add(const QString& name, gstationConnection* target, int at) {
    m_references.push_back(std::make_unique<greference>(target));
    insertItem(at, name, QVariant::fromValue(static_cast<int>(m_references.size() - 1)));
}

void CStationComboBox::fill(bool alwaysLocal, bool onlySignedOn) {
    std::vector<gknownStations::station> remote = m_stations.remoteStations();
    std::stable_sort(remote.begin(), remote.end(), [](const auto& a, const auto& b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    gstationConnection* active = m_stations.activeStation();
    int chosen = -1;
    for (const gknownStations::station& s : remote) {
        if (onlySignedOn && !signedOnAt(m_stations, *s.connection)) continue;
        if (s.connection == active) chosen = count();
        add(s.name, s.connection, count());
    }
    // "<Local>" stays first whatever the order of the others.
    if ((alwaysLocal || gstationLoaded.load() != 0) && (!onlySignedOn || signedOnHere())) {
        add(gui::stringText(stringLocalStation), greference::localStation(), 0);
        // The insertion at row 0 moved the others down: with remotes A and B, an active B goes
        // from row 1 to row 2, while the local row carries index 2.
        if (chosen >= 0) ++chosen;
    }
    // In an empty chooser -1 selects nothing, and selection then returns null.
    setCurrentIndex(chosen >= 0 ? chosen : count() > 0 ? 0 : -1);
}

gstationConnection* CStationComboBox::selection() const {
    const int entry = currentIndex();
    if (entry < 0) return nullptr;
    return m_references[static_cast<size_t>(itemData(entry).toInt())]->target;
}
