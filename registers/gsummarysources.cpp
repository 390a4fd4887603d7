#include "registers/gsummarysources.h"

#include "registers/gdigitalsupplement.h"
#include "registers/gregistersupplement.h"
#include "registers/gstringsupplement.h"

gregisterSummarySource::gregisterSummarySource(gregisterSupplement& owner)
    : gregisterSource(owner), gregisterSummary(owner.reg) {}

int gregisterSummarySource::parseKeyword(int id, const gstr& value) {
    int result = parseSummaryKeyword(id, value, *this);
    if (result != unknownKeyword) return result;
    return gregisterSource::parseKeyword(id, value);
}

gstringSummarySource::gstringSummarySource(gstringSupplement& owner) : gregisterSummarySource(owner), strings(owner) {}

void gstringSummarySource::update(const std::vector<gregister*>& members, int) { strings.takeSummaryText(members); }

void gstringSummarySource::takeProgramResult(const gprocessorResult& result) { strings.takeProcessorResult(result); }

gdigitalSummarySource::gdigitalSummarySource(gdigitalSupplement& owner)
    : gregisterSummarySource(owner), digital(owner) {}

void gdigitalSummarySource::update(const std::vector<gregister*>& members, int) { digital.setFromMembers(members); }

void gdigitalSummarySource::takeProgramResult(const gprocessorResult& result) { digital.setFromProgramResult(result); }
