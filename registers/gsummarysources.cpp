/*
 * Connects the summary group logic to the three register classes. A group change arrives in update
 * with the members, and a program's outcome in takeProgramResult; both are passed straight to the
 * owning supplement, which computes and sets the value. The sources keep only a reference to that
 * supplement, so it must outlive them.
 */
#include "registers/gsummarysources.h"

#include "registers/ganalogsupplement.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gregistersupplement.h"
#include "registers/gstringsupplement.h"

gregisterSummarySource::gregisterSummarySource(gregisterSupplement& owner)
    : gregisterSource(owner), gregisterSummary(owner.reg) {}

// Only an unknown keyword goes on to the general source. A refused group line returns its own code
// and is not tried a second time.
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

ganalogSummarySource::ganalogSummarySource(ganalogSupplement& owner) : gregisterSummarySource(owner), analog(owner) {}

void ganalogSummarySource::update(const std::vector<gregister*>& members, int) { analog.takeSummaryFraction(members); }

void ganalogSummarySource::takeProgramResult(const gprocessorResult& result) {
    struct oneResult : ganalogProcessorResults {
        explicit oneResult(const gprocessorResult& r) : result(r) {}
        int32_t maskResult() override { return result.maskResult; }
        int getAnalogResults(std::vector<double>& values, std::vector<int8_t>& flags, int32_t count) override {
            // Without a result, or with no elements, the vectors stay untouched and 0 is returned.
            // Otherwise a result of 7 with count 3 gives 7, 7, 7, all with flag 0.
            if (!result.hasResult || count <= 0) return 0;
            values.assign(static_cast<size_t>(count), result.result);
            flags.assign(static_cast<size_t>(count), 0);
            return 1;
        }
        const gprocessorResult& result;
    } results(result);
    analog.takeProcessorResults(results);
}
