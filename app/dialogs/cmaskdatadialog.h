// The Mask/Unmask Data dialog: every register that the station file lets the user mask,
// each marked when it is masked. OK hands all marks to the executor in one work item,
// which masks and unmasks in list order; the dialog does not wait for it.
#pragma once

#include "app/dialogs/cstationbounddialog.h"

class CExtentCheckListBox;
class QLabel;
class QPushButton;

class CMaskDataDialog : public CStationBoundDialog {
public:
    explicit CMaskDataDialog(QWidget* parent = nullptr);

    void pressOk() { onOk(); }

    CExtentCheckListBox* list = nullptr;
    QLabel* listLabel = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;

private:
    void onOk();
    void forgetStation() override;
};
