#include "app/dialogs/cnewscreendialog.h"

#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "app/controls/guitext.h"
#include "resources/stringids.h"
#include "station/greference.h"
#include "station/gstationloader.h"

CNewScreenDialog::CNewScreenDialog(gnewScreenStations& stations, QWidget* parent)
    : CNewWindowDialog(QStringLiteral("New Screen"), &stations, parent) {
    stationChooser = new QComboBox(this);
    auto* label = new QLabel(QStringLiteral("S&tation:"), this);
    label->setBuddy(stationChooser);
    top->addWidget(label);
    top->addWidget(stationChooser);

    // The remote stations sorted by name; the local station stays first.
    std::vector<gnewScreenStations::station> remote = stations.remoteStations();
    std::stable_sort(remote.begin(), remote.end(), [](const auto& a, const auto& b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    auto add = [this](const QString& name, gstationConnection* target) {
        m_references.push_back(std::make_unique<greference>(target));
        stationChooser->addItem(name, QVariant::fromValue(static_cast<int>(m_references.size() - 1)));
    };
    if (gstationLoaded.load() != 0) add(gui::stringText(stringLocalStation), greference::localStation());
    gstationConnection* active = stations.activeStation();
    int chosen = 0;
    for (const gnewScreenStations::station& s : remote) {
        if (s.connection == active) chosen = stationChooser->count();
        add(s.name, s.connection);
    }
    stationChooser->setCurrentIndex(stationChooser->count() > 0 ? chosen : -1);
    connect(stationChooser, &QComboBox::activated, this, [this] { stationChosen(); });
    stationChosen();
}

CNewScreenDialog::~CNewScreenDialog() {
    // The list lets go of its station before the entries do.
    list->fill(nullptr);
}

gstationConnection* CNewScreenDialog::selectedStation() const {
    const int entry = stationChooser->currentIndex();
    if (entry < 0) return nullptr;
    return m_references[static_cast<size_t>(stationChooser->itemData(entry).toInt())]->target;
}

void CNewScreenDialog::stationChosen() { fillList(selectedStation()); }
