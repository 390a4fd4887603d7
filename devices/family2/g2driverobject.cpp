#include "devices/family2/g2driverobject.h"

#include <cmath>
#include <iterator>

#include "devices/family2/g2command.h"
#include "devices/family2/g2crtemplate.h"
#include "devices/family2/g2objectvalue.h"
#include "devices/family2/g2serialdevice.h"
#include "devices/family2/g2serialelement.h"
#include "station/gkeywordids.h"
#include "station/gobjectkind.h"

namespace {

g2driverBlock* makeObject() { return new g2driverObject; }

uint32_t rotateLeft(uint32_t number, int32_t by) {
    const auto n = static_cast<uint32_t>(by) & 31u;
    return n == 0 ? number : (number << n) | (number >> (32u - n));
}

}  // namespace

// --- offset parameters

int goffsetParameter::parse(const gstr& value, gparameterTable& definitions) {
    gstr read;
    const char* rest = nullptr;
    if (read.readToken(value.c_str(), &rest, 0) != 2 || read.length() == 0) return gstationObject::badValue;
    int more = gparseInt32Prefix(rest, &rest, add);
    if (more == 2) more = gparseInt32Prefix(rest, &rest, scale);
    if (more == 2) more = gparseInt32Prefix(rest, &rest, bias);
    if (more == 2) {
        if (gparseUInt32Prefix(rest, &rest, minimum) != 2) return gstationObject::badValue;
        more = gparseUInt32(rest, maximum);
    }
    if (more != 1) return gstationObject::badValue;
    gvalueType* declared = definitions.crossReferenceAs(read, 2);
    if (declared->kind == 0) declared->kind = 2;  // referred to before its declaration
    if (declared->kind != 2) return gstationObject::badValue;
    name.take(read);
    return gstationObject::accepted;
}

int32_t goffsetParameter::valueFor(const jhashParameterValues& values) const {
    const gregisterValue* entry = values.find(name);
    const uint32_t v = entry != nullptr && entry->kind == 2 ? entry->number : 0;
    if (v < minimum || v > maximum) return 0;
    return static_cast<int32_t>((v + static_cast<uint32_t>(add)) * static_cast<uint32_t>(scale) +
                                static_cast<uint32_t>(bias));
}

int32_t gsumOffsets(const std::vector<goffsetParameter>& list, const jhashParameterValues& values) {
    uint32_t sum = 0;
    for (const goffsetParameter& p : list) sum += static_cast<uint32_t>(p.valueFor(values));
    return static_cast<int32_t>(sum);
}

// --- the data reference

int g2driverDataRef::parseKeyword(int id, const gstr& text, g2driverObject& owner) {
    switch (id) {
    case keywordData: return readData(text, owner);
    case keywordKey: {
        if (key.isCompiled()) return gstationObject::givenTwice;
        const char* after = nullptr;
        return key.parseArgument(text.c_str(), &after, 0) == 1 ? gstationObject::accepted : gstationObject::badValue;
    }
    case keywordOffset: {
        if (offset != offsetUnset) return gstationObject::givenTwice;
        int32_t n = 0;
        if (gparseInt32(text.c_str(), n) != 1 || n == offsetUnset) return gstationObject::badValue;
        offset = n;
        return gstationObject::accepted;
    }
    case keywordOffsetParam: {
        goffsetParameter p;
        const int result = p.parse(text, owner.parameters);
        if (result == gstationObject::accepted) offsetParameters.push_back(std::move(p));
        return result;
    }
    case keywordParameter: return greadParameterValueLine(parameters, text);
    default: return gstationObject::unknownKeyword;
    }
}

int g2driverDataRef::readData(const gstr& text, g2driverObject& owner) {
    if (command != nullptr) return gstationObject::givenTwice;
    gstr commandName, read;
    const char* rest = nullptr;
    if (commandName.readToken(text.c_str(), &rest, 0) != 2 || commandName.length() == 0) return gstationObject::badValue;
    if (read.readToken(rest, nullptr, 0) != 1 || read.length() == 0 || owner.owner == nullptr)
        return gstationObject::badValue;
    g2driverBlock* found = owner.owner->findCommand(commandName);
    if (found == nullptr) return gstationObject::badValue;
    command = static_cast<g2command*>(found);
    valueName.take(read);
    return gstationObject::accepted;
}


void g2driverDataRef::end() {
    if (offset == offsetUnset) offset = 0;
    if (command == nullptr) return;
    // The reference's parameters are parameters of the command that the command may not
    // declare itself (the device's objects supply them); an internal one, or one of
    // another type than an earlier use recorded, voids the reference.
    jhashIterator it(&parameters);
    gregisterValue* entry = nullptr;
    while (it.get(entry)) {
        gvalueType* declared = command->parameters.find(entry->name);
        if (declared == nullptr) {
            int32_t notCounted = 0;
            declared = static_cast<gvalueType*>(command->parameters.crossReference(entry->name, notCounted));
            declared->scope = 2;
            declared->defined = 1;
            declared->internalState = -1;
        }
        if (declared->internalState == 1) {
            commandVoid = true;
        } else if (declared->kind == 0) {
            declared->kind = entry->kind;
        } else if (declared->kind != entry->kind) {
            commandVoid = true;
        }
    }
}

int g2driverDataRef::validate() const {
    if (command == nullptr || commandVoid) return 0;
    if (!key.isCompiled() && offsetParameters.empty() && offset < 0) return 0;
    return 1;
}

void g2driverDataRef::resolve(g2driverObject& owner) {
    if (command == nullptr || !command->defined || command->crTemplate == nullptr || valueName.isNull()) return;
    value = static_cast<g2valueName*>(
        command->crTemplate->responses.valueNames.crossReference(valueName, gundefinedObjects));
    valueName = gstr();
    parameters.addDefaults(command->parameters, &owner.parameters);
}

int g2driverDataRef::locate(const char* window, const g2replyPositions& match, const jhashParameterValues& values,
                            const char*& first, int32_t& count) const {
    if (value == nullptr || value->definedBy == nullptr || window == nullptr) return 0;
    const auto c = static_cast<size_t>(value->definedBy->ordinal);
    const std::vector<int32_t>& slots = match.positions;
    if (c + 1 >= slots.size() || !g2replyPositions::isOffset(slots[c + 1])) return 0;
    const int32_t end = slots[c + 1];
    // Elements skipped before the value take no bytes: it starts where the last element
    // before it that matched ended.
    int32_t start = slots[0];
    for (size_t i = c + 1; i-- > 0;) {
        if (g2replyPositions::isOffset(slots[i])) {
            start = slots[i];
            break;
        }
    }
    if (start < 0 || end < start) return 0;
    int64_t position = start;
    if (key.isCompiled()) {
        const gregex* list[1] = {&key};
        gpatternSearch search;
        if (search.search(list, 1, window + start, end - start, 0, 0) == 0) return 0;
        position = search.position(1) - window;
    }
    const int64_t shift = int64_t{offset} + gsumOffsets(offsetParameters, values);
    if (shift < int64_t{start} - position) return 0;
    position += shift;
    const int64_t n = int64_t{end} - position;
    if (n <= 0) return 0;
    first = window + position;
    count = static_cast<int32_t>(n);
    return 1;
}

// --- sources that read through a data reference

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

void g2objectRefSource::update(g2driverObjectValue& cell, const jhashParameterValues& values, const char* window,
                               const g2replyPositions& match, const g2serialTransaction* transaction) const {
    const char* first = nullptr;
    int32_t count = 0;
    if (!ref.locate(window, match, values, first, count)) {
        cell.loseValue(transaction);
        return;
    }
    decode(cell, values, first, count, transaction);
}

// ANALOG NUMBER

int g2analogNumberSource::parseOwn(int id, const gstr& value) {
    double* target = id == keywordValueFactor ? &factor : id == keywordValueOffset ? &offset : nullptr;
    if (target == nullptr) return id == keywordEnd ? unknownKeyword : field.parseKeyword(id, value, 1);
    if (*target != unset) return givenTwice;
    double read = 0.0;
    if (gparseReal(value.c_str(), read) != 1 || !(read < unset)) return badValue;
    *target = read;
    return accepted;
}

void g2analogNumberSource::endOwn() {
    if (factor == unset) factor = 1.0;
    if (offset == unset) offset = 0.0;
    field.end();
}

void g2analogNumberSource::decode(g2driverObjectValue& cell, const jhashParameterValues&, const char* bytes,
                                 int32_t count, const g2serialTransaction* transaction) const {
    const int32_t n = owner != nullptr && owner->elements > 0 ? owner->elements : 1;
    std::vector<double> numbers(static_cast<size_t>(n));
    std::vector<uint8_t> marks(static_cast<size_t>(n));
    const char* cursor = bytes;
    const char* end = bytes + count;
    for (int32_t i = 0;; ++i) {
        double read = 0.0;
        uint8_t mark = gformattedNumberField::markNone;
        if (!field.decode(cursor, static_cast<int32_t>(end - cursor), read, mark)) {
            cell.loseValue(transaction);
            return;
        }
        numbers[static_cast<size_t>(i)] = read * factor + offset;
        // Only a negative factor turns the scale round: a greater reading is then a less.
        if (factor < 0 && mark != gformattedNumberField::markNone)
            mark = mark == gformattedNumberField::markGreater ? gformattedNumberField::markLess
                                                               : gformattedNumberField::markGreater;
        marks[static_cast<size_t>(i)] = mark;
        if (i == n - 1) break;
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
        if (result == accepted) rotate.push_back(std::move(p));
        return result;
    }
    case keywordMask: {
        if (mask != 0) return givenTwice;
        uint32_t m = 0, x = 0;
        const char* rest = nullptr;
        const int more = gparseUInt32Prefix(value.c_str(), &rest, m);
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
    const uint32_t rotated = rotateLeft(number, gsumOffsets(rotate, values));
    bool bit = ((rotated ^ flip) & mask) != 0;
    if (invert == 1) bit = !bit;
    cell.setState(transaction, bit ? 1 : 0, true);
}

// FILTER

int g2filterSource::parseOwn(int id, const gstr& value) {
    if (id == keywordAllow) {
        auto pattern = std::make_unique<gregex>();
        const char* after = nullptr;
        if (pattern->parseArgument(value.c_str(), &after, 0) != 1) return badValue;
        allow.push_back(std::move(pattern));
        return accepted;
    }
    return id == keywordEnd ? unknownKeyword : field.parseKeyword(id, value);
}

void g2filterSource::decode(g2driverObjectValue& cell, const jhashParameterValues&, const char* bytes, int32_t count,
                           const g2serialTransaction* transaction) const {
    const char* position = bytes;
    gstr text;
    if (!field.extract(position, count, text)) {
        cell.loseValue(transaction);
        return;
    }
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
    switch (id) {
    case keywordBottom:
        if (bottomGiven) return givenTwice;
        if (gparseUInt32(value.c_str(), bottom) != 1) return badValue;
        bottomGiven = true;
        return accepted;
    case keywordThreshold: {
        double limit = 0.0;
        uint32_t result = 0;
        const char* rest = nullptr;
        if (gparseRealPrefix(value.c_str(), &rest, limit) != 2 || !std::isfinite(limit) ||
            gparseUInt32(rest, result) != 1 || thresholds.count(limit) != 0)
            return badValue;
        thresholds.emplace(limit, result);
        return accepted;
    }
    case keywordEnd: return unknownKeyword;
    default: return field.parseKeyword(id, value, 0);
    }
}

void g2thresholdsSource::decode(g2driverObjectValue& cell, const jhashParameterValues&, const char* bytes,
                                int32_t count, const g2serialTransaction* transaction) const {
    const char* cursor = bytes;
    double number = 0.0;
    uint8_t mark = gformattedNumberField::markNone;
    if (!field.decode(cursor, count, number, mark)) {
        cell.loseValue(transaction);
        return;
    }
    auto above = thresholds.upper_bound(number);
    cell.setInteger(transaction, above == thresholds.begin() ? bottom : std::prev(above)->second, true);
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
    if (length > 0 && count < length) {
        cell.loseValue(transaction);
        return;
    }
    const gregex* list[1] = {&pattern};
    gpatternSearch search;
    const bool found = search.search(list, 1, bytes, length > 0 ? length : count, 0, 0) != 0;
    cell.setState(transaction, found != (invert == 1) ? 1 : 0, true);
}

std::unique_ptr<g2objectSource> gcreateObjectSource(int kindId) {
    switch (kindId) {
    case keywordAnalogNumber: return std::make_unique<g2analogNumberSource>();
    case keywordBistate: return std::make_unique<g2bistateSource>();
    case keywordBitMask: return std::make_unique<g2bitMaskSource>();
    case keywordFilter: return std::make_unique<g2filterSource>();
    case keywordThresholds: return std::make_unique<g2thresholdsSource>();
    case keywordSearchStringWords: return std::make_unique<g2searchStringSource>();
    default: return nullptr;
    }
}

// --- the object definition

g2driverObject::g2driverObject() = default;
g2driverObject::~g2driverObject() = default;

void g2driverObject::installKind() { ginstallDriverBlockFactory(g2driverBlockKind::object, &makeObject); }

int g2driverObject::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordParameter: return parameters.parseDefinition(value, 2, 0);
    case keywordSource: return readSource(value);
    case keywordValueName:
        if (valueKind != kindDigital) break;
        return readValueName(value);
    case keywordInternal: return readInternal(value);
    case keywordElements:
        if (valueKind != kindAnalog) break;
        return readCountItem(elements, value, 1);
    default: break;
    }
    return g2driverBlock::parseKeyword(id, value);
}

int g2driverObject::readSource(const gstr& value) {
    if (source) return givenTwice;
    int kind = -1;
    if (gparseKeywordId(value.c_str(), kind) != 1) return badValue;
    std::unique_ptr<g2objectSource> made = gcreateObjectSource(kind);
    if (!made || made->valueType() != valueKind) return badValue;
    made->owner = this;
    source = std::move(made);
    child = source.get();
    return accepted;
}

int g2driverObject::readValueName(const gstr& value) {
    uint32_t number = 0;
    const char* rest = nullptr;
    gstr name;
    if (gparseUInt32Prefix(value.c_str(), &rest, number) != 2 || name.readToken(rest, nullptr, 0) != 1)
        return badValue;
    if (!valueNames.nameOf(number).isNull()) return givenTwice;
    if (name.isNull()) name.assign("", 0);
    valueNames.add(number, std::move(name));
    return accepted;
}

int g2driverObject::readInternal(const gstr& value) {
    if (internal == internalNo || internal == internalYes) return givenTwice;
    int32_t read = -1;
    const int result = readBooleanKeyword(value, read, keywordYes, keywordNo);
    if (result != accepted) return result;
    if (read == internalYes && internal == referencedOutside) return badValue;
    internal = read;
    return accepted;
}

int g2driverObject::markReferencedOutside() {
    if (internal == internalYes) return 0;
    if (internal == internalUnset) internal = referencedOutside;
    return 1;
}

void g2driverObject::end() {
    if (internal == internalUnset || internal == referencedOutside) internal = internalNo;
    if (elements == 0) elements = 1;
    g2driverBlock::end();
}

int g2driverObject::validate() { return source ? g2driverBlock::validate() : 0; }

void g2driverObject::resolve() {
    if (source) source->resolve(*this);
}

// --- replies reaching the objects

namespace {

// At each cell a walk reaches: the reply's bytes, or no value.
class replyVisitor : public g2driverParameterVisitor {
public:
    replyVisitor(const g2objectRefSource& source, const char* window, const g2replyPositions* match,
                 const g2serialTransaction* transaction)
        : m_source(source), m_window(window), m_match(match), m_transaction(transaction) {
        existingLeavesOnly = match != nullptr;
    }
    void atLeaf(g2driverParameterValueTree& leaf, jhashParameterValues& values) override {
        auto& cell = static_cast<g2driverObjectValue&>(leaf);
        if (m_match == nullptr) {
            cell.loseValue(m_transaction);
        } else {
            m_source.update(cell, values, m_window, *m_match, m_transaction);
        }
    }

private:
    const g2objectRefSource& m_source;
    const char* m_window;
    const g2replyPositions* m_match;
    const g2serialTransaction* m_transaction;
};

// The reference asked for this run: each of its own values is the one the command ran with.
bool askedFor(const g2driverDataRef& ref, const jhashParameterValues& values) {
    jhashIterator it(const_cast<jhashParameterValues*>(&ref.parameters));
    gregisterValue* wanted = nullptr;
    bool all = true;
    while (it.get(wanted)) {
        const gregisterValue* ran = values.find(wanted->name);
        if (ran == nullptr || !ran->equals(*wanted)) all = false;
    }
    return all;
}

}  // namespace

void g2deliverReply(g2serialDevice& device, const g2command& command, const jhashParameterValues& values,
                    const char* window, const g2replyPositions* match, const g2serialTransaction* transaction) {
    jhashIterator it(&device.objectValues);
    g2objectValues* record = nullptr;
    while (it.get(record)) {
        if (record->object == nullptr) continue;
        const auto* source = dynamic_cast<const g2objectRefSource*>(record->object->source.get());
        if (source == nullptr || source->ref.command != &command || !askedFor(source->ref, values)) continue;
        // The object's parameters take the values the command ran with, unless the
        // reference fixes them itself.
        jhashParameterValues reached;
        reached.addMissing(source->ref.parameters, values, record->object->parameters);
        replyVisitor visitor(*source, window, match, transaction);
        record->visit(reached, visitor);
    }
}

// --- installation

namespace {

int bindObject(g2serialDevice& device, g2driverBlock& block) {
    device.objectValues.instance(block.name).build(device, static_cast<g2driverObject&>(block));
    return 1;
}

// Every cell of the device's objects passes the automatic mask to its readers.
class maskVisitor : public g2driverParameterVisitor {
public:
    explicit maskVisitor(int flag) : m_flag(flag) { existingLeavesOnly = true; }
    void atLeaf(g2driverParameterValueTree& leaf, jhashParameterValues&) override {
        leaf.autoMaskRegisterSources(m_flag);
    }

private:
    int m_flag;
};

void autoMaskObjects(g2serialDevice& device, int flag) {
    jhashIterator it(&device.objectValues);
    g2objectValues* record = nullptr;
    while (it.get(record)) {
        jhashParameterValues all;
        maskVisitor visitor(flag);
        record->visit(all, visitor);
    }
}

}  // namespace

void g2installDriverBlocks() {
    g2crTemplate::installKind();
    g2command::installKind();
    g2driverObject::installKind();
    g2deviceBindHooks hooks = ginstalledDeviceBindHooks();
    hooks.bindObject = &bindObject;
    hooks.autoMaskObjects = &autoMaskObjects;
    ginstallDeviceBindHooks(hooks);
}
