/*
 * Builds a dialog around a screen list, whose fill and openSelected results decide whether OK is
 * offered and whether the dialog may end. The public constructor lists the local station at once;
 * a derived dialog uses the protected one and fills the list itself.
 */
#include "app/dialogs/cnewwindowdialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/screenwindows/cscreenlist.h"
#include "station/greference.h"

CNewWindowDialog::CNewWindowDialog(QWidget* parent) : CNewWindowDialog(QStringLiteral("New Window"), nullptr, parent) {
    fillList(greference::localStation());
}

CNewWindowDialog::CNewWindowDialog(const QString& title, gscreenListStations* stations, QWidget* parent)
    : CStationBoundDialog(parent) {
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
    // Added to the layout first and left empty, so whatever a derived dialog adds later still
    // stands above the list.
    top = new QVBoxLayout;
    layout->addLayout(top);
    layout->addWidget(label);
    layout->addWidget(list, 1);
    layout->addWidget(buttons);
    list->startTimer(listTimerMs);
}

void CNewWindowDialog::fillList(gstationConnection* station) { ok->setEnabled(list->fill(station)); }

void CNewWindowDialog::accept() {
    // A double click comes here even while OK is greyed, so the result of openSelected decides,
    // not the button.
    if (list->openSelected()) QDialog::accept();
}
