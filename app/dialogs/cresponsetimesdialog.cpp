/*
 * Edits one register's delay in seconds and posts it as whole milliseconds. The field's modify
 * flag separates the user's input from text the program sets: fieldChanged reads it to enable the
 * buttons, and showing the register's time or applying a new one with the button clears it.
 * Default only fills the field and sets the flag, so nothing is posted until apply runs.
 */
#include "app/dialogs/cresponsetimesdialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <cmath>

#include "app/controls/cnumberedit.h"
#include "app/controls/guitext.h"
#include "app/dialogs/gwaitedpost.h"
#include "foundation/guiservices.h"
#include "registers/gbistatesupplement.h"
#include "registers/gregister.h"
#include "resources/stringids.h"

namespace {

constexpr double millisecondsPerSecond = 1000.0;

// A time the file does not give means none.
uint32_t givenOrZero(uint32_t milliseconds) { return milliseconds == gbistateSupplement::unset ? 0 : milliseconds; }

// A part of a millisecond counts as a whole one; but a time typed in whole milliseconds
// stays as typed, though its product with 1000 may land a rounding error above it (1.1 s).
double wholeMillisecondsOr(double milliseconds) {
    // So 2.0000001 ms becomes 2, while 2.5 ms is returned as it is and then rounded up to 3 by
    // apply.
    constexpr double roundingError = 1e-6;
    const double nearest = std::round(milliseconds);
    return std::fabs(milliseconds - nearest) <= roundingError ? nearest : milliseconds;
}

}  // namespace

CResponseTimesDialog::CResponseTimesDialog(gregister* preselected, QWidget* parent)
    : CRegisterListDialog(QStringLiteral("Response Times"), QStringLiteral("Response time &for:"),
                          QStringLiteral("&Default"), parent) {
    revert->setText(QStringLiteral("Re&vert"));
    time = new CNumberEdit(this);
    timeLabel = new QLabel(QStringLiteral("&Response time:"), this);
    unitLabel = new QLabel(QStringLiteral("seconds"), this);
    timeLabel->setBuddy(time);
    fields->addWidget(timeLabel, 0, 0);
    fields->addWidget(time, 0, 1);
    fields->addWidget(unitLabel, 0, 2);
    // textChanged also comes when the program sets the text; QLineEdit::setText clears the modify
    // flag, so fieldChanged does not take that for input.
    connect(time, &QLineEdit::textChanged, this, [this] { fieldChanged(); });
    fillAllowing(&gbistateSupplement::setDelayAllowed, preselected);
}

void CResponseTimesDialog::showMilliseconds(uint32_t milliseconds) {
    time->setValue(givenOrZero(milliseconds) / millisecondsPerSecond);
}

bool CResponseTimesDialog::hasChanges() const { return time->isModified(); }

void CResponseTimesDialog::fieldChanged() {
    const bool text = !time->text().isEmpty();
    const bool user = time->isModified();
    if (user) revert->setEnabled(true);
    applyButton->setEnabled(text && user);
    ok->setEnabled(text);
}

bool CResponseTimesDialog::apply() {
    double seconds = 0.0;
    // Written as a negated range so that a NaN, for which both comparisons are false, is refused
    // too.
    if (!time->getValue(seconds) || !(seconds >= 0.0 && seconds <= largestSeconds)) {
        gui::showTableText(stringResponseTimeRange, gmbOk | gmbIconExclamation);
        selectAll(time);
        return false;
    }
    // The largest time gives 2147483000 ms, which fits a uint32_t.
    const auto milliseconds = static_cast<uint32_t>(std::ceil(wholeMillisecondsOr(seconds * millisecondsPerSecond)));
    if (gbistateSupplement* s = selectedSupplementOf<gbistateSupplement>()) gpostAndWait(new grequestSetResponseTime(s, milliseconds));
    return true;
}

void CResponseTimesDialog::changesSettled() {
    applyButton->setEnabled(false);
    revert->setEnabled(false);
    ok->setEnabled(true);
}

void CResponseTimesDialog::showSelected() {
    if (gbistateSupplement* s = selectedSupplementOf<gbistateSupplement>()) showMilliseconds(s->getDelay());
    time->setModified(false);
}

void CResponseTimesDialog::disableFields() {
    for (QWidget* w : {static_cast<QWidget*>(time), static_cast<QWidget*>(timeLabel), static_cast<QWidget*>(unitLabel)})
        w->setEnabled(false);
}

// A refused time leaves the flag and the buttons as they are, so the input can be corrected and
// applied again.
void CResponseTimesDialog::onApply() {
    if (!apply()) return;
    time->setModified(false);
    applyButton->setEnabled(false);
    revert->setEnabled(false);
}

void CResponseTimesDialog::onRevert() {
    showSelected();
    changesSettled();
}

void CResponseTimesDialog::onDefault() {
    gbistateSupplement* s = selectedSupplementOf<gbistateSupplement>();
    if (!s) return;
    showMilliseconds(s->stationDelay);
    // Setting the flag sends no textChanged, so fieldChanged does not run for it and the buttons
    // are enabled by hand below.
    time->setModified(true);
    applyButton->setEnabled(true);
    revert->setEnabled(true);
    ok->setEnabled(true);
}
