/*
 * Tracks one match as byte offsets into the receive window plus the values read. Values pass from
 * setValue through reset into a spare list, and recycledValue hands them out again for refilling.
 */
#include "devices/family2/g2replypositions.h"

#include <stdexcept>
#include <utility>

g2replyPositions::g2replyPositions(int32_t count, int32_t from)
    : elementCount(count), start(from), positions(static_cast<size_t>(count) + 1, notReached) {}

void g2replyPositions::reset(int32_t from) {
    for (greplyValue& v : values) m_recycled.push_back(std::move(v));
    values.clear();
    for (int32_t& slot : positions) slot = notReached;
    current = 0;
    start = from;
}

void g2replyPositions::dropFirstByte(int32_t windowStart) {
    if (!isOffset(positions[0])) return;
    // With windowStart 0, slots 3, 5, notReached become 2, 4, notReached; had slot 0 been 0, the
    // match would have lost its own first byte.
    if (windowStart < positions[0]) {
        for (int32_t& slot : positions)
            if (isOffset(slot)) --slot;
        --start;
        return;
    }
    reset(windowStart);
}

int32_t g2replyPositions::position(int32_t i) const {
    if (i > elementCount) i = elementCount;
    // Slots 2, 5, notMatched give 5 for i = 2, the last end recorded.
    for (int32_t k = i; k >= 1; --k)
        if (isOffset(positions[static_cast<size_t>(k)])) return positions[static_cast<size_t>(k)];
    return positions[0];
}

const greplyValue* g2replyPositions::findValue(const gstr& name) const {
    for (const greplyValue& v : values)
        if (v.name.compareNoCase(name) == 0) return &v;
    return nullptr;
}

void g2replyPositions::setValue(greplyValue&& value) {
    if (findValue(value.name) != nullptr)
        throw std::logic_error("duplicate value name in g2serialTransaction::setValue()");
    values.push_back(std::move(value));
}

greplyValue g2replyPositions::recycledValue() {
    if (m_recycled.empty()) return {};
    // Still carries its old name, type and contents.
    greplyValue value = std::move(m_recycled.back());
    m_recycled.pop_back();
    return value;
}
