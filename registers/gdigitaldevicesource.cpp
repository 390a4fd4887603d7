/*
 * Connects a digital register to a device binding made by the given factory. Keywords, checks and
 * name lookups go to the binding; in the other direction deliver() reads the binding's record and
 * sets the register's state through the supplement. A null binding leaves the source without names
 * and failing validation.
 */
#include "registers/gdigitaldevicesource.h"


#include "foundation/gstream.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gregister.h"

// The factory gets this object while it is still being constructed; digital is declared before
// binding, so refRegister() already works then.
gdigitalDeviceSource::gdigitalDeviceSource(gdigitalSupplement& owner, gdriverBinding::factory make)
    : gregisterSource(owner), digital(owner), binding(make(*this)) {}

int gdigitalDeviceSource::parseKeyword(int id, const gstr& value) {
    int result = binding ? binding->parseKeyword(id, value) : unknownKeyword;
    if (result != unknownKeyword) return result;
    return gregisterSource::parseKeyword(id, value);
}

void gdigitalDeviceSource::end() {
    if (binding) binding->end();
}

int gdigitalDeviceSource::validate() { return binding && binding->validate() ? 1 : 0; }

const gstr& gdigitalDeviceSource::nameOf(uint32_t number) {
    const gvalueNameMap* names = binding ? binding->valueNames() : nullptr;
    return names ? names->nameOf(number) : gstr::nullString;
}

int gdigitalDeviceSource::valueOf(const gstr& name, uint32_t& number) {
    const gvalueNameMap* names = binding ? binding->valueNames() : nullptr;
    return names ? names->valueOf(name, number) : 0;
}

void gdigitalDeviceSource::writeSettings(gstream& stream) {
    if (const gvalueNameMap* names = binding ? binding->valueNames() : nullptr) {
        for (const auto& [number, name] : names->entries()) {
            // A 1 precedes each entry and a 0 ends the list, so no count is sent.
            stream.writeByte(1);
            stream.writeUInt32(number);
            name.writeTo(stream);
        }
    }
    stream.writeByte(0);
}

gregister& gdigitalDeviceSource::refRegister() { return digital.reg; }

void gdigitalDeviceSource::deliver() {
    if (!binding) return;
    const gdriverValueRecord& r = binding->record();
    // An invalid, failed or masked record delivers state 0, whatever number it holds.
    uint32_t number = r.invalid || r.error || r.masked ? 0 : r.number;
    digital.setValue(number, 1);
}

void gdriverRefClient::setAutoMasked(bool masked) { refRegister().setAutoMasked(masked); }

void gdriverRefClient::setInvalid() { refRegister().markInvalid(); }
