/*
 * Carries a register's state across restarts: parsed options decide whether valueChanged writes or
 * deletes one stored value, which initialise later reads back.
 */
#include "registers/gbistateuservalue.h"

#include "registers/gregister.h"
#include "registers/gregisterdata.h"
#include "station/gkeyword.h"

namespace {

constexpr const char* storedValue = "Value";

}  // namespace

int gbistateUserValueSource::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordDefault: return readBooleanKeyword(value, defaultState, keywordOn, keywordOff);
    case keywordPersistent: return readBooleanKeyword(value, persistent, keywordYes, keywordNo);
    default: return gbistateSourceBase::parseKeyword(id, value);
    }
}

void gbistateUserValueSource::end() {
    // Until here -1 marks the keyword as not given, so a second PERSISTENT line can be refused.
    if (persistent == -1) persistent = 0;
}

void gbistateUserValueSource::valueChanged() {
    if (persistent != 1) return;
    gregister& reg = supplement->reg;
    const int32_t state = reg.condition() != 0 ? 1 : 0;
    // Without a DEFAULT, -1 matches neither state, so both 0 and 1 are stored.
    if (reg.invalid() != 0 || state == defaultState) {
        deleteRegisterDataValue(reg.name.c_str(), storedValue);
        return;
    }
    storeRegisterDataDword(state, reg.name.c_str(), storedValue);
}

// The state is set immediately because a stored one already has polarity applied: under inversion
// a kept 0 would return as 1.
void gbistateUserValueSource::initialise() {
    int32_t state = defaultState;
    int32_t stored = 0;
    if (persistent == 1 && queryRegisterDataDword(stored, supplement->reg.name.c_str(), storedValue))
        state = stored != 0 ? 1 : 0;
    // Neither stored nor given: the register stays without a value.
    if (state != -1) supplement->setState(state, 1, 0);
}
