#include "registers/gregistersourcekinds.h"

#include "registers/gdigitaldevicesource.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gparametersources.h"
#include "registers/gstringsupplement.h"
#include "registers/gsummarysources.h"
#include "registers/guservaluesource.h"
#include "station/gkeyword.h"

namespace {

constexpr int wordG2Parameter = 165;
constexpr int wordParameter = 290;
constexpr int wordSummary = 414;

template <class Source, class Supplement>
gregisterSource* make(gregisterSupplement& owner) {
    return new Source(static_cast<Supplement&>(owner));
}

// A DIGITAL source needs the device binding; without device communication the kind is
// not offered.
gregisterSource* makeDigitalDevice(gregisterSupplement& owner) {
    gdriverBinding::factory binding = gdriverBinding::installedFactory();
    if (!binding) return nullptr;
    return new gdigitalDeviceSource(static_cast<gdigitalSupplement&>(owner), binding);
}

}  // namespace

void ginstallStringSourceKinds() {
    constexpr int32_t cls = gregisterSupplement::stringClass;
    gregisterSource::installKind(cls, wordG2Parameter, make<gstringUserValueSource, gstringSupplement>);
    gregisterSource::installKind(cls, wordParameter, make<gstringParameterSource, gstringSupplement>);
    gregisterSource::installKind(cls, wordSummary, make<gstringSummarySource, gstringSupplement>);
}

void ginstallDigitalSourceKinds() {
    constexpr int32_t cls = gregisterSupplement::digitalClass;
    gregisterSource::installKind(cls, wordG2Parameter, make<gdigitalUserValueSource, gdigitalSupplement>);
    gregisterSource::installKind(cls, wordParameter, make<gdigitalParameterSource, gdigitalSupplement>);
    gregisterSource::installKind(cls, wordSummary, make<gdigitalSummarySource, gdigitalSupplement>);
    gregisterSource::installKind(cls, keywordDigital, makeDigitalDevice);
}
