// The Enable/Disable Devices dialog: the station's ports and, for the one selected, its
// devices in the port's order, each marked when it is enabled. Applying posts one work
// item per listed device (the last first), which enables or disables the device and keeps
// its state for the next start; the dialog does not wait for them. Marks changed for one
// port are applied, or dropped, before another port is shown.
#pragma once

#include <QString>

#include "app/dialogs/cstationbounddialog.h"

class CExtentCheckListBox;
class CExtentListBox;
class QLabel;
class QPushButton;
class gdriver;
class jserialPort;

class CEnableDevicesDialog : public CStationBoundDialog {
public:
    explicit CEnableDevicesDialog(QWidget* parent = nullptr);

    // Posts one work item per listed device with its mark.
    void apply();
    bool modified() const { return m_modified; }

    void pressOk() { onOk(); }
    void pressApply() { onApply(); }
    void pressRevert() { onRevert(); }

    CExtentListBox* ports = nullptr;
    QLabel* portsLabel = nullptr;
    CExtentCheckListBox* devices = nullptr;
    QLabel* devicesLabel = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* applyButton = nullptr;
    QPushButton* revert = nullptr;

    // The selected port and a device of its list, looked up again; null when gone.
    jserialPort* selectedPort() const;
    gdriver* deviceAt(int row) const;

private:
    void selectionChanged(int row);
    void showDevices();
    void settle();
    void onOk();
    void onApply();
    void onRevert();
    void forgetStation() override;

    bool m_modified = false;
    bool m_restoring = false;
    int m_row = -1;
};
