/*
 * Maps a device object's current number to a digital register's value through a table of
 * thresholds. Keyword lines go to the table, the binding or the base source; end() fills in the
 * default choice before validate() checks the whole. On delivery, key() reduces the bound record
 * to one number and the table turns that into the value set.
 */
#include "devices/family2/gdigitalthresholdsource.h"

#include <algorithm>

#include "devices/family2/g2driverobject.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gregister.h"
#include "station/gkeywordids.h"

// The cast is unchecked, so the owner must really be a gdigitalSupplement.
gdigitalThresholdSource::gdigitalThresholdSource(gregisterSupplement& owner)
    : gregisterSource(owner), digital(static_cast<gdigitalSupplement&>(owner)), binding(*this) {}

int gdigitalThresholdSource::parseKeyword(int id, const gstr& value) {
    if (id == keywordValue) {
        if (compared != choice::unset) return givenTwice;
        int word = -1;
        if (gparseKeywordId(value.c_str(), word) != 1) return badValue;
        switch (word) {
        case keywordValue: compared = choice::value; return accepted;
        case keywordMinimum: compared = choice::minimum; return accepted;
        case keywordMaximum: compared = choice::maximum; return accepted;
        default: return badValue;
        }
    }
    int result = table.parseKeyword(id, value);
    // Only an unknown keyword moves on to the next parser; a refusal by the table is final.
    if (result == unknownKeyword) result = binding.parseKeyword(id, value);
    return result != unknownKeyword ? result : gregisterSource::parseKeyword(id, value);
}

void gdigitalThresholdSource::end() {
    if (compared == choice::unset) compared = choice::value;
    binding.end();
}

int gdigitalThresholdSource::validate() {
    if (!table.isComplete() || !binding.validate()) return 0;
    // The smallest or the largest of one number makes no sense.
    return compared == choice::value || followsAnalogObject() ? 1 : 0;
}

// False as well when no object is bound, so MINIMUM and MAXIMUM then fail validation.
bool gdigitalThresholdSource::followsAnalogObject() const {
    return binding.block.object != nullptr && binding.block.object->valueKind == g2driverObject::kindAnalog;
}

gregister& gdigitalThresholdSource::refRegister() { return digital.reg; }

int gdigitalThresholdSource::acceptsType(int32_t valueType) {
    return valueType == g2driverObject::kindDigital || valueType == g2driverObject::kindAnalog ? 1 : 0;
}

double gdigitalThresholdSource::key() {
    const gdriverValueRecord& r = binding.record();
    if (r.invalid || r.masked || r.error) return 0.0;
    if (!followsAnalogObject()) return static_cast<double>(r.number);
    // The smallest and largest below are dereferenced, which needs at least one value.
    if (r.values.empty()) return 0.0;
    switch (compared) {
    case choice::minimum: return *std::min_element(r.values.begin(), r.values.end());
    case choice::maximum: return *std::max_element(r.values.begin(), r.values.end());
    default: return r.values.back();
    }
}

// A key of 0 from an unusable record still goes through the table, so the register gets the band
// that holds 0.
void gdigitalThresholdSource::deliver() { digital.setValue(table.valueAt(key()), gregisterSupplement::tellSource); }

