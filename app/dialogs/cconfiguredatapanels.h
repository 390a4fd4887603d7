// The panels of the Configure Data dialog, one per group of operator settings that a
// register may allow beyond its name: the custom log texts, the units, the number of
// decimals and the inverted polarity. The dialog stacks the panels that suit the register
// it shows; each panel shows the values, reads them back (refusing what it cannot take)
// and tells the dialog of every change the user makes.
#pragma once

#include <QWidget>
#include <cstdint>

#include "foundation/gstr.h"

class CConfigureDataDialog;
class CUnsignedEdit;
class CUpDown;
class QCheckBox;
class QLabel;
class QLineEdit;

// The operator settings of a register as the dialog edits them; a null text is no
// custom value.
struct gregisterUserData {
    // The decimals that stand for no custom precision.
    static constexpr uint32_t noDecimals = 4294967295u;

    gstr name;
    gstr onText;
    gstr offText;
    gstr units;
    uint32_t decimals = noDecimals;
    bool inverted = false;
};

// Shared by the panels: the dialog they belong to.
class CConfigureDataPanel : public QWidget {
public:
    // Shows the values; the fields count as unchanged.
    virtual void load(const gregisterUserData& data) = 0;
    // Reads the values into data: false (the user told why, the focus on the field) when
    // a value is refused.
    virtual bool read(gregisterUserData& data) = 0;
    // The fields' changes so far count as applied.
    virtual void clearModified() {}

protected:
    explicit CConfigureDataPanel(CConfigureDataDialog& owner);
    // A check box that enables its field(s) as it is checked and marks the dialog modified.
    QCheckBox* addCheck(const char* text, std::initializer_list<QWidget*> enabled);
    // A text field whose user edits mark the dialog modified.
    QLineEdit* addEdit();
    // A checked box with an empty field: the user is told with that message.
    bool readText(QCheckBox* check, QLineEdit* edit, uint32_t refusal, gstr& out);

    CConfigureDataDialog& owner;
};

class COnOffLogPanel : public CConfigureDataPanel {
public:
    explicit COnOffLogPanel(CConfigureDataDialog& owner);
    void load(const gregisterUserData& data) override;
    bool read(gregisterUserData& data) override;
    void clearModified() override;

    QCheckBox* onCheck = nullptr;
    QLineEdit* onEdit = nullptr;
    QCheckBox* offCheck = nullptr;
    QLineEdit* offEdit = nullptr;
    // The texts the log writes without a custom text, shown greyed.
    gstr defaultOn;
    gstr defaultOff;
};

class CCustomUnitsPanel : public CConfigureDataPanel {
public:
    explicit CCustomUnitsPanel(CConfigureDataDialog& owner);
    void load(const gregisterUserData& data) override;
    bool read(gregisterUserData& data) override;
    void clearModified() override;

    QCheckBox* check = nullptr;
    QLineEdit* edit = nullptr;
};

class CPrecisionBar : public CConfigureDataPanel {
public:
    static constexpr uint32_t stepLimit = 32767;

    explicit CPrecisionBar(CConfigureDataDialog& owner);
    void load(const gregisterUserData& data) override;
    bool read(gregisterUserData& data) override;
    void clearModified() override;

    QCheckBox* check = nullptr;
    CUnsignedEdit* edit = nullptr;
    CUpDown* upDown = nullptr;
    QLabel* label = nullptr;
};

class CInvertPanel : public CConfigureDataPanel {
public:
    explicit CInvertPanel(CConfigureDataDialog& owner);
    void load(const gregisterUserData& data) override;
    bool read(gregisterUserData& data) override;

    QCheckBox* check = nullptr;
};
