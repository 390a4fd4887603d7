#include "scl/sclprogramstatements.h"

#include <cmath>

#include "foundation/gprogramargument.h"
#include "foundation/gthread.h"
#include "foundation/plog.h"
#include "scl/gcodetable.h"
#include "scl/sclarguments.h"
#include "scl/sclcalltask.h"
#include "scl/sclkeyword.h"
#include "scl/sclservices.h"
#include "scl/sclthreadtask.h"

namespace {

constexpr int32_t stringType = 1;
constexpr int32_t numberType = 2;
constexpr int32_t booleanType = 4;
// The longest delay in milliseconds, one less than the infinite time-out.
constexpr double maxDelayMs = 4294967295.0;

// A delay in seconds as whole milliseconds; sclError 29 at the number when out of range.
uint32_t delayOf(const gvalue& seconds, const char* at) {
    double s = 0;
    seconds.getReal(s);
    const double ms = gvalue::roundTo33Bits(s) * 1000.0;
    if (!(ms >= 0 && ms < maxDelayMs)) throw sclError(at, sclErrorIllegalValue);
    return static_cast<uint32_t>(ms);
}

// Reads the program's name and its argument pairs into the reference; with a delay, a
// number among the arguments is the delay and must come last. Answers the word that ended
// the statement.
sclKeyword* readProgramAndArguments(sclTask& task, gprogramReference& reference, uint32_t* delayMs) {
    const char* nameStart = task.cursor;
    gvalue name;
    sclKeyword* word = task.parseCommandArgument(stringType, name, 2);
    sclProgramFinder* finder = gsclServices::installed().programs;
    gcodeTable* body = finder ? finder->findProgram(name.text) : nullptr;
    if (!body) throw sclError(nameStart, sclErrorUnknownSclProgram);
    reference.setProgram(body);
    while (word == &sclWords::parameterSeparator) {
        const char* at = task.cursor;
        gvalue first;
        word = task.parseCommandArgument(delayMs ? stringType | numberType : stringType, first, 2);
        if (first.kind() != gvalue::kindString) {
            if (word == &sclWords::parameterSeparator) throw sclError(task.wordStart, sclErrorTooManyArguments);
            *delayMs = delayOf(first, at);
            break;
        }
        const int32_t kind = identifierKind(first.text);
        if (kind == 0) throw sclError(at, sclErrorIllegalValue);
        if (word != &sclWords::parameterSeparator) throw sclError(task.wordStart, sclErrorTooFewArguments);
        gvalue value;
        word = task.parseCommandArgument(kind == stringType ? stringType : kind == booleanType ? booleanType : numberType,
                                         value, 2);
        for (const gprogramArgument& given : reference.arguments())
            if (given.name.compareNoCase(first.text) == 0) throw sclError(at, sclErrorDuplicateProgramArgument);
        reference.addArgument(first.text.c_str(), std::move(value));
    }
    return word;
}

int callDepth(sclTask& task) {
    int depth = 0;
    for (auto* call = dynamic_cast<sclCallTask*>(&task); call; call = dynamic_cast<sclCallTask*>(&call->caller())) ++depth;
    return depth;
}

}  // namespace

int sclCallStatement(sclTask& task) {
    const char* statement = task.wordStart;
    gprogramReference reference;
    sclKeyword* word = readProgramAndArguments(task, reference, nullptr);
    if (callDepth(task) >= sclMaxCallDepth) throw sclError(statement, sclErrorOverflow);
    sclCallTask child(reference, task);
    // A failed or aborted called program ends its caller too; its error was reported.
    if (!child.run()) return 2;
    return word->statementEndState();
}

int sclRunStatement(sclTask& task) {
    gprogramReference reference;
    uint32_t delayMs = 0;
    sclKeyword* word = readProgramAndArguments(task, reference, &delayMs);
    if (sclThreadTask::canStart()) {
        auto* started = new sclEventTask(reference, delayMs);
        started->setDevice(task.device());
        sclThreadTask::start(started);
    }
    return word->statementEndState();
}

int sclDelayStatement(sclTask& task) {
    const char* at = task.cursor;
    gvalue seconds;
    sclKeyword* word = task.parseCommandArgument(numberType, seconds, 2);
    const uint32_t ms = delayOf(seconds, at);
    if (word == &sclWords::parameterSeparator) {
        sclVariableReference running;
        word = task.parseReferenceArgument(booleanType, running, 1, 0);
        gvalue passed;
        passed.setBoolean(task.wait(static_cast<int32_t>(std::min<uint32_t>(ms, INT32_MAX))));
        running.variable->setValue(running, passed);
    } else {
        task.checkAbort(static_cast<int32_t>(std::min<uint32_t>(ms, INT32_MAX)));
    }
    return word->statementEndState();
}

int sclLaunchStatement(sclTask& task) {
    const char* at = task.cursor;
    gvalue commandLine;
    sclKeyword* word = task.parseCommandArgument(stringType, commandLine, 1);
    if (!launchProgram(commandLine.text)) throw sclError(at, sclErrorUnknownApplication);
    gstr format, text;
    format.loadString(stringSclLaunched);
    text.substitute(format, task.program() ? task.program()->displayName() : gstr(""), commandLine.text);
    plog::write(text, plog::kindPlain, plog::window::shown, plog::reach::local);
    return word->statementEndState();
}

namespace {

// The print list's text, with blanks between its items, goes to the uplink request as
// the program's one answer.
int uplinkAnswer(sclTask& task, int32_t positive) {
    const char* statement = task.wordStart;
    if (task.uplinkReplied) throw sclError(statement, sclErrorSecondSabusreplyOrSabuserror);
    gstr text;
    sclKeyword* word = task.formatPrintList(text, 0, 0, 1);
    if (text.isNull()) text.assign("", 0);
    task.uplinkReplied = 1;
    task.writeSabusData(positive, text);
    return word->statementEndState();
}

}  // namespace

int sclSabusReplyStatement(sclTask& task) { return uplinkAnswer(task, 1); }

int sclSabusErrorStatement(sclTask& task) { return uplinkAnswer(task, 0); }
