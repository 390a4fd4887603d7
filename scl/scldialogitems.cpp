/*
 * Builds, measures, lays out and streams the objects of a script dialog, and moves program values
 * between them and their controls. Layout runs in a fixed order: prepareCaption converts the
 * texts, captionWidth and suffixWidth give the columns, layoutWidth takes those columns and stores
 * pixel widths, and layoutBounds turns them into bounds and answers the bottom for the next
 * object. Text sizes come from the installed measure or from a plain count of character cells.
 * Over a stream, transmit writes a type byte that selects the class in create, and receive reads
 * the fields after it in the same order. Lists and menus share their entry handling, where one
 * changed flag links edits to the refill of the control and to the change messages.
 */
#include "scl/scldialogitems.h"

#include <algorithm>
#include <cmath>

#include "foundation/fsocketerror.h"
#include "foundation/gnumformat.h"
#include "foundation/gstream.h"
#include "scl/scldialogunits.h"
#include "scl/sclservices.h"

namespace {

// Ends the reading of a stream by exception, so an object whose receive throws may hold some new
// fields and some old ones.
[[noreturn]] void malformed() { throw fsocketError(fsocketError::protocolError); }

// A count that says the entries did not change (changes form) or that none follow.
constexpr int32_t unchangedEntries = -1;

// Character cells that some objects are at least wide, and fixed margins in pixels.
constexpr int64_t minimumListChars = 20;
// Used when an edit gives no width: with a cell 8 pixels wide, a text edit asks for 40 * 8 + 8 =
// 328 pixels and a number edit for 15 * 8 + 8 = 128.
constexpr int64_t defaultTextEditChars = 40;
constexpr int64_t defaultNumberEditChars = 15;
constexpr int64_t editFrame = 8;
constexpr int64_t listFrame = 8;
constexpr int64_t listLinePadding = 4;
constexpr int64_t checkMarkRoom = 20;
// Bounds the arrow range on both sides of zero, so the lowest value is -32767 and not -32768.
constexpr int32_t arrowLimit = 32767;
constexpr char carriageReturn = '\r';

class cellMeasure final : public sclDialogMeasure {
public:
    // Counts characters, not glyph widths. With prefixes, "&" is skipped and the character after
    // it is counted, so "&Name" is 4 cells and "&&" is 1; a lone "&" at the end counts nothing.
    int32_t textWidth(const gstr& text, bool prefixes) override {
        int64_t n = 0;
        for (int32_t i = 0; i < text.length(); ++i) {
            if (prefixes && text[i] == '&') {
                if (i + 1 < text.length()) ++i;
                else continue;
            }
            ++n;
        }
        return sclDialogUnits::clamp(n * sclDialogUnits::baseX());
    }
    // Breaks after a fixed number of characters without regard to words. With cells 8 wide, 45
    // characters in 160 pixels give 20 per line, (45 + 19) / 20 = 3 lines and a width of 160. An
    // empty text still takes one line in height, and a width below one cell counts as one
    // character per line, which keeps the division valid.
    sclDialogSize wrappedSize(const gstr& text, int32_t width) override {
        const int64_t perLine = std::max<int64_t>(1, width / std::max(1, sclDialogUnits::baseX()));
        const int64_t chars = text.length();
        const int64_t lines = std::max<int64_t>(1, (chars + perLine - 1) / perLine);
        const int64_t widest = std::min(chars, perLine);
        return {sclDialogUnits::clamp(widest * sclDialogUnits::baseX()), sclDialogUnits::clamp(lines * sclDialogUnits::baseY())};
    }
    int32_t scrollBarWidth() override { return sclDialogUnits::baseX() * 2; }
};

cellMeasure g_cells;

sclDialogMeasure& measure() { return sclDialogMeasuring(); }

int32_t textWidthOf(const gstr& text, bool prefixes) { return text.isNull() ? 0 : measure().textWidth(text, prefixes); }

uint8_t readByte(gstream& s) {
    uint8_t b = 0;
    s.readByte(b);
    return b;
}

int32_t readInt32(gstream& s) {
    int32_t n = 0;
    s.readInt32(n);
    return n;
}

gstr readText(gstream& s) {
    gstr text;
    text.readFrom(s, 1);
    return text;
}

gstr copyOf(const gstr& text) {
    gstr copy;
    copy.assignFrom(text);
    return copy;
}

// A kind byte from a peer, refused beyond the highest kind of its object.
int32_t readKind(gstream& s, int32_t highest) {
    // The byte is unsigned, so one upper bound is enough to keep the kind within the enumeration
    // of its object.
    const uint8_t kind = readByte(s);
    if (kind > highest) malformed();
    return kind;
}

// A size in characters or lines from a peer: 0 (not given) up to the positive range.
int32_t readSize(gstream& s) {
    const int32_t n = readInt32(s);
    if (n < 0) malformed();
    return n;
}

// An unsigned whole value not above the limit.
bool numberUpTo(const gvalue& value, size_t limit, uint32_t& n) {
    return value.getUnsigned(n) && static_cast<size_t>(n) <= limit;
}

}  // namespace

// Looked up on each call and not kept, so a user interface installed later is used from the next
// measurement on. Layout steps of one dialog should therefore run under the same measure.
sclDialogMeasure& sclDialogMeasuring() {
    sclUserInterface* ui = gsclServices::installed().ui;
    sclDialogMeasure* installed = ui ? ui->dialogMeasure() : nullptr;
    return installed ? *installed : g_cells;
}

namespace sclDialogUnits {
// Sums reach this in 64 bits, so they are cut at the limit here and cannot wrap around in 32 bits
// first.
int32_t clamp(int64_t pixels) { return static_cast<int32_t>(std::clamp<int64_t>(pixels, -maxPixels, maxPixels)); }
int32_t baseX() { return guiCharWidth.load(); }
int32_t baseY() { return guiCharHeight.load(); }
// Multiplies before dividing to keep the fraction: with a cell 8 wide, x(5) is 40 / 4 = 10, while
// dividing first would give 8.
int32_t x(int64_t quarters) { return clamp(quarters * baseX() / 4); }
int32_t y(int64_t eighths) { return clamp(eighths * baseY() / 8); }
}  // namespace sclDialogUnits

using namespace sclDialogUnits;

// Works on the output built so far: for "N_ame" the "_" takes back "N" and puts "&N", giving
// "&Name". It must run only once per caption, as a second pass would double that "&" and turn the
// mnemonic into a visible ampersand. A null caption stays null, and a closing carriage return is
// kept, so sclCaptionAbove still answers the same for it.
gstr sclToMnemonic(const gstr& caption) {
    gstr out;
    if (caption.isNull()) return out;
    out.assign("", 0);
    for (int32_t i = 0; i < caption.length(); ++i) {
        const char c = caption[i];
        if (c == '&') {
            out.append("&&", 2);
        } else if (c == '_' && i > 0 && out.length() > 0) {
            // The character before becomes the mnemonic: "&" goes in front of it.
            const char marked = out[out.length() - 1];
            out.setLength(out.length() - 1);
            out.appendChar('&');
            out.appendChar(marked);
        } else {
            out.appendChar(c);
        }
    }
    return out;
}

bool sclCaptionAbove(const gstr& caption) {
    return caption.length() > 0 && caption[caption.length() - 1] == carriageReturn;
}

// Null and empty captions count alike. A caption of just a carriage return is not absent: it
// stands above and takes up its line.
bool sclCaptionAbsent(const gstr& caption) { return caption.length() == 0; }

// --- the base's entry operations: the wrong family

int32_t sclDialogItem::countItems(bool menu, bool, int32_t&) {
    return menu ? sclDialogStatus::notAMenu : sclDialogStatus::notAList;
}
int32_t sclDialogItem::itemText(bool menu, int32_t, gstr&) {
    return menu ? sclDialogStatus::notAMenu : sclDialogStatus::notAList;
}
int32_t sclDialogItem::editItems(bool menu, int32_t&, const gstr*) {
    return menu ? sclDialogStatus::notAMenu : sclDialogStatus::notAList;
}

// The numbers are the same ones that transmit writes as the first byte, so a reader takes that
// byte, creates the object and calls receive for the rest. The caller must handle the null result.
std::unique_ptr<sclDialogItem> sclDialogItem::create(int32_t typeNumber) {
    switch (typeNumber) {
    case textType: return std::make_unique<sclDialogStaticText>();
    case lineType: return std::make_unique<sclDialogLine>();
    case editType: return std::make_unique<sclDialogEdit>();
    case checkBoxType: return std::make_unique<sclDialogCheckBox>();
    case radioGroupType: return std::make_unique<sclDialogRadioGroup>();
    case listType: return std::make_unique<sclDialogList>();
    case menuType: return std::make_unique<sclDialogMenu>();
    default: return nullptr;
    }
}

// --- static text

sclDialogStaticText::sclDialogStaticText(const gstr& t) { text.assignFrom(t); }

// Wraps at a preferred width of 150 quarter cells, 300 pixels with a cell 8 wide, and answers the
// width actually used, so a short text does not widen the column.
int32_t sclDialogStaticText::layoutWidth(int32_t, int32_t) { return measure().wrappedSize(text, x(150)).width; }

int32_t sclDialogStaticText::layoutBounds(int32_t top, int32_t columnWidth) {
    // Wrapped again at the final column width, which other objects may have made larger than the
    // preferred one; the height then fits the lines really needed.
    const sclDialogSize size = measure().wrappedSize(text, columnWidth);
    bounds = {0, top, size.width, clamp(int64_t{top} + size.height)};
    return bounds.bottom;
}

void sclDialogStaticText::transmit(gstream& s) const {
    s.writeByte(textType);
    text.writeTo(s);
}

void sclDialogStaticText::receive(gstream& s) { text = readText(s); }

// --- line

int32_t sclDialogLine::layoutBounds(int32_t top, int32_t columnWidth) {
    bounds = {0, top, columnWidth, clamp(int64_t{top} + height)};
    return bounds.bottom;
}

void sclDialogLine::transmit(gstream& s) const { s.writeByte(lineType); }

// --- edit

sclDialogEdit::sclDialogEdit(const gstr& c, const gstr& s, int32_t k, int32_t w, double lo, double hi)
    : kind(k), min(lo), max(hi), width(w) {
    caption.assignFrom(c);
    suffix.assignFrom(s);
}

void sclDialogEdit::prepareCaption() { caption = sclToMnemonic(caption); }

// Only a caption to the left needs room in the caption column. It is measured with prefixes, so
// prepareCaption has to come first, or a "_" would be counted as a character.
int32_t sclDialogEdit::captionWidth() {
    if (sclCaptionAbsent(caption) || sclCaptionAbove(caption)) return 0;
    return clamp(int64_t{textWidthOf(caption, true)} + x(5));
}

int32_t sclDialogEdit::suffixWidth() {
    const bool captionLeft = !sclCaptionAbsent(caption) && !sclCaptionAbove(caption);
    // An edit with a left caption and a given width places its suffix by its own text in
    // layoutWidth, so it must not widen the shared suffix column.
    if (suffix.length() == 0 || (captionLeft && width != 0)) return 0;
    return clamp(int64_t{textWidthOf(suffix, false)} + x(5));
}

int32_t sclDialogEdit::layoutWidth(int32_t captionCol, int32_t suffixCol) {
    const bool absent = sclCaptionAbsent(caption), above = sclCaptionAbove(caption);
    // The same condition as in suffixWidth, seen from the other side: these edits take the shared
    // suffix column, the others reserve just their own suffix. The two tests have to change
    // together.
    if (absent || above || width == 0) suffixColumn = suffixCol;
    else suffixColumn = suffix.length() > 0 ? clamp(int64_t{textWidthOf(suffix, false)} + x(3)) : 0;
    int64_t editWidth = 0;
    pixelWidth = 0;
    if (width != 0) {
        editWidth = int64_t{width} * baseX() + editFrame;
        // Here pixelWidth covers the edit alone, without caption or suffix. With a cell 8 wide, a
        // width of 10 gives 88, and a left caption column of 50 makes the answer 138 when there is
        // no suffix.
        pixelWidth = clamp(editWidth);
    } else {
        editWidth = (isNumber() ? defaultNumberEditChars : defaultTextEditChars) * baseX() + editFrame;
    }
    const int64_t result = editWidth + suffixColumn;
    if (absent) return clamp(result);
    if (!above) {
        captionColumn = captionCol;
        return clamp(result + captionCol);
    }
    // With the caption above, the edit fills the column even if a width was given; the given width
    // still counts in the width answered, which is at least that of the caption.
    pixelWidth = 0;
    return clamp(std::max<int64_t>(result, textWidthOf(caption, true)));
}

int32_t sclDialogEdit::layoutBounds(int32_t top, int32_t columnWidth) {
    // With a cell 16 high the edit row takes 28 pixels, and a caption above adds 22 for a total of
    // 50.
    int64_t height = y(14);
    if (sclCaptionAbove(caption)) height += y(11);
    bounds = {0, top, columnWidth, clamp(top + height)};
    return bounds.bottom;
}

int32_t sclDialogEdit::arrowMin() const {
    // Rounds halves upward, so 2.5 becomes 3 and -2.5 becomes -2. The range is applied while the
    // number is still a double, because converting an out-of-range double to int32_t is undefined.
    return static_cast<int32_t>(std::clamp(std::floor(min + 0.5), double{-arrowLimit}, double{arrowLimit}));
}

int32_t sclDialogEdit::arrowMax() const {
    return static_cast<int32_t>(std::clamp(std::floor(max + 0.5), double{-arrowLimit}, double{arrowLimit}));
}

int sclDialogEdit::acceptsValue(const gvalue& value) {
    return isNumber() ? value.kind() == gvalue::kindReal : value.kind() == gvalue::kindString;
}

int sclDialogEdit::showValue(sclDialogControls& controls, const gvalue& value) {
    if (!acceptsValue(value)) return 0;
    if (!isNumber()) {
        controls.setText(*this, value.text);
        return 1;
    }
    double x = value.number.real;
    // An integer edit shows the nearest whole number, halves going up, but the caller's value is
    // left as it is.
    if (kind == integer) x = std::floor(x + 0.5);
    static const gnumFormat decimal(10);
    gstr text;
    text.assign("", 0);
    decimal.appendToStringExp(text, x);
    controls.setText(*this, text);
    return 1;
}

// Answers 0 only for a number edit whose text is empty, does not parse or is not finite; the
// window has then been told to refuse it and value is unchanged. Text kinds always succeed.
int sclDialogEdit::readValue(sclDialogControls& controls, gvalue& value) {
    gstr text = controls.text(*this);
    if (!isNumber()) {
        // Makes an empty field a string of length 0 and not a null string.
        if (text.isNull()) text.assign("", 0);
        value.setString(std::move(text));
        return 1;
    }
    static const gnumFormat decimal(10, 0, "");
    double x = 0;
    const char* end = nullptr;
    if (text.length() == 0 || decimal.parse(text.c_str(), &end, x, 1) != gnumFormat::ok || !std::isfinite(x)) {
        controls.refuseNumber(*this);
        return 0;
    }
    value.setReal(x);
    return 1;
}

// The order of the fields is the stream format: receive reads them in this same order after the
// type byte, so a change here needs the same change there.
void sclDialogEdit::transmit(gstream& s) const {
    s.writeByte(editType);
    caption.writeTo(s);
    suffix.writeTo(s);
    s.writeByte(static_cast<uint8_t>(kind));
    s.writeDouble(min);
    s.writeDouble(max);
    s.writeInt32(width);
}

void sclDialogEdit::receive(gstream& s) {
    caption = readText(s);
    suffix = readText(s);
    kind = readKind(s, optionalText);
    s.readDouble(min);
    s.readDouble(max);
    width = readSize(s);
}

// --- check box

sclDialogCheckBox::sclDialogCheckBox(const gstr& c) { caption.assignFrom(c); }

void sclDialogCheckBox::prepareCaption() { caption = sclToMnemonic(caption); }

int32_t sclDialogCheckBox::layoutWidth(int32_t, int32_t) { return clamp(int64_t{textWidthOf(caption, true)} + checkMarkRoom); }

int32_t sclDialogCheckBox::layoutBounds(int32_t top, int32_t columnWidth) {
    bounds = {0, top, columnWidth, clamp(int64_t{top} + y(10))};
    return bounds.bottom;
}

int sclDialogCheckBox::acceptsValue(const gvalue& value) { return value.kind() == gvalue::kindBoolean; }

int sclDialogCheckBox::showValue(sclDialogControls& controls, const gvalue& value) {
    if (!acceptsValue(value)) return 0;
    controls.setChecked(*this, value.number.boolean != 0);
    return 1;
}

int sclDialogCheckBox::readValue(sclDialogControls& controls, gvalue& value) {
    value.setBoolean(controls.checked(*this) ? 1 : 0);
    return 1;
}

void sclDialogCheckBox::transmit(gstream& s) const {
    s.writeByte(checkBoxType);
    caption.writeTo(s);
}

void sclDialogCheckBox::receive(gstream& s) { caption = readText(s); }

// --- radio group

void sclDialogRadioGroup::prepareCaption() {
    for (auto it = buttons.rbegin(); it != buttons.rend(); ++it) *it = sclToMnemonic(*it);
}

int32_t sclDialogRadioGroup::layoutWidth(int32_t, int32_t) {
    int64_t widest = 0;
    for (const gstr& b : buttons) widest = std::max<int64_t>(widest, textWidthOf(b, true));
    return clamp(widest + y(7) + checkMarkRoom);
}

int32_t sclDialogRadioGroup::layoutBounds(int32_t top, int32_t columnWidth) {
    const int64_t n = static_cast<int64_t>(buttons.size());
    // Buttons are 9/8 of a cell high with gaps of 2/8 between them: three buttons with a cell 16
    // high take 3 * 18 + 2 * 4 = 62 pixels. The gap is added only from two buttons on, so an empty
    // group has height 0 and not a negative one.
    int64_t height = n * y(9);
    if (n >= 2) height += (n - 1) * y(2);
    bounds = {0, top, columnWidth, clamp(top + height)};
    return bounds.bottom;
}

int sclDialogRadioGroup::addRadioButton(const gstr& text) {
    buttons.push_back(copyOf(text));
    return 1;
}

int sclDialogRadioGroup::acceptsValue(const gvalue& value) {
    uint32_t n = 0;
    return numberUpTo(value, buttons.size(), n);
}

int sclDialogRadioGroup::showValue(sclDialogControls& controls, const gvalue& value) {
    uint32_t n = 0;
    if (!numberUpTo(value, buttons.size(), n)) return 0;
    controls.checkRadio(*this, n);
    return 1;
}

int sclDialogRadioGroup::readValue(sclDialogControls& controls, gvalue& value) {
    uint32_t n = controls.checkedRadio(*this);
    // A number beyond the buttons is read as none checked, so the value handed out always passes
    // acceptsValue's upper limit.
    if (n > buttons.size()) n = 0;
    value.setReal(n);
    return 1;
}

void sclDialogRadioGroup::transmit(gstream& s) const {
    s.writeByte(radioGroupType);
    for (const gstr& b : buttons) b.writeTo(s);
    // The null string ends the buttons, as no count is sent. A button text must therefore not be
    // null, or receive would stop there and take the following bytes for the kind.
    gstr::nullString.writeTo(s);
    s.writeByte(static_cast<uint8_t>(kind));
}

void sclDialogRadioGroup::receive(gstream& s) {
    buttons.clear();
    for (;;) {
        gstr text = readText(s);
        if (text.isNull()) break;
        // Tested before the button is stored, so exactly maxReceived are accepted and one more is
        // refused; without it the list would grow for as long as the peer kept sending.
        if (static_cast<int32_t>(buttons.size()) >= sclDialogEntries::maxReceived) malformed();
        buttons.push_back(std::move(text));
    }
    kind = readKind(s, optional);
}

// --- entries of lists and menus

int32_t sclDialogEntries::add(const gstr& text) {
    entries.push_back(copyOf(text));
    return 1;
}

// For the entries "a", null, "c" the count is 3, or 2 when deleted ones are left out. A list asked
// by a menu statement, or the reverse, leaves count untouched and answers the status of the family
// that was asked for.
int32_t sclDialogEntries::countItems(bool menu, bool nonDeletedOnly, int32_t& count) {
    if (menu != isMenu()) return menu ? sclDialogStatus::notAMenu : sclDialogStatus::notAList;
    if (nonDeletedOnly) count = static_cast<int32_t>(std::count_if(entries.begin(), entries.end(), [](const gstr& e) { return !e.isNull(); }));
    else count = static_cast<int32_t>(entries.size());
    return sclDialogStatus::done;
}

// The index counts from 0, while the numbers in showValue and readValue count from 1. A deleted
// entry answers the same status as an index outside the range, and text is then unchanged.
int32_t sclDialogEntries::itemText(bool menu, int32_t index, gstr& text) {
    if (menu != isMenu()) return menu ? sclDialogStatus::notAMenu : sclDialogStatus::notAList;
    const int32_t missing = menu ? sclDialogStatus::noSuchMenuEntry : sclDialogStatus::noSuchListEntry;
    if (index < 0 || index >= static_cast<int32_t>(entries.size()) || entries[static_cast<size_t>(index)].isNull())
        return missing;
    text.assignFrom(entries[static_cast<size_t>(index)]);
    return sclDialogStatus::done;
}

// Holds indices and not texts, so a control can sort its lines and still report the original entry
// numbers. The stable sort keeps entries that differ only in case in index order: "pear", null,
// "Apple", "apple" gives 2, 3, 0.
std::vector<int32_t> sclDialogEntries::shownOrder() const {
    std::vector<int32_t> order;
    for (size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].isNull()) order.push_back(static_cast<int32_t>(i));
    if (sorted())
        std::stable_sort(order.begin(), order.end(), [this](int32_t a, int32_t b) {
            return entries[static_cast<size_t>(a)].compareNoCase(entries[static_cast<size_t>(b)]) < 0;
        });
    return order;
}

// Text and index choose among four cases: append, replace, delete all and delete one. On success
// index may be changed: an append sets it to the new entry, and deleting one sets it to a
// neighbour still shown, or -1 if none is left. The error returns come before changed is set, so a
// failed edit causes no refill.
int32_t sclDialogEntries::editItems(bool menu, int32_t& index, const gstr* text) {
    if (menu != isMenu()) return menu ? sclDialogStatus::notAMenu : sclDialogStatus::notAList;
    const int32_t missing = menu ? sclDialogStatus::noSuchMenuEntry : sclDialogStatus::noSuchListEntry;
    const int32_t count = static_cast<int32_t>(entries.size());
    if (index >= count) return missing;
    if (text && index < 0) {
        index = count;
        entries.push_back(copyOf(*text));
    } else if (text) {
        // Replacing a deleted entry brings it back under its old number.
        entries[static_cast<size_t>(index)] = copyOf(*text);
    } else if (index < 0) {
        // Unlike the deletion of one entry, this leaves no null strings behind, so numbering
        // starts again from 0.
        entries.clear();
    } else {
        if (entries[static_cast<size_t>(index)].isNull()) return missing;
        int32_t next = -1;
        if (sorted()) {
            // Must be taken before the entry is set to null, because shownOrder leaves out deleted
            // entries and the search would not find it. With "pear", "Apple", "fig" the order is
            // 1, 2, 0: deleting 2 answers 0, and deleting 0, the last one shown, answers 2.
            const std::vector<int32_t> order = shownOrder();
            const auto at = std::find(order.begin(), order.end(), index);
            if (at + 1 != order.end()) next = *(at + 1);
            else if (at != order.begin()) next = *(at - 1);
        } else {
            // Looks forward first, then backward, skipping deleted entries; next turning
            // non-negative stops both loops. With "a", "b", null, "d", deleting 1 answers 3, and
            // deleting 3 after that answers 0.
            for (int32_t i = index + 1; i < count && next < 0; ++i)
                if (!entries[static_cast<size_t>(i)].isNull()) next = i;
            for (int32_t i = index - 1; i >= 0 && next < 0; --i)
                if (!entries[static_cast<size_t>(i)].isNull()) next = i;
        }
        entries[static_cast<size_t>(index)] = gstr();
        index = next;
    }
    changed = true;
    return sclDialogStatus::done;
}

// Refills the control once for however many edits came before. The flag is shared with
// transmitChanges, so whichever runs first uses it up.
void sclDialogEntries::applyChanges(sclDialogControls& controls) {
    if (!changed) return;
    controls.refill(*this);
    changed = false;
}

int32_t sclDialogEntries::widestEntry() {
    int64_t widest = 0;
    for (const gstr& e : entries)
        if (!e.isNull()) widest = std::max<int64_t>(widest, textWidthOf(e, false));
    return clamp(widest);
}

int sclDialogEntries::acceptsValue(const gvalue& value) {
    uint32_t n = 0;
    return numberUpTo(value, entries.size(), n);
}

int sclDialogEntries::showValue(sclDialogControls& controls, const gvalue& value) {
    uint32_t n = 0;
    if (!numberUpTo(value, entries.size(), n)) return 0;
    controls.selectEntry(*this, n);
    return 1;
}

int sclDialogEntries::readValue(sclDialogControls& controls, gvalue& value) {
    uint32_t n = controls.selectedEntry(*this);
    // Keeps a number from the control within the present entries; anything above them reads as no
    // selection.
    if (n > entries.size()) n = 0;
    value.setReal(n);
    return 1;
}

void sclDialogEntries::writeEntries(gstream& s) const {
    if (s.peerVersion() >= gpeerSince::dialogCountedEntries) {
        s.writeInt32(static_cast<int32_t>(entries.size()));
        // With the count sent ahead, deleted entries can go as null strings and arrive still
        // deleted.
        for (const gstr& e : entries) e.writeTo(s);
        return;
    }
    // The older form ends at the first null string: a deleted entry goes as an empty one,
    // so that the entries after it keep their numbers.
    static const gstr empty("");
    for (const gstr& e : entries) (e.isNull() ? empty : e).writeTo(s);
    gstr::nullString.writeTo(s);
}

void sclDialogEntries::readEntries(gstream& s) {
    std::vector<gstr> read;
    if (s.peerVersion() >= gpeerSince::dialogCountedEntries) {
        const int32_t count = readInt32(s);
        if (count < unchangedEntries || count > maxReceived) malformed();
        // Leaves the present entries as they are, unlike a count of 0, which empties them.
        if (count == unchangedEntries) return;
        for (int32_t i = 0; i < count; ++i) read.push_back(readText(s));
    } else {
        for (;;) {
            gstr text = readText(s);
            if (text.isNull()) break;
            if (static_cast<int32_t>(read.size()) >= maxReceived) malformed();
            read.push_back(std::move(text));
        }
    }
    // Replaced only after all strings were read, so an error on the way leaves the old entries
    // whole.
    entries = std::move(read);
}

void sclDialogEntries::transmitChanges(gstream& s) {
    s.writeByte(typeNumber());
    if (!changed) {
        s.writeInt32(unchangedEntries);
        return;
    }
    s.writeInt32(static_cast<int32_t>(entries.size()));
    for (const gstr& e : entries) e.writeTo(s);
    changed = false;
}

// The type byte is checked against this object, so changes for a menu cannot land in a list. New
// entries set changed, which makes the next applyChanges refill the control; an unchanged message
// leaves the flag alone.
void sclDialogEntries::receiveChanges(gstream& s) {
    if (readByte(s) != typeNumber()) malformed();
    const int32_t count = readInt32(s);
    if (count < unchangedEntries || count > maxReceived) malformed();
    if (count == unchangedEntries) return;
    std::vector<gstr> read;
    for (int32_t i = 0; i < count; ++i) read.push_back(readText(s));
    entries = std::move(read);
    changed = true;
}

// --- list

sclDialogList::sclDialogList(const gstr& c, int32_t k, int32_t w, int32_t h) : kind(k), height(h), width(w) {
    caption.assignFrom(c);
}

void sclDialogList::prepareCaption() { caption = sclToMnemonic(caption); }

// Without a height, deleted entries do not count: 25 entries with 10 deleted give 15 lines, and 25
// with none deleted give 20.
int32_t sclDialogList::lines() const {
    if (height != 0) return height;
    const auto shown = std::count_if(entries.begin(), entries.end(), [](const gstr& e) { return !e.isNull(); });
    return static_cast<int32_t>(std::min<int64_t>(shown, maxAutomaticLines));
}

int32_t sclDialogList::layoutWidth(int32_t, int32_t) {
    const int64_t frame = int64_t{measure().scrollBarWidth()} + listFrame;
    int64_t result = 0;
    pixelWidth = 0;
    if (width != 0) {
        // A given width below 20 characters is raised to 20. With a cell 8 wide and a scroll bar
        // of 16, a width of 10 gives 160 + 16 + 8 = 184 pixels.
        result = std::max(int64_t{width} * baseX(), minimumListChars * baseX()) + frame;
        pixelWidth = clamp(result);
    } else {
        result = std::max<int64_t>(minimumListChars * baseX(), widestEntry()) + frame;
    }
    const int64_t captionWide = textWidthOf(caption, true);
    // A wide caption widens the column only; pixelWidth keeps the list itself at its given size.
    if (!sclCaptionAbsent(caption) && captionWide >= result) return clamp(captionWide);
    return clamp(result);
}

int32_t sclDialogList::layoutBounds(int32_t top, int32_t columnWidth) {
    // Needs layoutWidth to have run, as it takes pixelWidth from there. Any caption of a list gets
    // a line above it, with or without a carriage return. Five lines with a cell 16 high and a
    // caption take 80 + 4 + 22 = 106 pixels.
    int64_t h = int64_t{lines()} * baseY() + listLinePadding;
    if (!sclCaptionAbsent(caption)) h += y(11);
    bounds = {0, top, pixelWidth ? pixelWidth : columnWidth, clamp(top + h)};
    return bounds.bottom;
}

void sclDialogList::transmit(gstream& s) const {
    s.writeByte(listType);
    caption.writeTo(s);
    writeEntries(s);
    s.writeByte(static_cast<uint8_t>(kind));
    s.writeInt32(height);
    if (s.peerVersion() >= gpeerSince::dialogCountedEntries) s.writeInt32(width);
}

void sclDialogList::receive(gstream& s) {
    caption = readText(s);
    readEntries(s);
    kind = readKind(s, sortedOptional);
    height = readSize(s);
    // Present only in the newer form, matching transmit; with an older peer the width stays as it
    // was, which is 0 for an object fresh from create.
    if (s.peerVersion() >= gpeerSince::dialogCountedEntries) width = readSize(s);
}

// --- menu

sclDialogMenu::sclDialogMenu(const gstr& c, int32_t k, int32_t w) : kind(k), width(w) { caption.assignFrom(c); }

void sclDialogMenu::prepareCaption() { caption = sclToMnemonic(caption); }

int32_t sclDialogMenu::captionWidth() {
    if (sclCaptionAbsent(caption) || sclCaptionAbove(caption)) return 0;
    return clamp(int64_t{textWidthOf(caption, true)} + x(5));
}

// Differs from the edit in that pixelWidth includes the suffix and caption columns, because
// layoutBounds uses it as the whole object's right edge. With a cell 8 wide, a width of 30, no
// suffix and a left caption column of 50, base is 20 + 240 + 8 = 268 and both the answer and
// pixelWidth are 318.
int32_t sclDialogMenu::layoutWidth(int32_t captionCol, int32_t suffixCol) {
    suffixColumn = suffixCol;
    const int64_t chars = width != 0 ? std::max(int64_t{width} * baseX(), minimumListChars * baseX())
                                     : std::max<int64_t>(minimumListChars * baseX(), widestEntry());
    const int64_t base = int64_t{suffixCol} + x(10) + chars + editFrame;
    pixelWidth = width != 0 ? clamp(base) : 0;
    if (sclCaptionAbsent(caption)) return clamp(base);
    if (!sclCaptionAbove(caption)) {
        captionColumn = captionCol;
        if (pixelWidth) pixelWidth = clamp(int64_t{pixelWidth} + captionCol);
        return clamp(base + captionCol);
    }
    return clamp(std::max<int64_t>(base, textWidthOf(caption, true)));
}

int32_t sclDialogMenu::layoutBounds(int32_t top, int32_t columnWidth) {
    // The height is that of one row, whatever the number of entries, plus a line if the caption
    // stands above.
    int64_t h = y(14);
    if (sclCaptionAbove(caption)) h += y(11);
    bounds = {0, top, pixelWidth ? pixelWidth : columnWidth, clamp(top + h)};
    return bounds.bottom;
}

void sclDialogMenu::transmit(gstream& s) const {
    s.writeByte(menuType);
    caption.writeTo(s);
    writeEntries(s);
    s.writeByte(static_cast<uint8_t>(kind));
    if (s.peerVersion() >= gpeerSince::dialogCountedEntries) s.writeInt32(width);
}

void sclDialogMenu::receive(gstream& s) {
    caption = readText(s);
    readEntries(s);
    kind = readKind(s, optional);
    if (s.peerVersion() >= gpeerSince::dialogCountedEntries) width = readSize(s);
}
