// The New Screen dialog: the New Window dialog with a station chooser first, for a program
// that knows remote stations: "<Local>" while a station is open, and every remote station
// that is not closing, each entry keeping its connection alive while the dialog is open.
#pragma once

#include "app/dialogs/cnewwindowdialog.h"
#include "app/dialogs/cstationcombobox.h"

class CNewScreenDialog : public CNewWindowDialog {
public:
    CNewScreenDialog(gknownStations& stations, QWidget* parent = nullptr);
    ~CNewScreenDialog() override;

    // The chosen station's screens fill the list.
    void stationChosen();
    // The station of the chosen entry: a remote connection, the local marker, or null.
    gstationConnection* selectedStation() const { return stationChooser->selection(); }

    CStationComboBox* stationChooser = nullptr;
};
