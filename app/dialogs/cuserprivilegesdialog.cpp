/*
 * Shows one combo box per action for the clearance it requires, filled from the current record of
 * the security session. Edits and the defaults button change only the boxes, so Cancel leaves the
 * session as it was. Accepting copies the choices into that record and then hands it to the
 * clearance writer.
 */
#include "app/dialogs/cuserprivilegesdialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "security/gsignonsession.h"
#include "security/guserentry.h"
#include "security/guserrecord.h"

namespace {

// Entry i labels clearance i, so the order must match the indexes of gclearanceLevels; a swap
// would make a box edit the wrong action.
constexpr std::array<const char*, gclearanceLevels::count> actionLabels{
    "&Acknowledge alarms:", "E&xecute Controls:",   "&Port diagnostics:",  "&Disable devices:",
    "&Mask data:",          "&Calibrate analogs:",  "Set &high/low limits:", "Set &response times:",
    "Co&nfigure data:",     "Change &log file:",    "Configure &uplink ports:"};
// Indexed by level minus guserLevelNone, so names must follow the numeric order of the levels.
constexpr std::array<const char*, 4> levelNames{"None", "Operator", "Supervisor", "Administrator"};

}  // namespace

CUserPrivilegesDialog::CUserPrivilegesDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("User Privileges"));
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Action:"), this), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Required clearance:"), this), 0, 1);
    for (int i = 0; i < gclearanceLevels::count; ++i) {
        auto* box = new QComboBox(this);
        for (int level = guserLevelNone; level <= guserLevelAdministrator; ++level)
            box->addItem(QString::fromLatin1(levelNames[level - guserLevelNone]), level);
        auto* label = new QLabel(QString::fromLatin1(actionLabels[i]), this);
        // The buddy link lets the label's & shortcut move focus to its box.
        label->setBuddy(box);
        grid->addWidget(label, i + 1, 0);
        grid->addWidget(box, i + 1, 1);
        boxes[i] = box;
        showLevel(box, gsecuritySession().current.clearances[i]);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* defaults = buttons->addButton(QStringLiteral("De&faults"), QDialogButtonBox::ResetRole);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);
    // accept is virtual, so this connection runs the override below and saves before closing.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(defaults, &QPushButton::clicked, this, [this] { onDefaults(); });
}

void CUserPrivilegesDialog::showLevel(QComboBox* box, int32_t level) {
    int index = box->findData(level);
    // A level without an entry is added as a plain number so that it survives an unchanged OK: 42
    // in a box of four entries becomes index 4.
    if (index < 0) {
        box->addItem(QString::number(level), level);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
}

void CUserPrivilegesDialog::onDefaults() {
    const gclearanceLevels defaults;
    for (int i = 0; i < gclearanceLevels::count; ++i) showLevel(boxes[i], defaults[i]);
}

void CUserPrivilegesDialog::accept() {
    for (int i = 0; i < gclearanceLevels::count; ++i) {
        // A box with nothing chosen keeps the stored value.
        if (boxes[i]->currentIndex() >= 0) gsecuritySession().current.clearances[i] = boxes[i]->currentData().toInt();
    }
    gclearanceLevels::write(gsecuritySession().current);
    QDialog::accept();
}
