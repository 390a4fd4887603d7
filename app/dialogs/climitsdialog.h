// The High/Low Limits dialog: the low and high alarm limits of the analog registers whose
// station file lets the operator set them. An empty field means no such limit. The new
// limits reach the register through work items on the executor, the high one first.
#pragma once

#include "app/dialogs/cregisterlistdialog.h"

class CNumberEdit;
class ganalogSupplement;

class CLimitsDialog : public CRegisterListDialog {
public:
    // preselected: the register to show first (null: the first in the list).
    explicit CLimitsDialog(gregister* preselected, QWidget* parent = nullptr);

    // Shows a pair of limits; modified marks them as the user's unapplied input.
    void showLimits(double high, double low, bool modified);
    // True when both fields were valid and the work items ran (or nothing is selected).
    bool apply();

    CNumberEdit* low = nullptr;
    CNumberEdit* high = nullptr;
    QLabel* lowLabel = nullptr;
    QLabel* highLabel = nullptr;

private:
    void fieldChanged(CNumberEdit* field);

    bool hasChanges() const override { return m_modified; }
    bool applyChanges() override { return apply(); }
    void showSelected() override;
    void disableFields() override;
    void onApply() override;
    void onRevert() override;
    void onDefault() override;

    bool m_modified = false;
};
