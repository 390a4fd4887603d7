/*
 * Runs the frame shared by dialogs that edit one setting of one register at a time; derived
 * classes supply the fields and the hooks that apply and show them. fill loads the list and
 * selects a row, and a row change then passes through selectionChanged, which settles unapplied
 * edits before showSelected runs. m_row is the row whose fields are shown and can lag behind the
 * list's own current row, while m_restoring silences the handler when code alters the list. fill
 * reaches the derived hooks, so it is called once the fields exist.
 */
#include "app/dialogs/cregisterlistdialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "app/controls/cextentlistbox.h"
#include "app/controls/guitext.h"
#include "foundation/gmutex.h"
#include "foundation/gstringtable.h"
#include "foundation/guiservices.h"
#include "registers/gregister.h"
#include "resources/stringids.h"
#include "station/gobjectkind.h"
#include "foundation/jhashtable.h"

namespace {

constexpr int nameRole = Qt::UserRole;

}  // namespace

CRegisterListDialog::CRegisterListDialog(const QString& title, const QString& listText, const QString& defaultText,
                                         QWidget* parent)
    : CStationBoundDialog(parent) {
    setWindowTitle(title);
    setModal(true);
    list = new CExtentListBox(this);
    listLabel = new QLabel(listText, this);
    listLabel->setBuddy(list);
    ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    cancel = new QPushButton(QStringLiteral("Cancel"), this);
    applyButton = new QPushButton(QStringLiteral("&Apply"), this);
    revert = new QPushButton(QStringLiteral("&Revert"), this);
    defaults = new QPushButton(defaultText, this);
    applyButton->setEnabled(false);
    revert->setEnabled(false);

    auto* left = new QVBoxLayout;
    left->addWidget(listLabel);
    left->addWidget(list);
    fields = new QGridLayout;
    QVBoxLayout* buttons = buttonColumn({ok, cancel, applyButton, revert, defaults});
    auto* row = new QHBoxLayout(this);
    row->addLayout(left, 1);
    auto* middle = new QVBoxLayout;
    middle->addLayout(fields);
    middle->addStretch();
    row->addLayout(middle, 1);
    row->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, [this] { onOk(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(applyButton, &QPushButton::clicked, this, [this] { onApply(); });
    connect(revert, &QPushButton::clicked, this, [this] { onRevert(); });
    connect(defaults, &QPushButton::clicked, this, [this] { onDefault(); });
    connect(list, &QListWidget::currentRowChanged, this, [this](int r) { selectionChanged(r); });
}

void CRegisterListDialog::forgetStation() {
    // Clearing the list changes its current row, which would otherwise ask about edits to a
    // register being dropped. The flag stays set until the next fill resets it.
    m_restoring = true;
    list->clear();
    m_row = -1;
}

// Appends without clearing and leaves m_row alone, so it expects an empty list and m_row at -1, as
// after construction or forgetStation. With m_row still 0, selecting row 0 would count as no
// change and show nothing.
void CRegisterListDialog::fill(const std::function<bool(gregister&)>& offered, gregister* preselected,
                               listName named) {
    QListWidgetItem* chosen = nullptr;
    m_restoring = true;
    jhashIterator it(&localRegisterTable());
    gregister* reg = nullptr;
    while (it.get(reg)) {
        if (!offered(*reg)) continue;
        QString text;
        {
            gmutexLock hold(reg->dataMutex(), gtimeout::infinite);
            text = gui::latin1(named == listName::user ? reg->shownName() : reg->displayName());
        }
        auto* item = new QListWidgetItem(text);
        item->setData(nameRole, gui::latin1(reg->name));
        list->addItem(item);
        if (reg == preselected) chosen = item;
    }
    // Starting from no current row makes the selection further down a real change, so
    // currentRowChanged fires and shows the register.
    list->setCurrentRow(-1);
    m_restoring = false;
    if (list->count() == 0) {
        disableFields();
        defaults->setEnabled(false);
    } else if (!chosen) {
        list->setCurrentRow(0);
    } else {
        const int row = list->row(chosen);
        if (row > 0) list->scrollToItem(list->item(row - 1), QAbstractItemView::PositionAtTop);
        list->setCurrentRow(row);
    }
    list->updateHorizontalExtent();
}

gregister* CRegisterListDialog::selectedRegister() const {
    // Uses m_row, not the list's current row: while selectionChanged asks its question, the list
    // already stands on the new row but the edits belong to the old one.
    const QListWidgetItem* item = m_row >= 0 ? list->item(m_row) : nullptr;
    if (!item) return nullptr;
    return static_cast<gregister*>(localRegisterTable().find(gui::toLatin1(item->data(nameRole).toString())));
}

QString CRegisterListDialog::selectedText() const {
    const QListWidgetItem* item = m_row >= 0 ? list->item(m_row) : nullptr;
    return item ? item->text() : QString();
}

void CRegisterListDialog::selectionChanged(int row) {
    if (m_restoring || row == m_row) return;
    if (m_row >= 0 && hasChanges()) {
        const int answer = ask(stringApplyChangesTo, selectedText(), gmbYesNoCancel | gmbIconQuestion);
        // With row 2 shown and row 5 clicked, No goes on and drops the edits, while Cancel or a
        // refused apply puts the list back on 2.
        if (answer == gidCancel || (answer == gidYes && !applyChanges())) {
            m_restoring = true;
            list->setCurrentRow(m_row);
            m_restoring = false;
            return;
        }
        // Runs before m_row moves, so the hook still sees the register being left.
        changesSettled();
    }
    m_row = row;
    showSelected();
}

void CRegisterListDialog::onOk() {
    // Called even without changes, so applyChanges must return true then, or OK could not close
    // the dialog.
    if (applyChanges()) accept();
}

void CRegisterListDialog::selectAll(QLineEdit* field) {
    field->setFocus();
    field->selectAll();
}
