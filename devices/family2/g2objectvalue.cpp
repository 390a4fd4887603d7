/*
 * Holds the current value of a device object for each set of parameter values, and passes changes
 * on. A setter compares the new value with the held one, stores it if it differs or has not been
 * told, and then notifies the record's listener, the relays, and finally the readers and watchers.
 * Masking, suspension and a disabled device each cut part of that path short. The cells hang in a
 * tree that the record builds once it knows its device and object; readers registered earlier wait
 * in a pending list until then. Numbers and text sit behind the cell's mutex, flags and the
 * integer in atomics.
 */
#include "devices/family2/g2objectvalue.h"

#include <algorithm>
#include <cstring>

#include "devices/family2/g2driverobject.h"
#include "devices/family2/g2serialdevice.h"

namespace {

// Compares representations, not values: a NaN equals an identical NaN, so a repeated one is no
// change, while 0.0 and -0.0 count as different.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

g2driverObjectValue::g2driverObjectValue(g2objectValues& owner) : record(owner) {
    const g2driverObject* object = owner.object;
    if (object != nullptr && object->valueKind == g2driverObject::kindAnalog) {
        // An analog cell has at least one element, even when the object gives zero or fewer. For
        // other kinds the arrays stay empty, so setNumber and pushNumber do nothing on them.
        const auto n = static_cast<size_t>(object->elements > 0 ? object->elements : 1);
        m_numbers.assign(n, 0.0);
        m_marks.assign(n, 0);
    }
}

g2driverObjectValue::~g2driverObjectValue() = default;

// The copy belongs to the same record and keeps the relays, but starts with no readers of its own.
std::unique_ptr<g2driverParameterValueTree> g2driverObjectValue::clone() const {
    auto copy = std::make_unique<g2driverObjectValue>(record);
    copy->value.assign(value);
    copy->m_relays = m_relays;
    // The notifying flag is left behind: a copy made while this cell is telling its relays would
    // otherwise never tell its own, as nothing would clear the flag there.
    copy->m_flags.store(m_flags.load() & (flagAutoMasked | flagState));
    // Carries the no-value, untold and suspended bits over, so a cell cloned from a suspended one
    // starts suspended.
    copy->m_source.store(m_source.load());
    copy->m_integer.store(m_integer.load());
    std::lock_guard<std::mutex> hold(m_lock);
    copy->m_numbers = m_numbers;
    copy->m_marks = m_marks;
    copy->m_text.assignFrom(m_text);
    return copy;
}

bool g2driverObjectValue::deviceEnabled() const {
    return record.device != nullptr && record.device->enabled.load() != 0;
}

// Links the reader in at the front through its own next field, so a reader can be in one cell's
// list at a time and must outlive its place there.
void g2driverObjectValue::attach(g2objectReader& reader) {
    reader.next = m_readers;
    m_readers = &reader;
}

// --- setters

void g2driverObjectValue::changedTo(const g2serialTransaction* transaction, bool tell) {
    // The bits go before the telling, because notifyChange returns at once for a cell without a
    // value.
    m_source.fetch_and(static_cast<uint8_t>(~(sourceNoValue | sourceUntold)));
    notifyChange(transaction, tell);
}

void g2driverObjectValue::setState(const g2serialTransaction* transaction, int32_t state, bool tell) {
    // Bit 0 alone decides: 3 is on, 2 is off.
    const bool on = (state & 1) != 0;
    const bool held = (m_flags.load() & flagState) != 0;
    if (holdsToldValue() && held == on) return;
    if (on) {
        m_flags.fetch_or(flagState);
    } else {
        m_flags.fetch_and(static_cast<uint8_t>(~flagState));
    }
    changedTo(transaction, tell);
}

void g2driverObjectValue::setInteger(const g2serialTransaction* transaction, uint32_t number, bool tell) {
    if (holdsToldValue() && m_integer.load() == number) return;
    m_integer.store(number);
    changedTo(transaction, tell);
}

void g2driverObjectValue::setNumberArrays(const g2serialTransaction* transaction, std::span<const double> numbers,
                                          std::span<const uint8_t> marks, bool tell) {
    {
        // The lock ends with this block, before changedTo: a reader that calls numbers() when told
        // would otherwise block on the same non-recursive mutex.
        std::lock_guard<std::mutex> hold(m_lock);
        bool same = holdsToldValue() && numbers.size() == m_numbers.size() &&
                    std::equal(marks.begin(), marks.end(), m_marks.begin(), m_marks.end());
        for (size_t i = 0; same && i < numbers.size(); ++i) same = sameBits(numbers[i], m_numbers[i]);
        if (same) return;
        m_numbers.assign(numbers.begin(), numbers.end());
        m_marks.assign(marks.begin(), marks.end());
    }
    changedTo(transaction, tell);
}

void g2driverObjectValue::setAllNumbers(const g2serialTransaction* transaction, double number, uint8_t mark,
                                        bool tell) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        bool same = holdsToldValue();
        for (size_t i = 0; same && i < m_numbers.size(); ++i)
            same = sameBits(m_numbers[i], number) && m_marks[i] == mark;
        if (same) return;
        // The element count stays as it is; every element gets the same number and mark.
        m_numbers.assign(m_numbers.size(), number);
        m_marks.assign(m_marks.size(), mark);
    }
    changedTo(transaction, tell);
}

void g2driverObjectValue::setNumber(const g2serialTransaction* transaction, int32_t index, double number,
                                    uint8_t mark, bool tell) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // An index outside the array is dropped without a message.
        if (index < 0 || static_cast<size_t>(index) >= m_numbers.size()) return;
        const auto i = static_cast<size_t>(index);
        if (holdsToldValue() && m_numbers[i] == number && m_marks[i] == mark) return;
        m_numbers[i] = number;
        m_marks[i] = mark;
    }
    changedTo(transaction, tell);
}

void g2driverObjectValue::pushNumber(const g2serialTransaction* transaction, double number, uint8_t mark,
                                     bool tell) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_numbers.empty()) return;
        bool same = holdsToldValue();
        for (size_t i = 0; same && i < m_numbers.size(); ++i)
            same = sameBits(m_numbers[i], number) && m_marks[i] == mark;
        // When every element already equals the new one, shifting would give the same array, so
        // nobody is told.
        if (same) return;
        // The first number after a loss fills the whole array, so no stale elements remain beside
        // it. With three elements, 5 gives 5, 5, 5, and then 7 gives 5, 5, 7.
        if (!hasValue()) {
            m_numbers.assign(m_numbers.size(), number);
            m_marks.assign(m_marks.size(), mark);
        } else {
            m_numbers.erase(m_numbers.begin());
            m_numbers.push_back(number);
            m_marks.erase(m_marks.begin());
            m_marks.push_back(mark);
        }
    }
    changedTo(transaction, tell);
}

void g2driverObjectValue::setString(const g2serialTransaction* transaction, gstr& text, bool tell) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // A null text and an empty one are different values, so going from one to the other is
        // told.
        if (holdsToldValue() && m_text.isNull() == text.isNull() && m_text.view() == text.view()) return;
        m_text.take(text);
    }
    changedTo(transaction, tell);
}

void g2driverObjectValue::loseValue(const g2serialTransaction* transaction) {
    // fetch_or returns the earlier bits, so just the first of several losses in a row is told. The
    // stored number or text stays in place, marked as not valid.
    if ((m_source.fetch_or(sourceNoValue) & sourceNoValue) != 0) return;
    notifyNoData(transaction);
}

// --- readers

void g2driverObjectValue::numbers(std::vector<double>& values, std::vector<uint8_t>& marks) const {
    // Both arrays are copied under one lock, so each mark belongs to its number.
    std::lock_guard<std::mutex> hold(m_lock);
    values = m_numbers;
    marks = m_marks;
}

gstr g2driverObjectValue::text() const {
    std::lock_guard<std::mutex> hold(m_lock);
    gstr copy;
    copy.assignFrom(m_text);
    return copy;
}

// --- telling

template <class Work>
void g2driverObjectValue::relayGuarded(Work work) {
    // A relay that sets this cell again while it is told changes the value without a
    // second pass of messages.
    if ((m_flags.fetch_or(flagNotifying) & flagNotifying) != 0) return;
    for (g2valueRelay* relay : m_relays) work(*relay);
    m_flags.fetch_and(static_cast<uint8_t>(~flagNotifying));
}

template <class Tell>
void g2driverObjectValue::tellReaders(Tell tell) {
    // The next link is read after the reader has been told, so a reader must not be destroyed from
    // within its own callback.
    for (g2objectReader* r = m_readers; r != nullptr; r = r->next) tell(*r);
    for (g2cellWatcher* w : record.watchers) tell(*w);
}

void g2driverObjectValue::parameterValues(jhashParameterValues& values) const {
    gleafParameterValues(*this, record.object != nullptr ? record.object->parameters.firstVisible() : nullptr, values);
}

void g2driverObjectValue::notifyChange(const g2serialTransaction* transaction, bool tell) {
    if (!hasValue()) return;
    // The listener hears of the value even when the cell is masked or suspended; tell set to false
    // silences the listener alone.
    if (tell && record.listener != nullptr) record.listener->valueSet(*this, transaction);
    if (isAutoMasked() || isSuspended()) return;
    relayGuarded([&](g2valueRelay& relay) { relay.changed(*this, transaction); });
    // Relays have been told by now even when the device is disabled; readers and watchers have
    // not.
    if (!deviceEnabled()) return;
    tellReaders([&](g2cellWatcher& r) { r.valueChanged(*this); });
}

// Unlike a change, a loss passes no mask or device check, so readers of a masked cell hear of it
// too.
void g2driverObjectValue::notifyNoData(const g2serialTransaction* transaction) {
    if (record.listener != nullptr) record.listener->valueSet(*this, transaction);
    relayGuarded([&](g2valueRelay& relay) { relay.dataLost(*this, transaction); });
    tellReaders([&](g2cellWatcher& r) { r.dataLost(*this); });
}

void g2driverObjectValue::setAutoMask(const g2serialTransaction* transaction, bool masked) {
    if (isAutoMasked() == masked) return;
    if (masked) {
        m_flags.fetch_or(flagAutoMasked);
    } else {
        m_flags.fetch_and(static_cast<uint8_t>(~flagAutoMasked));
    }
    // While the cell is suspended, clearing the auto mask shows nothing outside; the end of the
    // suspension marks the value untold.
    if (isSuspended()) return;
    notifyAutoMask(transaction, masked);
}

void g2driverObjectValue::notifyAutoMask(const g2serialTransaction* transaction, bool masked) {
    // A register shows no value it was given while its source was masked: the next value
    // must reach it, even one equal to what the cell holds.
    if (!masked) m_source.fetch_or(sourceUntold);
    if (isAutoMasked()) return;
    relayGuarded([&](g2valueRelay& relay) { relay.autoMasked(*this, transaction, masked); });
    if (!deviceEnabled()) return;
    tellReaders([&](g2cellWatcher& r) { r.autoMasked(*this, masked); });
}

void g2driverObjectValue::setSuspended(const g2serialTransaction* transaction, bool suspended) {
    // The atomic update returns the earlier bits, so of several callers asking for the same state
    // just the one that changed it goes on to notify.
    const uint8_t before = suspended ? m_source.fetch_or(sourceSuspended)
                                     : m_source.fetch_and(static_cast<uint8_t>(~sourceSuspended));
    if (((before & sourceSuspended) != 0) == suspended) return;
    notifyAutoMask(transaction, suspended);
}

void g2driverObjectValue::autoMaskRegisterSources(bool masked) {
    // The device enabled again: what the cell holds was not read meanwhile, and its
    // registers wait for a value they can trust.
    if (!masked) m_source.fetch_or(sourceUntold);
    // A cell masked or suspended on its own account does not pass on the device's switch, but its
    // value has already been marked untold above. Relays are not told here.
    if (isAutoMasked() || isSuspended()) return;
    tellReaders([&](g2cellWatcher& r) { r.autoMasked(*this, masked); });
}

// --- the device's record of an object

g2objectValues::g2objectValues() = default;
g2objectValues::~g2objectValues() = default;

int32_t g2objectValues::valueKind() const { return object != nullptr ? object->valueKind : 0; }

const gvalueType* g2objectValues::firstParameter() const {
    return object != nullptr ? object->parameters.firstVisible() : nullptr;
}

void g2objectValues::build(g2serialDevice& owner, g2driverObject& definition) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Device and object are set before the tree is made: the template cell's constructor reads the
    // object to size its arrays, and firstParameter needs it too.
    device = &owner;
    object = &definition;
    m_tree = g2driverParameterValueTree::build(firstParameter(), std::make_unique<g2driverObjectValue>(*this));
    for (pending& p : m_pending) {
        auto* cell = static_cast<g2driverObjectValue*>(m_tree->getOrCreateLeaf(*p.values, firstParameter()));
        if (cell != nullptr) cell->attach(*p.reader);
        // The reader is answered even when no cell fits its values; it then gets null.
        p.reader->attachedTo(*this, cell);
    }
    m_pending.clear();
    // Set last, so whoever sees it set can count on a complete tree with the waiting readers
    // attached.
    m_built.store(true);
}

void g2objectValues::registerReader(g2objectReader& reader, const jhashParameterValues& values) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (!m_tree) {
        // The parameter values are copied, but the reader is kept by address and must still exist
        // when build runs.
        m_pending.push_back({&reader, std::make_unique<jhashParameterValues>(values)});
        return;
    }
    auto* cell = static_cast<g2driverObjectValue*>(m_tree->getOrCreateLeaf(values, firstParameter()));
    if (cell != nullptr) cell->attach(reader);
    reader.attachedTo(*this, cell);
}

void g2objectValues::visit(jhashParameterValues& values, g2driverParameterVisitor& visitor) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_tree) m_tree->visit(values, firstParameter(), visitor);
}

g2driverObjectValue* g2objectValues::findOrCreate(const jhashParameterValues& values) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (!m_tree) return nullptr;
    // The lock covers the lookup alone; the caller uses the returned cell after it is released.
    return static_cast<g2driverObjectValue*>(m_tree->getOrCreateLeaf(values, firstParameter()));
}

// Unlike findOrCreate, adds no cell for values not met before. Both give null before build.
g2driverObjectValue* g2objectValues::find(const jhashParameterValues& values) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (!m_tree) return nullptr;
    return static_cast<g2driverObjectValue*>(m_tree->findLeaf(values, firstParameter()));
}

g2objectValues& g2objectValuesTable::instance(const gstr& name) {
    int32_t notCounted = 0;
    // The cast relies on every entry of this table being a g2objectValues.
    return *static_cast<g2objectValues*>(crossReference(name, notCounted));
}
