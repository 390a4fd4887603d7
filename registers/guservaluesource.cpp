/*
 * Gives string, digital and analog registers a starting value and, when PERSISTENT is YES, carries
 * the current one over in the register data, filed under the register's name. initialise prefers
 * the stored value to DEFAULT; valueApplied writes the current value back or deletes the entry.
 * end() must run before both, because it settles whether the value is persistent.
 */
#include "registers/guservaluesource.h"

#include <cmath>
#include <vector>

#include "registers/ganalogsupplement.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gregister.h"
#include "registers/gregisterdata.h"
#include "registers/gstringsupplement.h"
#include "station/gkeyword.h"

namespace {

constexpr const char* storedValue = "Value";

}  // namespace

int guserValueSource::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordDefault: return parseDefault(value);
    case keywordPersistent: return readBooleanKeyword(value, persistent, keywordYes, keywordNo);
    default: return gstationObject::parseKeyword(id, value);
    }
}

// -1 means that no PERSISTENT line was given. Left so, valueApplied would store values that
// initialise, which asks for 1, would never read.
void guserValueSource::end() {
    if (persistent == -1) persistent = 0;
}

// --- string

gstringUserValueSource::gstringUserValueSource(gstringSupplement& owner) : guserValueSource(owner), strings(owner) {}

int gstringUserValueSource::parseDefault(const gstr& value) {
    return gstationObject::readTextItem(defaultValue, value);
}

void gstringUserValueSource::valueApplied() {
    if (persistent == 0) return;
    gregister& reg = owningRegister();
    gstr current;
    strings.getValue(current);
    // An invalid register or one at its default keeps no entry, so a later start uses DEFAULT,
    // even if that line has been changed since. A null default means none was given and must not
    // be compared.
    if (reg.invalid() != 0 || (!defaultValue.isNull() && current.compare(defaultValue) == 0)) {
        deleteRegisterDataValue(reg.name.c_str(), storedValue);
        return;
    }
    storeRegisterDataString(current, reg.name.c_str(), storedValue, 1);
}

void gstringUserValueSource::initialise() {
    gregister& reg = owningRegister();
    gstr text;
    if (persistent == 1 && queryRegisterDataString(text, reg.name.c_str(), storedValue, 1)) {
        strings.setValue(text, 0);
    } else if (!defaultValue.isNull()) {
        // setValue empties the string it gets, so it is handed a copy and the default survives.
        text.assignFrom(defaultValue);
        // If the copy comes out null, it becomes an empty text, so the register still receives a
        // value.
        if (text.isNull()) text.assign("", 0);
        strings.setValue(text, 0);
    }
}

// --- digital

gdigitalUserValueSource::gdigitalUserValueSource(gdigitalSupplement& owner) : guserValueSource(owner), digital(owner) {}

int gdigitalUserValueSource::parseDefault(const gstr& value) {
    // A separate flag records the line, because 0 is a valid default.
    if (hasDefault) return givenTwice;
    uint32_t number = 0;
    if (gparseUInt32(value.c_str(), number) != 1) return badValue;
    defaultValue = number;
    hasDefault = 1;
    return accepted;
}

void gdigitalUserValueSource::valueApplied() {
    if (persistent == 0) return;
    gregister& reg = owningRegister();
    uint32_t current = digital.getValue();
    if (reg.invalid() != 0 || (hasDefault && current == defaultValue)) {
        deleteRegisterDataValue(reg.name.c_str(), storedValue);
        return;
    }
    // The cast keeps the bits: 4294967295 is stored as -1 and turned back by the cast in
    // initialise.
    storeRegisterDataDword(static_cast<int32_t>(current), reg.name.c_str(), storedValue);
}

void gdigitalUserValueSource::initialise() {
    gregister& reg = owningRegister();
    int32_t stored = 0;
    if (persistent == 1 && queryRegisterDataDword(stored, reg.name.c_str(), storedValue)) {
        digital.setValue(static_cast<uint32_t>(stored), 0);
    } else if (hasDefault) {
        digital.setValue(defaultValue, 0);
    }
}

// --- analog

ganalogUserValueSource::ganalogUserValueSource(ganalogSupplement& owner) : guserValueSource(owner), analog(owner) {}

int ganalogUserValueSource::parseDefault(const gstr& value) {
    if (defaultValue != notGiven) return givenTwice;
    double number = 0.0;
    // Infinities and NaN are refused; a NaN default would never equal a raw value in valueApplied.
    if (gparseReal(value.c_str(), number) != 1 || !std::isfinite(number)) return badValue;
    defaultValue = number;
    return accepted;
}

void ganalogUserValueSource::valueApplied() {
    if (persistent == 0) return;
    gregister& reg = owningRegister();
    std::vector<double> raw;
    std::vector<double> values;
    std::vector<int8_t> marks;
    analog.getRawValues(raw);
    analog.getValues(values, marks);
    bool isDefault = defaultValue != notGiven;
    // The entry is dropped only if all elements hold the unmarked default. With default 5, raw
    // values 5, 5 and marks 0, 1 the second element fails and the list is stored. Elements beyond
    // the end of marks count as unmarked.
    for (size_t i = 0; i < raw.size() && isDefault; ++i) {
        isDefault = raw[i] == defaultValue && (i >= marks.size() || marks[i] == 0);
    }
    if (reg.invalid() != 0 || isDefault) {
        deleteRegisterDataValue(reg.name.c_str(), storedValue);
        return;
    }
    storeRegisterDataValueList(raw, marks, reg.name.c_str(), storedValue);
}

void ganalogUserValueSource::initialise() {
    gregister& reg = owningRegister();
    // At least one element is prepared, even when the register reports a count of 0.
    const int32_t count = analog.getElementCount() > 0 ? analog.getElementCount() : 1;
    std::vector<double> values(static_cast<size_t>(count), 0.0);
    std::vector<int8_t> marks(static_cast<size_t>(count), 0);
    if (persistent == 1 && queryRegisterDataValueList(values, marks, reg.name.c_str(), storedValue)) {
        analog.setValues(values, marks, 0);
    } else if (defaultValue != notGiven) {
        analog.setAllValues(defaultValue, 0, 0);
    }
}
