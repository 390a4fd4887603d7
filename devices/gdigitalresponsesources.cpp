/*
 * Turns a reply field into a value for a digital register, either as a whole number with an
 * optional map or as a real looked up in a threshold table. Both sources offer a keyword to their
 * own parts first and to the base class last, and both mask or invalidate the register directly.
 */
#include "devices/gdigitalresponsesources.h"

#include "registers/gbitmaskmap.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gregister.h"
#include "station/gkeywordids.h"

// --- DIRECT

gdirectSource::gdirectSource(gregisterSupplement& owner)
    : gregisterSource(owner), digital(static_cast<gdigitalSupplement&>(owner)) {}

int gdirectSource::parseKeyword(int id, const gstr& value) {
    if (id == keywordValueMap) return greadValueMap(valueMap, value);
    // Only an unknown keyword moves on to the base class; a refused value is returned as it is.
    const int result = gresponseField::parseKeyword(id, value);
    return result != unknownKeyword ? result : gstationObject::parseKeyword(id, value);
}

// The number is looked up unsigned, so -1 is sought as 4294967295. With a map of 1 to 10, a
// decoded 1 sets 10 and a decoded 2, having no entry, sets 2.
void gdirectSource::setValue(int32_t value) {
    const auto number = static_cast<uint32_t>(value);
    const auto mapped = valueMap.find(number);
    digital.setValue(mapped != valueMap.end() ? mapped->second : number, gregisterSupplement::tellSource);
}

void gdirectSource::setResponseInactive(bool inactive) { digital.reg.setAutoMasked(inactive); }
void gdirectSource::invalidate() { digital.reg.markInvalid(); }

// --- THRESHOLDS

gresponseThresholdSource::gresponseThresholdSource(gregisterSupplement& owner)
    : gregisterSource(owner), digital(static_cast<gdigitalSupplement&>(owner)) {}

int gresponseThresholdSource::parseKeyword(int id, const gstr& value) {
    int result = table.parseKeyword(id, value);
    if (result == unknownKeyword) result = gresponseField::parseKeyword(id, value);
    return result != unknownKeyword ? result : gstationObject::parseKeyword(id, value);
}

void gresponseThresholdSource::decode(const char* field, int32_t length) {
    double x = 0.0;
    // The return matters: x would otherwise reach the table, possibly still at 0.0, and set the
    // value of that band.
    if (!decodeReal(type, field, length, x)) {
        invalidate();
        return;
    }
    digital.setValue(table.valueAt(x), gregisterSupplement::tellSource);
}

void gresponseThresholdSource::setResponseInactive(bool inactive) { digital.reg.setAutoMasked(inactive); }
void gresponseThresholdSource::invalidate() { digital.reg.markInvalid(); }
