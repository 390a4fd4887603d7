#include "devices/family2/g2objectlinks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cctype>
#include <string>
#include <string_view>

#include "devices/family2/g2driver.h"
#include "devices/family2/g2driverobject.h"
#include "devices/family2/g2serialdevice.h"
#include "devices/family2/gnumberfield.h"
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
    if (object->valueKind == 0) object->valueKind = type;
    // An object cannot follow itself: its cells would be changed while they are being set.
    if (object->valueKind != type || object == owner) object = nullptr;
    return object != nullptr ? 1 : 0;
}

// --- following objects on each device

class g2followingSource::reader : public g2objectReader {
public:
    reader(g2followingSource& source, following& on, size_t index) : m_source(source), m_on(on), m_index(index) {}
    // Called under the followed record's lock: the cell is only noted; its first change
    // brings the first evaluation.
    void attachedTo(g2objectValues&, g2driverObjectValue* cell) override {
        std::lock_guard<std::mutex> hold(m_on.lock);
        m_on.cells[m_index] = cell;
    }
    void valueChanged(g2driverObjectValue&) override { m_source.changed(m_on); }
    void autoMasked(g2driverObjectValue&, int32_t flag) override {
        {
            std::lock_guard<std::mutex> hold(m_on.lock);
            m_on.masked[m_index] = flag != 0;
        }
        m_source.changed(m_on);
    }
    void dataLost(g2driverObjectValue&) override { m_source.changed(m_on); }

private:
    g2followingSource& m_source;
    following& m_on;
    size_t m_index;
};

g2followingSource::~g2followingSource() = default;

void g2followingSource::bind(g2serialDevice& device, g2objectValues& record) {
    const std::vector<const g2objectRefBlock*> blocks = followed();
    // The own cell is the one of the first block's parameter values.
    const jhashParameterValues none;
    auto on = std::make_unique<following>(!blocks.empty() && blocks[0] != nullptr ? blocks[0]->values : none);
    on->cells.assign(blocks.size(), nullptr);
    on->masked.assign(blocks.size(), false);
    on->record = &record;
    following& mine = *on;
    m_devices.push_back(std::move(on));
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i] == nullptr || blocks[i]->object == nullptr) continue;
        m_readers.push_back(std::make_unique<reader>(*this, mine, i));
        device.objectValues.instance(blocks[i]->object->name).registerReader(*m_readers.back(), blocks[i]->values);
    }
}

bool g2followingSource::usable(const following& on, size_t index) {
    const g2driverObjectValue* cell = on.cells[index];
    return cell != nullptr && !on.masked[index] && cell->isUsable();
}

void g2followingSource::changed(following& on) {
    std::lock_guard<std::mutex> hold(on.lock);
    if (on.record == nullptr || !on.record->initialised()) return;
    g2driverObjectValue* own = on.record->findOrCreate(on.values);
    if (own != nullptr) evaluate(on, *own);
}

// --- LIMIT

g2limitSource::g2limitSource() = default;
g2limitSource::~g2limitSource() = default;

int g2limitSource::parseInlineArguments(const char* rest) {
    int id = -1;
    if (rest == nullptr || gparseKeywordId(rest, id) != 1) return 0;
    if (id == keywordAnalog) kind = 3;
    else if (id == keywordDigital) kind = 2;
    return kind != 0 ? 1 : 0;
}

int g2limitSource::readBound(int id, const gstr& value) {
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

int g2limitSource::parseKeyword(int id, const gstr& value) {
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
    default: {
        compared.owner = owner;
        const int result = compared.parseReference(id, value);
        return result != unknownKeyword ? result : g2objectSource::parseKeyword(id, value);
    }
    }
}

void g2limitSource::end() {
    compared.settleType(kind);
    // A bound object of another type leaves its bound absent.
    if (minObject && !minObject->settleType(kind)) minObject.reset();
    if (maxObject && !maxObject->settleType(kind)) maxObject.reset();
}

int g2limitSource::validate() {
    return compared.object != nullptr && (minGiven || maxGiven) && limitType != typeUnset ? 1 : 0;
}

std::vector<const g2objectRefBlock*> g2limitSource::followed() const {
    return {&compared, minObject.get(), maxObject.get()};
}

std::vector<double> g2limitSource::numbersOf(const g2driverObjectValue& cell) const {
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

int32_t g2limitSource::decide(const std::vector<double>& values, const std::vector<double>* minimum,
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

void g2limitSource::evaluate(following& on, g2driverObjectValue& own) {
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
    std::vector<double> values = numbersOf(*value);
    if (!usable(on, 0)) std::fill(values.begin(), values.end(), 0.0);
    own.setState(nullptr, decide(values, present[0] ? &bounds[0] : nullptr, present[1] ? &bounds[1] : nullptr), true);
}

// --- SUMMARY

g2objectSummary::g2objectSummary() = default;
g2objectSummary::~g2objectSummary() = default;

int g2objectSummary::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordObject:
        if (value.length() != 0 || owner == nullptr) return badValue;
        members.push_back(std::make_unique<g2objectRefBlock>(owner));
        child = members.back().get();
        return accepted;
    default: return g2objectSource::parseKeyword(id, value);
    }
}

void g2objectSummary::end() {
    // Members are read as on or off: all of them must be bistate objects.
    for (auto& member : members) {
        if (member->settleType(g2driverObject::kindBistate)) continue;
        members.clear();
        return;
    }
}

std::vector<const g2objectRefBlock*> g2objectSummary::followed() const {
    std::vector<const g2objectRefBlock*> blocks;
    for (const auto& member : members) blocks.push_back(member.get());
    return blocks;
}

void g2objectSummary::evaluate(following& on, g2driverObjectValue& own) {
    // Masked only while every member is; coming out of the mask, the value must be made again.
    bool allMasked = !on.cells.empty();
    for (size_t i = 0; i < on.cells.size(); ++i) {
        const g2driverObjectValue* cell = on.cells[i];
        const bool masked = on.masked[i] || (cell != nullptr && (cell->isAutoMasked() || cell->isSuspended()));
        allMasked = allMasked && masked;
    }
    if (own.isAutoMasked() != allMasked) {
        own.setAutoMask(nullptr, allMasked ? 1 : 0);
        if (!allMasked) own.loseValue(nullptr);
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
