// The Performance dialog: once a second, the share of processor time the program spends
// servicing its serial ports (the port threads), processing the data they receive (the
// executor) and executing controls, in total and per port. The rows hold the station's
// ports, so a station that closes closes the dialog first.
#pragma once

#include <QString>

#include "app/dialogs/cstationbounddialog.h"

class CProgressWindow;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;
class jserialPort;

class CPerformanceDialog : public CStationBoundDialog {
public:
    // The columns of the port list.
    enum column : int { nameColumn = 0, servicingColumn = 1, processingColumn = 2, totalColumn = 3, columnCount = 4 };
    // A bar's full range: 100 % shows as 100000.
    static constexpr unsigned barRange = 100000;
    static constexpr int refreshPeriodMs = 1000;

    explicit CPerformanceDialog(QWidget* parent = nullptr);

    // Recomputes and shows every figure.
    void refresh();
    // What a click on a column's heading does: the name ascending, a figure descending.
    void sortBy(int column);
    // A figure as the dialog shows it.
    static QString percentText(double percent);
    // A port's share of the executor's time since the executor started; 0 while no time has
    // passed.
    static double processingShare(uint64_t portTicks, uint64_t elapsedTicks);

    QLabel* servicingText = nullptr;
    CProgressWindow* servicingBar = nullptr;
    QLabel* processingText = nullptr;
    CProgressWindow* processingBar = nullptr;
    QLabel* controlsText = nullptr;
    CProgressWindow* controlsBar = nullptr;
    QTreeWidget* ports = nullptr;

    // The port of a row.
    static jserialPort* portOf(const QTreeWidgetItem* row);

protected:
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void sizeColumns();
    void forgetStation() override;

    int m_timer = 0;
    bool m_sized = false;
};
