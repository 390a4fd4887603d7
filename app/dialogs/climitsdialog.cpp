/*
 * Edits the high and low limits of the analog supplement selected in the list. An empty field
 * stands for no limit, held as DBL_MAX for the high one and -DBL_MAX for the low. Values go from
 * the supplement through showLimits into the fields, and back through apply as posted requests.
 * m_modified, the two fields' modify flags and the Apply and Revert buttons change together.
 */
#include "app/dialogs/climitsdialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <cfloat>

#include "app/controls/cnumberedit.h"
#include "app/controls/guitext.h"
#include "app/dialogs/gwaitedpost.h"
#include "foundation/guiservices.h"
#include "registers/ganalogsupplement.h"
#include "registers/gregister.h"
#include "resources/stringids.h"

namespace {

// Which limit a work item sets.
constexpr int lowLimit = 0;
constexpr int highLimit = 1;

}  // namespace

CLimitsDialog::CLimitsDialog(gregister* preselected, QWidget* parent)
    : CRegisterListDialog(QStringLiteral("High/Low Limits"), QStringLiteral("Limits &for:"),
                          QStringLiteral("&Defaults"), parent) {
    low = new CNumberEdit(this);
    high = new CNumberEdit(this);
    lowLabel = new QLabel(QStringLiteral("&Low limit:"), this);
    highLabel = new QLabel(QStringLiteral("&High limit:"), this);
    lowLabel->setBuddy(low);
    highLabel->setBuddy(high);
    fields->addWidget(highLabel, 0, 0);
    fields->addWidget(high, 0, 1);
    fields->addWidget(lowLabel, 1, 0);
    fields->addWidget(low, 1, 1);
    connect(high, &QLineEdit::textChanged, this, [this] { fieldChanged(high); });
    connect(low, &QLineEdit::textChanged, this, [this] { fieldChanged(low); });
    fillAllowing(&ganalogSupplement::limitsAllowed, preselected);
}

void CLimitsDialog::showLimits(double highValue, double lowValue, bool modified) {
    m_modified = modified;
    applyButton->setEnabled(modified);
    revert->setEnabled(modified);
    // The sentinels show as empty fields, which apply reads back as the same sentinels.
    if (highValue >= DBL_MAX) {
        high->clear();
    } else {
        high->setValue(highValue);
    }
    // Set after the text, because QLineEdit::setText resets the flag.
    high->setModified(modified);
    if (lowValue > -DBL_MAX) {
        low->setValue(lowValue);
    } else {
        low->clear();
    }
    low->setModified(modified);
}

// The first edit by the user enables Apply and Revert; further ones return early until m_modified
// is cleared again.
void CLimitsDialog::fieldChanged(CNumberEdit* field) {
    // The program's own changes leave the field's modify flag clear.
    if (m_modified || !field->isModified()) return;
    m_modified = true;
    applyButton->setEnabled(true);
    revert->setEnabled(true);
}

bool CLimitsDialog::apply() {
    ganalogSupplement* supplement = selectedSupplementOf<ganalogSupplement>();
    // With nothing selected there is nothing to set, which counts as success.
    if (!supplement) return true;
    // Stays as it is when the field is empty: "80" over an empty low field posts 80 and -DBL_MAX.
    double highValue = DBL_MAX;
    if (!high->text().isEmpty() && !high->getValue(highValue)) {
        gui::showTableText(stringHighLimitInvalid, gmbOk | gmbIconExclamation);
        selectAll(high);
        return false;
    }
    double lowValue = -DBL_MAX;
    if (!low->text().isEmpty() && !low->getValue(lowValue)) {
        gui::showTableText(stringLowLimitInvalid, gmbOk | gmbIconExclamation);
        selectAll(low);
        return false;
    }
    // Posted only once both fields have been read, so a bad low limit leaves the high one unset
    // too.
    gpostAndWait(new grequestSetAnalogLimit(supplement, highLimit, highValue));
    gpostAndWait(new grequestSetAnalogLimit(supplement, lowLimit, lowValue));
    return true;
}

void CLimitsDialog::showSelected() {
    if (ganalogSupplement* s = selectedSupplementOf<ganalogSupplement>()) showLimits(s->getHighLimit(), s->getLowLimit(), false);
}

void CLimitsDialog::disableFields() {
    // The casts give the braced list a single element type, which the loop needs.
    for (QWidget* w : {static_cast<QWidget*>(low), static_cast<QWidget*>(high), static_cast<QWidget*>(lowLabel),
                       static_cast<QWidget*>(highLabel)})
        w->setEnabled(false);
}

void CLimitsDialog::onApply() {
    // A refused value keeps the edit pending, with both buttons as they were.
    if (!apply()) return;
    m_modified = false;
    high->setModified(false);
    low->setModified(false);
    applyButton->setEnabled(false);
    revert->setEnabled(false);
}

// Reads the supplement again, so limits already applied are what comes back.
void CLimitsDialog::onRevert() { showSelected(); }

void CLimitsDialog::onDefault() {
    // Shown as a pending edit: the supplement's limits change only through apply.
    if (ganalogSupplement* s = selectedSupplementOf<ganalogSupplement>()) showLimits(s->maximum, s->minimum, true);
}
