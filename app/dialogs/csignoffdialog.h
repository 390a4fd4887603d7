// CSignOffDialog: where to end a sign-on, here ("<Local>", when the user signed on here
// from this computer) or at a remote station at which this computer holds one.
#pragma once

#include <QDialog>
#include <memory>
#include <vector>

class QComboBox;
class QPushButton;
class gremoteConnection;
class gscreenConnection;

// The Sign Off command is offered while a user is signed on here from this computer or this
// computer holds a sign-on at a remote station that is not closing.
bool signOffOffered();
// The command asks where to sign off (the dialog) while any remote station is not closing;
// else it signs the local user off at once.
bool signOffAsksWhere();

class CSignOffDialog : public QDialog {
public:
    // activeStation: the remote station whose screen the active window shows, chosen first.
    explicit CSignOffDialog(const gscreenConnection* activeStation = nullptr, QWidget* parent = nullptr);

    // Signs off at the chosen station and closes the dialog. At a remote station the request
    // goes only when the station is connected; its answer comes through the connection.
    void signOffChosen();

    // "<Local>" first, then the remote stations by name.
    QComboBox* station = nullptr;
    QPushButton* okButton = nullptr;

private:
    void fillStations(const gscreenConnection* preferred);

    // One per entry, in entry order, null for the local station: the listed connections
    // live as long as the dialog.
    std::vector<std::shared_ptr<gremoteConnection>> m_stations;
};
