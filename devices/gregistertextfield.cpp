/*
 * Turns register state into pieces of command text. While a command definition is read, the field
 * list opens a field for a DATA line and hands it to the owner as its child, and the field's
 * keyword parser fills it from the lines that follow. Keywords a field does not know fall through
 * to its base classes, so the substitute texts are parsed in one place. Defaults are filled in by
 * end(), which must therefore run before text is composed. Composing asks the fields in order, and
 * each first lets a masked or invalid register replace its normal output.
 */
#include "devices/gregistertextfield.h"

#include <cmath>

#include "foundation/gnumformat.h"
#include "registers/ganalogsupplement.h"
#include "registers/gregister.h"
#include "registers/gstringsupplement.h"
#include "station/gkeywordids.h"
#include "station/gobjectkind.h"

namespace {

// An empty text passes, so callers that need content test the length themselves. The cast keeps
// bytes above 127 from reaching the test as negative numbers.
bool allPrintable(const gstr& text) {
    for (int32_t i = 0; i < text.length(); ++i)
        if (!gisPrint(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

}  // namespace

int gdataReadText(gstr& field, const gstr& value) {
    // The null state records that no value was given yet, so a repeated line is reported as such
    // even when its value is bad too.
    if (!field.isNull()) return gstationObject::givenTwice;
    gstr text;
    const char* after = nullptr;
    if (text.readToken(value.c_str(), &after, 0) != 1 || text.length() == 0 || !allPrintable(text))
        return gstationObject::badValue;
    // Reached only once the whole value has passed, so a refused line leaves the field null and it
    // can still be given.
    field.take(text);
    return gstationObject::accepted;
}

gregister* gdataReadRegister(const gstr& value) {
    gstr name;
    const char* after = nullptr;
    if (name.readToken(value.c_str(), &after, 0) != 1 || name.length() == 0) return nullptr;
    gobjectTable& table = gobjectKind::bistateRegister().table;
    if (table.getFactory() == nullptr) return nullptr;
    // The cast gives null when the table's object is not a gregister, which callers turn into a
    // bad value.
    return dynamic_cast<gregister*>(table.crossReference(name, gundefinedObjects));
}

namespace {

// A finite real given once.
int readFactor(double& field, bool& given, const gstr& value) {
    // A separate flag is needed because 0 is a legitimate factor or offset and cannot stand for
    // "not given".
    if (given) return gstationObject::givenTwice;
    double x = 0.0;
    if (gparseReal(value.c_str(), x) != 1 || !std::isfinite(x)) return gstationObject::badValue;
    field = x;
    given = true;
    return gstationObject::accepted;
}

}  // namespace

// --- gdataField and the list

std::unique_ptr<gdataField> gdataField::create(int kindKeywordId) {
    switch (kindKeywordId) {
    case keywordString: return std::make_unique<gregisterTextField>();
    case keywordRegisterStatus: return std::make_unique<gregisterStatusField>();
    case keywordAnalogNumber: return std::make_unique<ganalogNumberField>();
    default: return nullptr;
    }
}

int gdataFieldList::parseData(gstationObject& owner, const gstr& value, factory make) {
    int kind = -1;
    if (gparseKeywordId(value.c_str(), kind) != 1) return gstationObject::badValue;
    std::unique_ptr<gdataField> field = make(kind);
    if (!field) return gstationObject::badValue;
    // The owner gets a plain pointer while the list keeps ownership. The pointer is taken before
    // the move empties the local one, and it stays valid as the vector grows, because growth moves
    // the unique_ptrs and not the fields.
    owner.child = field.get();
    m_fields.push_back(std::move(field));
    return gstationObject::accepted;
}

void gdataFieldList::compose(gstr& out) const {
    for (const auto& field : m_fields) field->text(out);
}

// --- gerrorStrings

int gerrorStrings::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordErrorString: return gdataReadText(errorText, value);
    case keywordMaskedString: return gdataReadText(maskedText, value);
    default: return gstationObject::parseKeyword(id, value);
    }
}

// Masking is tested first, so a register that is both masked and invalid writes the masked text.
int gerrorStrings::appendSubstitute(const gregister& reg, gstr& out) const {
    if (reg.isMasked()) {
        out.append(maskedText);
        return 1;
    }
    if (reg.invalid() != 0) {
        out.append(errorText);
        return 1;
    }
    return 0;
}

void gerrorStrings::end() {
    if (errorText.isNull()) errorText.assign("", 0);
    if (maskedText.isNull()) maskedText.assign("", 0);
}

// --- gregisterTextField

int gregisterTextField::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordRegister: {
        if (reg != nullptr) return givenTwice;
        gregister* found = gdataReadRegister(value);
        if (found == nullptr) return badValue;
        auto* supplement = static_cast<gstringSupplement*>(found->getStringSupplement());
        if (supplement == nullptr) return badValue;
        // Both pointers are set together, after the last check, so a refused line leaves neither
        // behind and text() can use the supplement without asking for it again.
        reg = found;
        string = supplement;
        return accepted;
    }
    case keywordFormat: {
        // The fill character doubles as the mark that FORMAT was given, which is why validate()
        // tests it against 0.
        if (fill != 0) return givenTwice;
        gstr character;
        const char* rest = nullptr;
        const int read = character.readToken(value.c_str(), &rest, 0);
        if (read == 0 || character.length() != 1 || !gisPrint(static_cast<unsigned char>(character[0])))
            return badValue;
        int32_t w = 0, right = 0;
        // The character may stand alone, leaving width 0, which means no fitting. If anything
        // follows it, both a positive width and a side are required.
        if (read == 2) {
            const char* afterWidth = nullptr;
            if (gparseInt32Prefix(rest, &afterWidth, w) != 2 || w <= 0) return badValue;
            int word = -1;
            if (gparseKeywordId(afterWidth, word) != 1) return badValue;
            if (word == keywordRight) {
                right = 1;
            } else if (word != keywordLeft) {
                return badValue;
            }
        }
        fill = character[0];
        width = w;
        rightJustified = right;
        return accepted;
    }
    default: return gerrorStrings::parseKeyword(id, value);
    }
}

void gregisterTextField::text(gstr& out) const {
    if (reg == nullptr || string == nullptr || appendSubstitute(*reg, out)) return;
    gstr value;
    {
        // The lock is held just while the value is fetched; fitting works on the local text
        // afterwards.
        gmutexLock lock(string->mutex, gtimeout::infinite);
        // The flags are read again under the lock: a register masked or made invalid in
        // between gives no text rather than a stale one.
        if (!reg->isMasked() && reg->invalid() == 0) value.assignFrom(string->value);
    }
    // A missing value is fitted like an empty one: with width 5 and fill * it becomes *****, with
    // width 0 it adds nothing.
    if (value.isNull()) value.assign("", 0);

    gstr fitted;
    const int32_t n = value.length();
    // With width 5 and fill *, "abc" becomes "**abc" when right justified and "abc**" otherwise.
    if (width != 0 && n < width) {
        gstr padding;
        padding.setLength(width - n);
        for (int32_t i = 0; i < width - n; ++i) padding[i] = fill;
        if (rightJustified) {
            fitted.take(padding);
            fitted.append(value);
        } else {
            fitted.take(value);
            fitted.append(padding);
        }
    } else if (width != 0 && n > width) {
        // Right justification keeps the end of a long text: for "abcdefg" and width 5 it starts at
        // 7 - 5 = 2 and gives "cdefg"; left justification gives "abcde".
        fitted.assign(value.data() + (rightJustified ? n - width : 0), width);
    } else {
        fitted.take(value);
    }
    // Replacement is one byte for one byte, so the fitted width still holds and control characters
    // in the register's text do not reach the command.
    for (int32_t i = 0; i < fitted.length(); ++i)
        if (!gisPrint(static_cast<unsigned char>(fitted[i]))) fitted[i] = fill;
    out.append(fitted);
}

// --- gregisterStatusField

int gregisterStatusField::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordRegister: {
        if (reg != nullptr) return givenTwice;
        gregister* found = gdataReadRegister(value);
        if (found == nullptr) return badValue;
        reg = found;
        return accepted;
    }
    case keywordOnString: return gdataReadText(onText, value);
    case keywordOffString: return gdataReadText(offText, value);
    default: return gerrorStrings::parseKeyword(id, value);
    }
}

void gregisterStatusField::text(gstr& out) const {
    if (reg == nullptr || appendSubstitute(*reg, out)) return;
    // A latched alarm keeps the on text even after the condition itself has gone.
    if (reg->condition() == 1 || reg->latch() == glatch::latched) {
        out.append(onText);
    } else {
        out.append(offText);
    }
}

// --- ganalogNumberField

int ganalogNumberField::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordRegister: {
        if (reg != nullptr) return givenTwice;
        gstr name;
        const char* rest = nullptr;
        const int read = name.readToken(value.c_str(), &rest, 0);
        if (read == 0 || name.length() == 0) return badValue;
        // A name with no word after it selects the plain value.
        which chosen = which::value;
        if (read == 2) {
            int word = -1;
            if (gparseKeywordId(rest, word) != 1) return badValue;
            switch (word) {
            case keywordValue: chosen = which::value; break;
            case keywordMinimum: chosen = which::minimum; break;
            case keywordMaximum: chosen = which::maximum; break;
            case keywordAll: chosen = which::all; break;
            default: return badValue;
            }
        }
        // The lookup uses the analog table, unlike gdataReadRegister(), which searches the bistate
        // one and also refuses text after the name.
        gobjectTable& table = gobjectKind::analogRegister().table;
        if (table.getFactory() == nullptr) return badValue;
        auto* found = dynamic_cast<gregister*>(table.crossReference(name, gundefinedObjects));
        if (found == nullptr) return badValue;
        // A register named here first becomes an analog one.
        auto* supplement = static_cast<ganalogSupplement*>(found->getAnalogSupplement());
        if (supplement == nullptr) return badValue;
        reg = found;
        analog = supplement;
        mode = chosen;
        return accepted;
    }
    case keywordFactor: return readFactor(factor, factorGiven, value);
    case keywordOffset: return readFactor(offset, offsetGiven, value);
    case keywordFormat: {
        if (isSigned != -1) return givenTwice;
        int sign = -1;
        const char* rest = nullptr;
        if (gparseKeywordIdPrefix(value.c_str(), &rest, sign) != 2) return badValue;
        if (sign != keywordSigned && sign != keywordUnsigned) return badValue;
        int32_t places = 0, w = 0;
        const char* afterPlaces = nullptr;
        const int read = gparseInt32Prefix(rest, &afterPlaces, places);
        if (read == 0 || places < 0) return badValue;
        // The least width leaves room for one digit, the point and the decimals: 2 decimals need
        // 4, as in 0.00, so 3 is refused. Without decimals 1 is enough. An omitted width stays 0.
        if (read == 2 && (gparseInt32(afterPlaces, w) != 1 || w < (places == 0 ? 1 : places + 2))) return badValue;
        isSigned = sign == keywordSigned ? 1 : 0;
        decimals = places;
        width = w;
        return accepted;
    }
    default: return gdataField::parseKeyword(id, value);
    }
}

void ganalogNumberField::end() {
    gdataField::end();
    // The flags decide, not the numbers, so an explicit factor of 0 is kept. Without this step an
    // omitted factor would stay 0 and each value would be written as the bare offset.
    if (!offsetGiven) offset = 0.0;
    if (!factorGiven) factor = 1.0;
    if (mode == which::all && separator.isNull()) separator.assign("", 0);
}

int ganalogNumberField::validate() {
    if (reg == nullptr || isSigned == -1) return 0;
    // A separator makes sense only between several values, so one set in another mode refuses the
    // field.
    if (!separator.isNull() && mode != which::all) return 0;
    return gdataField::validate();
}

void ganalogNumberField::text(gstr& out) const {
    if (reg == nullptr || analog == nullptr || appendSubstitute(*reg, out)) return;
    std::vector<double> values;
    std::vector<int8_t> flags;
    analog->getValues(values, flags);
    // A register without values adds nothing, not even a substitute text.
    if (values.empty()) return;
    static const gnumFormat decimal(10, '.');
    auto write = [&](double v) { decimal.appendToStringWidth(out, v * factor + offset, decimals, width, isSigned); };
    // Plain value mode writes the last element. For values 3, 8, 5 it writes 5, minimum writes 3,
    // maximum writes 8, and the mode for all of them writes the three in that order. With factor
    // 0.5 and offset 10, the 8 is written as 14.
    size_t chosen = values.size() - 1;
    switch (mode) {
    case which::all:
        for (size_t i = 0; i < values.size(); ++i) {
            if (i != 0) out.append(separator);
            write(values[i]);
        }
        return;
    case which::minimum:
    case which::maximum:
        chosen = 0;
        // Raw values are compared, before scaling, so with a negative factor the minimum gives the
        // largest written number. Strict comparison keeps the first of equal values.
        for (size_t i = 1; i < values.size(); ++i)
            if (mode == which::minimum ? values[i] < values[chosen] : values[i] > values[chosen]) chosen = i;
        break;
    default: break;
    }
    write(values[chosen]);
}
