/*
 * Creates, configures and runs the elements that make up a command frame. The factory gives each
 * element its scope, keywords then fill it and resolve parameter names in the scope's tables, and
 * gbuildElements has every element write its own row. Most elements write in pass 1; lengths and
 * check values reserve their space there and fill it in pass 2, when the other rows have their
 * sizes. A DATA placeholder runs the same process on a nested list and merges the outcome into its
 * single row.
 */
#include "devices/family2/gcommandelement.h"

#include <cmath>

#include "devices/family2/gbitfieldelement.h"
#include "devices/family2/gframechecksum.h"
#include "station/gkeywordids.h"
#include "station/gobjectkind.h"

void gappendString(gsendRow& row, gstr&& text) {
    // strings and delays are parallel: entry i of delays belongs to string i, so code that adds to
    // or clears one must do the same to the other.
    row.strings.push_back(std::move(text));
    row.delays.push_back(gsendSequence::noPause);
}

gstr gzeroBytes(int32_t count) {
    gstr out("", 0);
    for (int32_t i = 0; i < count; ++i) out.appendChar('\0');
    return out;
}

int64_t gtotalLength(const std::vector<gsendRow>& rows, int32_t first, int32_t last) {
    // Both ends are included, and a last below first gives 0. The caller must keep the indexes
    // inside rows.
    int64_t total = 0;
    for (int32_t i = first; i <= last; ++i)
        for (const gstr& s : rows[static_cast<size_t>(i)].strings) total += s.length();
    return total;
}

void gbuildElements(g2buildContext& context, const gcommandElementList& elements, std::vector<gsendRow>& rows) {
    // Saved because a DATA placeholder calls this again in the middle of an outer build. Without
    // the restore, later outer elements would find context.rows pointing at the placeholder's
    // local vector, which is gone by then.
    const int32_t savedIndex = context.index;
    std::vector<gsendRow>* savedRows = context.rows;
    rows.clear();
    // All rows exist before the first element runs, so the row count is final in pass 1 and the
    // row references stay valid throughout.
    rows.resize(elements.size());
    context.rows = &rows;
    // Pass 2 also goes in order, so a CHECKSUM placed after a LENGTH covers the finished length
    // and not its zero bytes.
    for (int pass = 1; pass <= 2; ++pass) {
        for (size_t i = 0; i < elements.size(); ++i) {
            context.index = static_cast<int32_t>(i);
            elements[i]->build(context, pass, rows[i]);
        }
    }
    context.index = savedIndex;
    context.rows = savedRows;
}

std::unique_ptr<gcommandElement> gcreateCommandElement(int kindId, const g2elementScope& scope) {
    std::unique_ptr<gcommandElement> made;
    switch (kindId) {
    case keywordFixedString: made = std::make_unique<gfixedStringElement>(); break;
    case keywordDelay: made = std::make_unique<gdelayElement>(); break;
    case keywordBistate: made = std::make_unique<gbistateElement>(); break;
    case keywordDigitalNumber: made = std::make_unique<gdigitalNumberElement>(); break;
    case keywordDigitalStrings: made = std::make_unique<gdigitalStringsElement>(); break;
    case keywordString: made = std::make_unique<gstringElement>(); break;
    case keywordAnalog: made = std::make_unique<ganalogElement>(); break;
    case keywordLength: made = std::make_unique<glengthElement>(); break;
    case keywordChecksum: made = std::make_unique<gchecksumCommandElement>(); break;
    case keywordBitField: made = std::make_unique<gbitFieldElement>(); break;
    case keywordData:
        // A placeholder claims its name in scope.dataNames, so it is not made without that table.
        // DATA blocks are kept from nesting by allowData.
        if (!scope.allowData || scope.dataNames == nullptr) return nullptr;
        made = std::make_unique<gdataPlaceholder>();
        break;
    default: return nullptr;
    }
    // Must be set before the first keyword is parsed, because parameter and data names are looked
    // up through it.
    made->scope = scope;
    return made;
}

// --- parameter references

int g2parameterRef::parseKeyword(int id, const gstr& value, int32_t valueType, const g2elementScope& owner) {
    int32_t wanted = g2scopeNone;
    gparameterTable* table = nullptr;
    switch (id) {
    case keywordDriverParam: wanted = g2scopeDriver; table = owner.driverParameters; break;
    case keywordTemplateParam: wanted = g2scopeTemplate; table = owner.templateParameters; break;
    case keywordParameter: wanted = g2scopeCommand; table = owner.commandParameters; break;
    default: return gstationObject::unknownKeyword;
    }
    // Tested after the switch, so that other keywords still get unknownKeyword and reach the
    // element's own parsing once a reference is set.
    if (scope != g2scopeNone) return gstationObject::givenTwice;
    gstr read;
    const char* rest = nullptr;
    if (table == nullptr || read.readToken(value.c_str(), &rest, 0) != 1 || read.length() == 0)
        return gstationObject::badValue;
    // The first mention of a parameter fixes its type and later ones must agree: a BISTATE
    // reference to a name already used as digital is a bad value. Name and scope are set last, so
    // a failed line leaves the reference unset.
    gvalueType* declared = table->crossReferenceAs(read, wanted);
    if (declared->kind == 0) declared->kind = valueType;  // a reference before the declaration
    if (declared->kind != valueType) return gstationObject::badValue;
    name.take(read);
    scope = wanted;
    return gstationObject::accepted;
}

const gregisterValue* g2parameterRef::value(const g2buildContext& context, int32_t valueType) const {
    const gregisterValue* found = context.parameterValue(scope, name);
    // The type is checked again on the exchange's value. Elements take null as a missing value and
    // write a neutral one, which keeps the field in the frame.
    return found != nullptr && found->kind == valueType ? found : nullptr;
}

int gparameterElement::parseKeyword(int id, const gstr& value) {
    int result = ref.parseKeyword(id, value, valueType(), scope);
    if (result != unknownKeyword) return result;
    result = parseOwn(id, value);
    if (result != unknownKeyword) return result;
    return gstationObject::parseKeyword(id, value);
}

// --- constant kinds

int gfixedStringElement::parseKeyword(int id, const gstr& value) {
    if (id != keywordString) return gstationObject::parseKeyword(id, value);
    // Null means not given; this works because an empty text is refused below.
    if (!text.isNull()) return givenTwice;
    gstr read;
    if (read.parseSingleValue(value.c_str(), 0) != 1 || read.length() == 0) return badValue;
    text.take(read);
    return accepted;
}

void gfixedStringElement::build(g2buildContext&, int pass, gsendRow& row) const {
    if (pass != 1) return;
    gstr out;
    out.assignFrom(text);
    gappendString(row, std::move(out));
}

int gdelayElement::parseKeyword(int id, const gstr& value) {
    if (id != keywordDelay) return gstationObject::parseKeyword(id, value);
    // Infinite doubles as the not-given mark, so it cannot be accepted as a value. A zero pause is
    // refused too.
    if (!(delay == gtimeout::infinite)) return givenTwice;
    gtimeout read = gtimeout::infinite;
    if (read.parse(value.c_str()) != 1 || read.milliseconds() == 0 || read == gtimeout::infinite) return badValue;
    delay = read;
    return accepted;
}

void gdelayElement::build(g2buildContext&, int pass, gsendRow& row) const {
    if (pass != 1) return;
    // The pause hangs on an empty string, so it keeps the two lists paired and adds nothing to a
    // LENGTH.
    row.strings.emplace_back("", 0);
    row.delays.push_back(static_cast<int32_t>(delay.milliseconds()));
}

// --- parameter-bound kinds

int gbistateElement::parseOwn(int id, const gstr& value) {
    switch (id) {
    case keywordOnString: return readTextItem(onText, value);
    case keywordOffString: return readTextItem(offText, value);
    default: return unknownKeyword;
    }
}

int gbistateElement::validate() {
    return ref.validate() && (onText.length() > 0 || offText.length() > 0) ? 1 : 0;
}

void gbistateElement::build(g2buildContext& context, int pass, gsendRow& row) const {
    if (pass != 1) return;
    const gregisterValue* v = value(context);
    gstr out;
    // A missing value counts as OFF. If the chosen text was never given, an empty string is still
    // appended.
    out.assignFrom(v != nullptr && v->number != 0 ? onText : offText);
    if (out.isNull()) out.assign("", 0);
    gappendString(row, std::move(out));
}

void gdigitalNumberElement::build(g2buildContext& context, int pass, gsendRow& row) const {
    if (pass != 1) return;
    const gregisterValue* v = value(context);
    gstr out("", 0);
    encoding.encode(out, v != nullptr ? v->number : 0);
    gappendString(row, std::move(out));
}

void gdigitalStringsElement::build(g2buildContext& context, int pass, gsendRow& row) const {
    if (pass != 1) return;
    const gregisterValue* v = value(context);
    gstr out = strings.text(v != nullptr ? v->number : 0);
    if (out.isNull()) out.assign("", 0);
    gappendString(row, std::move(out));
}

void gstringElement::build(g2buildContext& context, int pass, gsendRow& row) const {
    if (pass != 1) return;
    const gregisterValue* v = value(context);
    gstr out("", 0);
    field.format(v != nullptr ? v->text : gstr::emptyString, out);
    gappendString(row, std::move(out));
}

int greadFiniteReal(double& field, bool& given, const gstr& value) {
    // A separate flag is needed because any finite number is a legal value, including the defaults
    // 1 and 0. The field changes only on success.
    if (given) return gstationObject::givenTwice;
    double read = 0.0;
    if (gparseReal(value.c_str(), read) != 1 || !std::isfinite(read)) return gstationObject::badValue;
    field = read;
    given = true;
    return gstationObject::accepted;
}

int ganalogElement::parseOwn(int id, const gstr& value) {
    switch (id) {
    case keywordFactor: return greadFiniteReal(factor, factorGiven, value);
    case keywordOffset: return greadFiniteReal(offset, offsetGiven, value);
    default: return encoding.parseKeyword(id, value);
    }
}

void ganalogElement::end() { encoding.end(); }

void ganalogElement::build(g2buildContext& context, int pass, gsendRow& row) const {
    if (pass != 1) return;
    const gregisterValue* v = value(context);
    gstr out("", 0);
    // With factor 0.5 and offset 2, a value of 50 is written as 27; a missing value counts as 0
    // and is written as 2.
    encoding.encode(out, v != nullptr ? v->real * factor + offset : offset);
    gappendString(row, std::move(out));
}

// --- LENGTH

int greadSkipCount(int32_t& field, const gstr& value) {
    // -1 can mark an unset field because negative counts are refused.
    if (field != -1) return gstationObject::givenTwice;
    int32_t n = 0;
    if (gparseInt32(value.c_str(), n) != 1 || n < 0) return gstationObject::badValue;
    field = n;
    return gstationObject::accepted;
}

int glengthElement::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordCharSize: {
        if (charSize != 0) return givenTwice;
        int32_t n = 0;
        if (gparseInt32(value.c_str(), n) != 1 || n < 1 || n > 4) return badValue;
        charSize = static_cast<uint8_t>(n);
        return accepted;
    }
    case keywordSkipFirst: return greadSkipCount(skipFirst, value);
    case keywordSkipLast: return greadSkipCount(skipLast, value);
    case keywordOffset: {
        // The largest int32 is the not-given mark and is refused as input; negative offsets are
        // allowed.
        if (offset != offsetUnset) return givenTwice;
        int32_t n = 0;
        if (gparseInt32(value.c_str(), n) != 1 || n == offsetUnset) return badValue;
        offset = n;
        return accepted;
    }
    // END must be caught here, since everything else falls to the encoding and never reaches the
    // station object.
    case keywordEnd: return gstationObject::parseKeyword(id, value);
    default: return encoding.parseKeyword(id, value, 0);
    }
}

void glengthElement::end() {
    // Replaces the not-given marks, which build() must not see: a charSize of 0 would divide by
    // zero.
    if (charSize == 0) charSize = 1;
    if (skipFirst < 0) skipFirst = 0;
    if (skipLast < 0) skipLast = 0;
    if (offset == offsetUnset) offset = 0;
    encoding.end();
}

void glengthElement::build(g2buildContext& context, int pass, gsendRow& row) const {
    if (pass > 2) return;
    const auto count = static_cast<int32_t>(context.rows->size());
    // Computed in 64 bits because a skip count may be as large as an int32 allows. Among 6 rows, a
    // LENGTH at index 1 with both skips at 1 covers rows 3 to 4.
    const int64_t first = int64_t{context.index} + 1 + skipFirst;
    const int64_t last = int64_t{count} - 1 - skipLast;
    // With nothing left to count the field is omitted entirely. Both passes see the same row
    // count, so they decide alike.
    if (last < first) return;
    if (pass == 1) {
        // Reserves the encoded width, so that a LENGTH earlier in the list counts this field
        // correctly before it is written.
        gappendString(row, gzeroBytes(encoding.width.width));
        return;
    }
    row.strings.clear();
    row.delays.clear();
    const int64_t total = gtotalLength(*context.rows, static_cast<int32_t>(first), static_cast<int32_t>(last));
    // Rounds up to whole units: 7 characters with charSize 2 give (7 + 1) / 2 = 4, and an offset
    // of -1 makes it 3. A negative outcome is written as 0.
    const int64_t value = (total + charSize - 1) / charSize + offset;
    gstr out("", 0);
    encoding.encode(out, value < 0 ? 0 : static_cast<uint32_t>(value));
    gappendString(row, std::move(out));
}

// --- DATA

int gdataPlaceholder::parseKeyword(int id, const gstr& value) {
    if (id != keywordName) return gstationObject::parseKeyword(id, value);
    if (name != nullptr) return givenTwice;
    gstr read;
    const char* rest = nullptr;
    if (read.readToken(value.c_str(), &rest, 0) != 1 || read.length() == 0) return badValue;
    // A definition: it balances a placeholder an earlier reference may have counted.
    --gundefinedObjects;
    // The cast relies on g2dataNameTable::createNode making g2dataName entries.
    auto* entry = static_cast<g2dataName*>(scope.dataNames->crossReference(read, gundefinedObjects));
    // The name already belongs to another placeholder, which has settled the count, so the
    // decrement above is undone.
    if (entry->claimedBy != nullptr) {
        ++gundefinedObjects;
        return givenTwice;
    }
    entry->claimedBy = this;
    entry->defined = 1;
    name = entry;
    return accepted;
}

const gstr& gdataPlaceholder::getDataName() const { return name != nullptr ? name->name : gstr::nullString; }

void gdataPlaceholder::build(g2buildContext& context, int pass, gsendRow& row) const {
    if (pass != 1) return;
    row.strings.clear();
    row.delays.clear();
    const gcommandElementList* block = name != nullptr ? context.dataBlock(name->name) : nullptr;
    // A command without this block leaves the row empty, and it then adds nothing to lengths.
    if (block == nullptr) return;
    std::vector<gsendRow> inner;
    // Runs both passes on the block at once, so a LENGTH inside it counts only the block's own
    // rows.
    gbuildElements(context, *block, inner);
    // Flattened into one row, so the skip counts of outer elements treat the whole block as a
    // single element. Each delay moves with its string.
    for (gsendRow& r : inner) {
        for (size_t i = 0; i < r.strings.size(); ++i) {
            row.strings.push_back(std::move(r.strings[i]));
            row.delays.push_back(r.delays[i]);
        }
    }
}
