/*
 * Moves the operator's settings of one register at a time between the register and the widgets.
 * The load step copies them into a gregisterUserData and from there into the fields; apply fills a
 * fresh one from the fields, and stores it once every value has passed. Both ask panelsOf which
 * panels suit the register, so a hidden panel is neither filled nor read. User edits arrive at
 * setModified, which turns on Apply and Revert, and settle turns them off after a load or a
 * successful Apply.
 */
#include "app/dialogs/cconfiguredatadialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/controls/guitext.h"
#include "app/dialogs/gwaitedpost.h"
#include "foundation/guiservices.h"
#include "registers/gregister.h"
#include "registers/gregisterrequests.h"
#include "registers/gregistersupplement.h"
#include "resources/stringids.h"
#include "screens/gscreen.h"

CConfigureDataDialog::CConfigureDataDialog(gregister* preselected, QWidget* parent)
    : CRegisterListDialog(QStringLiteral("Configure Data"), QStringLiteral("Settings &for:"), QString(), parent) {
    defaults->hide();
    nameEdit = new QLineEdit(this);
    nameCheck = new QCheckBox(QStringLiteral("Custom &name:"), this);
    // This signal follows a click but not setChecked, just as textEdited below follows typing but
    // not setText, so load can fill the widgets without marking the dialog modified.
    connect(nameCheck, &QCheckBox::clicked, this, [this](bool on) {
        nameEdit->setEnabled(on);
        setModified();
    });
    connect(nameEdit, &QLineEdit::textEdited, this, [this] { setModified(); });
    fields->addWidget(nameCheck, 0, 0);
    fields->addWidget(nameEdit, 0, 1);

    frame = new QWidget(this);
    auto* stack = new QVBoxLayout(frame);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    logPanel = new COnOffLogPanel(*this);
    unitsPanel = new CCustomUnitsPanel(*this);
    precisionPanel = new CPrecisionBar(*this);
    invertPanel = new CInvertPanel(*this);
    for (QWidget* panel : {static_cast<QWidget*>(logPanel), static_cast<QWidget*>(unitsPanel),
                           static_cast<QWidget*>(precisionPanel), static_cast<QWidget*>(invertPanel)}) {
        // The panels were built as children of the dialog; here the frame takes them over, hidden
        // until placePanels shows those that suit the register.
        panel->setParent(frame);
        panel->hide();
        stack->addWidget(panel);
    }
    stack->addStretch();
    fields->addWidget(frame, 1, 0, 1, 2);

    // This comes last because showing a register runs showSelected, which uses the name fields and
    // all four panels.
    fill([](gregister& reg) { return reg.isPersistent(); }, preselected, listName::station);
}

CConfigureDataDialog::panelsShown CConfigureDataDialog::panelsOf(gregister& reg) {
    panelsShown shown;
    shown.logTexts = reg.keepsLogTexts();
    // Without a supplement the three flags stay false. The load and apply steps rely on this: they
    // use the supplement pointer only under one of these flags.
    if (gregisterSupplement* s = reg.getSupplement()) {
        shown.units = s->canSetUnits() != 0;
        shown.decimals = s->canSetDecimals() != 0;
        shown.polarity = s->canSetPolarity() != 0;
    }
    return shown;
}

void CConfigureDataDialog::placePanels(const panelsShown& shown) {
    // The frame's layout stacks the visible panels from its top without gaps.
    logPanel->setVisible(shown.logTexts);
    unitsPanel->setVisible(shown.units);
    precisionPanel->setVisible(shown.decimals);
    invertPanel->setVisible(shown.polarity);
}

void CConfigureDataDialog::setModified() {
    // After the first edit the buttons are already on, so later keystrokes end here until settle
    // clears the flag.
    if (m_modified) return;
    m_modified = true;
    applyButton->setEnabled(true);
    revert->setEnabled(true);
}

void CConfigureDataDialog::settle() {
    m_modified = false;
    // Each text field has a modified flag of its own besides m_modified, and both kinds are
    // cleared together.
    nameEdit->setModified(false);
    for (CConfigureDataPanel* panel : {static_cast<CConfigureDataPanel*>(logPanel),
                                       static_cast<CConfigureDataPanel*>(unitsPanel),
                                       static_cast<CConfigureDataPanel*>(precisionPanel),
                                       static_cast<CConfigureDataPanel*>(invertPanel)})
        panel->clearModified();
    applyButton->setEnabled(false);
    revert->setEnabled(false);
}

void CConfigureDataDialog::showSelected() {
    gregister* reg = selectedRegister();
    if (!reg) return;
    placePanels(panelsOf(*reg));
    load();
}

void CConfigureDataDialog::load() {
    gregister* reg = selectedRegister();
    if (!reg) return;
    const panelsShown shown = panelsOf(*reg);
    gregisterUserData data;
    gstr shownWithout;
    {
        // The register's values are gathered under its data lock, and the block ends before the
        // check boxes and fields are filled.
        gmutexLock hold(reg->dataMutex(), gtimeout::infinite);
        data.name.assignFrom(reg->userName());
        shownWithout.assignFrom(reg->displayName());
        if (shown.logTexts) {
            data.onText.assignFrom(reg->userOnLogText());
            data.offText.assignFrom(reg->userOffLogText());
        }
        gregisterSupplement* s = reg->getSupplement();
        if (shown.units) data.units.assignFrom(*s->getUnits());
        // The cast makes -1 into 4294967295, which is noDecimals, so a register answering -1 shows
        // as having no custom precision.
        if (shown.decimals) data.decimals = static_cast<uint32_t>(s->getDecimals());
        if (shown.polarity) data.inverted = s->getPolarity() != 0;
    }
    // A null name, not an empty one, means no custom name: the box is then unchecked and the
    // disabled field shows the display name.
    nameCheck->setChecked(!data.name.isNull());
    nameEdit->setEnabled(!data.name.isNull());
    nameEdit->setText(gui::latin1(data.name.isNull() ? shownWithout : data.name));
    if (shown.logTexts) {
        // Without a custom text the field shows, greyed, what the log would write.
        reg->defaultStateLogText(1, logPanel->defaultOn);
        reg->defaultStateLogText(0, logPanel->defaultOff);
        logPanel->load(data);
    }
    if (shown.units) unitsPanel->load(data);
    if (shown.decimals) precisionPanel->load(data);
    if (shown.polarity) invertPanel->load(data);
    settle();
}

// The message comes first, so the focus lands on the field once the user has read it. Callers pass
// selectText when there is a wrong entry to type over, and false for an empty field.
void CConfigureDataDialog::refuse(uint32_t id, QLineEdit* field, bool selectText) {
    gui::showTableText(id, gmbOk | gmbIconExclamation);
    field->setFocus();
    if (selectText) field->selectAll();
}

// Success leaves m_modified set; onApply clears it through settle.
bool CConfigureDataDialog::apply() {
    if (!m_modified) return true;
    gregister* reg = selectedRegister();
    if (!reg) return true;
    const panelsShown shown = panelsOf(*reg);
    // Every value is judged before anything is stored.
    gregisterUserData data;
    // Unchecked, data.name stays null, and storing that null takes the custom name away.
    const bool named = nameCheck->isChecked();
    if (named) {
        if (nameEdit->text().isEmpty()) {
            refuse(stringCustomNameEmpty, nameEdit, false);
            return false;
        }
        if (gui::refusedOutsideLatin1({nameEdit})) return false;
        data.name = gui::toLatin1(nameEdit->text());
    }
    // The first refusal ends the reading, so the user gets one message at a time and the register
    // is still untouched.
    if (shown.logTexts && !logPanel->read(data)) return false;
    if (shown.units && !unitsPanel->read(data)) return false;
    if (shown.decimals && !precisionPanel->read(data)) return false;
    if (shown.polarity) invertPanel->read(data);

    // The setters up to unlock form one edit. The mask question waits until after it, so the
    // register is not held while a message box is open.
    reg->lock();
    reg->setUserName(data.name);
    if (shown.logTexts) {
        reg->setOnLogString(data.onText);
        reg->setOffLogString(data.offText);
    }
    gregisterSupplement* s = reg->getSupplement();
    if (shown.units) s->setUnits(data.units);
    // The reverse of the cast in load: noDecimals goes back to the register as -1.
    if (shown.decimals) s->setDecimals(static_cast<int32_t>(data.decimals));
    if (shown.polarity) s->setPolarity(data.inverted ? 1 : 0);
    reg->unlock();  // stores what changed, tells remote computers, releases the register
    gscreen::flushDirtyRects();

    // A register that asks for it: a custom name goes with unmasking, none with masking.
    const bool masked = reg->maskedByUser() != 0;
    // The two flags being equal means they disagree with the rule. Masked with a custom name asks
    // to unmask and sends 0; unmasked without one asks to mask and sends 1. In the other two cases
    // the mask already fits and nothing is asked.
    if (reg->masksByDefault() && masked == named) {
        const QString shownName = gui::latin1(reg->displayName());
        const uint32_t question = masked ? stringAskUnmaskData : stringAskMaskData;
        if (ask(question, shownName, gmbYesNo | gmbIconQuestion) == gidYes)
            gpostAndWait(new grequestSetMaskedByUser(reg, named ? 0 : 1, 0));
    }
    return true;
}

void CConfigureDataDialog::disableFields() {
    nameCheck->setEnabled(false);
    nameEdit->setEnabled(false);
}

void CConfigureDataDialog::onApply() {
    // After a refused value the dialog stays modified, so the user can correct the field and press
    // Apply again.
    if (apply()) settle();
}

void CConfigureDataDialog::onRevert() {
    if (m_modified) load();
}
