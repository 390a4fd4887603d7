// gvalueNameMap: the texts that name the values of a digital parameter or driver object
// ("0 Closed, 1 Open"), one text per unsigned number.
#pragma once

#include <cstdint>
#include <map>

#include "foundation/gstr.h"

class gvalueNameMap {
public:
    gvalueNameMap() = default;
    gvalueNameMap(const gvalueNameMap&) = delete;
    gvalueNameMap& operator=(const gvalueNameMap&) = delete;

    // 1 when added; 0 (nothing changed) when the number already has a text.
    int add(uint32_t value, gstr&& name);
    // The text for the number, or the null string.
    const gstr& nameOf(uint32_t value) const;
    // 1 and the smallest number whose text equals the given one byte for byte, else 0.
    int valueOf(const gstr& name, uint32_t& value) const;

    int32_t count() const noexcept { return static_cast<int32_t>(m_names.size()); }
    void clear() noexcept { m_names.clear(); }
    // The entries in ascending order of their number.
    const std::map<uint32_t, gstr>& entries() const noexcept { return m_names; }

private:
    std::map<uint32_t, gstr> m_names;
};
