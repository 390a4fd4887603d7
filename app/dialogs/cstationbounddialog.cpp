/*
 * Tracks the living dialogs of this base in one shared list, so that closeAll can reach them: the
 * constructor enters a dialog and the destructor takes it out.
 */
#include "app/dialogs/cstationbounddialog.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "app/controls/guitext.h"
#include "foundation/guiservices.h"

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
    // Loops over a copy, because a dialog made or destroyed during reject changes the list itself.
    // A hidden dialog is not rejected but still forgets the station.
    const std::vector<CStationBoundDialog*> dialogs = openDialogs();
    for (CStationBoundDialog* d : dialogs) {
        if (d->isVisible()) d->reject();
        d->forgetStation();
    }
}

int CStationBoundDialog::ask(uint32_t id, const QString& argument, uint32_t type) {
    QString text = gui::stringText(id);
    text.replace(QStringLiteral("%s"), argument);
    return guiMessageBox(gui::toLatin1(text), type);
}

QVBoxLayout* CStationBoundDialog::buttonColumn(std::initializer_list<QPushButton*> buttons) {
    auto* column = new QVBoxLayout;
    for (QPushButton* b : buttons) {
        // An auto-default button would take Enter once it has the focus.
        b->setAutoDefault(false);
        column->addWidget(b);
    }
    column->addStretch();
    return column;
}
