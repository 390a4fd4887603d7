#include "registers/gregistersourcekinds.h"

#include "registers/gbitmaskmap.h"
#include "registers/gdigitaldevicesource.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gparametersources.h"
#include "registers/gstringsupplement.h"
#include "registers/gsummarysources.h"
#include "registers/guservaluesource.h"
#include "station/gkeyword.h"

namespace {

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
    gregisterSource::installKind(cls, keywordG2Parameter, make<gstringUserValueSource, gstringSupplement>);
    gregisterSource::installKind(cls, keywordParameter, make<gstringParameterSource, gstringSupplement>);
    gregisterSource::installKind(cls, keywordSummary, make<gstringSummarySource, gstringSupplement>);
}

void ginstallDigitalSourceKinds() {
    constexpr int32_t cls = gregisterSupplement::digitalClass;
    gregisterSource::installKind(cls, keywordG2Parameter, make<gdigitalUserValueSource, gdigitalSupplement>);
    gregisterSource::installKind(cls, keywordParameter, make<gdigitalParameterSource, gdigitalSupplement>);
    gregisterSource::installKind(cls, keywordSummary, make<gdigitalSummarySource, gdigitalSupplement>);
    gregisterSource::installKind(cls, keywordDigital, makeDigitalDevice);
    gregisterSource::installKind(cls, keywordG2dBitCollection, gmakeDeviceBitCollection);
}
