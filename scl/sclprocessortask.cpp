/*
 * Decides what a running data processor may touch and when it must stop, and fetches its results
 * afterwards. The permission and lookup methods answer from the trigger data set on the task,
 * while the getters find variables by fixed name, so they have something to read only once the
 * program has run. An error clears the enabled flag in the program's table, and checkAbort reads
 * that flag, so one failure also stops other tasks polling the same table.
 */
#include "scl/sclprocessortask.h"

#include <cmath>

#include "foundation/gworkqueue.h"
#include "scl/gcodetable.h"
#include "scl/sclcategory.h"
#include "scl/sclservices.h"
#include "scl/sclthreadtask.h"
#include "station/gparametertable.h"
#include "station/gregistervalue.h"

sclProcessorTask::sclProcessorTask(const gprogramReference& reference, const gstr& triggerName, gstr& buffer)
    : sclTask(reference), m_triggerName(triggerName), m_buffer(buffer) {}

int sclProcessorTask::isCategoryAllowed(int32_t category) {
    // Only categories between these two bounds are restricted. Inside them the default refuses, so
    // a newly added category stays forbidden until it gets a case here.
    if (category < sclCategory::parentVariables || category > sclCategory::uplinkPort) return 1;
    switch (category) {
        case sclCategory::registerRead:
        case sclCategory::driverObjectRead: return 1;
        case sclCategory::buffer: return m_buffer.isNull() ? 0 : 1;
        case sclCategory::triggerName: return m_triggerName.isNull() ? 0 : 1;
        case sclCategory::triggerParameters: return m_triggerValues != nullptr ? 1 : 0;
        default: return 0;
    }
}

int sclProcessorTask::checkAbort(int32_t) {
    gcodeTable* body = program();
    // Relaxed order is enough because the flag is the whole message: no other data is read on the
    // strength of it.
    if (body && body->enabled.load(std::memory_order_relaxed) == 0) return 1;
    return gworkQueue::instance().isStopping() ? 1 : 0;
}

void sclProcessorTask::reportError(const sclError& error, gcodeTable& body) {
    // Cleared before the early return below, so the program is disabled even when there is no user
    // interface to show the error.
    body.enabled.store(0);
    sclUserInterface* ui = gsclServices::installed().ui;
    if (!ui) return;
    gstr text;
    text.assign(body.text(), body.textLength());
    // The subtraction turns the error's pointer into an offset, so error.position must point into
    // body.text().
    ui->showError(sclErrorReport(body, error), text, static_cast<int32_t>(error.position - body.text()),
                  sclReportMode::post);
}

gstr sclProcessorTask::getTriggerName() {
    gstr out;
    out.assignFrom(m_triggerName);
    return out;
}

const gvalueType* sclProcessorTask::findTriggerParameter(const gstr& name) {
    return m_triggerDeclarations != nullptr ? m_triggerDeclarations->find(name) : nullptr;
}

const gregisterValue* sclProcessorTask::findTriggerParameterValue(const gstr& name) {
    return m_triggerValues != nullptr ? m_triggerValues->find(name) : nullptr;
}

int sclProcessorTask::getIntegerResult(int32_t& out) const {
    sclVariable* v = findVariable(gstr("RESULT%"));
    return v && v->getBoolean(out) ? 1 : 0;
}

int sclProcessorTask::getUnsignedResult(uint32_t& out) const {
    sclVariable* v = findVariable(gstr("RESULT"));
    double x = 0;
    if (!v || !v->getReal(x)) return 0;
    // Written as a negated range test so that NaN fails too. It must precede the cast, which is
    // undefined for values out of range. 2.5 is refused because its ceiling is 3.
    if (!(x >= 0 && x <= 4294967295.0) || std::ceil(x) != x) return 0;
    out = static_cast<uint32_t>(x);
    return 1;
}

int sclProcessorTask::getStringResult(gstr& out) const {
    sclVariable* v = findVariable(gstr("RESULT$"));
    return v && v->getString(out) ? 1 : 0;
}

int32_t sclProcessorTask::getMaskResult() const {
    sclVariable* v = findVariable(gstr("MASKRESULT%"));
    int32_t mask = 0;
    return v && v->getBoolean(mask) ? mask : 0;
}

namespace {

int8_t signOf(double g) {
    g = gvalue::roundTo33Bits(g);
    return g > 0 ? int8_t{1} : g < 0 ? int8_t{-1} : int8_t{0};
}

// Element i of an array counted from its first element, as a number; 0 when there is none.
int arrayNumber(const sclVariable* variable, int32_t i, double& out) {
    auto* array = dynamic_cast<const sclArray*>(variable);
    if (!array || !array->hasStorage()) return 0;
    int64_t count = 1;
    for (int32_t extent : array->extents()) count *= extent;
    // Extents of 2 and 3 give a count of 6, so index 5 is the last one accepted.
    if (i >= count) return 0;
    gvalue value;
    array->elementValue(i, value);
    return value.getReal(out);
}

}  // namespace

int sclProcessorTask::getAnalogResults(std::vector<double>& values, std::vector<int8_t>& signs, int32_t count) const {
    sclVariable* result = findVariable(gstr("RESULT"));
    if (!result || count <= 0) return 0;
    sclVariable* marks = findVariable(gstr("GLRESULT"));
    values.assign(static_cast<size_t>(count), 0.0);
    signs.assign(static_cast<size_t>(count), 0);
    // A plain variable serves only a count of 1; an array is read by the loop below even then.
    if (count == 1 && result->dimensionCount() == 0) {
        if (!result->getReal(values[0])) return 0;
        double g = 0;
        if (marks && marks->dimensionCount() == 0 && marks->getReal(g)) signs[0] = signOf(g);
        return 1;
    }
    for (int32_t i = 0; i < count; ++i) {
        // With a count of 3 and two elements in RESULT, index 2 fails the whole call, though
        // values already holds the first two.
        if (!arrayNumber(result, i, values[static_cast<size_t>(i)])) return 0;
        double g = 0;
        // A missing or short GLRESULT is no failure: the signs it doesn't cover stay 0.
        if (marks && arrayNumber(marks, i, g)) signs[static_cast<size_t>(i)] = signOf(g);
    }
    return 1;
}
