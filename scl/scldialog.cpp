/*
 * Holds a dialog as a list of items and a list of buttons, computes its layout and exchanges it
 * with a peer. In the mirror, receiveDialog() builds the items and gives those that hold a value a
 * slot in values; the later calls walk that list. The stream carries no field names, so each
 * writing method must match its reading one step for step, including the tests on the peer's
 * version. layout() has to run before geometry(), which adds up the sizes it found.
 */
#include "scl/scldialog.h"

#include <algorithm>

#include "foundation/fsocketerror.h"
#include "foundation/gstream.h"
#include "resources/stringids.h"

namespace {

[[noreturn]] void malformed() { throw fsocketError(fsocketError::protocolError); }

// Stands where an item's type number would, so no item type may be 0.
constexpr uint8_t endOfItems = 0;
constexpr int32_t noFocus = -1;

// Dialog units of the column layout.
constexpr int32_t minimumContentWidth = 110, minimumButtonWidth = 50, buttonTextMargin = 9;
constexpr int32_t objectGap = 6, buttonHeight = 14, buttonGap = 3;
constexpr int32_t marginLeft = 7, marginTop = 7, columnGap = 15, marginRight = 7, marginBottom = 7;

}  // namespace

using namespace sclDialogUnits;

void sclWriteStateEnd(gstream& s) {
    // An older peer does not expect this zero, and sending it would throw off its reading of what
    // follows.
    if (s.peerVersion() >= gpeerSince::dialogStateEnd) s.writeInt32(0);
}

void sclReadStateEnd(gstream& s) {
    if (s.peerVersion() < gpeerSince::dialogStateEnd) return;
    int32_t end = 0;
    s.readInt32(end);
    if (end != 0) malformed();
}

int32_t sclDialog::addItem(std::unique_ptr<sclDialogItem> item) {
    // The number is the item's index in items, and findItem() relies on that; items must not be
    // removed or reordered afterwards.
    item->number = static_cast<int32_t>(items.size());
    items.push_back(std::move(item));
    return items.back()->number;
}

bool sclDialog::addButton(const gstr& text, int32_t kind) {
    sclDialogButton button;
    button.text.assignFrom(text);
    button.kind = kind;
    // Cancel takes number 0 wherever it stands in the list, so a button's number is not its index.
    // A second cancel button is refused with false and nothing is added.
    if (kind == sclDialogButton::cancel) {
        if (hasCancelButton) return false;
        hasCancelButton = true;
        button.number = 0;
    } else {
        button.number = m_nextButton++;
    }
    buttons.push_back(std::move(button));
    return true;
}

void sclDialog::addDefaultButtons() {
    // Buttons that the dialog already has suppress both defaults, the cancel button too.
    if (!buttons.empty()) return;
    gstr ok, cancel;
    ok.loadString(stringDialogOk);
    cancel.loadString(stringDialogCancel);
    addButton(ok, sclDialogButton::plain);
    addButton(cancel, sclDialogButton::cancel);
}

sclDialogItem* sclDialog::findItem(int32_t number) const {
    if (number < 0 || number >= static_cast<int32_t>(items.size())) return nullptr;
    return items[static_cast<size_t>(number)].get();
}

const sclDialogButton* sclDialog::findButton(int32_t number) const {
    for (const sclDialogButton& b : buttons)
        if (b.number == number) return &b;
    return nullptr;
}

void sclDialog::layout() {
    // The widest caption and suffix must be known before the first item is laid out, so finding
    // them takes a pass of its own.
    int32_t captionColumn = 0, suffixColumn = 0;
    for (auto& item : items) {
        item->prepareCaption();
        captionColumn = std::max(captionColumn, item->captionWidth());
        suffixColumn = std::max(suffixColumn, item->suffixWidth());
    }
    contentWidth = x(minimumContentWidth);
    for (auto& item : items) contentWidth = std::max(contentWidth, item->layoutWidth(captionColumn, suffixColumn));
    int64_t top = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        // layoutBounds() returns where the item ends, and the next one starts a gap below; the
        // last is followed by no gap. The sum is kept in 64 bits and clamped on use.
        top = items[i]->layoutBounds(clamp(top), contentWidth);
        if (i + 1 < items.size()) top += y(objectGap);
    }
    addDefaultButtons();
    buttonWidth = x(minimumButtonWidth);
    sclDialogMeasure& measure = sclDialogMeasuring();
    for (sclDialogButton& b : buttons) {
        // The converted text replaces the button's own, so the width is measured on the text as it
        // is kept from here on.
        b.text = sclToMnemonic(b.text);
        buttonWidth = std::max(buttonWidth, clamp(int64_t{measure.textWidth(b.text, true)} + x(buttonTextMargin)));
    }
    const int64_t n = static_cast<int64_t>(buttons.size());
    // Three buttons need 3 * 14 + 2 * 3 = 48 units of height.
    const int64_t buttonColumn = n * y(buttonHeight) + std::max<int64_t>(0, n - 1) * y(buttonGap);
    contentHeight = clamp(std::max(top, buttonColumn));
}

sclDialogGeometry sclDialog::geometry() const {
    sclDialogGeometry g;
    // With both columns at their minimum this is 7 + 110 + 15 + 50 + 7 = 189 units, and the
    // buttons start at 7 + 110 + 15 = 132.
    g.clientWidth = clamp(int64_t{contentWidth} + buttonWidth + x(marginLeft + columnGap + marginRight));
    g.clientHeight = clamp(int64_t{contentHeight} + y(marginTop + marginBottom));
    g.left = x(marginLeft);
    g.top = y(marginTop);
    g.buttonX = clamp(int64_t{contentWidth} + x(marginLeft + columnGap));
    g.buttonHeight = y(buttonHeight);
    g.buttonStep = clamp(int64_t{y(buttonHeight)} + y(buttonGap));
    return g;
}

void sclDialog::createControls(sclDialogControls& controls) {
    for (auto& item : items) item->createControl(controls);
}

void sclDialog::transmit(gstream& s) const {
    title.writeTo(s);
    for (const auto& item : items) item->transmit(s);
    s.writeByte(endOfItems);
    for (const sclDialogButton& b : buttons) {
        b.text.writeTo(s);
        s.writeByte(static_cast<uint8_t>(b.kind));
    }
    // A null text ends the buttons, so no button's own text may be null. Button numbers are not
    // sent: the receiver assigns them afresh by adding the buttons in the same order.
    gstr::nullString.writeTo(s);
}

void sclDialog::receive(gstream& s) {
    title.readFrom(s, 1);
    for (;;) {
        uint8_t type = 0;
        s.readByte(type);
        if (type == endOfItems) break;
        std::unique_ptr<sclDialogItem> item = sclDialogItem::create(type);
        // A type that create() refuses and an item past the limit both end the reading before any
        // of the item's data is taken.
        if (!item || static_cast<int32_t>(items.size()) >= maxReceivedItems) malformed();
        item->receive(s);
        addItem(std::move(item));
    }
    for (;;) {
        gstr text;
        text.readFrom(s, 1);
        if (text.isNull()) break;
        uint8_t kind = 0;
        s.readByte(kind);
        if (kind > sclDialogButton::cancel || static_cast<int32_t>(buttons.size()) >= maxReceivedButtons) malformed();
        if (!addButton(text, kind)) malformed();
    }
}

// --- the mirror

void sclDialogMirror::receiveDialog(gstream& s) {
    receive(s);
    values.clear();
    // Values travel from the last item to the first: if items 0 and 2 of three hold values, the
    // order is 2, 0.
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if ((*it)->holdsValue()) values.push_back({it->get(), gvalue()});
    receiveValues(s);
}

void sclDialogMirror::receiveValues(gstream& s) {
    for (valueNode& node : values) node.value.read(s);
    sclReadStateEnd(s);
    checkValues();
}

void sclDialogMirror::checkValues() const {
    // A value its object cannot show (a radio choice beyond the group, an entry beyond
    // the list, a text for a check box) breaks the protocol.
    for (const valueNode& node : values)
        if (!node.item->acceptsValue(node.value)) malformed();
}

void sclDialogMirror::receiveUpdate(gstream& s) {
    for (valueNode& node : values) node.value.read(s);
    sclReadStateEnd(s);
    int32_t focus = noFocus;
    s.readInt32(focus);
    if (focus < noFocus || focus >= static_cast<int32_t>(items.size())) malformed();
    errorObject = findItem(focus);
    if (s.peerVersion() < gpeerSince::dialogChanges) {
        // This peer sends no list changes, so the values can be checked at once.
        checkValues();
        return;
    }
    // Every valued list and menu sends its changes, in the order of the values.
    for (valueNode& node : values) {
        const auto type = node.item->typeNumber();
        if (type == sclDialogItem::listType || type == sclDialogItem::menuType) node.item->receiveChanges(s);
    }
    uint8_t end = 0;
    s.readByte(end);
    if (end != 0) malformed();
    // The values may name entries that the changes have just added.
    checkValues();
}

void sclDialogMirror::transmitDialog(gstream& s) const {
    transmit(s);
    for (const valueNode& node : values) node.value.write(s);
    sclWriteStateEnd(s);
}

void sclDialogMirror::transmitUpdate(gstream& s) {
    for (const valueNode& node : values) node.value.write(s);
    sclWriteStateEnd(s);
    s.writeInt32(errorObject ? errorObject->number : noFocus);
    if (s.peerVersion() < gpeerSince::dialogChanges) return;
    for (valueNode& node : values) {
        const auto type = node.item->typeNumber();
        if (type == sclDialogItem::listType || type == sclDialogItem::menuType) node.item->transmitChanges(s);
    }
    s.writeByte(0);
}

bool sclDialogMirror::showValues(sclDialogControls& controls) {
    for (valueNode& node : values) {
        // Changes go in before the value, which may name an entry they add.
        node.item->applyChanges(controls);
        if (!node.item->showValue(controls, node.value)) return false;
    }
    return true;
}

bool sclDialogMirror::readControls(sclDialogControls& controls, gstream& answer) {
    // The controls are read into a temporary list first, so a failed reading leaves both answer
    // and the stored values untouched.
    std::vector<gvalue> read(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        if (!values[i].item->readValue(controls, read[i])) return false;
    for (size_t i = 0; i < values.size(); ++i) {
        read[i].write(answer);
        values[i].value = std::move(read[i]);
    }
    sclWriteStateEnd(answer);
    return true;
}
