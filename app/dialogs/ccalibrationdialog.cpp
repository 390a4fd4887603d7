/*
 * Edits the calibration of the register selected in the list, on a working copy. Setting, deleting
 * and taking the default change m_working alone; apply writes it to the supplement and asks for a
 * recalibration, while showSelected loads it afresh and drops what was not applied. Each edit of
 * the points is followed by prepare before refreshValues converts with them. A timer keeps the raw
 * and the converted reading current, so the operator sees the effect of an edit before applying
 * it.
 */
#include "app/dialogs/ccalibrationdialog.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <vector>

#include "app/controls/cextentlistbox.h"
#include "app/controls/cnumberedit.h"
#include "app/controls/guitext.h"
#include "app/dialogs/gwaitedpost.h"
#include "app/screenwindows/cplotwnd.h"
#include "foundation/gmutex.h"
#include "foundation/guiservices.h"
#include "platform/locale.h"
#include "registers/ganalogsupplement.h"
#include "registers/gregister.h"
#include "resources/stringids.h"

namespace {

// A point's line: raw and calibrated value in the user's number format, a tab between.
QString pointText(double x, double y) {
    // %G keeps six significant digits, so 1234567 becomes 1.23457E+06. The text is for reading
    // only; the exact raw value travels in the item's data.
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%G\t%G", x, y);
    const std::string separator = platform::localeFormats().decimalSeparator;
    // With a comma as separator, 2.5 and 10 read 2,5 and 10. An empty separator leaves the point,
    // and of a longer one only the first character is used.
    for (char* p = buffer; *p; ++p) {
        if (*p == '.' && !separator.empty()) *p = separator[0];
    }
    return QString::fromLatin1(buffer);
}

// Holds the point's unrounded raw value, by which pressSet finds its line again.
constexpr int pointRole = Qt::UserRole;

// Whether the field holds an exponential fit's refused value.
bool exponentialRefuses(const gcalibration& calibration, double value) {
    // Written as a negation so that NaN is refused along with zero and negative values.
    return calibration.exponential != 0 && !(value > 0.0);
}

}  // namespace

CCalibrationDialog::CCalibrationDialog(gregister* preselected, QWidget* parent)
    : CRegisterListDialog(QStringLiteral("Calibration"), QStringLiteral("Calibration data &for:"),
                          QStringLiteral("D&efault"), parent) {
    raw = new CNumberEdit(this);
    current = new CNumberEdit(this);
    newValue = new CNumberEdit(this);
    raw->setReadOnly(true);
    current->setReadOnly(true);
    set = new QPushButton(QStringLiteral("&Set"), this);
    set->setEnabled(false);
    points = new QListWidget(this);
    points->setSelectionMode(QAbstractItemView::MultiSelection);
    plot = new QPushButton(QStringLiteral("P&lot..."), this);
    deleteButton = new QPushButton(QStringLiteral("&Delete"), this);
    deleteButton->setEnabled(false);
    // Otherwise a button that gets the focus would become the default one and take Enter from OK
    // or Set.
    for (QPushButton* b : {set, plot, deleteButton}) b->setAutoDefault(false);

    auto* rawLabel = new QLabel(QStringLiteral("Raw value:"), this);
    auto* currentLabel = new QLabel(QStringLiteral("Current value:"), this);
    auto* newLabel = new QLabel(QStringLiteral("&New value:"), this);
    auto* pointsLabel = new QLabel(QStringLiteral("Calibration &points:"), this);
    newLabel->setBuddy(newValue);
    pointsLabel->setBuddy(points);
    fields->addWidget(rawLabel, 0, 0);
    fields->addWidget(raw, 0, 1);
    fields->addWidget(currentLabel, 1, 0);
    fields->addWidget(current, 1, 1);
    fields->addWidget(newLabel, 2, 0);
    fields->addWidget(newValue, 2, 1);
    fields->addWidget(set, 2, 2);
    fields->addWidget(pointsLabel, 3, 0, 1, 3);
    fields->addWidget(points, 4, 0, 1, 3);
    fields->addWidget(plot, 5, 0);
    fields->addWidget(deleteButton, 5, 1);
    m_fieldWidgets = {rawLabel, raw, currentLabel, current, newLabel, newValue, pointsLabel, points, set, deleteButton, plot};

    connect(newValue, &QLineEdit::textChanged, this, [this](const QString& text) { set->setEnabled(!text.isEmpty()); });
    connect(points, &QListWidget::itemSelectionChanged, this,
            [this] { deleteButton->setEnabled(!points->selectedItems().isEmpty()); });
    connect(set, &QPushButton::clicked, this, [this] { pressSet(); });
    connect(deleteButton, &QPushButton::clicked, this, [this] { pressDelete(); });
    connect(plot, &QPushButton::clicked, this, [this] { pressPlot(); });
    // Set is the default button while the new value has the focus.
    newValue->installEventFilter(this);
    connect(&refreshTimer, &QTimer::timeout, this, [this] { refreshValues(); });

    // Comes after all widgets are made and connected, since showSelected and disableFields use
    // them.
    fillAllowing(&ganalogSupplement::calibrateAllowed, preselected);
    // Without a register there is no reading to refresh.
    if (list->count() > 0) refreshTimer.start(refreshMilliseconds);
}

bool CCalibrationDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == newValue) {
        if (event->type() == QEvent::FocusIn) set->setDefault(true);
        if (event->type() == QEvent::FocusOut) ok->setDefault(true);
    }
    return CRegisterListDialog::eventFilter(watched, event);
}

void CCalibrationDialog::fillPoints() {
    points->setUpdatesEnabled(false);
    points->clear();
    // Lines follow the order of the chain, and pressDelete relies on line i being point i.
    for (const gregisterCalibrationPoint* p = m_working.firstPoint(); p; p = p->next) {
        auto* item = new QListWidgetItem(pointText(p->x(), p->y), points);
        item->setData(pointRole, p->x());
    }
    points->setUpdatesEnabled(true);
    // The new lines start unselected, so there is nothing to delete yet.
    deleteButton->setEnabled(false);
}

void CCalibrationDialog::refreshValues() {
    ganalogSupplement* s = selectedSupplementOf<ganalogSupplement>();
    if (!s) return;
    std::vector<double> values;
    s->getRawValues(values);
    // A supplement without raw values shows 0 and its conversion.
    const double reading = values.empty() ? 0.0 : values[0];
    raw->setValue(reading);
    // Converts with the working copy, not with the calibration the station is using.
    current->setValue(m_working.convert(reading));
}

void CCalibrationDialog::markModified() {
    m_modified = true;
    applyButton->setEnabled(true);
    revert->setEnabled(true);
}

// Undoes markModified once the working copy and the supplement agree again, after loading or
// applying.
void CCalibrationDialog::settle() {
    m_modified = false;
    applyButton->setEnabled(false);
    revert->setEnabled(false);
}

void CCalibrationDialog::pressSet() {
    double y = 0.0;
    if (!newValue->getValue(y)) {
        gui::showTableText(stringCalibrationNeedsNumber, gmbOk | gmbIconExclamation);
        selectAll(newValue);
        return;
    }
    if (exponentialRefuses(m_working, y)) {
        gui::showTableText(stringCalibrationNeedsPositive, gmbOk | gmbIconExclamation);
        selectAll(newValue);
        return;
    }
    // The reading as shown, which is what the operator saw when typing the true value.
    double x = 0.0;
    raw->getValue(x);
    gregisterCalibrationPoint* same = nullptr;
    // Looks for a point at exactly this raw value. With a point at 4 giving 10, a reading of 4 and
    // a new value of 12 turn it into 4 giving 12, and no second point at 4 is added.
    for (gregisterCalibrationPoint* p = m_working.points.head(); p; p = p->next) {
        if (p->x() == x) same = p;
    }
    if (same) {
        same->y = y;
    } else {
        m_working.addPoint(x, y);
    }
    m_working.prepare();
    fillPoints();
    // fillPoints made new lines without a selection. Selecting the point just set also enables
    // Delete through the selection signal, so a mistake can be removed at once.
    for (int i = 0; i < points->count(); ++i) {
        if (points->item(i)->data(pointRole).toDouble() == x) points->item(i)->setSelected(true);
    }
    refreshValues();
    markModified();
    set->setEnabled(false);
    newValue->clear();
}

void CCalibrationDialog::pressDelete() {
    // The values are copied out first because clearPoints empties the chain they come from.
    std::vector<std::pair<double, double>> kept;
    for (const gregisterCalibrationPoint* p = m_working.firstPoint(); p; p = p->next) kept.emplace_back(p->x(), p->y);
    std::vector<std::pair<double, double>> remaining;
    for (int i = 0; i < points->count(); ++i) {
        if (!points->item(i)->isSelected() && size_t(i) < kept.size()) remaining.push_back(kept[size_t(i)]);
    }
    m_working.clearPoints();
    for (const auto& [x, y] : remaining) m_working.addPoint(x, y);
    m_working.prepare();
    fillPoints();
    markModified();
    refreshValues();
}

void CCalibrationDialog::pressPlot() {
    m_working.prepare();
    // The plot is given the working copy itself, so it shows edits not yet applied. exec returns
    // before m_working can go.
    CCalibrationPlotDialog dialog(m_working, this);
    dialog.exec();
}

void CCalibrationDialog::apply() {
    ganalogSupplement* s = selectedSupplementOf<ganalogSupplement>();
    if (!s) return;
    // The calibration is prepared and stored before the request is posted, so the recalculation
    // finds the new one. Without a selected supplement nothing happens.
    m_working.prepare();
    s->setCalibration(m_working);
    gpostAndWait(new grequestRecalibrate(s));
}

bool CCalibrationDialog::applyChanges() {
    apply();
    // apply reports no failure, so the answer is true even when nothing was selected.
    return true;
}

void CCalibrationDialog::showSelected() {
    if (ganalogSupplement* s = selectedSupplementOf<ganalogSupplement>()) s->copyCalibration(m_working);
    fillPoints();
    refreshValues();
    set->setEnabled(false);
    newValue->clear();
    // Last, because the fields now show what the supplement holds and there is nothing to apply or
    // revert.
    settle();
}

void CCalibrationDialog::disableFields() {
    for (QWidget* w : m_fieldWidgets) w->setEnabled(false);
    // With nothing to calibrate the points list shows the face of a button.
    QPalette palette = points->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    points->setPalette(palette);
}

void CCalibrationDialog::onOk() {
    apply();
    accept();
}

void CCalibrationDialog::onApply() {
    apply();
    // Unlike OK, the dialog stays open, so its buttons must show that no change is pending.
    settle();
}

void CCalibrationDialog::onRevert() {
    showSelected();
}

void CCalibrationDialog::onDefault() {
    ganalogSupplement* s = selectedSupplementOf<ganalogSupplement>();
    if (!s) return;
    {
        // The lock covers just the copying; the widgets are filled from the working copy after it
        // is released.
        gmutexLock hold(s->mutex, gtimeout::infinite);
        m_working.assign(s->stationCalibration);
    }
    fillPoints();
    refreshValues();
    // The default is so far only in the working copy, so Apply must be offered to store it and
    // Revert to drop it.
    markModified();
}

CCalibrationPlotDialog::CCalibrationPlotDialog(const gcalibration& calibration, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Calibration Function Plot"));
    plot = new CPlotWnd(this);
    plot->setMinimumSize(400, 300);
    plot->setCalibration(&calibration);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* column = new QVBoxLayout(this);
    // The stretch gives the plot all extra height when the window grows.
    column->addWidget(plot, 1);
    column->addWidget(buttons);
}
