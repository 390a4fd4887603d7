/*
 * Connects a followed station PARAMETER to the register that shows it: each change notice is
 * passed to the supplement that owns the source, which does the conversion.
 */
#include "registers/gparametersources.h"

#include "registers/ganalogsupplement.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gstringsupplement.h"

int gregisterParameterSource::parseKeyword(int id, const gstr& value) {
    int result = parseParameterKeyword(id, value);
    // Only an unknown keyword goes on to the base source; a bad or repeated PARAMETER line is
    // reported as it is.
    if (result != unknownKeyword) return result;
    return gregisterSource::parseKeyword(id, value);
}

gstringParameterSource::gstringParameterSource(gstringSupplement& owner)
    : gregisterParameterSource(owner), strings(owner) {}

void gstringParameterSource::parameterChanged(gnamedString& parameter) { strings.takeParameterValue(parameter); }

gdigitalParameterSource::gdigitalParameterSource(gdigitalSupplement& owner)
    : gregisterParameterSource(owner), digital(owner) {}

void gdigitalParameterSource::parameterChanged(gnamedString& parameter) { digital.takeParameterValue(parameter); }

ganalogParameterSource::ganalogParameterSource(ganalogSupplement& owner)
    : gregisterParameterSource(owner), analog(owner) {}

void ganalogParameterSource::parameterChanged(gnamedString& parameter) {
    // The analog supplement takes plain text, so the value is copied out first.
    gstr text;
    parameter.get(text);
    analog.takeParameterValue(text);
}
