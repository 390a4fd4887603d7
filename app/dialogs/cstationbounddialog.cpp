#include "app/dialogs/cstationbounddialog.h"

#include <algorithm>
#include <vector>

namespace {

std::vector<CStationBoundDialog*>& openDialogs() {
    static std::vector<CStationBoundDialog*> dialogs;
    return dialogs;
}

}  // namespace

CStationBoundDialog::CStationBoundDialog(QWidget* parent) : QDialog(parent) { openDialogs().push_back(this); }

CStationBoundDialog::~CStationBoundDialog() {
    auto& dialogs = openDialogs();
    dialogs.erase(std::remove(dialogs.begin(), dialogs.end(), this), dialogs.end());
}

void CStationBoundDialog::closeAll() {
    const std::vector<CStationBoundDialog*> dialogs = openDialogs();
    for (CStationBoundDialog* d : dialogs) {
        if (d->isVisible()) d->reject();
        d->forgetStation();
    }
}
