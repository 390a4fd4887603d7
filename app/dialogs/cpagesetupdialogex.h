// CPageSetupDialogEx: the page layout for printing screens. Paper, orientation and margins
// as any page setup offers them, and the program's own choices: the scale of the printout,
// fitting it to one page, and centring it across and down the page, with a sample page that
// shows the choices. loadFrom and saveTo exchange the choices with the print layout record.
#pragma once

#include <QDialog>
#include <QPageLayout>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "app/core/gpagesetup.h"

class CScaleComboBox;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QRadioButton;

class CPageSetupDialogEx : public QDialog {
public:
    // flags: the record's dialog flags; the dialog's own extension is always added.
    explicit CPageSetupDialogEx(uint32_t flags = gpageSetup::flagMargins, QWidget* parent = nullptr);

    // Takes the record's centring, fit, scale, its dialog margins and its flags.
    void loadFrom(const gpageSetup& record);
    // Gives the record the dialog's centring, fit, scale, margins and flags; the print
    // margins follow the margins in thousandths of an inch, whatever unit the dialog used.
    void saveTo(gpageSetup& record) const;

    // The printers offered and the default one, as the printing system named them (asked
    // away from the window's thread: the dialog asks it nothing); the default is chosen.
    void setPrinters(const QStringList& names, const QString& defaultName);
    // The printer and the paper chosen. A printer that is not known here gives way to the
    // default printer.
    void setPrinterName(const QString& name);
    QString printerName() const;
    void setPageLayout(const QPageLayout& layout);
    QPageLayout pageLayout() const;

    // Whether the margins are shown and kept in hundredths of a millimetre (else in
    // thousandths of an inch).
    bool inMetricUnits() const { return m_metric; }

    // Where the sample picture (of size picture) goes inside the page's text area.
    static QRect sampleRect(const QRect& area, QSize picture, bool fitToPage, bool centreHorizontally,
                            bool centreVertically);

    // The Size and Position choices.
    CScaleComboBox* scale = nullptr;
    QLabel* scaleLabel = nullptr;
    QCheckBox* fitToPage = nullptr;
    QCheckBox* centreHorizontally = nullptr;
    QCheckBox* centreVertically = nullptr;
    // Paper, orientation and margins (in the dialog's unit).
    QComboBox* printer = nullptr;
    QComboBox* paper = nullptr;
    QRadioButton* portrait = nullptr;
    QRadioButton* landscape = nullptr;
    QDoubleSpinBox* marginLeft = nullptr;
    QDoubleSpinBox* marginTop = nullptr;
    QDoubleSpinBox* marginRight = nullptr;
    QDoubleSpinBox* marginBottom = nullptr;
    QWidget* sample = nullptr;

    // OK: the scale must read 10 to 800, else the dialog stays open and says so.
    void accept() override;
    // The sample picture drawn into the page's text area.
    const QPixmap& samplePicture() const { return m_picture; }

private:
    class pageSample;

    void applyFit();
    void showUnit();
    void setMargins(const gpageSetup::margins& margins);
    gpageSetup::margins margins() const;
    uint32_t unitFlag() const;

    QGroupBox* m_marginGroup = nullptr;
    uint32_t m_flags;
    QString m_defaultPrinter;
    bool m_metric = false;
    uint32_t m_scale = gpageSetup::defaultScale;
    QPixmap m_picture;
};
