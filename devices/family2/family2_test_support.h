// What the tests of second-family elements share: bytes written as numbers, and the
// parameter values an exchange gives its elements.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "devices/family2/gparametervalues.h"
#include "foundation/gstr.h"
#include "station/gregistervalue.h"

inline std::string bytesOf(std::initializer_list<unsigned> values) {
    std::string s;
    for (unsigned v : values) s += static_cast<char>(v);
    return s;
}

// A frame with its CRC-16/MODBUS, low byte first.
inline std::string withCrc(const std::string& frame) {
    uint16_t crc = 0xFFFF;
    for (unsigned char c : frame) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return frame + bytesOf({static_cast<unsigned>(crc & 0xFF), static_cast<unsigned>(crc >> 8)});
}

// Parameter values by scope and name, set from their station-file form ("DIGITAL, 5").
class g2testParameterValues {
public:
    const gregisterValue* find(int32_t scope, const gstr& name) const {
        const auto found = m_values.find({scope, std::string(name.view())});
        return found != m_values.end() ? found->second.get() : nullptr;
    }
    void set(int32_t scope, const char* name, const char* typedValue) {
        auto v = std::make_unique<gregisterValue>();
        const char* end = nullptr;
        ASSERT_EQ(v->parse(typedValue, &end), 1) << typedValue;
        m_values[{scope, name}] = std::move(v);
    }

private:
    std::map<std::pair<int32_t, std::string>, std::unique_ptr<gregisterValue>> m_values;
};

// One digital parameter value, as a set of parameter values.
inline jhashParameterValues g2digitalValues(const char* name, uint32_t n) {
    jhashParameterValues values;
    gregisterValue v(2);
    v.name.assign(name);
    v.number = n;
    values.addCopy(v);
    return values;
}
