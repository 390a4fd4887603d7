/*
 * Connects registers, devices and screen controls with the tasks that run programs. Each entry
 * point first turns a named program, an inline block or a driver program into a gprogramReference,
 * then goes one of two ways. Event tasks are handed to sclThreadTask or sclEventTask and report
 * nothing back but whether they started. Data processors are run directly, and their results are
 * read from the finished task before it is destroyed. gprogramsInstall() links the program kind,
 * start-up and scheduler into the station's hooks.
 */
#include "programs/gstationprograms.h"

#include "devices/family2/g2driver.h"
#include "devices/family2/g2driverprogram.h"
#include "devices/family2/g2serialdevice.h"
#include "devices/gdriverdef.h"
#include "devices/jserialport.h"
#include "programs/gprogramblock.h"
#include "programs/gprogramobject.h"
#include "programs/gscheduler.h"
#include "registers/ganalogsupplement.h"
#include "registers/gregister.h"
#include "registers/gregisterprogram.h"
#include "scl/gcodetable.h"
#include "scl/sclprocessortask.h"
#include "scl/sclthreadtask.h"
#include "station/gobjectkind.h"
#include "station/gstationstartup.h"

namespace {

// The reference of a program given by name or by a block; false when there is none to run.
bool referenceOf(gdatabaseObject* program, gstationObject* block, gprogramReference& out) {
    // A program given by name wins over a block and runs without arguments; only a block can
    // supply them.
    if (program) return gmakeProgramReference(program, nullptr, out);
    if (auto* b = dynamic_cast<gprogramBlock*>(block)) return b->makeReference(out);
    return false;
}

bool referenceOf(const gregisterProgramRef& program, gprogramReference& out) {
    return referenceOf(program.program, program.inlineBlock.get(), out);
}

// The body a driver program runs from, made from its code table on its first run. The
// program belongs to the devices of its driver; an INTERNAL one is private to each.
class gdriverProgramBody : public g2programBody {
public:
    // The table gets a pointer to the program's converters, so the program must outlive this body.
    // The text and limit are handed over once, so changes to the program after its first run do
    // not reach an existing body.
    explicit gdriverProgramBody(const g2driverProgram& program) : table(program.name.c_str()) {
        table.setText(program.code.text.view());
        table.setInstructionLimit(program.code.limit);
        table.setConverters(&program.code.converters);
        table.setTitle(program.title);
        table.setOwner(program.internal == 1 ? gcodeTable::owner::privateToDevice : gcodeTable::owner::device);
    }
    gcodeTable table;
};

gcodeTable& bodyOf(g2driverProgram& program) {
    // Devices sharing a driver may make the first run at the same time; the lock lets one of them
    // build the body and the others find it.
    std::lock_guard<std::mutex> hold(program.bodyLock);
    if (!program.body) program.body = std::make_unique<gdriverProgramBody>(program);
    // The cast relies on the body being set nowhere but here, since it does not check the type.
    return static_cast<gdriverProgramBody&>(*program.body).table;
}

// Runs a data processor for the register on the data; false when there was nothing to run
// or the program is disabled after an error.
bool runDataProcessor(gprogramReference& reference, gregister& reg, gstr& data, gprocessorResult& result,
                      sclProcessorTask*& taskOut, std::unique_ptr<sclProcessorTask>& holder) {
    gcodeTable* body = reference.program();
    // A disabled body counts as nothing to run, so the caller gets false and leaves its results
    // alone.
    if (!body || body->enabled.load() == 0) return false;
    // The caller owns the task through holder, which keeps it alive after this returns so that
    // further results can be read through taskOut.
    holder = std::make_unique<sclProcessorTask>(reference, reg.name, data);
    taskOut = holder.get();
    taskOut->run();
    result.maskResult = taskOut->getMaskResult();
    // The numeric result is the program's variable RESULT. Without such a variable hasResult is
    // not touched and keeps the value the caller passed in.
    if (sclVariable* v = taskOut->findVariable(gstr("RESULT"))) result.hasResult = v->getReal(result.result);
    result.hasText = taskOut->getStringResult(result.text);
    return true;
}

}  // namespace

gstationPrograms& gstationPrograms::instance() {
    // Made on first use and never deleted, so it can still be called while the process exits.
    static gstationPrograms* programs = new gstationPrograms;
    return *programs;
}

gstationObject* gstationPrograms::createInlineProgram() { return new gprogramBlock; }
int gstationPrograms::canStart() { return sclThreadTask::canStart() ? 1 : 0; }

void gstationPrograms::startEventTask(gregister& reg, gdatabaseObject* program, gstationObject* inlineBlock) {
    gprogramReference reference;
    // Nothing is reported to the register when starts are not allowed or there is no defined
    // program; the change simply starts no task.
    if (!sclThreadTask::canStart() || !referenceOf(program, inlineBlock, reference)) return;
    sclTriggerContext trigger;
    trigger.from = sclTriggerContext::kind::registerChange;
    // The register's name is copied into the context, which moves into the task, so the task does
    // not depend on the register for it.
    trigger.name.assignFrom(reg.name);
    sclThreadTask::start(new sclEventTask(reference, 0, std::move(trigger)));
}

int gstationPrograms::runProcessor(const gregisterProgramRef& program, gregister& summaryRegister,
                                   gprocessorResult& result) {
    gprogramReference reference;
    if (!referenceOf(program, reference)) return 0;
    // A summary register has no field of its own to process, so its program runs on empty data.
    gstr none;
    sclProcessorTask* task = nullptr;
    std::unique_ptr<sclProcessorTask> holder;
    return runDataProcessor(reference, summaryRegister, none, result, task, holder) ? 1 : 0;
}

// Runs a driver's program at once and gives back each kind of result with its own flag, so one run
// may set several of them or none. A return of 1 means that the program ran, not that it produced
// a result.
int gstationPrograms::runProgram(g2driverProgram& program, const std::vector<gprogramArgument>& arguments,
                                 const g2programTrigger& trigger, const gstr& bytes, int32_t elements,
                                 g2programResults& results) {
    gcodeTable* body = &bodyOf(program);
    // A program that failed as a data processor stays off until the station loads again.
    if (body->enabled.load() == 0) return 0;
    gprogramReference reference(body);
    // The arguments are added as copies to a reference made for this run, so devices sharing one
    // body can each pass their own.
    gaddProgramArguments(arguments, reference);
    gstr data;
    // The task gets this local string rather than the caller's bytes, which are const here.
    data.assignFrom(bytes);
    sclProcessorTask task(reference, trigger.name, data);
    // It runs as its device's program, and a driver object's value reads that object's
    // parameters as the trigger's.
    task.setDevice(trigger.device);
    // Parameters are passed on only together with their values; without values the trigger's
    // parameters are not set.
    if (trigger.values != nullptr) task.setTriggerParameters(trigger.parameters, trigger.values);
    task.run();
    results.hasInteger = task.getIntegerResult(results.integer) != 0;
    results.hasUnsigned = task.getUnsignedResult(results.number) != 0;
    // Array results are asked for only when the caller expects elements; with 0 elements the task
    // is not asked and the flag is false.
    results.hasNumbers = elements > 0 && task.getAnalogResults(results.numbers, results.signs, elements) != 0;
    results.hasText = task.getStringResult(results.text) != 0;
    return 1;
}

std::unique_ptr<gstationObject> gstationPrograms::makeProgramBlock() { return std::make_unique<gprogramBlock>(); }

void gstationPrograms::startTriggerTask(gdriver& device, gstationObject& block, const gstr& bytes,
                                        const gdriverResponse* message) {
    gprogramReference reference;
    // Passing null for the program makes the block the only source, so a block that is not a
    // gprogramBlock starts nothing.
    if (!sclThreadTask::canStart() || !referenceOf(nullptr, &block, reference)) return;
    sclTriggerContext trigger;
    trigger.from = sclTriggerContext::kind::device;
    // A device without a port leaves the trigger's port name empty, and a missing message does the
    // same for the message name.
    if (device.port != nullptr) trigger.name.assignFrom(device.port->name);
    trigger.driverName.assignFrom(device.name);
    if (message != nullptr) trigger.messageName.assignFrom(message->name);
    trigger.buffer.assignFrom(bytes);
    // The program runs as the device's: it names its own port and device by empty names.
    auto* task = new sclEventTask(reference, 0, std::move(trigger));
    // Set before the start, because the task may already be running, or deleted after a refusal,
    // once start() has been called.
    task->setDevice(&device);
    sclThreadTask::start(task);
}

// Runs a register's program on its field of a device response. Beyond the results every data
// processor gives, it reads an integer and, for analog registers, one value and flag per element.
int gstationPrograms::runProcessor(const gregisterProgramRef& program, gregister& reg, const char* field,
                                   int32_t length, gresponseProgramResult& result) {
    gprogramReference reference;
    if (!referenceOf(program, reference)) return 0;
    // A null field becomes empty data, and its length is then ignored.
    gstr data(field ? field : "", field ? length : 0);
    sclProcessorTask* task = nullptr;
    std::unique_ptr<sclProcessorTask> holder;
    if (!runDataProcessor(reference, reg, data, result.result, task, holder)) return 0;
    result.hasIntegerResult = task->getIntegerResult(result.integerResult);
    // The register's class is checked before its supplement is cast, so other registers skip the
    // array results.
    if (reg.getClass() == &gobjectKind::analogRegister()) {
        if (auto* analog = dynamic_cast<ganalogSupplement*>(reg.getSupplement())) {
            const int32_t count = analog->getElementCount();
            // Without elements or array results both lists are emptied, so a caller can tell by
            // their size that there are none and sees no partly filled ones.
            if (count <= 0 || !task->getAnalogResults(result.values, result.flags, count)) {
                result.values.clear();
                result.flags.clear();
            }
        }
    }
    return 1;
}

void gstationPrograms::startProgram(gdatabaseObject* program, gstationObject* inlineBlock, uint32_t delayMs) {
    gprogramReference reference;
    if (!referenceOf(program, inlineBlock, reference)) return;
    // The only start here that takes a delay; it passes through sclEventTask::startProgram, which
    // makes the task itself.
    sclEventTask::startProgram(reference, delayMs);
}

int gstationPrograms::startControlProgram(gdatabaseObject* program, gstationObject* inlineBlock,
                                          std::function<void()> ended) {
    gprogramReference reference;
    // Returning 0 here happens before the end action is attached to a task, so ended is not
    // called. A refused start further down also gives 0, but there the deleted task does call it.
    if (!sclThreadTask::canStart() || !referenceOf(program, inlineBlock, reference)) return 0;
    auto* task = new sclEventTask(reference, 0);
    // The control shows itself running until its task is gone (also when the start is
    // refused, which deletes the task at once).
    task->setEndAction(std::move(ended));
    return sclThreadTask::start(task) ? 1 : 0;
}

// With no program given directly, the one named by the block decides. Where neither leads to a
// gprogramObject the answer is 0, so the control stays under the clearance.
int gstationPrograms::showsAlways(gdatabaseObject* program, gstationObject* inlineBlock) {
    if (!program) {
        if (auto* block = dynamic_cast<gprogramBlock*>(inlineBlock)) program = block->program;
    }
    auto* object = dynamic_cast<gprogramObject*>(program);
    return object && object->showsAlways() ? 1 : 0;
}

gcodeTable* gstationPrograms::findProgram(const gstr& name) {
    gdatabaseObject* program = gobjectKind::program().table.find(name);
    // A name that was referred to but never defined has an entry in the table, so defined is
    // checked and null returned for it.
    return program && program->defined ? gprogramBody(program) : nullptr;
}

// Looks up the port first, then walks its chain of devices comparing names without regard to case;
// the first match wins. The device argument is written only when found is returned.
sclProgramFinder::deviceSearch gstationPrograms::findDevice(const gstr& portName, const gstr& name, gdriver*& device) {
    auto* port = dynamic_cast<jserialPort*>(gobjectKind::port().table.find(portName));
    if (!port || !port->defined) return deviceSearch::noPort;
    for (gdriver* each = port->firstDevice(); each; each = each->nextDevice) {
        if (each->name.compareNoCase(name) == 0) {
            device = each;
            return deviceSearch::found;
        }
    }
    return deviceSearch::noDevice;
}

gcodeTable* gstationPrograms::findDeviceProgram(gdriver& device, const gstr& name) {
    // Only a g2serialDevice with a driver can have such programs; other devices give null.
    auto* g2 = dynamic_cast<g2serialDevice*>(&device);
    if (g2 == nullptr || g2->driver == nullptr) return nullptr;
    auto* program = dynamic_cast<g2driverProgram*>(g2->driver->findProgram(name));
    // The definition is checked before bodyOf, so no body is built for a program that was only
    // referred to.
    return program != nullptr && program->defined ? &bodyOf(*program) : nullptr;
}

bool gcontrolProgramReference(const gregisterProgramRef& program, gprogramReference& out) {
    return referenceOf(program, out);
}

// Goes through the whole PROGRAM table; each program decides in startStation() what it has to
// start, which may be nothing.
void gstartStationPrograms() {
    jhashIterator it(&gobjectKind::program().table);
    jhashKeyedNode* object = nullptr;
    while (it.get(object)) {
        if (auto* program = dynamic_cast<gprogramObject*>(object)) program->startStation();
    }
}

namespace {

// What answered before the programs were installed (the ports' threads).
int (*g_threadsStillRunningBeforePrograms)() = nullptr;

// A control left running by a kill (its call to the system never returned) still uses the
// station's programs and objects: the station is kept until it ends.
int programsOrOthersStillRunning() {
    // This module's own tasks are counted first; only when there are none is the earlier hook
    // asked, so either one is enough to keep the station.
    if (sclThreadTask::runningCount() != 0) return 1;
    return g_threadsStillRunningBeforePrograms != nullptr ? g_threadsStillRunningBeforePrograms() : 0;
}

}  // namespace

void gprogramsInstall() {
    gprogramInstallKind();
    // Starts from the hooks already installed and changes only some, so those set by others
    // survive the install below.
    gstationHooks hooks = gstationHooks::installed();
    // Installing twice must not save this function as its own predecessor: it would then call
    // itself without end whenever no task is running.
    if (hooks.threadsStillRunning != &programsOrOthersStillRunning) {
        g_threadsStillRunningBeforePrograms = hooks.threadsStillRunning;
        hooks.threadsStillRunning = &programsOrOthersStillRunning;
    }
    // The remaining hooks replace whatever was there instead of chaining to it, so installing them
    // again has no further effect.
    hooks.enableProgramStarts = [] { sclThreadTask::resetRunState(); };
    hooks.startPrograms = [] { gstartStationPrograms(); };
    hooks.startScheduler = [] { gscheduler::instance().start(); };
    gstationHooks::install(hooks);
}
