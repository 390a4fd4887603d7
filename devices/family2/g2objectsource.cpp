/*
 * Turns the bytes of a device's replies into the values of its objects' cells. deliver checks that
 * a reply belongs to the source's reference and walks the cells it reaches; update locates the
 * bytes for each cell, and the decode of the source's kind sets the value or drops it. Switching a
 * command on or off takes a similar walk, but suspends or resumes cells instead. Sources are made
 * from a keyword by the two factories at the end, and their end functions must run before
 * decoding, since they replace the marks for settings not given.
 */
#include "devices/family2/g2objectsource.h"

#include <array>
#include <cmath>
#include <span>
#include <vector>

#include "devices/family2/g2driverobject.h"
#include "devices/family2/g2multiplesource.h"
#include "devices/family2/g2objectlinks.h"
#include "devices/family2/g2objectpersistence.h"
#include "devices/family2/g2objectvalue.h"
#include "devices/family2/g2serialtransaction.h"
#include "devices/family2/gbitcollectionsource.h"
#include "registers/gbitmaskmap.h"
#include "station/gkeywordids.h"

namespace {

// The numbers of an analog object read without an allocation.
constexpr int32_t inlineNumbers = 8;

// The one number a source reads from the bytes with its field (its range mark is not kept).
bool readNumber(const gformattedNumberField& field, const char* bytes, int32_t count, double& number) {
    const char* cursor = bytes;
    uint8_t mark = gformattedNumberField::markNone;
    return field.decode(cursor, count, number, mark) != 0;
}

// Takes the offset modulo 32, so a negative one turns the other way: -1 becomes 31, which equals
// one place to the right. Zero is returned separately because shifting a 32-bit number by 32 is
// undefined.
uint32_t rotateLeft(uint32_t number, int32_t by) {
    const auto n = static_cast<uint32_t>(by) & 31u;
    return n == 0 ? number : (number << n) | (number >> (32u - n));
}

}  // namespace

// Offers the keyword to the source itself, then to the reference, then to the base class. The
// first answer other than unknownKeyword stands, errors included. END goes straight to the base
// class, and the reference is asked only when there is an owner to parse against.
int g2objectRefSource::parseKeyword(int id, const gstr& value) {
    int result = id == keywordEnd ? unknownKeyword : parseOwn(id, value);
    if (result != unknownKeyword) return result;
    if (owner != nullptr && id != keywordEnd) {
        result = ref.parseKeyword(id, value, *owner);
        if (result != unknownKeyword) return result;
    }
    return gstationObject::parseKeyword(id, value);
}

void g2objectRefSource::end() {
    ref.end();
    endOwn();
}

namespace {

// At each cell a walk reaches: the reply's bytes, or no value.
class replyVisitor : public g2driverParameterVisitor {
public:
    replyVisitor(const g2objectRefSource& source, const char* window, const g2replyPositions* match,
                 const g2serialTransaction* transaction)
        : m_source(source), m_window(window), m_match(match), m_transaction(transaction) {
        // A reply updates only leaves that exist already. Without a reply the walk is not
        // restricted in this way.
        existingLeavesOnly = match != nullptr;
    }
    void atLeaf(g2driverParameterValueTree& leaf, jhashParameterValues& values) override {
        // The cast is unchecked, so this visitor may walk only the tree of a g2objectValues, whose
        // leaves are object cells.
        auto& cell = static_cast<g2driverObjectValue&>(leaf);
        if (m_match == nullptr) {
            cell.loseValue(m_transaction);
        } else {
            m_source.update(cell, values, m_window, *m_match, m_transaction);
        }
    }

private:
    // Borrowed for a single walk: the visitor lives on the stack of deliver and owns none of
    // these.
    const g2objectRefSource& m_source;
    const char* m_window;
    const g2replyPositions* m_match;
    const g2serialTransaction* m_transaction;
};

}  // namespace

// Decides whether one run of a command concerns the reference, and fills reached only if it does.
// A reference that fixes Ch to 3 takes a run with Ch 3 and refuses one with Ch 4 or with no Ch at
// all. The const_cast only satisfies the iterator; the loop changes nothing.
bool greplyReaches(const g2driverDataRef& ref, const g2command& command, const jhashParameterValues& ran,
                   const g2driverObject& object, jhashParameterValues& reached) {
    if (ref.command != &command) return false;
    // The reference asked for this run: each of its own values is the one the command ran with.
    jhashIterator it(const_cast<jhashParameterValues*>(&ref.parameters));
    gregisterValue* wanted = nullptr;
    bool all = true;
    while (it.get(wanted)) {
        const gregisterValue* had = ran.find(wanted->name);
        if (had == nullptr || !had->equals(*wanted)) all = false;
    }
    if (!all) return false;
    // The object's parameters take the values the command ran with, unless the reference
    // fixes them itself.
    reached.addMissing(ref.parameters, ran, object.parameters);
    return true;
}

// A null match stands for a run without a usable reply: the cells it reaches then lose their
// values instead of being decoded.
void g2objectRefSource::deliver(g2objectValues& record, const g2command& command, const jhashParameterValues& ran,
                                const char* window, const g2replyPositions* match,
                                const g2serialTransaction* transaction) {
    // Most objects of a device read another command's replies: they cost no set of values.
    if (record.object == nullptr || ref.command != &command) return;
    jhashParameterValues reached;
    if (!greplyReaches(ref, command, ran, *record.object, reached)) return;
    replyVisitor visitor(*this, window, match, transaction);
    record.visit(reached, visitor);
}

// Looser than greplyReaches, which refuses a missing value: for a reference that fixes Ch to 3, an
// instance without Ch is accepted and only one with another Ch is refused.
bool ginstanceReaches(const g2driverDataRef& ref, const g2command& command, const jhashParameterValues& instance,
                      const g2driverObject& object, jhashParameterValues& reached) {
    if (ref.command != &command) return false;
    // The instance stands for every value of a parameter it lacks; a value it has must be
    // the one the reference asks for.
    jhashIterator it(const_cast<jhashParameterValues*>(&ref.parameters));
    gregisterValue* wanted = nullptr;
    while (it.get(wanted)) {
        const gregisterValue* has = instance.find(wanted->name);
        if (has != nullptr && !has->equals(*wanted)) return false;
    }
    // A parameter that neither side fixes stays out of reached, so the walk is not narrowed by it.
    reached.addMissing(ref.parameters, instance, object.parameters);
    return true;
}

// Calls atCell for each cell the instance reaches, and does nothing if the record has no object or
// the reference names another command. Unlike gvisitEveryCell it does not limit the walk to
// existing leaves.
void gvisitInstanceCells(const g2driverDataRef& ref, g2objectValues& record, const g2command& command,
                         const jhashParameterValues& instance,
                         const std::function<void(g2driverObjectValue&)>& atCell) {
    jhashParameterValues reached;
    if (record.object == nullptr || !ginstanceReaches(ref, command, instance, *record.object, reached)) return;
    struct visitor : g2driverParameterVisitor {
        explicit visitor(const std::function<void(g2driverObjectValue&)>& f) : at(f) {}
        void atLeaf(g2driverParameterValueTree& leaf, jhashParameterValues&) override {
            at(static_cast<g2driverObjectValue&>(leaf));
        }
        // Held by reference, which is enough because the walk ends before this call returns.
        const std::function<void(g2driverObjectValue&)>& at;
    } cells(atCell);
    record.visit(reached, cells);
}

void gsuspendCell(g2driverObjectValue& cell, bool suspended) {
    // Resumed, the cell waits for the next reply: what it held is out of date.
    if (!suspended) cell.loseValue(nullptr);
    // Comes after the loss above, so a resumed cell does not show its old value as a current one.
    // Suspending, by contrast, leaves the held value in place.
    cell.setSuspended(nullptr, suspended);
}

// With a watch the switch is only handed on and the cell is not touched here; without one it takes
// effect at once.
void gswitchCell(g2driverObjectValue& cell, bool off, g2maskWatch* watch) {
    if (watch != nullptr) {
        watch->switched(cell, off);
    } else {
        gsuspendCell(cell, off);
    }
}

// The empty set of values fixes no parameter, and existingLeavesOnly keeps the walk to cells that
// are really there, so no template is visited.
void gvisitEveryCell(g2objectValues& record, const std::function<void(g2driverObjectValue&)>& atCell) {
    struct visitor : g2driverParameterVisitor {
        explicit visitor(const std::function<void(g2driverObjectValue&)>& f) : at(f) { existingLeavesOnly = true; }
        void atLeaf(g2driverParameterValueTree& leaf, jhashParameterValues&) override {
            at(static_cast<g2driverObjectValue&>(leaf));
        }
        const std::function<void(g2driverObjectValue&)>& at;
    } cells(atCell);
    jhashParameterValues all;
    record.visit(all, cells);
}

void g2objectRefSource::readingsLost(g2objectValues& record) {
    gvisitEveryCell(record, [](g2driverObjectValue& cell) { cell.loseValue(nullptr); });
}

// Reports the opposite sense to gswitchCell, which takes off rather than enabled, hence the
// negation. The lambda captures by reference and is used only during this call.
void g2objectRefSource::commandSwitched(g2objectValues& record, const g2command& command,
                                        const jhashParameterValues& instance, bool enabled, g2maskWatch* watch) {
    gvisitInstanceCells(ref, record, command, instance,
                        [&](g2driverObjectValue& cell) { gswitchCell(cell, !enabled, watch); });
}

void g2objectRefSource::update(g2driverObjectValue& cell, const jhashParameterValues& values, const char* window,
                               const g2replyPositions& match, const g2serialTransaction* transaction) const {
    const char* first = nullptr;
    int32_t count = 0;
    // When the reference finds no bytes for this cell's parameter values, the value is dropped
    // rather than left at an earlier reading.
    if (!ref.locate(window, match, values, first, count)) {
        cell.loseValue(transaction);
        return;
    }
    decode(cell, values, first, count, transaction);
}

// ANALOG NUMBER

int g2analogNumberSource::parseOwn(int id, const gstr& value) {
    // Factor and offset share the code below through a pointer to the member being set; a null
    // target sends the keyword on to the number field.
    double* target = id == keywordValueFactor ? &factor : id == keywordValueOffset ? &offset : nullptr;
    if (target == nullptr) return id == keywordEnd ? unknownKeyword : field.parseKeyword(id, value, 1);
    if (*target != unset) return givenTwice;
    double read = 0.0;
    // The negated comparison also refuses a NaN, for which every comparison is false. It keeps an
    // accepted number from equalling unset as well, which would look like a setting not given.
    if (gparseReal(value.c_str(), read) != 1 || !(read < unset)) return badValue;
    *target = read;
    return accepted;
}

// A factor of 1 and an offset of 0 leave readings as they are. decode applies both without testing
// for unset, so this must have run before it.
void g2analogNumberSource::endOwn() {
    if (factor == unset) factor = 1.0;
    if (offset == unset) offset = 0.0;
    field.end();
}

// Reads as many numbers as the owner has elements, at least one, and delivers all or nothing: if
// any number fails to decode or cannot be found, the cell loses its value and the numbers already
// read are discarded.
void g2analogNumberSource::decode(g2driverObjectValue& cell, const jhashParameterValues&, const char* bytes,
                                 int32_t count, const g2serialTransaction* transaction) const {
    const int32_t n = owner != nullptr && owner->elements > 0 ? owner->elements : 1;
    // Most objects hold one number or a few: those are read into the stack, and only a
    // longer array costs the executor an allocation per reply.
    std::array<double, inlineNumbers> numberSpace;
    // Left uninitialised on purpose of speed alone: the loop fills all n places before
    // setNumberArrays reads them.
    std::array<uint8_t, inlineNumbers> markSpace;
    std::vector<double> numberHeap;
    std::vector<uint8_t> markHeap;
    std::span<double> numbers(numberSpace.data(), static_cast<size_t>(n));
    std::span<uint8_t> marks(markSpace.data(), static_cast<size_t>(n));
    // From nine numbers up the spans are moved to the heap; the loop below works the same either
    // way.
    if (n > inlineNumbers) {
        numberHeap.resize(static_cast<size_t>(n));
        markHeap.resize(static_cast<size_t>(n));
        numbers = numberHeap;
        marks = markHeap;
    }
    const char* cursor = bytes;
    const char* end = bytes + count;
    // The exit sits between decode and search, so n numbers take n decodes but only n - 1
    // searches: for three elements, three and two. Nothing need follow the last number.
    for (int32_t i = 0;; ++i) {
        double read = 0.0;
        uint8_t mark = gformattedNumberField::markNone;
        if (!field.decode(cursor, static_cast<int32_t>(end - cursor), read, mark)) {
            cell.loseValue(transaction);
            return;
        }
        // With a factor of 0.1 and an offset of -5, a reading of 250 becomes 20.
        numbers[static_cast<size_t>(i)] = read * factor + offset;
        // Only a negative factor turns the scale round: a greater reading is then a less.
        if (factor < 0 && mark != gformattedNumberField::markNone)
            mark = mark == gformattedNumberField::markGreater ? gformattedNumberField::markLess
                                                               : gformattedNumberField::markGreater;
        marks[static_cast<size_t>(i)] = mark;
        if (i == n - 1) break;
        // Moves the cursor on to the next number; the remaining length is worked out afresh
        // because the cursor has moved.
        if (!field.search(cursor, static_cast<int32_t>(end - cursor))) {
            cell.loseValue(transaction);
            return;
        }
    }
    cell.setNumberArrays(transaction, numbers, marks, true);
}

// BISTATE

void g2bistateSource::decode(g2driverObjectValue& cell, const jhashParameterValues&, const char* bytes, int32_t count,
                            const g2serialTransaction* transaction) const {
    const char* position = bytes;
    int32_t state = 0;
    // A text that matches no state means an unknown value, not OFF, so the initial 0 is not
    // delivered.
    if (!states.match(position, count, state)) {
        cell.loseValue(transaction);
        return;
    }
    cell.setState(transaction, state, true);
}

// BIT MASK

int g2bitMaskSource::parseOwn(int id, const gstr& value) {
    switch (id) {
    case keywordRotateParam: {
        if (owner == nullptr) return badValue;
        goffsetParameter p;
        const int result = p.parse(value, owner->parameters);
        // The keyword may be repeated: each one adds an offset, and decode rotates by their sum.
        if (result == accepted) rotate.push_back(std::move(p));
        return result;
    }
    case keywordMask: {
        // A mask of 0 doubles as the mark for not given, which is why a mask of 0 is refused
        // below.
        if (mask != 0) return givenTwice;
        uint32_t m = 0, x = 0;
        const char* rest = nullptr;
        const int more = gparseUInt32Prefix(value.c_str(), &rest, m);
        // The prefix parser answers 0 for no number and 2 when more text follows. That text must
        // be a single second number, the flip; without it the flip is 0.
        if (more == 0 || (more == 2 && gparseUInt32(rest, x) != 1) || m == 0) return badValue;
        mask = m;
        flip = x;
        return accepted;
    }
    case keywordInvert: return readBooleanKeyword(value, invert, keywordYes, keywordNo);
    case keywordEnd: return unknownKeyword;
    default: return field.parseKeyword(id, value, 0);
    }
}

void g2bitMaskSource::endOwn() {
    if (invert == -1) invert = 0;
    field.end();
}

void g2bitMaskSource::decode(g2driverObjectValue& cell, const jhashParameterValues& values, const char* bytes,
                            int32_t count, const g2serialTransaction* transaction) const {
    const char* cursor = bytes;
    uint32_t number = 0;
    if (!field.decode(cursor, count, number)) {
        cell.loseValue(transaction);
        return;
    }
    // Rotation comes before flip and mask, so both refer to rotated positions. The number 5
    // rotated by 1 is 10; mask 8 then finds its bit set, and a flip of 8 would clear it.
    const uint32_t rotated = rotateLeft(number, gsumOffsets(rotate, values));
    bool bit = ((rotated ^ flip) & mask) != 0;
    // Inverting negates the whole result, while flip works bit by bit. For the number 1 and mask
    // 3, a flip of 3 leaves 2 and gives ON, whereas inverting without a flip gives OFF.
    if (invert == 1) bit = !bit;
    cell.setState(transaction, bit ? 1 : 0, true);
}

// FILTER

int g2filterSource::parseOwn(int id, const gstr& value) {
    if (id == keywordAllow) {
        // ALLOW may let an empty text through (".*"), as the first family's FILTER does.
        constexpr int allowEmpty = 1;
        auto pattern = std::make_unique<gregex>(allowEmpty);
        const char* after = nullptr;
        if (pattern->parseArgument(value.c_str(), &after, 0) != 1) return badValue;
        allow.push_back(std::move(pattern));
        return accepted;
    }
    return id == keywordEnd ? unknownKeyword : field.parseKeyword(id, value);
}

// Extracts the text the pattern field finds in the bytes; without it the cell loses its
// value.
static bool gextractText(const gpatternField& field, g2driverObjectValue& cell, const char* bytes, int32_t count,
                         const g2serialTransaction* transaction, gstr& text) {
    const char* position = bytes;
    if (field.extract(position, count, text)) return true;
    cell.loseValue(transaction);
    return false;
}

// Two failures differ here: if no text can be extracted the cell loses its value, but a text that
// no pattern allows leaves the cell as it was.
void g2filterSource::decode(g2driverObjectValue& cell, const jhashParameterValues&, const char* bytes, int32_t count,
                           const g2serialTransaction* transaction) const {
    gstr text;
    if (!gextractText(field, cell, bytes, count, transaction, text)) return;
    // The last pattern given is tried first; the text is delivered when one covers it whole.
    for (size_t i = allow.size(); i-- > 0;) {
        const gregex* list[1] = {allow[i].get()};
        gpatternSearch search;
        if (search.search(list, 1, text.data(), text.length(), 1, 1) != 0) {
            cell.setString(transaction, text, true);
            return;
        }
    }
}

// THRESHOLDS

int g2thresholdsSource::parseOwn(int id, const gstr& value) {
    if (id == keywordEnd) return unknownKeyword;
    // The table is asked first, and only a keyword it does not know reaches the number field. END
    // was turned away above so that neither of them sees it.
    const int result = table.parseKeyword(id, value);
    return result != unknownKeyword ? result : field.parseKeyword(id, value, 0);
}

void g2thresholdsSource::decode(g2driverObjectValue& cell, const jhashParameterValues&, const char* bytes,
                                int32_t count, const g2serialTransaction* transaction) const {
    double number = 0.0;
    if (!readNumber(field, bytes, count, number)) {
        cell.loseValue(transaction);
        return;
    }
    // The object receives the table's integer for the reading, not the reading itself.
    cell.setInteger(transaction, table.valueAt(number), true);
}

// DIGITAL NUMBER

int g2digitalNumberSource::parseOwn(int id, const gstr& value) {
    switch (id) {
    case keywordValueMap: return greadValueMap(valueMap, value);
    case keywordEnd: return unknownKeyword;
    default: return field.parseKeyword(id, value, 0);
    }
}

void g2digitalNumberSource::decode(g2driverObjectValue& cell, const jhashParameterValues&, const char* bytes,
                                   int32_t count, const g2serialTransaction* transaction) const {
    const char* cursor = bytes;
    uint32_t read = 0;
    if (!field.decode(cursor, count, read)) {
        cell.loseValue(transaction);
        return;
    }
    // A number without an entry passes through unchanged: if 3 is mapped to 7, a reading of 3
    // gives 7 and a reading of 4 stays 4.
    const auto mapped = valueMap.find(read);
    cell.setInteger(transaction, mapped != valueMap.end() ? mapped->second : read, true);
}

// DIGITAL STRINGS

void g2digitalStringsSource::decode(g2driverObjectValue& cell, const jhashParameterValues&, const char* bytes,
                                    int32_t count, const g2serialTransaction* transaction) const {
    const char* position = bytes;
    uint32_t number = 0;
    // Without a match the value is lost, so the initial 0 cannot be taken for a number from the
    // table.
    if (!table.match(position, count, number)) {
        cell.loseValue(transaction);
        return;
    }
    cell.setInteger(transaction, number, true);
}

// STRING

void g2stringSource::decode(g2driverObjectValue& cell, const jhashParameterValues&, const char* bytes, int32_t count,
                            const g2serialTransaction* transaction) const {
    gstr text;
    // On failure gextractText has already dropped the cell's value, so returning is enough.
    if (!gextractText(field, cell, bytes, count, transaction, text)) return;
    cell.setString(transaction, text, true);
}

// SEARCH STRING

int g2searchStringSource::parseOwn(int id, const gstr& value) {
    switch (id) {
    case keywordSearchString: return greadPatternItem(pattern, value);
    case keywordInvert: return readBooleanKeyword(value, invert, keywordYes, keywordNo);
    case keywordLength: return readCountItem(length, value, 1);
    default: return unknownKeyword;
    }
}

void g2searchStringSource::endOwn() {
    if (invert == -1) invert = 0;
}

void g2searchStringSource::decode(g2driverObjectValue& cell, const jhashParameterValues&, const char* bytes,
                                  int32_t count, const g2serialTransaction* transaction) const {
    // Too few bytes give no answer at all. Searching them anyway would report a definite state for
    // an incomplete field.
    if (length > 0 && count < length) {
        cell.loseValue(transaction);
        return;
    }
    const gregex* list[1] = {&pattern};
    gpatternSearch search;
    const bool found = search.search(list, 1, bytes, length > 0 ? length : count, 0, 0) != 0;
    // The comparison acts as an exclusive or: found gives 1 normally and 0 when inverted, and not
    // found the reverse.
    cell.setState(transaction, found != (invert == 1) ? 1 : 0, true);
}

// PROCESSOR

int32_t g2processorSource::valueType() const { return owner != nullptr ? owner->valueKind : 0; }

int g2processorSource::parseOwn(int id, const gstr& value) {
    switch (id) {
    case keywordLength: return readCountItem(length, value, 1);
    case keywordProgram:
        // The keyword takes no text of its own, and only one program is allowed for each source.
        if (value.length() > 0) return badValue;
        if (program) return givenTwice;
        program = std::make_unique<g2programCall>(owner != nullptr ? owner->owner : nullptr);
        // A plain pointer to the call that program owns, so it is valid only as long as program
        // keeps it.
        child = program.get();
        return accepted;
    default: return unknownKeyword;
    }
}

// A reply shorter than the required length drops the cell's value, but a missing program or a
// failed run returns early and leaves the value as it was. The element count is passed only for an
// analog object; other kinds pass 0.
void g2processorSource::decode(g2driverObjectValue& cell, const jhashParameterValues& values, const char* bytes,
                               int32_t count, const g2serialTransaction* transaction) const {
    if (length > 0 && count < length) {
        cell.loseValue(transaction);
        return;
    }
    const int32_t type = valueType();
    const int32_t elements = owner != nullptr && owner->elements > 0 ? owner->elements : 1;
    g2programResults results;
    // The program runs for the cell's device and reads the cell's parameter values.
    if (!program || !program->run(cell.record.device, gstr(bytes, length > 0 ? length : count),
                                  type == g2driverObject::kindAnalog ? elements : 0, results,
                                  owner != nullptr ? &owner->parameters : nullptr, &values))
        return;
    gsetProgramResults(cell, type, results, transaction);
}

// Each kind looks only at its own result flag, so a result of another kind is ignored.
void gsetProgramResults(g2driverObjectValue& cell, int32_t type, g2programResults& results,
                        const g2serialTransaction* transaction) {
    // A result the program did not produce delivers nothing: the cell keeps its value.
    switch (type) {
    case g2driverObject::kindBistate:
        if (results.hasInteger) cell.setState(transaction, results.integer != 0 ? 1 : 0, true);
        break;
    case g2driverObject::kindDigital:
        if (results.hasUnsigned) cell.setInteger(transaction, results.number, true);
        break;
    case g2driverObject::kindAnalog:
        if (results.hasNumbers) {
            std::vector<uint8_t> marks(results.signs.size());
            // Only the sign's direction counts: 1 and 5 both become markGreater, a negative number
            // markLess, and 0 no mark.
            for (size_t i = 0; i < marks.size(); ++i)
                marks[i] = results.signs[i] > 0   ? gformattedNumberField::markGreater
                           : results.signs[i] < 0 ? gformattedNumberField::markLess
                                                  : gformattedNumberField::markNone;
            cell.setNumberArrays(transaction, results.numbers, marks, true);
        }
        break;
    case g2driverObject::kindString:
        if (results.hasText) cell.setString(transaction, results.text, true);
        break;
    // A type that is none of the four kinds, such as the 0 of a source without an owner, can hold
    // no result, so the value is dropped.
    default: cell.loseValue(transaction); break;
    }
}

// Returns a bare source without an owner, or null for a keyword that names no source. The caller
// has to set the owner before parsing settings, as some of them are refused without one.
std::unique_ptr<g2objectSource> gcreateObjectSource(int kindId) {
    switch (kindId) {
    case keywordAnalogNumber: return std::make_unique<g2analogNumberSource>();
    case keywordBistate: return std::make_unique<g2bistateSource>();
    case keywordBitMask: return std::make_unique<g2bitMaskSource>();
    case keywordFilter: return std::make_unique<g2filterSource>();
    case keywordString: return std::make_unique<g2stringSource>();
    case keywordThresholds: return std::make_unique<g2thresholdsSource>();
    case keywordDigitalNumber: return std::make_unique<g2digitalNumberSource>();
    case keywordDigitalStrings: return std::make_unique<g2digitalStringsSource>();
    case keywordParameter: return std::make_unique<g2objectParameterSource>();
    case keywordSearchStringWords: return std::make_unique<g2searchStringSource>();
    case keywordMultiple: return std::make_unique<g2multipleSource>();
    case keywordBitCollection: return std::make_unique<gbitCollectionSource>();
    case keywordLimit: return std::make_unique<glimitSupplement>();
    case keywordSummary: return std::make_unique<gobjectSummary>();
    case keywordProcessor: return std::make_unique<g2processorSource>();
    case keywordValueList: return std::make_unique<g2valueListSource>();
    case keywordPattern: return std::make_unique<g2patternSource>();
    default: return nullptr;
    }
}

// Makes a source from one line: the keyword picks the kind, and the rest of the line is its
// arguments. Any failure returns null, and a half-made source is destroyed with its unique_ptr.
std::unique_ptr<g2objectSource> gcreateValueSource(const gstr& value, g2driverObject& object, bool allowMultiple) {
    int kind = -1;
    const char* rest = nullptr;
    const int read = gparseKeywordIdPrefix(value.c_str(), &rest, kind);
    if (read == 0 || (kind == keywordMultiple && !allowMultiple)) return nullptr;
    std::unique_ptr<g2objectSource> made = gcreateObjectSource(kind);
    // Asked before the owner is set, so an acceptsType must judge by its argument alone.
    if (!made || !made->acceptsType(object.valueKind)) return nullptr;
    made->owner = &object;
    // The remaining text is passed only if the prefix parser answered 2, meaning that something
    // follows the keyword; otherwise the source is given null.
    if (made->parseInlineArguments(read == 2 ? rest : nullptr) != 1) return nullptr;
    return made;
}
