/*
 * Binds a string register to the text of one driver object. Installing the two kinds makes their
 * factories known; after that, setting lines go to the binding first and to the common source for
 * the rest, and deliver copies the object's current text into the register. The filtering variant
 * puts its allow list in front of parsing, validation and delivery.
 */
#include "devices/family2/gstringdevicesource.h"

#include "devices/family2/g2driverobject.h"
#include "registers/gregister.h"
#include "registers/gstringsupplement.h"
#include "station/gkeywordids.h"

namespace {

gregisterSource* makeStringDevice(gregisterSupplement& owner) { return new gstringDeviceSource(owner); }
gregisterSource* makeStringFilter(gregisterSupplement& owner) { return new gstringFilterSource(owner); }

// The object's text; the null text while the object has no usable value.
gstr objectText(const gdriverRef& binding) {
    gstr text;
    const g2driverObjectValue* cell = binding.cell;
    if (cell != nullptr && cell->isUsable()) text = cell->text();
    return text;
}

}  // namespace

void ginstallStringDeviceSource() {
    gregisterSource::installKind(gregisterSupplement::stringClass, keywordString, &makeStringDevice);
    gregisterSource::installKind(gregisterSupplement::stringClass, keywordG2dFilter, &makeStringFilter);
}

// The downcast holds because both factories are installed under the string class; creating the
// source for another kind of supplement would make it invalid.
gstringDeviceSource::gstringDeviceSource(gregisterSupplement& owner)
    : gregisterSource(owner), strings(static_cast<gstringSupplement&>(owner)), binding(*this) {}

int gstringDeviceSource::parseKeyword(int id, const gstr& value) {
    // END is kept from the binding here, because end() closes the binding itself before the common
    // source.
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
    gstr text = objectText(binding);
    strings.setValue(text, gregisterSupplement::tellSource);
}


// --- G2D FILTER

int gstringFilterSource::parseKeyword(int id, const gstr& value) {
    const int result = allow.parseKeyword(id, value);
    return result != unknownKeyword ? result : gstringDeviceSource::parseKeyword(id, value);
}

int gstringFilterSource::validate() { return allow.validate() && gstringDeviceSource::validate() ? 1 : 0; }

void gstringFilterSource::deliver() {
    gstr text = objectText(binding);
    // The null text of an object without a usable value goes through the same test, so it reaches
    // the register only if the list accepts it.
    if (allow.accepts(text)) strings.setValue(text, gregisterSupplement::tellSource);
}
