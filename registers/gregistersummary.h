// gregisterSummary: the group part of a register's SUMMARY source. It holds the member
// registers, counts the unmasked ones (masking the summary register automatically while
// the whole group is masked), decides when the summary must be computed again, runs the
// summary's program when it has one, and acknowledges the summary register together with
// the group's last acknowledged alarm. Each register class joins it to its own source base
// and says how its register takes the built-in summary and a program's result.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "foundation/gstr.h"
#include "registers/gregisterhooks.h"
#include "registers/gregisterprogram.h"

class gregister;
class gstationObject;

// Where the members of a summary stand: usable counts those neither masked nor invalid,
// inAlarm lists the usable ones in alarm (condition on, or an alarm latched), last member
// first. Every register class computes its built-in summary from these.
struct gsummaryMembers {
    int32_t usable = 0;
    std::vector<gregister*> inAlarm;
};
gsummaryMembers gtallySummaryMembers(const std::vector<gregister*>& members);

// What a data-processor program left in its result variables.
struct gprocessorResult {
    int32_t maskResult = 0;  // MASKRESULT%
    int hasResult = 0;       // RESULT was set
    double result = 0.0;
    int hasText = 0;         // RESULT$ was set
    gstr text;
};

// Runs a summary's data-processor program to its end in the calling thread (the
// executor). Installed by the scripting side (gregisterServices); 1 when the program ran.
class gsummaryProgramRunner {
public:
    virtual ~gsummaryProgramRunner() = default;
    virtual int runProcessor(const gregisterProgramRef& program, gregister& summaryRegister,
                             gprocessorResult& result) = 0;
};

// The installed runner, or null.
gsummaryProgramRunner* gsummaryPrograms();

class gregisterSummary : public gregisterSummaryInterface {
public:
    explicit gregisterSummary(gregister& owner) noexcept : summaryOwner(owner) {}
    ~gregisterSummary() override = default;

    // PROGRAM, REGISTER and VALUES; 2 for any other keyword. self is the source, which
    // receives an inline program block as its child.
    int parseSummaryKeyword(int id, const gstr& value, gstationObject& self);
    void endSummary();
    // At least one REGISTER, and the summary register not among the registers its own
    // value reaches through summaries: a change would run round such a cycle, each
    // summary computed from a value that its own result is about to change.
    int validateSummary() const;

    // --- what the class does
    // The built-in summary over the members.
    virtual void update(const std::vector<gregister*>& members, int alarmChange) = 0;
    // The value the program computed.
    virtual void takeProgramResult(const gprocessorResult& result) = 0;
    virtual void setAutoMasked(bool masked);
    virtual void setInvalid();
    virtual void acknowledge();
    virtual void markRepeatingAlarm();

    // --- what the members call
    gregister& summaryRegister() override { return summaryOwner; }
    void evaluate(gregister& member, gsummaryReason reason) override;
    void addUnmaskedRegister() override;
    void removeUnmaskedRegister() override;
    void memberAcknowledged(gregister& member) override;

    // reason 0 a mask or validity change, 1 an alarm change, 2 a value change.
    void recompute(gsummaryReason reason);
    void checkAcknowledged();

    gregister& summaryOwner;
    gregisterProgramRef program;
    std::vector<gregister*> registers;
    // The same registers, so that a register named twice is found without walking them all:
    // a summary of many registers loads in time that grows with their number.
    std::unordered_set<const gregister*> members;
    int32_t values = -1;
    int32_t unmaskedCount = 0;
};
