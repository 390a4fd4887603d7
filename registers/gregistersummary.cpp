/*
 * Keeps a summary register in step with its members. Parsing links each REGISTER to this summary
 * in both directions, endSummary() fixes the defaults and the starting count, and
 * validateSummary() refuses cycles. Afterwards members report changes through the hook methods,
 * which lead to recompute(), to automatic masking or to checkAcknowledged(). recompute() uses
 * either the class's update() or the program's result.
 */
#include "registers/gregistersummary.h"

#include <stdexcept>
#include <unordered_set>

#include "registers/gregister.h"
#include "station/gkeyword.h"
#include "station/gobjectkind.h"
#include "station/gstationobject.h"


int gregisterSummary::parseSummaryKeyword(int id, const gstr& value, gstationObject& self) {
    switch (id) {
    case keywordProgram:
        if (program.isBound()) return gstationObject::givenTwice;
        if (value.length() == 0) return program.openInline(self);
        return program.bindByName(value);
    case keywordRegister: {
        gstr name;
        const char* after = nullptr;
        if (name.readToken(value.c_str(), &after, 0) != 1 || name.length() == 0) return gstationObject::badValue;
        gobjectTable& table = localRegisterTable();
        // The name may belong to a register that is not defined yet; the cross reference then
        // stands in for it, so blocks can come in any order.
        auto* member = static_cast<gregister*>(table.crossReference(name, gundefinedObjects));
        // A duplicate is refused before it reaches registers or addSummary(); otherwise one
        // register would count twice in unmaskedCount.
        if (!member || !members.insert(member).second) return gstationObject::badValue;
        registers.push_back(member);
        member->addSummary(this);
        return gstationObject::accepted;
    }
    case keywordValues: return readBooleanKeyword(value, values, keywordYes, keywordNo);
    default: return gstationObject::unknownKeyword;
    }
}

void gregisterSummary::endSummary() {
    // Every member starts as unmasked; later mask changes move the count by one.
    unmaskedCount = static_cast<int32_t>(registers.size());
    if (!program.isBound()) {
        markRepeatingAlarm();
        // Without a program VALUES has no effect, even YES. With one, an omitted VALUES (-1)
        // becomes 1 and an explicit NO stays 0.
        values = 0;
    } else if (values == -1) {
        values = 1;
    }
}

int gregisterSummary::validateSummary() const {
    if (registers.empty()) return 0;
    // A cycle closes at the END of the last of its summaries to be read, so it passes
    // through this one: follow from the summary register to the summaries it is a member
    // of, their registers, and so on, without recursion (a station may chain any number
    // of summaries). The registers named so far are all there is to follow.
    std::vector<const gregister*> pending{&summaryOwner};
    std::unordered_set<const gregister*> reached;
    while (!pending.empty()) {
        const gregister* at = pending.back();
        pending.pop_back();
        for (gregisterSummaryInterface* summary : at->summaries()) {
            const gregister* next = &summary->summaryRegister();
            if (next == &summaryOwner) return 0;
            // Each register is followed once, so shared paths and cycles that bypass this summary
            // still end.
            if (reached.insert(next).second) pending.push_back(next);
        }
    }
    return 1;
}

void gregisterSummary::setAutoMasked(bool masked) { summaryOwner.setAutoMasked(masked); }
void gregisterSummary::setInvalid() { summaryOwner.markInvalid(); }
void gregisterSummary::acknowledge() { summaryOwner.acknowledge(); }
void gregisterSummary::markRepeatingAlarm() { summaryOwner.markAsSummary(); }

gsummaryMembers gtallySummaryMembers(const std::vector<gregister*>& members) {
    gsummaryMembers tally;
    for (size_t i = members.size(); i-- > 0;) {
        gregister* member = members[i];
        if (member->isMasked() || member->invalid() != 0) continue;
        ++tally.usable;
        // A latched alarm counts even after its condition has gone.
        if (member->condition() != 0 || member->latch() == glatch::latched) tally.inAlarm.push_back(member);
    }
    return tally;
}

void gregisterSummary::evaluate(gregister&, gsummaryReason reason) { recompute(reason); }
void gregisterSummary::memberAcknowledged(gregister&) { checkAcknowledged(); }

void gregisterSummary::addUnmaskedRegister() {
    if (unmaskedCount == static_cast<int32_t>(registers.size())) {
        throw std::logic_error("all registers allready unmasked in gregisterSummaryInterface::addUnmaskedRegister()");
    }
    // The automatic mask is lifted before recomputing, so the new result meets an unmasked
    // register.
    if (unmaskedCount == 0) setAutoMasked(false);
    ++unmaskedCount;
    recompute(gsummaryReason::stateChanged);
}

void gregisterSummary::removeUnmaskedRegister() {
    if (unmaskedCount == 0) {
        throw std::logic_error("all registers allready masked in gregisterSummaryInterface::removeUnmaskedRegister()");
    }
    --unmaskedCount;
    if (unmaskedCount > 0) {
        recompute(gsummaryReason::stateChanged);
    } else {
        // With three members, the first two maskings recompute and the third masks the summary
        // instead.
        setAutoMasked(true);
    }
}

void gregisterSummary::recompute(gsummaryReason reason) {
    if (reason == gsummaryReason::valueChanged && values == 0) return;
    if (!program.isBound()) {
        update(registers, reason == gsummaryReason::conditionSet ? 1 : 0);
        return;
    }
    gprocessorResult result;
    gsummaryProgramRunner* runner = gsummaryPrograms();
    // Without a way to run the program the summary has no value to show.
    if (!runner || !runner->runProcessor(program, summaryOwner, result)) {
        setInvalid();
        return;
    }
    takeProgramResult(result);
}

void gregisterSummary::checkAcknowledged() {
    // A summary with a program is not acknowledged through its members.
    if (program.isBound()) return;
    for (size_t i = registers.size(); i-- > 0;) {
        if (registers[i]->isActive()) return;
    }
    acknowledge();
}
