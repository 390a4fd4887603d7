/*
 * Lets the user choose paper, orientation, margins, scale and position for printing, with a small
 * sample page that follows the choices. A gpageSetup record goes in through loadFrom and comes
 * back through saveTo, while the paper and the printer travel through their own setters and
 * getters. Margins are held in the fields as inches or millimetres and in the record as whole
 * units, so the metric flag governs each conversion. The sample keeps no copy of the choices:
 * changed controls ask it to repaint, and it then reads them afresh. A scale counts only after
 * accept has checked it.
 */
#include "app/dialogs/cpagesetupdialogex.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPageSize>
#include <QPainter>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/controls/cscalecombobox.h"
#include "app/controls/guitext.h"
#include "platform/muldiv.h"
#include "foundation/guiservices.h"
#include "resources/stringids.h"

namespace {

// Margins in the dialog's units: thousandths of an inch or hundredths of a millimetre.
constexpr double thousandthsPerInch = 1000.0;
// A field that shows 12.70 millimetres stands for 1270 units in the record.
constexpr double hundredthsPerMillimetre = 100.0;
// Hundredths of a millimetre in an inch: metric margins become the printer's thousandths
// of an inch by x 1000 / 2540.
constexpr int hundredthsOfMillimetrePerInch = 2540;
constexpr int thousandthsOfInchPerInch = 1000;
// The largest margin the fields take, in inches and in millimetres.
constexpr double largestMarginInches = 20.0;
// Not the same length as the limit in inches: 20 inches would be 508 millimetres.
constexpr double largestMarginMillimetres = 500.0;
// The picture of a screen that the sample page shows, in pixels.
constexpr int pictureWidth = 96;
constexpr int pictureHeight = 72;
// The sample page's room, in pixels.
constexpr int sampleWidth = 150;
constexpr int sampleHeight = 150;

// Papers the user can pick, in the order shown. A layout with a paper that is not here cannot be
// shown, and setPageLayout then keeps the present choice.
constexpr QPageSize::PageSizeId offeredPapers[] = {QPageSize::Letter, QPageSize::Legal,  QPageSize::A4,
                                                   QPageSize::A3,     QPageSize::A5,     QPageSize::B5,
                                                   QPageSize::Executive, QPageSize::Tabloid};

// A small screen of our own: a panel with a title bar, two gauges and a row of lamps.
QPixmap makePicture() {
    QPixmap picture(pictureWidth, pictureHeight);
    picture.fill(QColor(192, 192, 192));
    QPainter painter(&picture);
    painter.fillRect(0, 0, pictureWidth, 10, QColor(0, 0, 128));
    painter.setPen(Qt::black);
    painter.setBrush(Qt::white);
    painter.drawEllipse(8, 18, 30, 30);
    painter.drawEllipse(54, 18, 30, 30);
    painter.drawLine(23, 33, 32, 24);
    painter.drawLine(69, 33, 62, 22);
    const QColor lamps[] = {QColor(0, 153, 0), QColor(255, 0, 0), QColor(0, 153, 0), QColor(255, 153, 0)};
    // The lamps start at 10, 30, 50 and 70, so the last ends at 84, inside the picture's 96
    // pixels.
    int x = 10;
    for (const QColor& colour : lamps) {
        painter.setBrush(colour);
        painter.drawRect(x, 56, 14, 8);
        x += 20;
    }
    return picture;
}

}  // namespace

// The sample page: the paper in its proportions, its margins, and the screen's picture
// where the choices put it.
class CPageSetupDialogEx::pageSample : public QWidget {
public:
    // Made before the dialog's other controls exist. That works because the constructor merely
    // stores the pointer; the controls are first read in paintEvent, once the dialog is shown.
    explicit pageSample(CPageSetupDialogEx* dialog) : QWidget(dialog), m_dialog(dialog) {
        setFixedSize(sampleWidth, sampleHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Window));
        // Taken from the fields at each paint, so a plain update() after a change is enough to
        // show it.
        const QPageLayout layout = m_dialog->pageLayout();
        const QSizeF paper = layout.fullRect(QPageLayout::Point).size();
        if (paper.isEmpty()) return;
        // The smaller ratio makes the whole sheet fit; the 8 pixels leave room for the shadow,
        // which is shifted by 3. Portrait Letter is 612 by 792 points, so the height decides: 142
        // / 792 is about 0.179, and the sheet becomes about 109 pixels wide.
        const double zoom = std::min((width() - 8) / paper.width(), (height() - 8) / paper.height());
        const QSize page(static_cast<int>(paper.width() * zoom), static_cast<int>(paper.height() * zoom));
        const QRect sheet(QPoint((width() - page.width()) / 2, (height() - page.height()) / 2), page);
        painter.fillRect(sheet.translated(3, 3), Qt::darkGray);
        painter.fillRect(sheet, Qt::white);
        painter.setPen(Qt::black);
        // One pixel less each way, because drawRect with a one pixel pen paints its right and
        // bottom lines just outside the given size.
        painter.drawRect(sheet.adjusted(0, 0, -1, -1));
        const QMarginsF margins = layout.margins(QPageLayout::Point);
        // Margins shrink by the same zoom as the paper: at 0.179 a margin of one inch, 72 points,
        // is drawn 12 pixels wide.
        const QRect area = sheet.adjusted(static_cast<int>(margins.left() * zoom), static_cast<int>(margins.top() * zoom),
                                          -static_cast<int>(margins.right() * zoom),
                                          -static_cast<int>(margins.bottom() * zoom));
        // Margins that meet or cross leave no area to print in; the sheet is then shown empty.
        if (area.width() <= 0 || area.height() <= 0) return;
        painter.setPen(QPen(Qt::gray, 1, Qt::DotLine));
        painter.drawRect(area.adjusted(0, 0, -1, -1));
        const QPixmap& picture = m_dialog->samplePicture();
        const QRect target =
            sampleRect(area, picture.size(), m_dialog->fitToPage->isChecked(), m_dialog->centreHorizontally->isChecked(),
                       m_dialog->centreVertically->isChecked());
        painter.drawPixmap(target, picture);
    }

private:
    CPageSetupDialogEx* m_dialog;
};

CPageSetupDialogEx::CPageSetupDialogEx(uint32_t flags, QWidget* parent)
    : QDialog(parent), m_flags(flags | gpageSetup::flagSetupTemplate), m_picture(makePicture()) {
    setWindowTitle(QStringLiteral("Page Setup"));
    auto* layout = new QGridLayout(this);

    // Made first because the margin fields and buttons below connect their signals to it.
    sample = new pageSample(this);
    layout->addWidget(sample, 0, 0, 1, 2, Qt::AlignHCenter);

    auto* paperGroup = new QGroupBox(QStringLiteral("Paper"), this);
    auto* paperLayout = new QGridLayout(paperGroup);
    printer = new QComboBox(paperGroup);
    paper = new QComboBox(paperGroup);
    // The paper's id goes along as the item's data; setPageLayout and pageLayout work with that
    // id, never with the name shown.
    for (QPageSize::PageSizeId id : offeredPapers) paper->addItem(QPageSize::name(id), int(id));
    auto* printerLabel = new QLabel(QStringLiteral("&Printer:"), paperGroup);
    printerLabel->setBuddy(printer);
    auto* paperLabel = new QLabel(QStringLiteral("Si&ze:"), paperGroup);
    paperLabel->setBuddy(paper);
    paperLayout->addWidget(printerLabel, 0, 0);
    paperLayout->addWidget(printer, 0, 1);
    paperLayout->addWidget(paperLabel, 1, 0);
    paperLayout->addWidget(paper, 1, 1);
    layout->addWidget(paperGroup, 1, 0, 1, 2);

    auto* orientationGroup = new QGroupBox(QStringLiteral("Orientation"), this);
    auto* orientationLayout = new QVBoxLayout(orientationGroup);
    portrait = new QRadioButton(QStringLiteral("P&ortrait"), orientationGroup);
    landscape = new QRadioButton(QStringLiteral("L&andscape"), orientationGroup);
    // The two buttons share a parent and so exclude each other, which is why pageLayout needs to
    // ask only about landscape.
    portrait->setChecked(true);
    orientationLayout->addWidget(portrait);
    orientationLayout->addWidget(landscape);
    layout->addWidget(orientationGroup, 2, 0);

    // The unit of the margins: the one the flags name, else the one of the user's locale.
    if (m_flags & gpageSetup::flagInHundredthsOfMillimetres) m_metric = true;
    else if (m_flags & gpageSetup::flagInThousandthsOfInches) m_metric = false;
    else m_metric = QLocale::system().measurementSystem() == QLocale::MetricSystem;
    m_marginGroup = new QGroupBox(this);
    auto* marginGroup = m_marginGroup;
    auto* marginLayout = new QGridLayout(marginGroup);
    auto makeMargin = [&](const char* label, int row, int column) {
        auto* field = new QDoubleSpinBox(marginGroup);
        auto* name = new QLabel(QString::fromLatin1(label), marginGroup);
        name->setBuddy(field);
        marginLayout->addWidget(name, row, column);
        marginLayout->addWidget(field, row, column + 1);
        connect(field, &QDoubleSpinBox::valueChanged, sample, [this] { sample->update(); });
        return field;
    };
    marginLeft = makeMargin("&Left:", 0, 0);
    marginRight = makeMargin("&Right:", 0, 2);
    marginTop = makeMargin("&Top:", 1, 0);
    marginBottom = makeMargin("&Bottom:", 1, 2);
    // Needs all four fields and a settled unit. It sets their ranges before any margin is put in,
    // as a spin box cuts a value to the range it has at that moment.
    showUnit();
    layout->addWidget(marginGroup, 2, 1);

    auto* sizeGroup = new QGroupBox(QStringLiteral("Size"), this);
    auto* sizeLayout = new QGridLayout(sizeGroup);
    scaleLabel = new QLabel(QStringLiteral("S&cale: "), sizeGroup);
    scale = new CScaleComboBox(sizeGroup);
    scaleLabel->setBuddy(scale);
    fitToPage = new QCheckBox(QStringLiteral("Scale to &fit page"), sizeGroup);
    sizeLayout->addWidget(scaleLabel, 0, 0);
    sizeLayout->addWidget(scale, 0, 1);
    sizeLayout->addWidget(fitToPage, 1, 0, 1, 2);
    layout->addWidget(sizeGroup, 3, 0);

    auto* positionGroup = new QGroupBox(QStringLiteral("Position"), this);
    auto* positionLayout = new QVBoxLayout(positionGroup);
    centreHorizontally = new QCheckBox(QStringLiteral("Center &horizontally"), positionGroup);
    centreVertically = new QCheckBox(QStringLiteral("Center &vertically"), positionGroup);
    positionLayout->addWidget(centreHorizontally);
    positionLayout->addWidget(centreVertically);
    layout->addWidget(positionGroup, 3, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons, 4, 0, 1, 2);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { accept(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { reject(); });

    // Connected after the scale box and its label were made, since applyFit uses both and the
    // setChecked below already triggers it.
    connect(fitToPage, &QCheckBox::toggled, this, [this] { applyFit(); });
    for (QCheckBox* box : {centreHorizontally, centreVertically})
        connect(box, &QCheckBox::toggled, sample, [this] { sample->update(); });
    for (QRadioButton* button : {portrait, landscape})
        connect(button, &QRadioButton::toggled, sample, [this] { sample->update(); });
    connect(paper, &QComboBox::currentIndexChanged, sample, [this] { sample->update(); });

    // A new dialog: no centring, fitted to the page, 100 percent.
    fitToPage->setChecked(true);
    scale->setScale(m_scale);
    // No printers are known yet, so this leaves the box without a selection until setPrinters is
    // called.
    setPrinterName(QString());
    // The first paper follows the user's locale even when the flags fix the unit of the margins,
    // so A4 with margins in inches is possible.
    setPageLayout(QPageLayout(QPageSize(QLocale::system().measurementSystem() == QLocale::MetricSystem
                                            ? QPageSize::A4
                                            : QPageSize::Letter),
                              QPageLayout::Portrait, QMarginsF()));
    setMargins({});
    applyFit();
}

// Fitting to the page leaves nothing to scale.
void CPageSetupDialogEx::applyFit() {
    const bool fit = fitToPage->isChecked();
    scale->setEnabled(!fit);
    scaleLabel->setEnabled(!fit);
    sample->update();
}

// Fills the controls from a record. The unit has to be settled before setMargins, which divides by
// it; a record that names neither unit keeps the present one. The print margins are not read,
// because saveTo works them out again. Paper, orientation and printer are left as they are.
void CPageSetupDialogEx::loadFrom(const gpageSetup& record) {
    centreHorizontally->setChecked(record.centreHorizontally != 0);
    centreVertically->setChecked(record.centreVertically != 0);
    fitToPage->setChecked(record.fitToPage != 0);
    m_scale = static_cast<uint32_t>(record.scale);
    scale->setScale(m_scale);
    // All the flags are kept, so saveTo can hand back the ones this dialog does not deal with.
    m_flags = record.flags;
    if (m_flags & gpageSetup::flagInHundredthsOfMillimetres) m_metric = true;
    else if (m_flags & gpageSetup::flagInThousandthsOfInches) m_metric = false;
    showUnit();
    setMargins(record.dialogMargins);
    // Called directly because toggled is not emitted when the record's tick equals the present
    // one.
    applyFit();
}

// The margin fields show whole dialog units: thousandths of an inch or hundredths of a
// millimetre.
void CPageSetupDialogEx::showUnit() {
    // Changes the title, steps and limits but does not convert the numbers: 12.7 millimetres would
    // stand as 12.7 inches. A change of unit must therefore be followed by setMargins, as loadFrom
    // does.
    m_marginGroup->setTitle(m_metric ? QStringLiteral("Margins (millimeters)") : QStringLiteral("Margins (inches)"));
    for (QDoubleSpinBox* field : {marginLeft, marginTop, marginRight, marginBottom}) {
        // The last decimal is exactly one unit of the record: 0.01 millimetre or 0.001 inch.
        field->setDecimals(m_metric ? 2 : 3);
        field->setRange(0.0, m_metric ? largestMarginMillimetres : largestMarginInches);
        field->setSingleStep(m_metric ? 1.0 : 0.1);
    }
}

uint32_t CPageSetupDialogEx::unitFlag() const {
    return m_metric ? gpageSetup::flagInHundredthsOfMillimetres : gpageSetup::flagInThousandthsOfInches;
}

void CPageSetupDialogEx::saveTo(gpageSetup& record) const {
    record.centreHorizontally = centreHorizontally->isChecked() ? 1 : 0;
    record.centreVertically = centreVertically->isChecked() ? 1 : 0;
    record.fitToPage = fitToPage->isChecked() ? 1 : 0;
    // The scale last loaded or accepted, not the text now in the box; a scale just typed is saved
    // only if accept took it first.
    record.scale = static_cast<int32_t>(m_scale);
    record.dialogMargins = margins();
    // Printing reads thousandths of an inch: metric margins are converted, never taken as
    // they stand.
    auto toPrint = [this](int32_t value) {
        // For example, 12.70 millimetres are 1270 units, and 1270 x 1000 / 2540 gives 500, half an
        // inch. Margins in inches are already in the printer's unit.
        return m_metric ? platform::mulDiv(value, thousandthsOfInchPerInch, hundredthsOfMillimetrePerInch) : value;
    };
    record.printMargins = {toPrint(record.dialogMargins.left), toPrint(record.dialogMargins.top),
                           toPrint(record.dialogMargins.right), toPrint(record.dialogMargins.bottom)};
    // Both unit bits are cleared before one is set, so the record never names two units and
    // loadFrom reads its margins back in the unit they were written in.
    record.flags = (m_flags & ~(gpageSetup::flagInHundredthsOfMillimetres | gpageSetup::flagInThousandthsOfInches)) |
                   unitFlag();
}

// Expects whole units of the present unit: 1270 becomes 12.70 millimetres, or 1.270 inches. The
// fields cut what lies outside their range, so 25000 thousandths of an inch would come back from
// margins() as 20000.
void CPageSetupDialogEx::setMargins(const gpageSetup::margins& margins) {
    const double perUnit = m_metric ? hundredthsPerMillimetre : thousandthsPerInch;
    marginLeft->setValue(margins.left / perUnit);
    marginTop->setValue(margins.top / perUnit);
    marginRight->setValue(margins.right / perUnit);
    marginBottom->setValue(margins.bottom / perUnit);
}

gpageSetup::margins CPageSetupDialogEx::margins() const {
    const double perUnit = m_metric ? hundredthsPerMillimetre : thousandthsPerInch;
    // Rounded, not cut: 0.29 x 100 comes out just below 29 in floating point, and a plain cast
    // would lose a unit each time such a margin is saved.
    auto units = [perUnit](const QDoubleSpinBox* field) { return static_cast<int32_t>(std::lround(field->value() * perUnit)); };
    return {units(marginLeft), units(marginTop), units(marginRight), units(marginBottom)};
}

void CPageSetupDialogEx::setPrinters(const QStringList& names, const QString& defaultName) {
    printer->clear();
    printer->addItems(names);
    // Stored before setPrinterName runs, which looks for the default when it is given an empty
    // name. A printer chosen earlier is not kept over a new list.
    m_defaultPrinter = defaultName;
    setPrinterName(QString());
}

// Tries the named printer, then the default, then the first in the list. With an empty list the
// index stays -1, and printerName gives an empty string.
void CPageSetupDialogEx::setPrinterName(const QString& name) {
    int index = name.isEmpty() ? -1 : printer->findText(name);
    if (index < 0) index = printer->findText(m_defaultPrinter);
    if (index < 0 && printer->count() > 0) index = 0;
    printer->setCurrentIndex(index);
}

QString CPageSetupDialogEx::printerName() const { return printer->currentText(); }

// Takes the paper and the orientation only; margins in the given layout are ignored, as they come
// in through setMargins.
void CPageSetupDialogEx::setPageLayout(const QPageLayout& layout) {
    const int index = paper->findData(int(layout.pageSize().id()));
    if (index >= 0) paper->setCurrentIndex(index);
    (layout.orientation() == QPageLayout::Landscape ? landscape : portrait)->setChecked(true);
}

QPageLayout CPageSetupDialogEx::pageLayout() const {
    const auto id = static_cast<QPageSize::PageSizeId>(paper->currentData().toInt());
    const QPageLayout::Unit unit = m_metric ? QPageLayout::Millimeter : QPageLayout::Inch;
    const QMarginsF margins(marginLeft->value(), marginTop->value(), marginRight->value(), marginBottom->value());
    QPageLayout layout(QPageSize(id), landscape->isChecked() ? QPageLayout::Landscape : QPageLayout::Portrait,
                       QMarginsF(), unit);
    // Set before the margins: in its standard mode QPageLayout refuses margins that are too large
    // for the page, whereas in full page mode it takes them. The sample page can then show how far
    // they reach, and has its own check for an area that is used up.
    layout.setMode(QPageLayout::FullPageMode);
    layout.setMargins(margins);
    return layout;
}

// Ends the dialog only with a scale inside the limits. Otherwise the message names both limits,
// the dialog stays open, and m_scale keeps its earlier value.
void CPageSetupDialogEx::accept() {
    // The number is read before normaliseText may rewrite what the user typed.
    const uint32_t read = scale->readScale();
    scale->normaliseText();
    if (read < static_cast<uint32_t>(gpageSetup::minimumScale) || read > static_cast<uint32_t>(gpageSetup::maximumScale)) {
        QString text = gui::stringText(stringIntegerRange);
        text.replace(QStringLiteral("%1"), QString::number(gpageSetup::minimumScale));
        text.replace(QStringLiteral("%2"), QString::number(gpageSetup::maximumScale));
        guiMessageBox(gui::toLatin1(text), gmbOk);
        scale->setFocus();
        // The refused text is selected, so that typing replaces it.
        scale->lineEdit()->selectAll();
        return;
    }
    m_scale = read;
    QDialog::accept();
}

// Places the picture within the area inside the margins. Take a picture of 96 by 72 in an area of
// 100 by 60: fitted, it becomes 80 by 60; at a scale, four fifths of that, 64 by 48. It depends on
// nothing but its arguments.
QRect CPageSetupDialogEx::sampleRect(const QRect& area, QSize picture, bool fitToPage, bool centreHorizontally,
                                     bool centreVertically) {
    const int W = area.width(), H = area.height();
    const int w = picture.width(), h = picture.height();
    // Guards the divisions by w and h below; an empty rectangle means there is nothing to draw.
    if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return {};
    // Fill the area in the picture's proportions...
    int width = std::min(platform::mulDiv(w, H, h), W);
    // Each side is worked out from the full extent of the other and capped by the area. In an area
    // of 100 by 60 the height would be 75 and is cut to 60, while the width of 80 fits.
    int height = std::min(platform::mulDiv(h, W, w), H);
    // ...or four fifths of it when printing at a scale, never larger than the picture.
    if (!fitToPage) {
        width = platform::mulDiv(width, 4, 5);
        height = platform::mulDiv(height, 4, 5);
        // If either side is too large, both go back to the picture's own size, which keeps its
        // proportions. An area of 192 by 144 gives 153 or 154 by 115, so the result is 96 by 72.
        if (width > w || height > h) {
            width = w;
            height = h;
        }
    }
    // Without centring the picture sits in the top left corner of the area. With it, the spare
    // room is halved: 100 - 80 leaves 10 pixels at the left.
    const int x = centreHorizontally ? area.left() + (W - width) / 2 : area.left();
    const int y = centreVertically ? area.top() + (H - height) / 2 : area.top();
    return QRect(x, y, width, height);
}
