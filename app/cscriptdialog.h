// The window of a program's dialog. It is built from the dialog's description (the copy
// that the program's side sent) with one control per object, laid out in the dialog units
// of the application's font; it keeps its buttons enabled only while the required entries
// are filled in, hands a press with the entered values to its driver (the program's thread
// on this computer, or the computer the program runs on) and waits until the driver lets
// it stay open with new values or ends it. A press while an entry holds a character past
// Latin-1 hands nothing over: the entry is refused where it is typed. Only the GUI thread
// touches it.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "scl/scldialog.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class sclDialogRuntime;
class gguiOwner;

// What the window's owner does with the operator's actions.
class gscriptDialogDriver {
public:
    // The driver's answer to a press: the window waits until it is refreshed or ended.
    static constexpr int32_t wait = INT_MAX;

    virtual ~gscriptDialogDriver() = default;
    // A button with the entered values (the state form): the end code, 0 to stay open, or
    // wait.
    virtual int32_t buttonPressed(uint32_t button, std::vector<uint8_t> values) = 0;
    // The operator cancelled (the cancel button, Esc or Close where a cancel button exists,
    // or the owner went away).
    virtual void cancel() = 0;
    // Whether the dialog's owner is still there; asked every 500 ms.
    virtual bool keepOpen() = 0;
    // The window has ended with that code.
    virtual void ended(int32_t) {}
};

// The roles of the controls, as the window dispatches by them.
enum class gscriptControlRole : int {
    text = 0, line = 1, realEdit = 2, integerEdit = 3, passwordEdit = 4, optionalPasswordEdit = 5, textEdit = 6,
    optionalTextEdit = 7, editCaption = 8, editSuffix = 9, arrows = 10, checkBox = 11, radioButton = 12,
    optionalRadioButton = 13, list = 14, sortedList = 15, optionalList = 16, sortedOptionalList = 17,
    listCaption = 18, menu = 19, optionalMenu = 20, menuCaption = 21, button = 22, alwaysButton = 23,
    cancelButton = 24
};

class CScriptDialog : public QDialog, public sclDialogControls {
public:
    static constexpr int keepOpenPeriodMs = 500;
    static constexpr int32_t layoutFailed = -2;
    static constexpr int32_t cancelled = 0;
    static constexpr int32_t endedByOwner = -1;
    // The ids of the controls: an object's main control number × 256, radio buttons + 1..n,
    // the arrows + 4; the buttons buttonIdBase + their number.
    static constexpr int32_t idsPerObject = 256;
    static constexpr int32_t arrowsId = 4;
    static constexpr int32_t buttonIdBase = 0xFF00;
    // The property names under which each control carries its role and id.
    static constexpr const char* roleProperty = "scriptRole";
    static constexpr const char* idProperty = "scriptId";

    CScriptDialog(std::unique_ptr<sclDialogMirror> dialog, gscriptDialogDriver& driver, QWidget* parent);
    ~CScriptDialog() override;

    // Lays the dialog out and creates its controls with the values shown; false when an
    // object refused its value (the window is then to end with layoutFailed).
    bool build();
    // The program's new values, entries and error object (the update form): the wait ends.
    void refresh(gstream& update);
    // The owner ends the window.
    void endFromOwner();

    sclDialogMirror& dialog() { return *m_dialog; }
    bool isWaiting() const { return m_waiting; }
    QWidget* control(int32_t id) const;
    QPushButton* button(int32_t number) const;
    // The room of a menu's dropped list in pixels.
    static int droppedListHeight();

    // sclDialogControls
    void createText(sclDialogItem& item) override;
    void createLine(sclDialogItem& item) override;
    void createEdit(sclDialogItem& item) override;
    void createCheckBox(sclDialogItem& item) override;
    void createRadioGroup(sclDialogItem& item) override;
    void createList(sclDialogItem& item) override;
    void createMenu(sclDialogItem& item) override;
    void setText(sclDialogItem& item, const gstr& text) override;
    gstr text(sclDialogItem& item) override;
    void refuseNumber(sclDialogItem& item) override;
    void setChecked(sclDialogItem& item, bool checked) override;
    bool checked(sclDialogItem& item) override;
    void checkRadio(sclDialogItem& item, uint32_t number) override;
    uint32_t checkedRadio(sclDialogItem& item) override;
    void selectEntry(sclDialogItem& item, uint32_t number) override;
    uint32_t selectedEntry(sclDialogItem& item) override;
    void refill(sclDialogItem& item) override;

    // A press of the button (as a click or a list's double click makes it).
    void press(uint32_t number);
    // The buttons of kind BUTTON are enabled only while every required object has a value.
    void updateButtons();

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct controlSet {
        QWidget* main = nullptr;
        std::vector<QAbstractButton*> radios;
        QButtonGroup* group = nullptr;
    };
    QWidget* place(QWidget* widget, gscriptControlRole role, int32_t id, int x, int y, int width, int height);
    QRect area(const sclDialogItem& item) const;
    void cancelDialog();
    void focusObject(sclDialogItem* item);
    void fill(sclDialogItem& item);
    void stepInteger(sclDialogItem& item, int step);
    // An arrow key on a check box: the focus moves to the next or previous box of its group.
    bool moveInGroup(QObject* box, int key);

    std::unique_ptr<sclDialogMirror> m_dialog;
    gscriptDialogDriver& m_driver;
    std::map<const sclDialogItem*, controlSet> m_controls;
    std::vector<QPushButton*> m_buttons;
    sclDialogGeometry m_geometry;
    QTimer m_keepOpen;
    bool m_ready = true;
    bool m_waiting = false;
    bool m_buttonsEnabled = true;
    bool m_ended = false;
    // The role of the control placed last, and the groups of check boxes that follow each
    // other, in order.
    gscriptControlRole m_lastRole = gscriptControlRole::text;
    std::vector<std::vector<QCheckBox*>> m_checkGroups;
};

// The dialog of a program of this station: the window shows in the GUI thread while the
// program's thread waits for its answers and runs the button subroutines. keepOpen is
// asked every 500 ms in the GUI thread; null: while controls may run. The window is marked
// as shown for owner (gwindowOwner), when one is given.
int32_t gscriptDialogRun(sclDialogRuntime& dialog, std::function<bool()> keepOpen, const gguiOwner* owner = nullptr);

// The measure of dialogs in the application's font.
sclDialogMeasure& gscriptDialogMeasure();
