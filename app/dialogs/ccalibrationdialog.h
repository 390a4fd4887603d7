// The Calibration dialog: edits a working copy of an analog register's calibration while
// the register's raw reading shows beside what the copy makes of it. The operator adds a
// point by typing the true value for the present reading, deletes points, goes back to
// the register's or the station file's calibration, plots it, and applies it. The plot
// dialog shows the working calibration as a function.
#pragma once

#include <QTimer>

#include "app/dialogs/cregisterlistdialog.h"
#include "registers/gcalibration.h"

class CNumberEdit;
class CPlotWnd;
class QListWidget;
class ganalogSupplement;

class CCalibrationDialog : public CRegisterListDialog {
public:
    // How often the raw value is read again.
    static constexpr int refreshMilliseconds = 100;

    explicit CCalibrationDialog(gregister* preselected, QWidget* parent = nullptr);

    // Refills the points list from the working calibration.
    void fillPoints();
    // Shows the raw value and the working calibration's value for it.
    void refreshValues();
    // Makes the working calibration the register's and recomputes its value.
    void apply();

    void pressSet();
    void pressDelete();
    void pressPlot();

    const gcalibration& working() const noexcept { return m_working; }
    bool modified() const noexcept { return m_modified; }

    CNumberEdit* raw = nullptr;
    CNumberEdit* current = nullptr;
    CNumberEdit* newValue = nullptr;
    QPushButton* set = nullptr;
    QListWidget* points = nullptr;
    QPushButton* plot = nullptr;
    QPushButton* deleteButton = nullptr;
    QTimer refreshTimer;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void markModified();
    void settle();

    bool hasChanges() const override { return m_modified; }
    bool applyChanges() override;
    void changesSettled() override { settle(); }
    void showSelected() override;
    void disableFields() override;
    void onOk() override;
    void onApply() override;
    void onRevert() override;
    void onDefault() override;

    gcalibration m_working;
    bool m_modified = false;
    QList<QWidget*> m_fieldWidgets;
};

class CCalibrationPlotDialog : public QDialog {
public:
    // calibration: what the plot shows (not owned; prepared by the caller).
    CCalibrationPlotDialog(const gcalibration& calibration, QWidget* parent = nullptr);

    CPlotWnd* plot = nullptr;
};
