#include "app/dialogs/cnewwindowdialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "screens/view/cscreenlist.h"
#include "station/greference.h"

namespace {

std::vector<CNewWindowDialog*>& openDialogs() {
    static std::vector<CNewWindowDialog*> dialogs;
    return dialogs;
}

}  // namespace

CNewWindowDialog::CNewWindowDialog(QWidget* parent) : CNewWindowDialog(QStringLiteral("New Window"), nullptr, parent) {
    fillList(greference::localStation());
}

CNewWindowDialog::CNewWindowDialog(const QString& title, gscreenListStations* stations, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(title);
    setModal(true);
    list = new CScreenList(stations, this);
    auto* label = new QLabel(QStringLiteral("&Select screen:"), this);
    label->setBuddy(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list, &QListWidget::itemDoubleClicked, this, [this] { accept(); });

    auto* layout = new QVBoxLayout(this);
    top = new QVBoxLayout;
    layout->addLayout(top);
    layout->addWidget(label);
    layout->addWidget(list, 1);
    layout->addWidget(buttons);
    list->startTimer(listTimerMs);
    openDialogs().push_back(this);
}

CNewWindowDialog::~CNewWindowDialog() {
    auto& dialogs = openDialogs();
    dialogs.erase(std::remove(dialogs.begin(), dialogs.end(), this), dialogs.end());
}

void CNewWindowDialog::closeAll() {
    const std::vector<CNewWindowDialog*> dialogs = openDialogs();
    for (CNewWindowDialog* d : dialogs) {
        if (d->isVisible()) d->reject();
        d->fillList(nullptr);
    }
}

void CNewWindowDialog::fillList(gstationConnection* station) { ok->setEnabled(list->fill(station)); }

void CNewWindowDialog::accept() {
    if (list->openSelected()) QDialog::accept();
}
