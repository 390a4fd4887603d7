// The description of a script dialog: its title, its objects in one column and its push
// buttons, how it lays them out in the dialog's units, and its stream form. The program's
// side of a dialog (sclDialogRuntime) derives from it; so does the copy that a window shows
// (sclDialogMirror), which is rebuilt from the stream form wherever the dialog is shown: on
// this computer for a control's own dialog, on another computer for a remote one.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/gstr.h"
#include "foundation/gvalue.h"
#include "scl/scldialogitems.h"

class gstream;

struct sclDialogButton {
    enum kind : int32_t { plain = 0, always = 1, cancel = 2 };
    gstr text;
    int32_t kind = plain;
    int32_t number = 0;   // the cancel button 0, the others 1, 2, ... in order of definition
};

// Where a window puts a dialog's controls, in pixels of its client area.
struct sclDialogGeometry {
    int32_t clientWidth = 0, clientHeight = 0;
    int32_t left = 0, top = 0;        // the origin of the object column
    int32_t buttonX = 0;              // the button column
    int32_t buttonHeight = 0, buttonStep = 0;
};

class sclDialog {
public:
    // The most objects and buttons a peer may send.
    static constexpr int32_t maxReceivedItems = 4096;
    static constexpr int32_t maxReceivedButtons = 256;

    sclDialog() = default;
    virtual ~sclDialog() = default;
    sclDialog(const sclDialog&) = delete;
    sclDialog& operator=(const sclDialog&) = delete;

    // Appends the object and answers its number (0, 1, 2 ...).
    int32_t addItem(std::unique_ptr<sclDialogItem> item);
    // false for a second cancel button.
    bool addButton(const gstr& text, int32_t kind);
    // OK and Cancel when the dialog has no buttons.
    void addDefaultButtons();
    sclDialogItem* findItem(int32_t number) const;
    sclDialogItem* lastItem() const { return items.empty() ? nullptr : items.back().get(); }
    const sclDialogButton* findButton(int32_t number) const;

    // The layout: captions converted, the columns' widths and the content height.
    void layout();
    // The window's client size and the origins of the columns, after layout.
    sclDialogGeometry geometry() const;
    // Every object's controls in order (the window makes the buttons itself).
    void createControls(sclDialogControls& controls);

    // The title, each object's stream form, a 0 byte, each button's text and kind byte,
    // the null string.
    void transmit(gstream& stream) const;
    // Reads that form into an empty dialog; malformed data throws fsocketError 3.
    void receive(gstream& stream);

    gstr title;
    std::vector<std::unique_ptr<sclDialogItem>> items;
    std::vector<sclDialogButton> buttons;
    bool hasCancelButton = false;
    // The object named in error by the last button subroutine, null for none.
    sclDialogItem* errorObject = nullptr;

    // Set by the layout, in pixels.
    int32_t contentWidth = 0;
    int32_t buttonWidth = 0;
    int32_t contentHeight = 0;

private:
    int32_t m_nextButton = 1;
};

// The dialog as a window shows it: the description read from its stream form and one value
// for every object that holds one, newest object first, as the program's side sends them.
class sclDialogMirror : public sclDialog {
public:
    struct valueNode {
        sclDialogItem* item = nullptr;
        gvalue value;
    };

    // The description and the values (the stream's peer version picks the forms).
    void receiveDialog(gstream& stream);
    // The values alone.
    void receiveValues(gstream& stream);
    // The values, the focus object's number (-1 for none) and, from
    // gpeerSince::dialogChanges, every valued object's changes and a closing 0 byte.
    void receiveUpdate(gstream& stream);

    // The same forms written again (for the window that shows what a peer sent).
    void transmitDialog(gstream& stream) const;
    void transmitUpdate(gstream& stream);

    // Refills changed lists and menus and shows the values; false when an object refuses
    // its value.
    bool showValues(sclDialogControls& controls);
    // Reads every control into the values and writes them in the state form; false (and
    // nothing written) when an entry is invalid.
    bool readControls(sclDialogControls& controls, gstream& answer);

    std::vector<valueNode> values;

private:
    void checkValues() const;
};

// The state forms: values in order, then from gpeerSince::dialogStateEnd an int32 0.
void sclWriteStateEnd(gstream& stream);
void sclReadStateEnd(gstream& stream);
