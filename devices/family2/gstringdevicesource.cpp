#include "devices/family2/gstringdevicesource.h"

#include "devices/family2/g2driverobject.h"
#include "registers/gregister.h"
#include "registers/gstringsupplement.h"
#include "station/gkeywordids.h"

namespace {

gregisterSource* makeStringDevice(gregisterSupplement& owner) { return new gstringDeviceSource(owner); }

}  // namespace

void ginstallStringDeviceSource() {
    gregisterSource::installKind(gregisterSupplement::stringClass, keywordString, &makeStringDevice);
}

gstringDeviceSource::gstringDeviceSource(gregisterSupplement& owner)
    : gregisterSource(owner), strings(static_cast<gstringSupplement&>(owner)), binding(*this) {}

int gstringDeviceSource::parseKeyword(int id, const gstr& value) {
    if (id != keywordEnd) {
        const int result = binding.parseKeyword(id, value);
        if (result != unknownKeyword) return result;
    }
    return gregisterSource::parseKeyword(id, value);
}

void gstringDeviceSource::end() {
    binding.end();
    gregisterSource::end();
}

int gstringDeviceSource::validate() { return binding.validate() && gregisterSource::validate() ? 1 : 0; }

gregister& gstringDeviceSource::refRegister() { return strings.reg; }

int gstringDeviceSource::acceptsType(int32_t valueType) { return valueType == g2driverObject::kindString ? 1 : 0; }

void gstringDeviceSource::deliver() {
    // An object without a usable value gives the null text.
    gstr text;
    const g2driverObjectValue* cell = binding.cell;
    if (cell != nullptr && cell->isUsable()) text = cell->text();
    strings.setValue(text, 1);
}

void gstringDeviceSource::setAutoMasked(int32_t flag) { strings.reg.setAutoMasked(flag); }

void gstringDeviceSource::setInvalid() { strings.reg.setInvalid(1, 0); }
