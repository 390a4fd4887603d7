// sclProcessorTask: a data processor, an SCL program that turns data into a value while its
// caller waits. It runs in the caller's thread within a small instruction budget, may read
// registers and driver objects but change nothing, sees the data that triggered it as
// BUFFER, its trigger's name as TRIGGER$ and, when its trigger is a driver object, that
// object's parameter values as TRIGGERPRM, and leaves its results in variables of fixed
// names that the getters read. A program that fails is reported once, with the error dialog
// posted, and is disabled: it never runs as a data processor again until the station is
// loaded again.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/gstr.h"
#include "scl/scltask.h"

class gparameterTable;
class jhashParameterTable;

class sclProcessorTask : public sclTask {
public:
    // The budget of a run unless the program's LIMIT gives another.
    static constexpr int32_t defaultBudget = 500;

    // triggerName and buffer are not copied: they must outlive the task. A null buffer
    // means there is none (BUFFER is then refused).
    sclProcessorTask(const gprogramReference& reference, const gstr& triggerName, gstr& buffer);

    int isCategoryAllowed(int32_t category) override;
    int32_t getInstructionBudget() override { return defaultBudget; }
    int checkAbort(int32_t milliseconds) override;
    void reportError(const sclError& error, gcodeTable& program) override;
    gstr& getBuffer() override { return m_buffer; }
    gstr getTriggerName() override;
    // The trigger object's parameters and their values for this run (neither is copied):
    // with values the program may use TRIGGERPRM. The declarations give the names of
    // digital values; they may be left out.
    void setTriggerParameters(const gparameterTable* declarations, const jhashParameterTable* values) noexcept {
        m_triggerDeclarations = declarations;
        m_triggerValues = values;
    }
    const gvalueType* findTriggerParameter(const gstr& name) override;
    const gregisterValue* findTriggerParameterValue(const gstr& name) override;

    // The results; each answers 0 when the program left no usable value.
    int getIntegerResult(int32_t& out) const;          // RESULT%
    int getUnsignedResult(uint32_t& out) const;        // RESULT, 0 to 4294967295, whole
    int getStringResult(gstr& out) const;              // RESULT$
    // RESULT (one number, or an array of count numbers) with the signs of GLRESULT: 1
    // above 0, 0 for 0 or none, -1 below 0.
    int getAnalogResults(std::vector<double>& values, std::vector<int8_t>& signs, int32_t count) const;
    int32_t getMaskResult() const;                     // MASKRESULT%, 0 when none

private:
    const gstr& m_triggerName;
    gstr& m_buffer;
    const gparameterTable* m_triggerDeclarations = nullptr;
    const jhashParameterTable* m_triggerValues = nullptr;
};
