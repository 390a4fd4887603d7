/*
 * Keeps one text per number in an ordered map, searched both ways.
 */
#include "station/gvaluenamemap.h"

#include <utility>

int gvalueNameMap::add(uint32_t value, gstr&& name) {
    // When the number is taken, try_emplace leaves name unmoved.
    return m_names.try_emplace(value, std::move(name)).second ? 1 : 0;
}

const gstr& gvalueNameMap::nameOf(uint32_t value) const {
    auto found = m_names.find(value);
    return found == m_names.end() ? gstr::nullString : found->second;
}

int gvalueNameMap::valueOf(const gstr& name, uint32_t& value) const {
    // Ascending order makes the first match the smallest number.
    for (const auto& [number, text] : m_names) {
        if (text == name) {
            value = number;
            return 1;
        }
    }
    return 0;
}
