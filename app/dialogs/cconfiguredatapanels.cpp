/*
 * Turns each group of settings into a check box with its fields, where an unchecked box stands for
 * no custom value. The base class supplies the shared parts: addCheck and addEdit wire user
 * actions to the dialog's setModified, and readText applies the same rules to each text. The
 * dialog fills a panel with load and collects it with read, which returns false at the first value
 * it refuses. Panels write only to the gregisterUserData they are given, never to a register.
 */
#include "app/dialogs/cconfiguredatapanels.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "app/controls/cunsignededit.h"
#include "app/controls/cupdown.h"
#include "app/controls/guitext.h"
#include "app/dialogs/cconfiguredatadialog.h"
#include "resources/stringids.h"

namespace {

// The fallback text is for display only: it appears in a disabled field beside an unchecked box,
// and readText does not take it for a custom value.
void showText(QCheckBox* check, QLineEdit* edit, const gstr& custom, const gstr& shownWithout) {
    check->setChecked(!custom.isNull());
    edit->setEnabled(!custom.isNull());
    edit->setText(gui::latin1(custom.isNull() ? shownWithout : custom));
    edit->setModified(false);
}

}  // namespace

// The dialog later moves the panel into its frame, so the panel reaches the dialog through this
// reference and not through its parent widget.
CConfigureDataPanel::CConfigureDataPanel(CConfigureDataDialog& owner) : QWidget(&owner), owner(owner) {}

QCheckBox* CConfigureDataPanel::addCheck(const char* text, std::initializer_list<QWidget*> enabled) {
    auto* check = new QCheckBox(QString::fromLatin1(text), this);
    // The list's storage does not outlast the call, so the click handler keeps its own copy of the
    // pointers. The fields must therefore exist before addCheck is called.
    std::vector<QWidget*> fields(enabled);
    connect(check, &QCheckBox::clicked, this, [this, fields](bool on) {
        for (QWidget* w : fields) w->setEnabled(on);
        owner.setModified();
    });
    return check;
}

QLineEdit* CConfigureDataPanel::addEdit() {
    auto* edit = new QLineEdit(this);
    connect(edit, &QLineEdit::textEdited, this, [this] { owner.setModified(); });
    return edit;
}

bool CConfigureDataPanel::readText(QCheckBox* check, QLineEdit* edit, uint32_t refusal, gstr& out) {
    if (!check->isChecked()) {
        // The null is written whatever the field shows. With the box unchecked and "Pump on"
        // greyed in the field, the result is no custom text, not "Pump on".
        out = gstr();
        return true;
    }
    if (edit->text().isEmpty()) {
        owner.refuse(refusal, edit, false);
        return false;
    }
    if (gui::refusedOutsideLatin1({edit})) return false;
    out = gui::toLatin1(edit->text());
    return true;
}

// --- the custom log texts

COnOffLogPanel::COnOffLogPanel(CConfigureDataDialog& owner) : CConfigureDataPanel(owner) {
    onEdit = addEdit();
    offEdit = addEdit();
    onCheck = addCheck("&Log a custom message when the data is on:", {onEdit});
    offCheck = addCheck("L&og a custom message when the data is off:", {offEdit});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* w : {static_cast<QWidget*>(onCheck), static_cast<QWidget*>(onEdit),
                       static_cast<QWidget*>(offCheck), static_cast<QWidget*>(offEdit)})
        layout->addWidget(w);
}

// The dialog must set defaultOn and defaultOff before this call, since they are what the greyed
// fields show.
void COnOffLogPanel::load(const gregisterUserData& data) {
    showText(onCheck, onEdit, data.onText, defaultOn);
    showText(offCheck, offEdit, data.offText, defaultOff);
}

bool COnOffLogPanel::read(gregisterUserData& data) {
    // If the first text is refused the second is not looked at. A refusal of the second leaves
    // onText already written, which does no harm as the dialog then drops the whole data.
    return readText(onCheck, onEdit, stringCustomLogTextEmpty, data.onText) &&
           readText(offCheck, offEdit, stringCustomLogTextEmpty, data.offText);
}

void COnOffLogPanel::clearModified() {
    onEdit->setModified(false);
    offEdit->setModified(false);
}

// --- the units

CCustomUnitsPanel::CCustomUnitsPanel(CConfigureDataDialog& owner) : CConfigureDataPanel(owner) {
    edit = addEdit();
    check = addCheck("Custom &units:", {edit});
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(check);
    layout->addWidget(edit, 1);
}

void CCustomUnitsPanel::load(const gregisterUserData& data) { showText(check, edit, data.units, gstr("")); }

bool CCustomUnitsPanel::read(gregisterUserData& data) {
    return readText(check, edit, stringCustomUnitsEmpty, data.units);
}

void CCustomUnitsPanel::clearModified() { edit->setModified(false); }

// --- the decimals

CPrecisionBar::CPrecisionBar(CConfigureDataDialog& owner) : CConfigureDataPanel(owner) {
    edit = new CUnsignedEdit(this);
    // Inside the constructor a plain owner would name the parameter, which the handler does not
    // capture; this->owner names the member, which lives as long as the panel.
    connect(edit, &QLineEdit::textEdited, this, [this] { this->owner.setModified(); });
    // The limit bounds the arrows only; read does not compare a typed number with it.
    upDown = new CUpDown(edit, 0, stepLimit, this);
    upDown->onStep([this] { this->owner.setModified(); });
    label = new QLabel(QStringLiteral("digits after the decimal point"), this);
    check = addCheck("Custom &precision:", {edit, upDown, label});
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(check);
    layout->addWidget(edit);
    layout->addWidget(upDown);
    layout->addWidget(label, 1);
}

void CPrecisionBar::load(const gregisterUserData& data) {
    // With decimals at 2 the box is checked and the field shows 2. With noDecimals everything is
    // disabled and the field shows 0 instead of 4294967295.
    const bool custom = data.decimals != gregisterUserData::noDecimals;
    check->setChecked(custom);
    for (QWidget* w : {static_cast<QWidget*>(edit), static_cast<QWidget*>(upDown), static_cast<QWidget*>(label)})
        w->setEnabled(custom);
    edit->setValue(custom ? data.decimals : 0);
    edit->setModified(false);
}

bool CPrecisionBar::read(gregisterUserData& data) {
    if (!check->isChecked()) {
        data.decimals = gregisterUserData::noDecimals;
        return true;
    }
    uint32_t n = 0;
    // The marker value is refused even when typed as a number, because stored it would mean no
    // custom precision while the box is checked. The entry is selected so that typing replaces it.
    if (!edit->getValue(n) || n == gregisterUserData::noDecimals) {
        owner.refuse(stringCustomPrecisionRange, edit, true);
        return false;
    }
    data.decimals = n;
    return true;
}

void CPrecisionBar::clearModified() { edit->setModified(false); }

// --- the polarity

CInvertPanel::CInvertPanel(CConfigureDataDialog& owner) : CConfigureDataPanel(owner) {
    // The list is empty because the box itself is the value; a click only marks the dialog
    // modified.
    check = addCheck("&Invert", {});
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(check);
}

void CInvertPanel::load(const gregisterUserData& data) { check->setChecked(data.inverted); }

// Either state of the box is valid, so this cannot refuse, and the dialog ignores the result.
bool CInvertPanel::read(gregisterUserData& data) {
    data.inverted = check->isChecked();
    return true;
}
