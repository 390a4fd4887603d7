/*
 * Connects SOURCE keywords to functions that create the matching source object. String, digital
 * and analog kinds are installed under a class code and receive the supplement as its base type,
 * so each maker casts it back. Bistate kinds go through gbistateSourceBase, whose makers already
 * take the bistate supplement. The bistate sources defined here combine that base with a group
 * node, a summary or a parameter, and pass what those deliver to the supplement's setters.
 */
#include "registers/gregistersourcekinds.h"

#include "registers/galarmtotals.h"
#include "registers/ganalogsupplement.h"
#include "registers/gbistatesupplement.h"
#include "registers/gbistateuservalue.h"
#include "registers/gbitmaskmap.h"
#include "registers/gdigitaldevicesource.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gparametersources.h"
#include "registers/gstringsupplement.h"
#include "registers/gsummarysources.h"
#include "registers/guservaluesource.h"
#include "station/gkeyword.h"

namespace {

// The cast is unchecked, so Supplement must be the class whose code the kind is installed under; a
// digital source installed under stringClass would treat a string supplement as a digital one.
template <class Source, class Supplement>
gregisterSource* make(gregisterSupplement& owner) {
    return new Source(static_cast<Supplement&>(owner));
}

// A DIGITAL source needs the device binding; without device communication the kind is
// not offered.
gregisterSource* makeDigitalDevice(gregisterSupplement& owner) {
    // The factory is looked up each time a source is made, not when the kind is installed, so the
    // order of the two installations does not matter.
    gdriverBinding::factory binding = gdriverBinding::installedFactory();
    if (!binding) return nullptr;
    return new gdigitalDeviceSource(static_cast<gdigitalSupplement&>(owner), binding);
}

// GRAND SUMMARY: the alarms of the whole local station.
class ggrandSummarySource : public gbistateSourceBase {
public:
    explicit ggrandSummarySource(gbistateSupplement* owner) : gbistateSourceBase(owner), m_node(owner) {}
    // Joining waits for end(), so constructing the source does not yet put the register into the
    // group.
    void end() override { m_node.join(); }

private:
    ggrandSummaryNode m_node;
};

// SUMMARY: ON while a member is in alarm (raised again when a member's alarm comes), OFF
// while none is, invalid while no member is usable; or the program's RESULT%.
class gbistateSummarySource : public gbistateSourceBase, public gregisterSummary {
public:
    explicit gbistateSummarySource(gbistateSupplement* owner)
        : gbistateSourceBase(owner), gregisterSummary(owner->reg) {}
    // Summary keywords are tried first and only an unknown one goes on to the base. A refusal,
    // such as a REGISTER named twice, is returned as it is and the base never sees the line.
    int parseKeyword(int id, const gstr& value) override {
        const int result = parseSummaryKeyword(id, value, *this);
        return result != unknownKeyword ? result : gbistateSourceBase::parseKeyword(id, value);
    }
    void end() override { endSummary(); }
    int validate() override { return validateSummary(); }
    void update(const std::vector<gregister*>& members, int alarmChange) override {
        supplement->setFromMembers(members, alarmChange);
    }
    // The number becomes a state: 0.0 gives 0 and anything else gives 1, so 0.5 and -3 both mean
    // ON. hasResult goes along because a result that was never set also reads 0.0.
    void takeProgramResult(const gprocessorResult& result) override {
        supplement->setFromProgramResult(result.maskResult, result.hasResult, result.result != 0.0 ? 1 : 0);
    }
};

// PARAMETER: the station parameter's text, ON or OFF (any other text makes the register
// invalid).
class gbistateParameterSource : public gbistateSourceBase, public gparameterSource {
public:
    explicit gbistateParameterSource(gbistateSupplement* owner) : gbistateSourceBase(owner) {}
    int parseKeyword(int id, const gstr& value) override {
        const int result = parseParameterKeyword(id, value);
        return result != unknownKeyword ? result : gbistateSourceBase::parseKeyword(id, value);
    }
    int validate() override { return hasParameter(); }
    void parameterChanged(gnamedString& parameter) override {
        gstr text;
        parameter.get(text);
        supplement->setFromText(text);
    }
};

template <class Source>
gbistateSourceBase* makeBistate(gbistateSupplement* owner) {
    return new Source(owner);
}

}  // namespace

// No class code is passed here, since these kinds belong to the bistate base alone.
void ginstallBistateSourceKinds() {
    gbistateSourceBase::installKind(keywordGrandSummary, makeBistate<ggrandSummarySource>);
    gbistateSourceBase::installKind(keywordSummary, makeBistate<gbistateSummarySource>);
    gbistateSourceBase::installKind(keywordParameter, makeBistate<gbistateParameterSource>);
    gbistateSourceBase::installKind(keywordG2Parameter, makeBistate<gbistateUserValueSource>);
}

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
    // The last two kinds use functions of their own instead of make, because creation can depend
    // on more than the supplement; makeDigitalDevice may return null.
    gregisterSource::installKind(cls, keywordDigital, makeDigitalDevice);
    gregisterSource::installKind(cls, keywordG2dBitCollection, gmakeDeviceBitCollection);
}

void ginstallAnalogSourceKinds() {
    constexpr int32_t cls = gregisterSupplement::analogClass;
    gregisterSource::installKind(cls, keywordG2Parameter, make<ganalogUserValueSource, ganalogSupplement>);
    gregisterSource::installKind(cls, keywordParameter, make<ganalogParameterSource, ganalogSupplement>);
    gregisterSource::installKind(cls, keywordSummary, make<ganalogSummarySource, ganalogSupplement>);
}
