/*
 * Adds the BISTATE source kind and turns each record its device binding delivers into an ON or OFF
 * for the register's supplement. Keywords other than MASK are left to the bit mask source it
 * derives from.
 */
#include "devices/family2/g2bistateregistersource.h"

#include "devices/family2/g2driverobject.h"
#include "station/gkeywordids.h"

namespace {

gbistateSourceBase* makeBistate(gbistateSupplement* owner) { return new g2bistateRegisterSource(owner); }

}  // namespace

void g2installBistateRegisterSource() { gbistateSourceBase::installKind(keywordBistate, &makeBistate); }

int g2bistateRegisterSource::parseKeyword(int id, const gstr& value) {
    if (id == keywordMask) return unknownKeyword;
    return g2dBitMaskSource::parseKeyword(id, value);
}

int g2bistateRegisterSource::acceptsType(int32_t valueType) { return valueType == g2driverObject::kindBistate ? 1 : 0; }

void g2bistateRegisterSource::deliver() {
    const gdriverValueRecord& r = binding.record();
    // The binding holds a BISTATE object's state as its number.
    bool on = !r.invalid && !r.masked && !r.error && r.number != 0;
    // The inversion comes last, so with INVERT YES a masked value gives ON.
    if (invert == 1) on = !on;
    supplement->setState(on ? 1 : 0, gbistateSupplement::throughPolarityAndDelay, gregisterSupplement::tellSource);
}
