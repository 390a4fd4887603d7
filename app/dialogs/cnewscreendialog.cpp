/*
 * Puts a station chooser above the screen list of the base dialog and refills the list whenever
 * the user picks another station. The chooser's selection is the single source for which station
 * is listed.
 */
#include "app/dialogs/cnewscreendialog.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/screenwindows/cscreenlist.h"

CNewScreenDialog::CNewScreenDialog(gknownStations& stations, QWidget* parent)
    : CNewWindowDialog(QStringLiteral("New Screen"), &stations, parent) {
    stationChooser = new CStationComboBox(stations, this);
    auto* label = new QLabel(QStringLiteral("S&tation:"), this);
    label->setBuddy(stationChooser);
    top->addWidget(label);
    top->addWidget(stationChooser);
    stationChooser->fill(false, false);
    connect(stationChooser, &QComboBox::activated, this, [this] { stationChosen(); });
    // Run by hand for the first entry, as activated is emitted only for a user's choice.
    stationChosen();
}

CNewScreenDialog::~CNewScreenDialog() {
    // The list lets go of its station before the entries do.
    list->fill(nullptr);
}

void CNewScreenDialog::stationChosen() { fillList(selectedStation()); }
