// The New Screen dialog: the New Window dialog with a station chooser first, for a program
// that knows remote stations: "<Local>" while a station is open, and every remote station
// that is not closing, each entry keeping its connection alive while the dialog is open.
#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "app/dialogs/cnewwindowdialog.h"
#include "screens/view/cscreenlist.h"

class QComboBox;
class greference;

// The remote stations the program knows, as the chooser lists them.
class gnewScreenStations : public gscreenListStations {
public:
    struct station {
        QString name;
        gstationConnection* connection;
    };
    // The remote stations that are not closing, in their table's order.
    virtual std::vector<station> remoteStations() = 0;
    // The remote station whose screen the active window shows; null for none or the local one.
    virtual gstationConnection* activeStation() = 0;
};

class CNewScreenDialog : public CNewWindowDialog {
public:
    CNewScreenDialog(gnewScreenStations& stations, QWidget* parent = nullptr);
    ~CNewScreenDialog() override;

    // The chosen station's screens fill the list.
    void stationChosen();
    // The station of the chosen entry: a remote connection, the local marker, or null.
    gstationConnection* selectedStation() const;

    QComboBox* stationChooser = nullptr;

private:
    // One reference per entry, in the order the entries were made.
    std::vector<std::unique_ptr<greference>> m_references;
};
