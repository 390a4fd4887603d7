#include "devices/family2/g2objectlinks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cctype>
#include <string>
#include <string_view>
#include <unordered_map>

#include "devices/family2/g2driver.h"
#include "devices/family2/g2driverobject.h"
#include "devices/family2/g2serialdevice.h"
#include "devices/family2/gnumberfield.h"
#include "devices/family2/gpatternfield.h"
#include "station/gkeywordids.h"

// --- the object block

int g2objectRefBlock::parseReference(int id, const gstr& value) {
    switch (id) {
    case keywordObject: {
        if (object != nullptr) return givenTwice;
        gstr name;
        if (name.readToken(value.c_str(), nullptr, 0) != 1 || name.length() == 0 || owner == nullptr ||
            owner->owner == nullptr)
            return badValue;
        object = static_cast<g2driverObject*>(owner->owner->findObject(name));
        return object != nullptr ? accepted : badValue;
    }
    case keywordParameter: return greadParameterValueLine(values, value);
    default: return unknownKeyword;
    }
}

int g2objectRefBlock::parseKeyword(int id, const gstr& value) {
    const int result = parseReference(id, value);
    return result != unknownKeyword ? result : gstationObject::parseKeyword(id, value);
}

int g2objectRefBlock::settleType(int32_t type) {
    if (object == nullptr) return 0;
    if (type != g2objectSource::typeOfObject) {
        if (object->valueKind == 0) object->valueKind = type;
        if (object->valueKind != type) object = nullptr;
    }
    // An object cannot follow itself: its cells would be changed while they are being set.
    if (object == owner) object = nullptr;
    if (object == nullptr) return 0;
    jhashIterator it(&values);
    gregisterValue* given = nullptr;
    while (it.get(given)) {
        const gvalueType* declared = object->parameters.find(given->name);
        if (declared != nullptr && declared->kind != 0 && declared->kind != given->kind) object = nullptr;
    }
    return object != nullptr ? 1 : 0;
}

void g2objectRefBlock::followedValues(const jhashParameterValues& ownValues, jhashParameterValues& out) const {
    if (object == nullptr) return;
    const jhashParameterValues none;
    for (const gvalueType* d = object->parameters.firstVisible(); d != nullptr; d = d->nextDeclared) {
        const gregisterValue* fixed = values.find(d->name);
        const gregisterValue* own = ownValues.find(d->name);
        if (fixed != nullptr && fixed->kind == d->kind) {
            out.addCopy(d->name, *fixed);
        } else if (own != nullptr && own->kind == d->kind) {
            out.addCopy(d->name, *own);
        } else {
            out.addCopy(d->name, gparameterValueOrDefault(none, *d));
        }
    }
}

bool g2objectRefBlock::followers(const jhashParameterValues& cellValues, jhashParameterValues& pick) const {
    if (object == nullptr || owner == nullptr) return false;
    const jhashParameterValues none;
    for (const gvalueType* d = object->parameters.firstVisible(); d != nullptr; d = d->nextDeclared) {
        const gregisterValue& actual = gparameterValueOrDefault(cellValues, *d);
        const gregisterValue* fixed = values.find(d->name);
        if (fixed != nullptr && fixed->kind == d->kind) {
            if (!fixed->equals(actual)) return false;
            continue;
        }
        const gvalueType* mine = owner->parameters.find(d->name);
        if (mine != nullptr && mine->kind == d->kind) {
            pick.addCopy(d->name, actual);
        } else if (!actual.equals(gparameterValueOrDefault(none, *d))) {
            return false;  // no cell of the owner follows a value other than the default
        }
    }
    return true;
}

// --- following objects on each device

// What the source knows of one device: the followed cells met so far (cells live as long
// as their device, and the values that lead to a cell never change) and the masks the
// device told.
struct g2followingSource::device {
    struct seen {
        const g2driverObjectValue* cell;
        std::unique_ptr<jhashParameterValues> values;
    };
    // The cell's entry, made on first meeting.
    const seen& note(const g2driverObjectValue& cell) {
        for (const seen& s : cells)
            if (s.cell == &cell) return s;
        auto values = std::make_unique<jhashParameterValues>();
        cell.parameterValues(*values);
        cells.push_back({&cell, std::move(values)});
        return cells.back();
    }
    const g2driverObjectValue* find(const g2driverObject* object, const jhashParameterValues& values) const {
        for (const seen& s : cells)
            if (s.cell->record.object == object && s.values->equals(values)) return s.cell;
        return nullptr;
    }

    std::mutex lock;
    g2objectValues* record = nullptr;  // the own object's
    const g2serialDevice* owner = nullptr;
    std::vector<seen> cells;
    std::unordered_map<const g2driverObjectValue*, bool> masked;
};

class g2followingSource::watcher : public g2cellWatcher {
public:
    watcher(g2followingSource& source, device& on) : m_source(source), m_on(on) {}
    void valueChanged(g2driverObjectValue& cell) override { m_source.changed(m_on, cell, maskNews::none, false); }
    void autoMasked(g2driverObjectValue& cell, bool masked) override {
        m_source.changed(m_on, cell, masked ? maskNews::masked : maskNews::unmasked, false);
    }
    void dataLost(g2driverObjectValue& cell) override { m_source.changed(m_on, cell, maskNews::none, true); }

private:
    g2followingSource& m_source;
    device& m_on;
};

class g2followingSource::ownVisitor : public g2driverParameterVisitor {
public:
    ownVisitor(g2followingSource& source, device& on, const g2driverObjectValue* cause, bool lost)
        : m_source(source), m_on(on), m_cause(cause), m_lost(lost) {
        existingLeavesOnly = true;
    }
    void atLeaf(g2driverParameterValueTree& leaf, jhashParameterValues& values) override {
        m_source.evaluateAt(m_on, static_cast<g2driverObjectValue&>(leaf), values, m_cause, m_lost);
    }

private:
    g2followingSource& m_source;
    device& m_on;
    const g2driverObjectValue* m_cause;
    bool m_lost;
};

g2followingSource::g2followingSource() = default;
g2followingSource::~g2followingSource() = default;

void g2followingSource::bind(g2serialDevice& owner, g2objectValues& record) {
    auto on = std::make_unique<device>();
    on->record = &record;
    on->owner = &owner;
    std::vector<const g2driverObject*> watched;
    for (const g2objectRefBlock* block : followed()) {
        if (block == nullptr || block->object == nullptr ||
            std::find(watched.begin(), watched.end(), block->object) != watched.end())
            continue;
        watched.push_back(block->object);
        g2objectValues& followedRecord = owner.objectValues.instance(block->object->name);
        m_watchers.push_back(std::make_unique<watcher>(*this, *on));
        followedRecord.watch(*m_watchers.back());
        // Cells made before this bind are met now.
        struct meet : g2driverParameterVisitor {
            explicit meet(device& d) : on(d) { existingLeavesOnly = true; }
            void atLeaf(g2driverParameterValueTree& leaf, jhashParameterValues&) override {
                on.note(static_cast<g2driverObjectValue&>(leaf));
            }
            device& on;
        } visitor(*on);
        jhashParameterValues all;
        followedRecord.visit(all, visitor);
    }
    m_devices.push_back(std::move(on));
}

void g2followingSource::followedObjects(std::vector<const g2driverObject*>& out) const {
    for (const g2objectRefBlock* block : followed())
        if (block != nullptr && block->object != nullptr) out.push_back(block->object);
}

bool g2followingSource::usable(const followedCells& on, size_t index) {
    const g2driverObjectValue* cell = on.cells[index];
    return cell != nullptr && !on.masked[index] && cell->isUsable();
}

void g2followingSource::changed(device& on, g2driverObjectValue& cell, maskNews mask, bool lost) {
    std::lock_guard<std::mutex> hold(on.lock);
    const jhashParameterValues& values = *on.note(cell).values;
    if (mask != maskNews::none) on.masked[&cell] = mask == maskNews::masked;
    if (on.record == nullptr || !on.record->initialised()) return;
    for (const g2objectRefBlock* block : followed()) {
        if (block == nullptr || block->object != cell.record.object) continue;
        jhashParameterValues pick;
        if (!block->followers(values, pick)) continue;
        ownVisitor visitor(*this, on, &cell, lost);
        on.record->visit(pick, visitor);
    }
}

void g2followingSource::evaluateAt(device& on, g2driverObjectValue& own, const jhashParameterValues& ownValues,
                                   const g2driverObjectValue* cause, bool lost) {
    followedCells cells;
    cells.device = on.owner;
    cells.cause = cause;
    cells.lost = lost ? cause : nullptr;
    for (const g2objectRefBlock* block : followed()) {
        const g2driverObjectValue* cell = nullptr;
        if (block != nullptr && block->object != nullptr) {
            jhashParameterValues wanted;
            block->followedValues(ownValues, wanted);
            cell = on.find(block->object, wanted);
        }
        const auto mask = cell != nullptr ? on.masked.find(cell) : on.masked.end();
        cells.cells.push_back(cell);
        cells.masked.push_back(mask != on.masked.end() && mask->second);
    }
    evaluate(cells, own);
}

// --- one referenced object

int gparameterRefHolder::parseKeyword(int id, const gstr& value) {
    int result = id == keywordEnd ? unknownKeyword : parseOwn(id, value);
    if (result != unknownKeyword) return result;
    reference.owner = owner;
    result = reference.parseReference(id, value);
    return result != unknownKeyword ? result : g2objectSource::parseKeyword(id, value);
}

void gparameterRefHolder::end() {
    reference.owner = owner;
    reference.settleType(referencedType());
    endOwn();
}

// --- VALUE LIST

int g2valueListSource::parseOwn(int id, const gstr& value) {
    switch (id) {
    case keywordInvert: return readBooleanKeyword(value, invert, keywordYes, keywordNo);
    case keywordValues: {
        if (!values.empty()) return givenTwice;
        std::vector<uint32_t> read;
        const char* p = value.c_str();
        for (int more = 2; more == 2;) {
            uint32_t n = 0;
            more = gparseUInt32Prefix(p, &p, n);
            if (more == 0) return badValue;
            read.push_back(n);
        }
        values = std::move(read);
        return accepted;
    }
    default: return unknownKeyword;
    }
}

void g2valueListSource::endOwn() {
    if (invert == -1) invert = 0;
}

void g2valueListSource::evaluate(const followedCells& on, g2driverObjectValue& own) {
    // No usable value counts as 0.
    const uint32_t number = usable(on, 0) ? on.cells[0]->integer() : 0;
    const bool listed = std::find(values.begin(), values.end(), number) != values.end();
    own.setState(nullptr, listed != (invert == 1) ? 1 : 0, true);
}

// --- PATTERN

int g2patternSource::parseOwn(int id, const gstr& value) {
    switch (id) {
    case keywordInvert: return readBooleanKeyword(value, invert, keywordYes, keywordNo);
    case keywordPattern: return greadPatternItem(pattern, value);
    default: return unknownKeyword;
    }
}

void g2patternSource::endOwn() {
    if (invert == -1) invert = 0;
}

void g2patternSource::evaluate(const followedCells& on, g2driverObjectValue& own) {
    // No usable value is the empty text; the pattern must cover the whole text.
    const gstr text = usable(on, 0) ? on.cells[0]->text() : gstr();
    const char* bytes = text.isNull() ? "" : text.data();
    const gregex* list[1] = {&pattern};
    gpatternSearch search;
    const bool matched = search.search(list, 1, bytes, text.isNull() ? 0 : text.length(), 1, 1) != 0;
    own.setState(nullptr, matched != (invert == 1) ? 1 : 0, true);
}

// --- LIMIT

glimitSupplement::glimitSupplement() = default;
glimitSupplement::~glimitSupplement() = default;

int glimitSupplement::parseInlineArguments(const char* rest) {
    int id = -1;
    if (rest == nullptr || gparseKeywordId(rest, id) != 1) return 0;
    if (id == keywordAnalog) kind = 3;
    else if (id == keywordDigital) kind = 2;
    return kind != 0 ? 1 : 0;
}

int glimitSupplement::readBound(int id, const gstr& value) {
    const bool isMin = id == keywordMinValue || id == keywordMinObject;
    bool& given = isMin ? minGiven : maxGiven;
    if (given) return givenTwice;
    if (id == keywordMinObject || id == keywordMaxObject) {
        if (value.length() != 0 || owner == nullptr) return badValue;
        auto& block = isMin ? minObject : maxObject;
        block = std::make_unique<g2objectRefBlock>(owner);
        child = block.get();
        given = true;
        (isMin ? minIsObject : maxIsObject) = true;
        return accepted;
    }
    double read = 0.0;
    if (kind == 2) {
        uint32_t n = 0;
        if (gparseUInt32(value.c_str(), n) != 1) return badValue;
        read = n;
    } else if (gparseReal(value.c_str(), read) != 1 || std::isnan(read)) {
        return badValue;
    }
    // Two constants must not contradict each other; a bound taken from an object is not compared.
    if (isMin && maxGiven && !maxIsObject && read > maxValue) return badValue;
    if (!isMin && minGiven && !minIsObject && read < minValue) return badValue;
    (isMin ? minValue : maxValue) = read;
    given = true;
    return accepted;
}

int glimitSupplement::parseOwn(int id, const gstr& value) {
    switch (id) {
    case keywordLimitType: {
        int word = -1;
        if (gparseKeywordId(value.c_str(), word) != 1) return badValue;
        switch (word) {
        case keywordInside: limitType = inside; break;
        case keywordStrictlyInside: limitType = strictlyInside; break;
        case keywordOutside: limitType = outside; break;
        case keywordStrictlyOutside: limitType = strictlyOutside; break;
        default: return badValue;
        }
        return accepted;
    }
    case keywordMinValue:
    case keywordMaxValue:
    case keywordMinObject:
    case keywordMaxObject: return readBound(id, value);
    default: return unknownKeyword;
    }
}

void glimitSupplement::endOwn() {
    // A bound taken from the limit's own object would change while the limit sets it:
    // refused, as a reference to the object itself is.
    for (const auto* bound : {minObject.get(), maxObject.get()})
        if (bound != nullptr && bound->object != nullptr && bound->object == bound->owner) boundIsItself = true;
    // A bound object of another type leaves its bound absent.
    if (minObject && !minObject->settleType(kind)) minObject.reset();
    if (maxObject && !maxObject->settleType(kind)) maxObject.reset();
}

std::vector<const g2objectRefBlock*> glimitSupplement::followed() const {
    return {&reference, minObject.get(), maxObject.get()};
}

std::vector<double> glimitSupplement::numbersOf(const g2driverObjectValue& cell) const {
    if (kind == 2) return {static_cast<double>(cell.integer())};
    std::vector<double> numbers;
    std::vector<uint8_t> marks;
    cell.numbers(numbers, marks);
    for (size_t i = 0; i < numbers.size() && i < marks.size(); ++i) {
        if (marks[i] == gformattedNumberField::markGreater) numbers[i] = std::numeric_limits<double>::infinity();
        if (marks[i] == gformattedNumberField::markLess) numbers[i] = -std::numeric_limits<double>::infinity();
    }
    return numbers;
}

int32_t glimitSupplement::decide(const std::vector<double>& values, const std::vector<double>* minimum,
                              const std::vector<double>* maximum) const {
    const auto compare = [](double x, double b) { return x > b ? 1 : x == b ? 0 : -1; };  // not a number: -1
    const auto at = [](const std::vector<double>& bound, size_t i) {
        return bound.empty() ? 0.0 : bound[std::min(i, bound.size() - 1)];
    };
    bool in = false, out = false, on = false;
    for (size_t i = 0; i < values.size(); ++i) {
        const int cMin = minimum != nullptr ? compare(values[i], at(*minimum, i)) : 2;
        const int cMax = maximum != nullptr ? compare(values[i], at(*maximum, i)) : 2;
        if (cMin == 0 || cMax == 0) on = true;
        else if (cMin == -1 || cMax == 1) out = true;
        else if (minimum != nullptr || maximum != nullptr) in = true;
    }
    switch (limitType) {
    case inside: return in || on ? 1 : 0;
    case strictlyInside: return in ? 1 : 0;
    case outside: return out || on ? 1 : 0;
    case strictlyOutside: return out ? 1 : 0;
    default: return 0;
    }
}

void glimitSupplement::evaluate(const followedCells& on, g2driverObjectValue& own) {
    const g2driverObjectValue* value = on.cells[0];
    if (value == nullptr || !value->hasValue()) {
        own.loseValue(nullptr);
        return;
    }
    std::vector<double> bounds[2];
    bool present[2] = {false, false};
    for (size_t b = 0; b < 2; ++b) {
        const g2objectRefBlock* block = b == 0 ? minObject.get() : maxObject.get();
        if (block != nullptr) {
            // A bound object without a value holds the decision back; a masked one counts as 0.
            const g2driverObjectValue* cell = on.cells[b + 1];
            if (cell == nullptr || !cell->hasValue()) {
                own.loseValue(nullptr);
                return;
            }
            bounds[b] = usable(on, b + 1) ? numbersOf(*cell) : std::vector<double>{0.0};
            present[b] = true;
        } else if ((b == 0 ? minGiven && !minIsObject : maxGiven && !maxIsObject)) {
            bounds[b] = {b == 0 ? minValue : maxValue};
            present[b] = true;
        }
    }
    // While the compared value is masked it counts as 0, but only its own changes decide
    // again: a new bound alone leaves the state as it was.
    const bool boundChanged = on.cause != nullptr && on.cause != value;
    if (!usable(on, 0) && boundChanged) return;
    std::vector<double> values = numbersOf(*value);
    if (!usable(on, 0)) std::fill(values.begin(), values.end(), 0.0);
    own.setState(nullptr, decide(values, present[0] ? &bounds[0] : nullptr, present[1] ? &bounds[1] : nullptr), true);
}

// --- SUMMARY

gobjectSummary::gobjectSummary() = default;
gobjectSummary::~gobjectSummary() = default;

int gobjectSummary::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordObject:
        if (value.length() != 0 || owner == nullptr) return badValue;
        members.push_back(std::make_unique<g2objectRefBlock>(owner));
        child = members.back().get();
        return accepted;
    case keywordProgram:
        if (value.length() != 0 || owner == nullptr) return badValue;
        if (program) return givenTwice;
        program = std::make_unique<g2programCall>(owner->owner);
        child = program.get();
        return accepted;
    default: return g2objectSource::parseKeyword(id, value);
    }
}

void gobjectSummary::end() {
    // Without a program members are read as on or off: all of them must be bistate
    // objects. A program reads them as they are.
    const int32_t type = program ? typeOfObject : typeBistate;
    for (auto& member : members) {
        if (member->settleType(type)) continue;
        members.clear();
        return;
    }
}

std::vector<const g2objectRefBlock*> gobjectSummary::followed() const {
    std::vector<const g2objectRefBlock*> blocks;
    for (const auto& member : members) blocks.push_back(member.get());
    return blocks;
}

void gobjectSummary::evaluate(const followedCells& on, g2driverObjectValue& own) {
    if (!program) {
        evaluateByRule(on, own);
        return;
    }
    const int32_t type = owner != nullptr ? owner->valueKind : 0;
    const int32_t elements = owner != nullptr && owner->elements > 0 ? owner->elements : 1;
    g2programResults results;
    // As a PROCESSOR program, it runs for the cell's device and reads the cell's parameter values.
    jhashParameterValues values;
    own.parameterValues(values);
    if (program->run(own.record.device, gstr(), type == g2driverObject::kindAnalog ? elements : 0, results,
                     owner != nullptr ? &owner->parameters : nullptr, &values) != 1)
        return;
    gsetProgramResults(own, type, results, nullptr);
}

void gobjectSummary::evaluateByRule(const followedCells& on, g2driverObjectValue& own) {
    // Masked only while every member is; coming out of the mask, the value must be made again.
    bool allMasked = !on.cells.empty();
    for (size_t i = 0; i < on.cells.size(); ++i) {
        const g2driverObjectValue* cell = on.cells[i];
        const bool masked = on.masked[i] || (cell != nullptr && (cell->isAutoMasked() || cell->isSuspended()));
        allMasked = allMasked && masked;
    }
    if (own.isAutoMasked() != allMasked) {
        own.setAutoMask(nullptr, allMasked);
        if (!allMasked) own.loseValue(nullptr);
    }

    // An unmasked member that has just lost its value takes the summary's with it.
    for (size_t i = 0; i < on.cells.size(); ++i) {
        if (on.lost == nullptr || on.cells[i] != on.lost || on.masked[i] || on.lost->isAutoMasked() ||
            on.lost->isSuspended())
            continue;
        own.loseValue(nullptr);
        return;
    }

    int32_t present = 0, counted = 0;
    std::vector<std::string> texts;
    for (size_t i = 0; i < on.cells.size(); ++i) {
        if (!usable(on, i)) continue;
        ++present;
        if (on.cells[i]->state() != 1) continue;
        ++counted;
        const gstr text = on.cells[i]->text();
        texts.emplace_back(text.isNull() ? std::string() : std::string(text.view()));
    }
    if (present == 0) {
        own.loseValue(nullptr);
        return;
    }
    switch (owner != nullptr ? owner->valueKind : 0) {
    case g2driverObject::kindBistate: own.setState(nullptr, counted > 0 ? 1 : 0, true); break;
    case g2driverObject::kindDigital: own.setInteger(nullptr, static_cast<uint32_t>(counted), true); break;
    case g2driverObject::kindAnalog:
        own.setAllNumbers(nullptr, static_cast<double>(counted) / static_cast<double>(on.cells.size()),
                          gformattedNumberField::markNone, true);
        break;
    case g2driverObject::kindString: {
        std::sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
            return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
                return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
            });
        });
        std::string joined;
        for (size_t i = 0; i < texts.size(); ++i) joined += (i > 0 ? "\r" : "") + texts[i];
        gstr text(joined.c_str(), static_cast<int32_t>(joined.size()));
        own.setString(nullptr, text, true);
        break;
    }
    default: own.loseValue(nullptr); break;
    }
}
