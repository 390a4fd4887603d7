// The New Window dialog: the local station's screens that are listed in the menu, one of
// which the operator opens in one more window. Its list holds the station's screens, so a
// station that closes closes the dialog first.
#pragma once

#include "app/dialogs/cstationbounddialog.h"

class CScreenList;
class QPushButton;
class QVBoxLayout;
class gscreenListStations;
class gstationConnection;

class CNewWindowDialog : public CStationBoundDialog {
public:
    // The list's own timer, which keeps its drawing current.
    static constexpr int listTimerMs = 500;

    explicit CNewWindowDialog(QWidget* parent = nullptr);

    // OK, and a double click in the list: opens the chosen screen and ends the dialog; the
    // dialog stays open when nothing was opened.
    void accept() override;

    CScreenList* list = nullptr;
    QPushButton* ok = nullptr;

protected:
    // stations: how the list reaches remote stations (null: it lists only the local one).
    CNewWindowDialog(const QString& title, gscreenListStations* stations, QWidget* parent);
    // Lists the station's screens (null: none) and offers OK when there are any.
    void fillList(gstationConnection* station);
    // Where a derived dialog puts its controls above the list.
    QVBoxLayout* top = nullptr;

private:
    void forgetStation() override { fillList(nullptr); }
};
