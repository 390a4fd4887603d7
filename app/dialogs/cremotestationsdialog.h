// The Remote Stations dialog: every remote station this computer is connected to or trying
// to reach, with a picture telling whether it is connected; the operator can drop a
// station's connection and leave it idle, make it connect again, or delete it.
#pragma once

#include <QDialog>
#include <QListWidget>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

class QPushButton;
class gremoteConnection;

class CRemoteStationList : public QListWidget {
public:
    static constexpr int redrawIntervalMs = 500;

    explicit CRemoteStationList(QWidget* parent = nullptr);
    // Rebuilds the lines: the stations that are not closing, sorted by name.
    void fill();
    // Brings the pictures up to date with the connections.
    void redraw();
    gremoteConnection* stationAt(int line) const;
    bool shownConnected(int line) const;
    // Closes the station for good, forgets its registry entry and takes its line out.
    void deleteStation(int line);
    // The operator's Disconnect (false) or Reconnect (true).
    void setReconnect(int line, bool reconnect);
    std::shared_ptr<gremoteConnection> referenceAt(int line) const;

private:
    // One per line, keeping the listed connections alive while the list shows them.
    std::vector<std::shared_ptr<gremoteConnection>> m_stations;
    int32_t m_seenChanges = 0;
    QTimer m_timer;
};

class CRemoteStationsDialog : public QDialog {
public:
    static constexpr int buttonIntervalMs = 100;

    explicit CRemoteStationsDialog(QWidget* parent = nullptr);

    void updateButtons();
    void deleteSelected();
    // The selected station's computers and progress, in the Remote Station Details dialog.
    void showDetails();

    // Called after a station was deleted, for the network window.
    std::function<void()> refreshNetworkWindow;

    CRemoteStationList* list = nullptr;
    QPushButton* detailsButton = nullptr;
    QPushButton* disconnectButton = nullptr;
    QPushButton* reconnectButton = nullptr;
    QPushButton* deleteButton = nullptr;

private:
    QTimer m_timer;
};
