/*
 * Reads the settings of the elements that describe a device's reply and matches those elements
 * against the bytes received. gcreateSerialElement makes the element for a keyword and gives it
 * its scope and ordinal, parseKeyword fills it, and match tries it at a position in the context's
 * window. The match methods here move the position only when they succeed. Through the shared
 * context an element also tells whether more bytes could change its answer (settled) and how many
 * it needs (wanted). Values read on the way are kept in the context's match, where a later element
 * can use one as its repeat count.
 */
#include "devices/family2/g2serialelement.h"

#include "devices/family2/g2elementdata.h"
#include "devices/family2/gvalueencoding.h"

#include "station/gkeywordids.h"
#include "station/gobjectkind.h"

// --- error values

const g2errorValue* g2errorValueTable::findErrorValue(const gstr& name) const {
    // Names are compared without regard to case, as in entry, so a value stored as "Err" is found
    // as "ERR".
    for (const auto& [key, value] : m_entries)
        if (key.compareNoCase(name) == 0) return &value;
    return nullptr;
}

// Finds the value stored under the name or adds an empty one. The caller fills it in, so a second
// reading under the same name replaces the first.
g2errorValue& g2errorValueTable::entry(const gstr& name) {
    for (auto& [key, value] : m_entries)
        if (key.compareNoCase(name) == 0) return value;
    gstr key;
    key.assignFrom(name);
    m_entries.emplace_back(std::move(key), g2errorValue{});
    return m_entries.back().second;
}

// --- the base and the factory

int gdefineReplyName(jhashDatabaseTable& table, const gstr& value, jhashDatabaseNode*& out) {
    gstr name;
    const char* rest = nullptr;
    // A token result of 1 means the name stands alone; text after the name is refused as a bad
    // value, and so is an empty name.
    if (name.readToken(value.c_str(), &rest, 0) != 1 || name.length() == 0) return gstationObject::badValue;
    // A definition balances the placeholder an earlier use may have counted.
    --gundefinedObjects;
    // A name seen here for the first time is counted by this call, which cancels the decrement
    // above. A name used earlier was counted then, and the decrement settles it. Either way a new
    // definition leaves nothing owed.
    jhashDatabaseNode* entry = table.crossReference(name, gundefinedObjects);
    // The first definition has already settled the count, so a second one must take its own
    // decrement back before it is refused.
    if (entry->defined) {
        ++gundefinedObjects;
        return gstationObject::givenTwice;
    }
    entry->defined = 1;
    out = entry;
    return gstationObject::accepted;
}

int g2serialElement::parseKeyword(int id, const gstr& value) {
    // CONDITION is the one keyword handled for all kinds of element; the rest go to the station
    // object's own parsing. The derived elements call this for what they don't know themselves.
    if (id != keywordCondition) return gstationObject::parseKeyword(id, value);
    if (condition) return givenTwice;
    // The condition is parsed into a local object first, so a bad value leaves the element without
    // a condition and not with half of one.
    auto read = std::make_unique<g2serialCondition>();
    if (read->parse(value, *scope.valueNames) != 1) return badValue;
    condition = std::move(read);
    return accepted;
}

// Returns null both for an unknown kind and for a kind that has no place in the scope, so the
// caller must check before using the element.
std::unique_ptr<g2serialElement> gcreateSerialElement(int kindId, const g2replyScope& scope, int32_t ordinal) {
    std::unique_ptr<g2serialElement> made;
    switch (kindId) {
    case keywordCommandElementWords: made = std::make_unique<gechoElement>(); break;
    case keywordNumericalValue: made = std::make_unique<gnamedValueElement>(g2valueName::typeNumber); break;
    case keywordStringValue: made = std::make_unique<gnamedValueElement>(g2valueName::typeText); break;
    case keywordNumericalErrorCode:
    case keywordStringErrorCode:
        // Error codes are read only in an error list.
        if (!scope.errorList) return nullptr;
        made = std::make_unique<gerrorCodeElement>(kindId == keywordNumericalErrorCode ? g2errorCode::kindNumber
                                                                                       : g2errorCode::kindText);
        break;
    case keywordBistate: made = std::make_unique<gbistateReplyElement>(); break;
    case keywordDigitalNumber: made = std::make_unique<gdigitalNumberReplyElement>(); break;
    case keywordDigitalStrings: made = std::make_unique<gdigitalStringsReplyElement>(); break;
    case keywordString: made = std::make_unique<gstringReplyElement>(); break;
    case keywordAnalog: made = std::make_unique<ganalogReplyElement>(); break;
    case keywordChecksum: made = std::make_unique<gchecksumReplyElement>(); break;
    case keywordRegexp: made = std::make_unique<gregexpElement>(); break;
    case keywordData:
        // DATA is the reverse: it is refused in an error list and needs a table of data names.
        if (scope.errorList || scope.dataNames == nullptr) return nullptr;
        made = std::make_unique<gelementData>();
        break;
    default: return nullptr;
    }
    // Must be set before any keyword is parsed, since the parse methods look up names in the
    // scope's tables. The ordinal is the element's place in the reply; CHECKSUM uses it to work
    // out which elements it covers.
    made->scope = scope;
    made->ordinal = ordinal;
    return made;
}

// Reduces a value to the part that a field of this type and width can hold, so that a computed
// number can be compared with a received one. A value of 0x1234 in a byte field leaves 0x34.
uint32_t gfieldKeeps(int32_t type, int32_t width, uint32_t value) {
    // Keeps the lowest digits: 12345 with radix 10 and 3 digits gives 12345 % 1000 = 345. Once the
    // limit passes 32 bits every value fits, and returning there also keeps the 64-bit product
    // from overflowing.
    auto keepPower = [&](uint64_t radix, int32_t digits) {
        uint64_t limit = 1;
        for (int32_t i = 0; i < digits; ++i) {
            limit *= radix;
            if (limit > 0xFFFFFFFFull) return value;
        }
        return static_cast<uint32_t>(value % limit);
    };
    switch (type) {
    case gnumberTypeByte:
    case gnumberTypeSignedByte: return value & 0xFFu;
    case gnumberTypeLoHi:
    case gnumberTypeSignedLoHi:
    case gnumberTypeHiLo:
    // Width 2 gives the mask 0xFFFF. Width 4 takes the other branch because shifting a 32-bit one
    // by 32 is undefined, and four bytes hold the whole value anyway.
    case gnumberTypeSignedHiLo: return width >= 1 && width < 4 ? value & ((1u << (8 * width)) - 1) : value;
    // BCD packs two decimal digits into a byte, so width 2 keeps four digits: 123456 becomes 3456.
    case gnumberTypeBcd: return width >= 1 ? keepPower(10, 2 * width) : value;
    default: {
        const int32_t radix = gnumberTypeRadix(type);
        // A type without a radix, or a field without a width, sets no limit and the value passes
        // unchanged.
        return radix != 0 && width > 0 ? keepPower(static_cast<uint64_t>(radix), width) : value;
    }
    }
}

namespace {

// Whether the field's answer may still change with later bytes; a fixed-width field that
// may wants its whole width.
void noteOpen(g2matchContext& context, const gnumberField& field, bool open) {
    context.settled = !open;
    // A field without a width can't say how many bytes will be enough, so wanted keeps what it
    // had.
    if (open && field.width > 0) context.wanted = field.width;
}

// A fixed-width field decides with its width; until then nothing changes.
void noteField(g2matchContext& context, const gnumberField& field, int32_t available) {
    noteOpen(context, field, !field.decidedWithin(available));
}

// Reads the field, noting as noteField does, but a number without a width decides where
// its digits end.
int decodeNoting(g2matchContext& context, const gnumberField& field, const char*& cursor, int32_t available,
                 uint32_t& number) {
    // Starts as open, so a decode that doesn't report otherwise counts as undecided.
    bool open = true;
    const int read = field.decode(cursor, available, number, &open);
    noteOpen(context, field, open);
    return read;
}

// NAME of an element that defines a value name: one non-empty name, once; the name's
// type must agree with what earlier uses recorded.
int defineValueName(g2valueNameTable& table, g2valueName*& out, const gstr& value, int32_t type,
                    const g2serialElement* element) {
    if (out != nullptr) return gstationObject::givenTwice;
    jhashDatabaseNode* node = nullptr;
    const int read = gdefineReplyName(table, value, node);
    if (read != gstationObject::accepted) return read;
    auto* entry = static_cast<g2valueName*>(node);
    // The name may already be recorded with the other type, for example as a number, and now be
    // defined by a STRING VALUE.
    if (entry->type != g2valueName::typeUnknown && entry->type != type) {
        // Takes the definition back and counts the name as undefined again, so that the table and
        // the counter still agree after the refusal.
        entry->defined = 0;
        ++gundefinedObjects;
        return gstationObject::badValue;
    }
    entry->type = type;
    // Set only after the type was accepted, so a refused NAME leaves no pointer to this element in
    // the table.
    entry->definedBy = element;
    out = entry;
    return gstationObject::accepted;
}

}  // namespace

// --- COMMAND ELEMENT

int gechoElement::parseKeyword(int id, const gstr& value) {
    if (id != keywordCommandElement) return g2serialElement::parseKeyword(id, value);
    // A negative index means that no number was given yet.
    if (index >= 0) return givenTwice;
    int32_t n = 0;
    if (gparseInt32(value.c_str(), n) != 1 || n < 1) return badValue;
    // The station file counts from 1 and the rows from 0: COMMAND_ELEMENT 3 becomes index 2.
    index = n - 1;
    return accepted;
}

// Null when the context has no rows, when no number was given, or when the command has fewer rows
// than the number asks for. Each caller treats that as an echo that can't be compared.
const std::vector<gstr>* gechoElement::piecesOf(const g2matchContext& context) const {
    if (context.rows == nullptr || index < 0 || index >= static_cast<int32_t>(context.rows->size())) return nullptr;
    return &(*context.rows)[static_cast<size_t>(index)].strings;
}

namespace {

int32_t echoLength(const std::vector<gstr>& pieces) {
    int32_t length = 0;
    for (const gstr& piece : pieces) length += piece.length();
    return length;
}

}  // namespace

int32_t gechoElement::leadingByte(const g2matchContext& context) const {
    const std::vector<gstr>* pieces = piecesOf(context);
    if (pieces == nullptr) return noLeadingByte;
    // Empty pieces add no bytes, so the first piece with content supplies the byte. The unsigned
    // cast keeps bytes from 0x80 up from turning negative.
    for (const gstr& piece : *pieces)
        if (piece.length() > 0) return static_cast<unsigned char>(piece[0]);
    return noLeadingByte;
}

int32_t gechoElement::leastBytes(const g2matchContext& context) const {
    // Without its row the element never matches: no bound is needed.
    const std::vector<gstr>* pieces = piecesOf(context);
    return pieces != nullptr ? echoLength(*pieces) : 0;
}

// The echo is known before anything is received: it is the row's pieces joined. False means that
// the row is missing; true with an empty string is a row without bytes.
bool gechoElement::fixedBytes(const g2matchContext& context, std::string& out) const {
    out.clear();
    const std::vector<gstr>* pieces = piecesOf(context);
    if (pieces == nullptr) return false;
    for (const gstr& piece : *pieces) out.append(piece.view());
    return true;
}

int gechoElement::match(g2matchContext& context, int32_t& position, int32_t available) const {
    const std::vector<gstr>* rowPieces = piecesOf(context);
    if (rowPieces == nullptr) {
        // No further byte can supply a missing row, so the answer is final.
        context.settled = true;
        return cannotMatch;
    }
    // The row's pieces are compared where they lie, one after another.
    const std::vector<gstr>& pieces = *rowPieces;
    const int32_t length = echoLength(pieces);
    // Nothing is compared until the whole echo could be there, even if the first bytes already
    // differ. The reader is told the full length to wait for.
    if (available < length) {
        context.wanted = length;
        return noMatch;
    }
    context.settled = true;
    const char* at = context.window + position;
    for (const gstr& piece : pieces) {
        // Needs no length check of its own, because the test above made sure that all the pieces
        // together fit in the available bytes.
        if (piece.view() != std::string_view(at, static_cast<size_t>(piece.length()))) return noMatch;
        at += piece.length();
    }
    position += length;
    return matched;
}

// --- NUMERICAL VALUE, STRING VALUE

int gnamedValueElement::parseKeyword(int id, const gstr& value) {
    // The name is defined here, not merely used, so a second element defining it in the same table
    // is refused.
    if (id == keywordName) return defineValueName(*scope.valueNames, name, value, m_type, this);
    const int result = g2serialElement::parseKeyword(id, value);
    // END stops here even when the base doesn't know it, so it never reaches the field's or the
    // pattern's parsing.
    if (result != unknownKeyword || id == keywordEnd) return result;
    return m_type == g2valueName::typeNumber ? field.parseKeyword(id, value, 0) : text.parseKeyword(id, value);
}

int gnamedValueElement::validate() {
    // match uses the name without a check, so an element without one must not pass validation.
    if (name == nullptr) return 0;
    return m_type == g2valueName::typeNumber ? field.validate() : (text.pattern.isCompiled() ? 1 : 0);
}

int gnamedValueElement::match(g2matchContext& context, int32_t& position, int32_t available) const {
    const char* cursor = context.window + position;
    // The value is made only once it was read: an attempt that fails copies no name.
    uint32_t number = 0;
    gstr readText;
    if (m_type == g2valueName::typeNumber) {
        if (!decodeNoting(context, field, cursor, available, number)) return noMatch;
    } else {
        // Set when the search ran into the end of the bytes at hand. The result, found or not,
        // could then differ with more bytes, so the element stays unsettled even on a match.
        bool touched = false;
        const int found = text.extract(cursor, available, readText, &touched);
        context.settled = !touched;
        if (!found) return noMatch;
    }
    greplyValue read = context.match->recycledValue();
    if (name->name.isNull()) {
        read.name.assignFrom(name->name);
    } else {
        read.name.assign(name->name.data(), name->name.length());  // in the recycled room
    }
    read.type = m_type;
    // Only one of the two carries the reading: the number stays 0 for a STRING VALUE, and the text
    // stays empty for a NUMERICAL VALUE.
    read.number = number;
    read.text.take(readText);
    context.match->setValue(std::move(read));
    position = static_cast<int32_t>(cursor - context.window);
    return matched;
}

// --- error codes

int gerrorCodeElement::parseKeyword(int id, const gstr& value) {
    if (id == keywordName) {
        if (code != nullptr) return givenTwice;
        gstr read;
        const char* rest = nullptr;
        if (read.readToken(value.c_str(), &rest, 0) != 1 || read.length() == 0) return badValue;
        // This is a use of the code, not its definition, so several elements may name the same
        // code. Only a second NAME in one element is given twice.
        auto* entry = static_cast<g2errorCode*>(scope.errorCodes->crossReference(read, gundefinedObjects));
        // The first element to name a code of unknown kind fixes it; a later one of the other kind
        // is refused.
        if (entry->kind == g2errorCode::kindUnknown) entry->kind = m_kind;
        if (entry->kind != m_kind) return badValue;
        code = entry;
        return accepted;
    }
    const int result = g2serialElement::parseKeyword(id, value);
    if (result != unknownKeyword || id == keywordEnd) return result;
    return m_kind == g2errorCode::kindNumber ? field.parseKeyword(id, value, 0) : text.parseKeyword(id, value);
}

int gerrorCodeElement::validate() {
    if (code == nullptr) return 0;
    return m_kind == g2errorCode::kindNumber ? field.validate() : (text.pattern.isCompiled() ? 1 : 0);
}

int gerrorCodeElement::match(g2matchContext& context, int32_t& position, int32_t available) const {
    const char* cursor = context.window + position;
    uint32_t number = 0;
    gstr read;
    bool touched = false;
    int found = 0;
    if (m_kind == g2errorCode::kindNumber) {
        found = decodeNoting(context, field, cursor, available, number);
    } else {
        found = text.extract(cursor, available, read, &touched);
        context.settled = !touched;
    }
    if (!found) return noMatch;
    // The entry is made only after the reading succeeded, so a failed attempt leaves the error
    // values as they were.
    g2errorValue& entry = context.errors->entry(code->name);
    entry.kind = m_kind;
    entry.number = number;
    entry.text.take(read);
    position = static_cast<int32_t>(cursor - context.window);
    return matched;
}

// --- value patterns

int gvalueStringTable::parseKeyword(int id, const gstr& value) {
    if (id != keywordValueString) return gstationObject::unknownKeyword;
    const char* rest = nullptr;
    uint32_t n = 0;
    // A result of 2 means that text follows the number, and that text must hold the pattern. A
    // number alone is a bad value.
    if (gparseUInt32Prefix(value.c_str(), &rest, n) != 2) return gstationObject::badValue;
    auto pattern = std::make_unique<gregex>();
    const char* after = nullptr;
    if (pattern->parseArgument(rest, &after, 0) != 1) return gstationObject::badValue;
    // Checked after the pattern is parsed, so a faulty pattern is a bad value even under a
    // repeated number.
    if (entries.count(n) != 0) return gstationObject::givenTwice;
    entries.emplace(n, std::move(pattern));
    return gstationObject::accepted;
}

// Tries the patterns in the table's order and takes the first that matches, moving the position to
// the end of that match.
int gvalueStringTable::match(const char*& position, int32_t available, uint32_t& out, bool* touchedEnd) const {
    for (const auto& [n, pattern] : entries) {
        const gregex* list[1] = {pattern.get()};
        gpatternSearch found;
        const int matched = found.search(list, 1, position, available, 1, 0);
        // Collected over the patterns tried, failed ones included: one that failed for lack of
        // bytes might match with more of them and would then win over a later pattern.
        if (touchedEnd != nullptr && found.touchedEnd()) *touchedEnd = true;
        if (matched) {
            position = found.position(1);
            out = n;
            return 1;
        }
    }
    return 0;
}

// --- elements that compare with a parameter

int gcomparingElement::parseKeyword(int id, const gstr& value) {
    // The order decides who gets a keyword: the parameter reference, then the base element, then
    // the derived element's parseOwn.
    int result = ref.parseKeyword(id, value, valueType(), scope.parameters);
    if (result != unknownKeyword) return result;
    result = g2serialElement::parseKeyword(id, value);
    if (result != unknownKeyword || id == keywordEnd) return result;
    return parseOwn(id, value);
}

// A parameter of another kind counts as missing. The elements then compare with a default: 0, an
// empty text, or for an analog value the offset alone.
const gregisterValue* gcomparingElement::value(const g2matchContext& context) const {
    const gregisterValue* found = context.parameterValue(ref.scope, ref.name);
    return found != nullptr && found->kind == valueType() ? found : nullptr;
}

int gbistateReplyElement::match(g2matchContext& context, int32_t& position, int32_t available) const {
    const char* cursor = context.window + position;
    int32_t state = 0;
    bool touched = false;
    const int found = states.match(cursor, available, state, &touched);
    context.settled = !touched;
    if (!found) return noMatch;
    const gregisterValue* v = value(context);
    // Any number other than 0 is state 1, so a parameter of 5 matches the pattern of state 1; a
    // missing one expects state 0.
    if (static_cast<uint32_t>(state) != (v != nullptr && v->number != 0 ? 1u : 0u)) return noMatch;
    position = static_cast<int32_t>(cursor - context.window);
    return matched;
}

bool gdigitalNumberReplyElement::fixedBytes(const g2matchContext& context, std::string& out) const {
    out.clear();
    // Only a binary field of its full width reads every byte it takes, so that the number
    // compared with stands for one string of bytes.
    const int32_t width = field.width;
    const bool single = field.type == gnumberTypeByte || field.type == gnumberTypeSignedByte;
    const bool lowFirst = field.type == gnumberTypeLoHi || field.type == gnumberTypeSignedLoHi;
    const bool highFirst = field.type == gnumberTypeHiLo || field.type == gnumberTypeSignedHiLo;
    constexpr int32_t mostBytes = 4, bitsPerByte = 8;
    // A single-byte type must have width 1, the multi-byte types 1 to 4. Every other field has no
    // fixed bytes here and is left to match.
    if (single ? width != 1 : !(lowFirst || highFirst) || width < 1 || width > mostBytes) return false;
    const gregisterValue* v = value(context);
    // Held in 64 bits because the check below shifts by 32 when the width is 4.
    const uint64_t number = v != nullptr ? v->number : 0;
    // For example 300 in one byte: 300 >> 8 is 1, so the field can't hold it.
    if (number >> (bitsPerByte * width) != 0) return false;  // no bytes of the field read as it
    for (int32_t i = 0; i < width; ++i) {
        // 0x1234 in two bytes gives 0x12, 0x34 with the high byte first and 0x34, 0x12 with the
        // low byte first.
        const int32_t shift = bitsPerByte * (highFirst ? width - 1 - i : i);
        out.push_back(static_cast<char>((number >> shift) & 0xFF));
    }
    return true;
}

int gdigitalNumberReplyElement::match(g2matchContext& context, int32_t& position, int32_t available) const {
    const char* cursor = context.window + position;
    uint32_t number = 0;
    if (!decodeNoting(context, field, cursor, available, number)) return noMatch;
    const gregisterValue* v = value(context);
    // The decoded number is compared with the whole parameter, not with a part cut to the field's
    // width.
    if (number != (v != nullptr ? v->number : 0)) return noMatch;
    position = static_cast<int32_t>(cursor - context.window);
    return matched;
}

int gdigitalStringsReplyElement::match(g2matchContext& context, int32_t& position, int32_t available) const {
    const char* cursor = context.window + position;
    uint32_t number = 0;
    bool touched = false;
    const int found = strings.match(cursor, available, number, &touched);
    context.settled = !touched;
    if (!found) return noMatch;
    const gregisterValue* v = value(context);
    if (number != (v != nullptr ? v->number : 0)) return noMatch;
    position = static_cast<int32_t>(cursor - context.window);
    return matched;
}

int gstringReplyElement::match(g2matchContext& context, int32_t& position, int32_t available) const {
    const char* cursor = context.window + position;
    gstr read;
    bool touched = false;
    const int found = field.extract(cursor, available, read, &touched);
    context.settled = !touched;
    if (!found) return noMatch;
    const gregisterValue* v = value(context);
    // Without a parameter only an empty text matches.
    if (read.view() != (v != nullptr ? v->text.view() : std::string_view())) return noMatch;
    position = static_cast<int32_t>(cursor - context.window);
    return matched;
}

int ganalogReplyElement::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordFactor: return greadFiniteReal(factor, factorGiven, value);
    case keywordOffset: return greadFiniteReal(offset, offsetGiven, value);
    default: return gcomparingElement::parseKeyword(id, value);
    }
}

int ganalogReplyElement::match(g2matchContext& context, int32_t& position, int32_t available) const {
    const char* cursor = context.window + position;
    double read = 0.0;
    uint8_t mark = 0;
    // This decode doesn't report whether it is open, so the field's width and the available bytes
    // decide that beforehand.
    noteField(context, field, available);
    if (!field.decode(cursor, available, read, mark)) return noMatch;
    const gregisterValue* v = value(context);
    // The parameter is scaled to the form it has in the reply: 2.5 with factor 10 and offset 5
    // expects 30. The comparison below is exact, without a tolerance.
    const double expected = v != nullptr ? offset + v->real * factor : offset;
    if (read != expected) return noMatch;
    position = static_cast<int32_t>(cursor - context.window);
    return matched;
}

// --- REGEXP

int gregexpElement::parseKeyword(int id, const gstr& value) {
    if (id == keywordPattern) return greadPatternItem(pattern, value);
    if (id != keywordRepeatValue) return g2serialElement::parseKeyword(id, value);
    if (repeatName != nullptr) return givenTwice;
    gstr name;
    const char* rest = nullptr;
    const int read = name.readToken(value.c_str(), &rest, 0);
    // A result of 0 means that no name could be read. A result of 2 means that more follows, which
    // must be the whole-number offset; without it the offset is 0.
    if (read == 0 || name.length() == 0) return badValue;
    int32_t offset = 0;
    if (read == 2 && gparseInt32(rest, offset) != 1) return badValue;
    g2valueName* entry = guseValueName(*scope.valueNames, name, g2valueName::typeNumber);
    if (entry == nullptr) return badValue;
    // Stored only when both the name and the offset were accepted, as a set name also marks the
    // keyword as given.
    repeatName = entry;
    repeatOffset = offset;
    return accepted;
}

int gregexpElement::match(g2matchContext& context, int32_t& position, int32_t available) const {
    int64_t count = 1;
    context.settled = true;
    if (repeatName != nullptr) {
        // The count must have been read by an element earlier in this match. If it wasn't, more
        // bytes won't bring it, so the result is cannotMatch and not noMatch.
        const greplyValue* v = context.match->findValue(repeatName->name);
        if (v == nullptr) return cannotMatch;
        // Summed in 64 bits, as the number may fill 32 bits before the offset is added. A value of
        // 3 with offset -1 asks for 2 repetitions; a sum of 0 matches without taking a byte.
        count = int64_t{v->number} + repeatOffset;
        if (count < 0) return cannotMatch;
    }
    const char* cursor = context.window + position;
    int32_t left = available;
    const gregex* list[1] = {&pattern};
    for (int64_t i = 0; i < count; ++i) {
        gpatternSearch found;
        const int matched = found.search(list, 1, cursor, left, 1, 0);
        // One repetition that reached the end of the bytes is enough to leave the whole answer
        // open.
        if (found.touchedEnd()) context.settled = false;
        if (!matched) return noMatch;
        // Each repetition starts where the last one ended, so the bytes left must shrink by what
        // it took.
        left -= static_cast<int32_t>(found.position(1) - cursor);
        cursor = found.position(1);
    }
    position = static_cast<int32_t>(cursor - context.window);
    return matched;
}

// --- CHECKSUM

int gchecksumReplyElement::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordSkipFirst: return greadSkipCount(skipFirst, value);
    case keywordSkipLast: return greadSkipCount(skipLast, value);
    default: break;
    }
    // The checksum's method and the field have keywords of their own. They are asked in turn after
    // the base, and the field has the last word on an unknown one.
    int result = g2serialElement::parseKeyword(id, value);
    if (result != unknownKeyword || id == keywordEnd) return result;
    result = spec.parseKeyword(id, value, this, scope.parameters.driver);
    if (result != unknownKeyword) return result;
    return field.parseKeyword(id, value, 0);
}

void gchecksumReplyElement::end() {
    // A negative count means that none was given; match needs real counts for its range.
    if (skipFirst < 0) skipFirst = 0;
    if (skipLast < 0) skipLast = 0;
    field.end();
}

int gchecksumReplyElement::match(g2matchContext& context, int32_t& position, int32_t available) const {
    // Index of the last element covered. With ordinal 4 and one element skipped at each end, last
    // is 4 - 1 - 1 = 2, so elements 1 and 2 are summed.
    const int64_t last = int64_t{ordinal} - skipLast - 1;
    // Stands for the cannotMatch result just below; decodeNoting sets it anew once the field is
    // read.
    context.settled = true;
    if (last < skipFirst) return cannotMatch;
    const char* cursor = context.window + position;
    uint32_t received = 0;
    if (!decodeNoting(context, field, cursor, available, received)) return noMatch;
    // The covered bytes run from the start of the first covered element to the start of the one
    // after the last: position(1) to position(3) in the example above.
    const int32_t from = context.match->position(skipFirst);
    const int32_t to = context.match->position(static_cast<int32_t>(last) + 1);
    // A negative start, a reversed range or one reaching past the checksum field itself can't be
    // summed.
    if (from < 0 || to < from || to > position) return cannotMatch;
    uint32_t computed = 0;
    if (!spec.compute(std::string_view(context.window + from, static_cast<size_t>(to - from)), computed, context.device))
        return cannotMatch;
    // The field holds only what its type and width keep, as the command side writes it.
    if (received != gfieldKeeps(field.type, field.width, computed)) return noMatch;
    position = static_cast<int32_t>(cursor - context.window);
    return matched;
}
