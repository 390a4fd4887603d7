// CStationComboBox: the station chooser of the New Screen and Sign On dialogs. It offers
// "<Local>" first and the remote stations that are not closing sorted by name; each entry
// holds a station reference, so that a listed connection outlives the chooser.
#pragma once

#include <QComboBox>
#include <QString>
#include <memory>
#include <vector>

#include "app/screenwindows/cscreenlist.h"

class greference;

// The remote stations the program knows, as the choosers list them.
class gknownStations : public gscreenListStations {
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

class CStationComboBox : public QComboBox {
public:
    explicit CStationComboBox(gknownStations& stations, QWidget* parent = nullptr);
    ~CStationComboBox() override;

    // Fills the empty chooser and selects the active window's station, else the first entry.
    // alwaysLocal: "<Local>" even without an open station. onlySignedOn: only the stations
    // where this computer holds a sign-on (here: a user signed on at this computer itself).
    void fill(bool alwaysLocal, bool onlySignedOn);
    // The station of the chosen entry: a remote connection, the local marker, or null.
    gstationConnection* selection() const;

private:
    void add(const QString& name, gstationConnection* target, int at);

    gknownStations& m_stations;
    // One reference per entry, in the order the entries were made; the entries keep its index.
    std::vector<std::unique_ptr<greference>> m_references;
};
