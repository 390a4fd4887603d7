// The Response Times dialog: how long a bistate register's new state must last before the
// register takes it, for the registers whose station file lets the operator set it. The
// field shows seconds; the register keeps whole milliseconds. Unapplied input is the
// field's own modify flag.
#pragma once

#include <cstdint>

#include "app/dialogs/cregisterlistdialog.h"

class CNumberEdit;
class gbistateSupplement;

class CResponseTimesDialog : public CRegisterListDialog {
public:
    // The largest time the field takes, in seconds.
    static constexpr double largestSeconds = 2147483.0;

    explicit CResponseTimesDialog(gregister* preselected, QWidget* parent = nullptr);

    // True when the field held a time in range and its work item was posted.
    bool apply();

    CNumberEdit* time = nullptr;
    QLabel* timeLabel = nullptr;
    QLabel* unitLabel = nullptr;

private:
    void showMilliseconds(uint32_t milliseconds);
    void fieldChanged();

    bool hasChanges() const override;
    bool applyChanges() override { return apply(); }
    void changesSettled() override;
    void showSelected() override;
    void disableFields() override;
    void onApply() override;
    void onRevert() override;
    void onDefault() override;
};
