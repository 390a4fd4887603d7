// CUserPrivilegesDialog: the clearance each guarded action requires. OK puts the choices
// into the signed-on user's record, where every check reads them, and into the registry.
#pragma once

#include <QDialog>
#include <array>

#include "security/gclearancelevels.h"

class QComboBox;

class CUserPrivilegesDialog : public QDialog {
public:
    explicit CUserPrivilegesDialog(QWidget* parent = nullptr);

    // Shows the default clearances; nothing is stored until OK.
    void onDefaults();
    void accept() override;

    // One box per action, in the actions' index order (which is also the order shown).
    std::array<QComboBox*, gclearanceLevels::count> boxes{};

private:
    // Selects the level's item; a level outside the four named ones gets an item of its
    // own, so that it is shown and kept unless another is chosen.
    void showLevel(QComboBox* box, int32_t level);
};
