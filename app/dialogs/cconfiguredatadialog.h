// The Configure Data dialog: the operator's own name for registers and, where the station
// file allows it, custom log texts, units, decimals and an inverted polarity. Under the
// name the panels that suit the register shown are stacked in a fixed order. The values
// are stored in one register edit, which keeps them in the registry and tells remote
// computers; a register that asks for it is offered a mask change with its name.
#pragma once

#include "app/dialogs/cconfiguredatapanels.h"
#include "app/dialogs/cregisterlistdialog.h"

class QCheckBox;
class QLineEdit;

class CConfigureDataDialog : public CRegisterListDialog {
public:
    // preselected: the register to show first (null: the first in the list).
    explicit CConfigureDataDialog(gregister* preselected, QWidget* parent = nullptr);

    // The user changed something: Apply and Revert become available.
    void setModified();
    bool modified() const { return m_modified; }
    // Shows the selected register's values; nothing is modified afterwards.
    void load();
    // True when nothing was to be done or every value was valid and stored; false after a
    // refused value (the user told why, the focus on the field).
    bool apply();
    // Tells the user with the string table's text and moves the focus to the field.
    void refuse(uint32_t id, QLineEdit* field, bool selectText);

    QCheckBox* nameCheck = nullptr;
    QLineEdit* nameEdit = nullptr;
    // Where the panels stack, top down in this order.
    QWidget* frame = nullptr;
    COnOffLogPanel* logPanel = nullptr;
    CCustomUnitsPanel* unitsPanel = nullptr;
    CPrecisionBar* precisionPanel = nullptr;
    CInvertPanel* invertPanel = nullptr;

private:
    // Which panels suit the register.
    struct panelsShown {
        bool logTexts = false;
        bool units = false;
        bool decimals = false;
        bool polarity = false;
    };
    static panelsShown panelsOf(gregister& reg);
    void placePanels(const panelsShown& shown);
    void settle();

    bool hasChanges() const override { return m_modified; }
    bool applyChanges() override { return apply(); }
    void showSelected() override;
    void disableFields() override;
    void onApply() override;
    void onRevert() override;
    void onDefault() override {}

    bool m_modified = false;
};
