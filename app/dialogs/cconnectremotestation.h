// The Connect Remote Station dialogs: the operator names a station and the computers that
// serve it, picked in the computer tree or typed, and the dialog makes the connection. The
// several-computer dialog gives the station an ordered list of computers that its
// connection tries in turn; the one-computer dialog gives it one, with the recent list.
#pragma once

#include <QDialog>
#include <functional>
#include <vector>

#include "app/dialogs/cconnecthostdialog.h"
#include "app/dialogs/cremotecomputertree.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;

class CConnectStationDialog : public QDialog {
public:
    static constexpr const char* settingsKey = "Settings";
    // The level a station of a ticked "require administrator" box needs to be deleted.
    static constexpr int adminDisconnectLevel = 4;

    // Whether the dialog started: false (after the message) when this computer's own name
    // does not resolve; exec then ends at once as cancelled.
    bool ready() const { return m_ready; }
    int exec() override;
    // OK: makes the connection, or keeps the dialog open with a message.
    void accept() override;

    // Called after a connection was made, for the network window.
    std::function<void()> refreshNetworkWindow;

    QLineEdit* name = nullptr;
    QTreeWidget* tree = nullptr;
    QCheckBox* reconnect = nullptr;
    QCheckBox* cacheStation = nullptr;
    QCheckBox* localImages = nullptr;
    QCheckBox* logOnlyAlarms = nullptr;
    // Shown to administrators only; never ticked for anybody else.
    QCheckBox* adminToClose = nullptr;
    QPushButton* okButton = nullptr;
    CComputerDiscovery* discovery = nullptr;
    bool nameTyped = false;

protected:
    CConnectStationDialog(QWidget* parent, uint16_t discoveryPort);
    // Lays the controls out around the dialog's own computer controls; then starts.
    void finishLayout(QWidget* computerControls, uint16_t discoveryPort);
    // Sets the name as an automatic fill: the operator has typed nothing.
    void setStationName(const QString& text);
    virtual void updateOkButton() = 0;
    // The station's computers; false to keep the dialog open (the OK goes on by itself
    // through connectStation when a computer is being resolved).
    virtual bool chooseComputers(std::vector<const gremoteEntry*>& computers) = 0;
    virtual void connected() {}
    // Steps of OK once the computers are known.
    void connectStation(const std::vector<const gremoteEntry*>& computers);

private:
    bool m_ready = false;
    bool m_administrator = false;
};

class CConnectRemoteStationDialog : public CConnectStationDialog {
public:
    explicit CConnectRemoteStationDialog(QWidget* parent = nullptr, uint16_t discoveryPort = 8700);

    CRemoteComputerComboBox* combo = nullptr;
    CComputerResolution* resolution = nullptr;
    // The computer picked in the tree or resolved at OK; null once the combo box changed.
    const gremoteEntry* chosen = nullptr;

protected:
    void updateOkButton() override;
    bool chooseComputers(std::vector<const gremoteEntry*>& computers) override;
    void connected() override;

private:
    void treeSelectionChanged();
};

class CRedundantConnectDialog : public CConnectStationDialog {
public:
    explicit CRedundantConnectDialog(QWidget* parent = nullptr, uint16_t discoveryPort = 8700);

    void addSelected();
    void removeSelected();
    // Other...: asks for a computer and adds it.
    void otherHost();
    // Adds a computer the operator named (with the description picked with it) to the list.
    void addOtherHost(const gresolvedComputer& computer, const QString& description);

    QListWidget* list = nullptr;
    QPushButton* addButton = nullptr;
    QPushButton* removeButton = nullptr;
    QPushButton* otherButton = nullptr;

protected:
    void updateOkButton() override;
    bool chooseComputers(std::vector<const gremoteEntry*>& computers) override;
};
