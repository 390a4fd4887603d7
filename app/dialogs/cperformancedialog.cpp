/*
 * Builds a modal window of processor figures and keeps it current from a timer. The constructor
 * makes one row per port, sorts the rows by name, starts the timer and fills in the first figures;
 * each tick then calls refresh(), which rewrites the numbers in place and leaves the row order to
 * sortBy(). A row carries two hidden values: the raw pointer to its port under portRole and the
 * unrounded figures under valueRole. Because those pointers are not owned, forgetStation() has to
 * empty the list before the ports go away. Column widths wait for the first show, when the list
 * has its real width.
 */
#include "app/dialogs/cperformancedialog.h"

#include <QCollator>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QTimerEvent>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "app/controls/cprogresswindow.h"
#include "app/controls/guitext.h"
#include "devices/jserialport.h"
#include "foundation/gthread.h"
#include "foundation/gworkqueue.h"
#include "resources/stringids.h"
#include "scl/sclthreadtask.h"

namespace {

// Held in the name column alone: the address of the row's port, read back by portOf().
constexpr int portRole = Qt::UserRole;
// Held in each figure column: the number behind the rounded text, which sortBy() compares.
constexpr int valueRole = Qt::UserRole + 1;
constexpr double percent = 100.0;
// The bars count thousandths of a per cent.
constexpr double barUnitsPerPercent = CPerformanceDialog::barRange / percent;
// The list is divided into fifths: each of the three figure columns takes one, and the name column
// keeps the other two.
constexpr int figureColumnsPerWidth = 5;
constexpr int barMinimumWidth = 120;

// The text shows the share as it is, while the bar stops at its full range. A share of 42.5 puts
// the bar at 42500; 115.0 would give 115000 and is held at 100000. The limit is applied while the
// value is still a double, before the conversion to an unsigned integer.
void showShare(QLabel* text, CProgressWindow* bar, double share) {
    text->setText(CPerformanceDialog::percentText(share));
    bar->setPosition(static_cast<uint32_t>(std::min(share * barUnitsPerPercent, double(CPerformanceDialog::barRange))));
}

// Text and number are set together so that they cannot drift apart. Sorting by the text would go
// wrong: compared as strings, "9.50 %" comes after "10.00 %".
void setFigure(QTreeWidgetItem* row, int column, double value) {
    row->setText(column, CPerformanceDialog::percentText(value));
    row->setData(column, valueRole, value);
}

}  // namespace

CPerformanceDialog::CPerformanceDialog(QWidget* parent) : CStationBoundDialog(parent) {
    setWindowTitle(QStringLiteral("Performance"));
    setModal(true);

    auto* spent = new QGroupBox(QStringLiteral("Processor time spent"), this);
    auto* grid = new QGridLayout(spent);
    const QString zero = percentText(0.0);
    // The label and bar pointers are taken by reference, so the call fills in the dialog's own
    // members, which refresh() needs before it can show anything.
    auto addShare = [&](int row, const char* label, QLabel*& text, CProgressWindow*& bar) {
        text = new QLabel(zero, spent);
        text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        bar = new CProgressWindow(spent);
        bar->setRange(barRange);
        bar->setMinimumWidth(barMinimumWidth);
        grid->addWidget(new QLabel(QString::fromLatin1(label), spent), row, 0);
        grid->addWidget(text, row, 1);
        grid->addWidget(bar, row, 2);
    };
    addShare(0, "Servicing serial ports:", servicingText, servicingBar);
    addShare(1, "Processing data:", processingText, processingBar);
    addShare(2, "Executing controls:", controlsText, controlsBar);
    grid->setColumnStretch(2, 1);

    ports = new QTreeWidget(this);
    ports->setRootIsDecorated(false);
    ports->setColumnCount(columnCount);
    // The headings must stand in the order of the column enum, since cells are addressed by those
    // numbers.
    ports->setHeaderLabels({gui::stringText(stringPerformanceName), gui::stringText(stringPerformanceServicing),
                            gui::stringText(stringPerformanceProcessing), gui::stringText(stringPerformanceTotal)});
    for (int c = servicingColumn; c < columnCount; ++c) ports->headerItem()->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    ports->header()->setSectionsClickable(true);
    ports->header()->setSortIndicatorShown(false);
    ports->header()->setStretchLastSection(false);
    // The figure columns share a fifth of the list each: the list is wide enough that the
    // widest of their headings shows whole.
    int widestHeading = 0;
    for (int c = servicingColumn; c < columnCount; ++c) widestHeading = std::max(widestHeading, ports->header()->sectionSizeHint(c));
    // The frame and a vertical scroll bar take their space from the widget before the columns get
    // theirs, so both are added on top. With a widest heading of 80 pixels, the columns keep at
    // least 400, and a fifth of that is again 80.
    ports->setMinimumWidth(widestHeading * figureColumnsPerWidth + 2 * ports->frameWidth() +
                           ports->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, ports));
    connect(ports->header(), &QHeaderView::sectionClicked, this, [this](int c) { sortBy(c); });
    auto* portsLabel = new QLabel(QStringLiteral("Serial Ports:"), this);
    portsLabel->setBuddy(ports);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(spent);
    layout->addWidget(portsLabel);
    layout->addWidget(ports, 1);
    layout->addWidget(buttons);

    forEachPort([this](jserialPort& port) {
        gstr name;
        port.displayName(name);
        auto* row = new QTreeWidgetItem;
        row->setText(nameColumn, gui::latin1(name));
        // The pointer goes in as void*, converted from jserialPort*; portOf() must convert back to
        // exactly that type.
        row->setData(nameColumn, portRole, QVariant::fromValue(static_cast<void*>(&port)));
        for (int c = servicingColumn; c < columnCount; ++c) {
            setFigure(row, c, 0.0);
            row->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
        }
        // Each row goes in at the top, so the list is in reverse order of the visit until sortBy()
        // below puts it right.
        ports->insertTopLevelItem(0, row);
    });
    sortBy(nameColumn);

    // Figures appear at once through the direct refresh(); the first tick comes a full period
    // later.
    m_timer = startTimer(refreshPeriodMs);
    refresh();
}

// Clearing the list deletes the rows and with them the port pointers. A refresh() after this finds
// no rows, so it reads no port and shows 0.00 % for servicing. Setting the timer id to zero makes
// a second call harmless, as it has no timer left to kill.
void CPerformanceDialog::forgetStation() {
    if (m_timer != 0) killTimer(m_timer);
    m_timer = 0;
    ports->clear();
}

// Two decimals, and a doubled per cent sign because a single one would start another format field:
// 5.0 becomes "5.00 %".
QString CPerformanceDialog::percentText(double share) { return QString::asprintf("%1.2f %%", share); }

double CPerformanceDialog::processingShare(uint64_t portTicks, uint64_t elapsedTicks) {
    // Just as the executor starts no time has passed yet: nothing to share.
    if (elapsedTicks == 0) return 0.0;
    // Both tick counts pass through the same conversion, so its unit cancels out: 5,000,000 of
    // 10,000,000 ticks gives 0.5, shown as 50.00 %.
    return gtimeTicks::fromValue(portTicks).toDouble() / gtimeTicks::fromValue(elapsedTicks).toDouble() * percent;
}

jserialPort* CPerformanceDialog::portOf(const QTreeWidgetItem* row) {
    return static_cast<jserialPort*>(row->data(nameColumn, portRole).value<void*>());
}

// Sums the port threads for the first bar, takes the other two totals from the work queue and the
// control threads, then rewrites the rows. Rows stay where they are even when the new figures
// would sort differently, so a row does not jump while it is being read.
void CPerformanceDialog::refresh() {
    double servicing = 0.0;
    for (int i = 0; i < ports->topLevelItemCount(); ++i) servicing += portOf(ports->topLevelItem(i))->threadCpuPercent();
    showShare(servicingText, servicingBar, servicing);
    gworkQueue& queue = gworkQueue::instance();
    showShare(processingText, processingBar, queue.cpuFigure());
    showShare(controlsText, controlsBar, sclThreadTask::getCpuUsage());

    gtimeTicks elapsed;
    // Read once before the loop, so that the processing shares of all ports are measured against
    // the same span.
    queue.elapsedSinceStart(elapsed);
    // Painting is held back until the last row is written, so the list repaints once and not per
    // cell.
    ports->setUpdatesEnabled(false);
    for (int i = ports->topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* row = ports->topLevelItem(i);
        const jserialPort* port = portOf(row);
        const double portServicing = port->threadCpuPercent();
        const double processing = processingShare(port->executorTime(), elapsed.value());
        setFigure(row, servicingColumn, portServicing);
        setFigure(row, processingColumn, processing);
        setFigure(row, totalColumn, portServicing + processing);
    }
    ports->setUpdatesEnabled(true);
}

void CPerformanceDialog::sortBy(int column) {
    // Taking a row out hands its ownership to this function, and adding it again gives it back.
    // Between the two loops the rows belong to no widget, so an early return there would leak them
    // and leave the list short.
    std::vector<QTreeWidgetItem*> rows;
    while (ports->topLevelItemCount() > 0) rows.push_back(ports->takeTopLevelItem(0));
    if (column == nameColumn) {
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        collator.setIgnorePunctuation(false);
        // A stable sort keeps rows with equal keys in the order they had, so an earlier sort still
        // decides among them.
        std::stable_sort(rows.begin(), rows.end(), [&](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
            return collator.compare(a->text(nameColumn), b->text(nameColumn)) < 0;
        });
    } else {
        std::stable_sort(rows.begin(), rows.end(), [column](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
            return a->data(column, valueRole).toDouble() > b->data(column, valueRole).toDouble();
        });
    }
    for (QTreeWidgetItem* row : rows) ports->addTopLevelItem(row);
}

void CPerformanceDialog::timerEvent(QTimerEvent* event) {
    // After forgetStation() the stored id is 0, which matches no running timer.
    if (event->timerId() == m_timer) refresh();
    QDialog::timerEvent(event);
}

void CPerformanceDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Sized on the first show only, so widths the user has dragged survive hiding and showing
    // again.
    if (!m_sized) sizeColumns();
}

void CPerformanceDialog::sizeColumns() {
    m_sized = true;
    const int width = ports->viewport()->width();
    const int figure = width / figureColumnsPerWidth;
    // The name column takes what the division leaves over, so the columns fill the width exactly:
    // 503 pixels give three figures of 100 and a name of 203.
    ports->setColumnWidth(nameColumn, width - (columnCount - servicingColumn) * figure);
    for (int c = servicingColumn; c < columnCount; ++c) ports->setColumnWidth(c, figure);
}
