// The base of the dialogs that show objects of the local station (registers, ports,
// screens): a station that closes closes every such dialog that is open, and each forgets
// what it showed, before anything of the station goes.
#pragma once

#include <QDialog>

class CStationBoundDialog : public QDialog {
public:
    ~CStationBoundDialog() override;

    // Closes (as Cancel) every such dialog that is open and makes it forget the station.
    static void closeAll();

protected:
    explicit CStationBoundDialog(QWidget* parent);
    // Drops every reference into the station; later ticks and clicks reach nothing of it.
    virtual void forgetStation() = 0;
};
