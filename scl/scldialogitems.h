// The objects of a script dialog: static texts, lines, edits, check boxes, radio groups,
// lists and drop-down menus. Each measures itself in the dialog's units, lays itself out in
// the dialog's single column, creates its controls through the window's control
// operations, shows a program value in them and reads it back, writes itself to a peer and
// reads itself from one, and (lists and menus) holds entries that a running dialog changes.
// Nothing here touches a window system: the window side implements sclDialogControls and
// the measuring goes through sclDialogMeasure.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/gstr.h"
#include "foundation/gvalue.h"

class gstream;
class sclDialogItem;

// A width and a height in pixels.
struct sclDialogSize {
    int32_t width = 0;
    int32_t height = 0;
};

// Pixels relative to the object column's origin; all INT_MAX until laid out.
struct sclDialogBounds {
    int32_t left = INT_MAX, top = INT_MAX, right = INT_MAX, bottom = INT_MAX;
};

// How the dialog's texts measure in the user interface's dialog font.
class sclDialogMeasure {
public:
    virtual ~sclDialogMeasure() = default;
    // The width of the text on one line; with prefixes, "&" marks a mnemonic ("&&" an
    // ampersand) and takes no room.
    virtual int32_t textWidth(const gstr& text, bool prefixes) = 0;
    // The text broken into lines within the width (no prefixes).
    virtual sclDialogSize wrappedSize(const gstr& text, int32_t width) = 0;
    // The width of a vertical scroll bar.
    virtual int32_t scrollBarWidth() = 0;
};

// The measure in use: the user interface's, else one that counts every character as one
// base unit wide and every line one base unit high.
sclDialogMeasure& sclDialogMeasuring();

// Lengths in the dialog's base units (the user interface's character cell), computed in 64
// bits and held to what a window system takes.
namespace sclDialogUnits {
constexpr int64_t maxPixels = 32767;   // the largest coordinate of an X11 window
int32_t clamp(int64_t pixels);
int32_t baseX();                       // X: the cell's width
int32_t baseY();                       // Y: the cell's height
int32_t x(int64_t quarters);           // n X/4
int32_t y(int64_t eighths);            // n Y/8
}  // namespace sclDialogUnits

// What a dialog window does for its objects. The window is the only side that touches
// controls; it finds an object's controls by the object.
class sclDialogControls {
public:
    virtual ~sclDialogControls() = default;
    virtual void createText(sclDialogItem& item) = 0;
    virtual void createLine(sclDialogItem& item) = 0;
    virtual void createEdit(sclDialogItem& item) = 0;
    virtual void createCheckBox(sclDialogItem& item) = 0;
    virtual void createRadioGroup(sclDialogItem& item) = 0;
    virtual void createList(sclDialogItem& item) = 0;
    virtual void createMenu(sclDialogItem& item) = 0;

    virtual void setText(sclDialogItem& item, const gstr& text) = 0;
    virtual gstr text(sclDialogItem& item) = 0;
    // The number edit refused its text: the message is shown and the edit gets the focus
    // with its text selected.
    virtual void refuseNumber(sclDialogItem& item) = 0;
    virtual void setChecked(sclDialogItem& item, bool checked) = 0;
    virtual bool checked(sclDialogItem& item) = 0;
    // Radio buttons 1..n; 0 checks none, and is what none checked reads.
    virtual void checkRadio(sclDialogItem& item, uint32_t number) = 0;
    virtual uint32_t checkedRadio(sclDialogItem& item) = 0;
    // List and menu lines carry their entry numbers; 0 selects none.
    virtual void selectEntry(sclDialogItem& item, uint32_t number) = 0;
    virtual uint32_t selectedEntry(sclDialogItem& item) = 0;
    virtual void refill(sclDialogItem& item) = 0;
};

// The statuses of the entry operations of lists and menus.
namespace sclDialogStatus {
constexpr int32_t done = 147;
constexpr int32_t notAList = 133, noSuchListEntry = 134;
constexpr int32_t notAMenu = 137, noSuchMenuEntry = 138;
}  // namespace sclDialogStatus

class sclDialogItem {
public:
    enum type : uint8_t { textType = 1, lineType = 2, editType = 3, checkBoxType = 4, radioGroupType = 5,
                          listType = 6, menuType = 7 };

    virtual ~sclDialogItem() = default;
    // A new object of that type (1 to 7) with empty texts, no entries, kind 0 and sizes 0;
    // null for any other number.
    static std::unique_ptr<sclDialogItem> create(int32_t typeNumber);

    virtual type typeNumber() const = 0;

    virtual void prepareCaption() {}
    virtual int32_t captionWidth() { return 0; }
    virtual int32_t suffixWidth() { return 0; }
    virtual int32_t layoutWidth(int32_t captionColumn, int32_t suffixColumn) = 0;
    // Sets the bounds from top in a column of that width; answers the bottom.
    virtual int32_t layoutBounds(int32_t top, int32_t columnWidth) = 0;

    virtual int addRadioButton(const gstr&) { return 0; }
    virtual int addListItem(const gstr&) { return 0; }
    virtual int addMenuItem(const gstr&) { return 0; }

    virtual void createControl(sclDialogControls& controls) = 0;
    virtual int showValue(sclDialogControls&, const gvalue&) { return 0; }
    virtual int acceptsValue(const gvalue&) { return 0; }
    virtual int readValue(sclDialogControls&, gvalue&) { return 0; }

    // The type byte and the rest; receive reads what follows the type byte. Malformed
    // data throws fsocketError 3.
    virtual void transmit(gstream& stream) const = 0;
    virtual void receive(gstream& stream) = 0;
    virtual int holdsValue() const { return 1; }

    // Entries; menu is false for the list statements and true for the menu ones. A null
    // text deletes; index -1 stands for all entries (delete) or a new one (append).
    virtual int32_t countItems(bool menu, bool nonDeletedOnly, int32_t& count);
    virtual int32_t itemText(bool menu, int32_t index, gstr& text);
    virtual int32_t editItems(bool menu, int32_t& index, const gstr* text);
    virtual void applyChanges(sclDialogControls&) {}
    virtual void transmitChanges(gstream&) {}
    virtual void receiveChanges(gstream&) {}

    int32_t number = 0;
    sclDialogBounds bounds;
};

// Converts a caption for a control: "&" is doubled, and "_" after the first character
// makes the character before it the mnemonic ("&" in its place). A leading "_" stays.
gstr sclToMnemonic(const gstr& caption);

class sclDialogStaticText final : public sclDialogItem {
public:
    explicit sclDialogStaticText(const gstr& text = gstr());
    type typeNumber() const override { return textType; }
    int32_t layoutWidth(int32_t, int32_t) override;
    int32_t layoutBounds(int32_t top, int32_t columnWidth) override;
    void createControl(sclDialogControls& controls) override { controls.createText(*this); }
    void transmit(gstream& stream) const override;
    void receive(gstream& stream) override;
    int holdsValue() const override { return 0; }
    gstr text;
};

class sclDialogLine final : public sclDialogItem {
public:
    type typeNumber() const override { return lineType; }
    int32_t layoutWidth(int32_t, int32_t) override { return 0; }
    int32_t layoutBounds(int32_t top, int32_t columnWidth) override;
    void createControl(sclDialogControls& controls) override { controls.createLine(*this); }
    void transmit(gstream& stream) const override;
    void receive(gstream&) override {}
    int holdsValue() const override { return 0; }
    static constexpr int32_t height = 2;
};

// A caption that ends with a carriage return stands above its control.
bool sclCaptionAbove(const gstr& caption);
bool sclCaptionAbsent(const gstr& caption);

class sclDialogEdit final : public sclDialogItem {
public:
    enum editKind : int32_t { real = 0, integer = 1, password = 2, optionalPassword = 3, text = 4, optionalText = 5 };
    sclDialogEdit() = default;
    sclDialogEdit(const gstr& caption, const gstr& suffix, int32_t kind, int32_t width, double min, double max);
    type typeNumber() const override { return editType; }
    void prepareCaption() override;
    int32_t captionWidth() override;
    int32_t suffixWidth() override;
    int32_t layoutWidth(int32_t captionColumn, int32_t suffixColumn) override;
    int32_t layoutBounds(int32_t top, int32_t columnWidth) override;
    void createControl(sclDialogControls& controls) override { controls.createEdit(*this); }
    int showValue(sclDialogControls& controls, const gvalue& value) override;
    int acceptsValue(const gvalue& value) override;
    int readValue(sclDialogControls& controls, gvalue& value) override;
    void transmit(gstream& stream) const override;
    void receive(gstream& stream) override;

    bool isNumber() const { return kind == real || kind == integer; }
    bool isRequired() const { return kind == real || kind == integer || kind == password || kind == text; }
    // The up-down arrows' range: min and max rounded, held to -32767..32767.
    int32_t arrowMin() const;
    int32_t arrowMax() const;

    gstr caption, suffix;
    int32_t kind = real;
    double min = 0, max = 0;
    int32_t width = 0;            // characters, 0 when not given
    int32_t pixelWidth = 0;       // 0: the edit fills the column
    int32_t captionColumn = 0;
    int32_t suffixColumn = 0;
};

class sclDialogCheckBox final : public sclDialogItem {
public:
    explicit sclDialogCheckBox(const gstr& caption = gstr());
    type typeNumber() const override { return checkBoxType; }
    void prepareCaption() override;
    int32_t layoutWidth(int32_t, int32_t) override;
    int32_t layoutBounds(int32_t top, int32_t columnWidth) override;
    void createControl(sclDialogControls& controls) override { controls.createCheckBox(*this); }
    int showValue(sclDialogControls& controls, const gvalue& value) override;
    int acceptsValue(const gvalue& value) override;
    int readValue(sclDialogControls& controls, gvalue& value) override;
    void transmit(gstream& stream) const override;
    void receive(gstream& stream) override;
    gstr caption;
};

class sclDialogRadioGroup final : public sclDialogItem {
public:
    enum groupKind : int32_t { required = 0, optional = 1 };
    explicit sclDialogRadioGroup(int32_t kind = required) : kind(kind) {}
    type typeNumber() const override { return radioGroupType; }
    void prepareCaption() override;
    int32_t layoutWidth(int32_t, int32_t) override;
    int32_t layoutBounds(int32_t top, int32_t columnWidth) override;
    int addRadioButton(const gstr& text) override;
    void createControl(sclDialogControls& controls) override { controls.createRadioGroup(*this); }
    int showValue(sclDialogControls& controls, const gvalue& value) override;
    int acceptsValue(const gvalue& value) override;
    int readValue(sclDialogControls& controls, gvalue& value) override;
    void transmit(gstream& stream) const override;
    void receive(gstream& stream) override;
    std::vector<gstr> buttons;
    int32_t kind;
};

// The entries of a list or a menu: a deleted entry stays as the null string, so that entry
// numbers never shift.
class sclDialogEntries : public sclDialogItem {
public:
    // The most entries a peer may send for one object.
    static constexpr int32_t maxReceived = 65536;

    int32_t countItems(bool menu, bool nonDeletedOnly, int32_t& count) override;
    int32_t itemText(bool menu, int32_t index, gstr& text) override;
    int32_t editItems(bool menu, int32_t& index, const gstr* text) override;
    void applyChanges(sclDialogControls& controls) override;
    void transmitChanges(gstream& stream) override;
    void receiveChanges(gstream& stream) override;
    int showValue(sclDialogControls& controls, const gvalue& value) override;
    int acceptsValue(const gvalue& value) override;
    int readValue(sclDialogControls& controls, gvalue& value) override;

    // Whether the display sorts the entries (case ignored).
    virtual bool sorted() const { return false; }
    // The indices of the entries that are not deleted, in the order the control shows them.
    std::vector<int32_t> shownOrder() const;
    int32_t widestEntry();

    gstr caption;
    std::vector<gstr> entries;
    bool changed = false;

protected:
    bool isMenu() const { return typeNumber() == menuType; }
    // The stream forms of the entries for the stream's peer version.
    void writeEntries(gstream& stream) const;
    void readEntries(gstream& stream);
    int32_t add(const gstr& text);
};

class sclDialogList final : public sclDialogEntries {
public:
    enum listKind : int32_t { inOrder = 0, sortedRequired = 1, inOrderOptional = 2, sortedOptional = 3 };
    sclDialogList() = default;
    sclDialogList(const gstr& caption, int32_t kind, int32_t width, int32_t height);
    type typeNumber() const override { return listType; }
    void prepareCaption() override;
    int32_t layoutWidth(int32_t, int32_t) override;
    int32_t layoutBounds(int32_t top, int32_t columnWidth) override;
    int addListItem(const gstr& text) override { return add(text); }
    void createControl(sclDialogControls& controls) override { controls.createList(*this); }
    void transmit(gstream& stream) const override;
    void receive(gstream& stream) override;
    bool sorted() const override { return kind == sortedRequired || kind == sortedOptional; }
    bool isRequired() const { return kind == inOrder || kind == sortedRequired; }
    // Lines shown: the height, or the entries up to 20.
    int32_t lines() const;
    static constexpr int32_t maxAutomaticLines = 20;

    int32_t kind = inOrder;
    int32_t height = 0;      // lines, 0 when not given
    int32_t width = 0;       // characters, 0 when not given
    int32_t pixelWidth = 0;  // 0: fills the column
};

class sclDialogMenu final : public sclDialogEntries {
public:
    enum menuKind : int32_t { required = 0, optional = 1 };
    sclDialogMenu() = default;
    sclDialogMenu(const gstr& caption, int32_t kind, int32_t width);
    type typeNumber() const override { return menuType; }
    void prepareCaption() override;
    int32_t captionWidth() override;
    int32_t layoutWidth(int32_t captionColumn, int32_t suffixColumn) override;
    int32_t layoutBounds(int32_t top, int32_t columnWidth) override;
    int addMenuItem(const gstr& text) override { return add(text); }
    void createControl(sclDialogControls& controls) override { controls.createMenu(*this); }
    void transmit(gstream& stream) const override;
    void receive(gstream& stream) override;

    int32_t kind = required;
    int32_t width = 0;
    int32_t pixelWidth = 0;
    int32_t captionColumn = 0;
    int32_t suffixColumn = 0;   // the common suffix column it was laid out with
};
