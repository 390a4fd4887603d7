// The frame of the dialogs that change one setting of registers while the station runs
// (calibration, limits, response times): a sorted list of the registers that allow the
// setting, the fields of the one selected, and OK, Cancel, Apply, Revert and Default. A
// change of register with unapplied changes asks whether to apply them first.
//
// The list holds register names, not registers (see CStationBoundDialog).
#pragma once

#include <QString>
#include <functional>

#include "app/dialogs/cstationbounddialog.h"
#include "foundation/gstr.h"
#include "registers/gregister.h"

class CExtentListBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

class CRegisterListDialog : public CStationBoundDialog {
public:
    CExtentListBox* list = nullptr;
    QLabel* listLabel = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* applyButton = nullptr;
    QPushButton* revert = nullptr;
    QPushButton* defaults = nullptr;

    // The selected register, looked up afresh; null with nothing selected or once the
    // station no longer has it.
    gregister* selectedRegister() const;
    // The list's text of the selected register.
    QString selectedText() const;

    void pressOk() { onOk(); }
    void pressApply() { onApply(); }
    void pressRevert() { onRevert(); }
    void pressDefault() { onDefault(); }

protected:
    // title: the window's caption; listText: the list's label; defaultText: the Default
    // button's text.
    CRegisterListDialog(const QString& title, const QString& listText, const QString& defaultText, QWidget* parent);

    // How the list names a register: by the user's name when set (else the title, else
    // the name), or by the title, else the name.
    enum class listName { user, station };
    // Fills the list with the registers that pass, selects the preselected one or else the
    // first, and shows it. An empty list leaves every field disabled.
    void fill(const std::function<bool(gregister&)>& offered, gregister* preselected,
              listName named = listName::user);

    // fill with the registers whose supplement is of class S with its setting allowed.
    template <class S>
    void fillAllowing(int32_t S::*allowed, gregister* preselected) {
        fill(
            [allowed](gregister& reg) {
                auto* s = dynamic_cast<S*>(reg.getSupplement());
                return s != nullptr && s->*allowed == 1;
            },
            preselected);
    }
    // The selected register's supplement when it is of class S.
    template <class S>
    S* selectedSupplementOf() const {
        gregister* reg = selectedRegister();
        return reg ? dynamic_cast<S*>(reg->getSupplement()) : nullptr;
    }

    // The dialog's own parts.
    virtual bool hasChanges() const = 0;
    // Applies the changes of the register shown; false (the user told why) when refused.
    virtual bool applyChanges() = 0;
    // The changes were applied or dropped on a change of register.
    virtual void changesSettled() {}
    // Shows the register now selected.
    virtual void showSelected() = 0;
    // The list is empty: disable the dialog's fields.
    virtual void disableFields() = 0;

    virtual void onOk();
    virtual void onApply() = 0;
    virtual void onRevert() = 0;
    virtual void onDefault() = 0;

    // The field's whole text selected and the focus in it, after a refused value.
    static void selectAll(QLineEdit* field);

    // Where each dialog adds its fields; the list sits to its left.
    QGridLayout* fields = nullptr;

    void forgetStation() override;

private:
    void selectionChanged(int row);

    int m_row = -1;
    bool m_restoring = false;
};
