#include "scl/sclprogramstatements.h"

#include <cmath>
#include <cstdio>

#include "foundation/gprogramargument.h"
#include "foundation/gthread.h"
#include "foundation/gnumformat.h"
#include "foundation/plog.h"
#include "registers/gnamedstring.h"
#include "scl/gcodetable.h"
#include "scl/sclarguments.h"
#include "scl/sclcalltask.h"
#include "scl/sclcategory.h"
#include "scl/sclkeyword.h"
#include "scl/sclservices.h"
#include "scl/sclthreadtask.h"
#include "station/gobjectkind.h"

namespace {

constexpr int32_t stringType = sclArgumentType::string;
constexpr int32_t numberType = sclArgumentType::number;
constexpr int32_t booleanType = sclArgumentType::boolean;
constexpr int32_t anyType = sclArgumentType::any;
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

// The value of an argument pair whose name was just read (at: where the name began; word:
// the word after it, then the word after the value); the name must be a variable name
// given once (isGiven answers whether it was given before).
template <class Given>
gvalue readArgumentValue(sclTask& task, const gstr& name, const char* at, sclKeyword*& word, Given isGiven) {
    const int32_t kind = identifierKind(name);
    if (kind == 0) throw sclError(at, sclErrorIllegalValue);
    if (word != &sclWords::parameterSeparator) throw sclError(task.wordStart, sclErrorTooFewArguments);
    gvalue value;
    word = task.parseCommandArgument(kind == stringType ? stringType : kind == booleanType ? booleanType : numberType, value,
                                     2);
    if (isGiven(name)) throw sclError(at, sclErrorDuplicateProgramArgument);
    return value;
}

// The program a statement names. With a device it is one of that device's programs, and a
// program private to its device is run only by that device's tasks. Without one, a
// device's program finds its device's programs and a station program the station's.
gcodeTable* findProgramFor(sclTask& task, const gstr& name, gdriver* device) {
    sclProgramFinder* finder = gsclServices::installed().programs;
    if (!finder) return nullptr;
    if (device) {
        gcodeTable* body = finder->findDeviceProgram(*device, name);
        if (body && body->ownedBy() == gcodeTable::owner::privateToDevice && device != task.device()) return nullptr;
        return body;
    }
    const gcodeTable* caller = task.program();
    if (caller && caller->ownedBy() != gcodeTable::owner::station && task.device())
        return finder->findDeviceProgram(*task.device(), name);
    return finder->findProgram(name);
}

// Reads the program's name and its argument pairs into the reference; with a delay, a
// number among the arguments is the delay and must come last. The program is the device's
// when a device is given. Answers the word that ended the statement.
sclKeyword* readProgramAndArguments(sclTask& task, gprogramReference& reference, uint32_t* delayMs,
                                    gdriver* device = nullptr) {
    const char* nameStart = task.cursor;
    gvalue name;
    sclKeyword* word = task.parseCommandArgument(stringType, name, 2);
    gcodeTable* body = findProgramFor(task, name.text, device);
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
        gvalue value = readArgumentValue(task, first.text, at, word, [&](const gstr& name) {
            for (const gprogramArgument& given : reference.arguments())
                if (given.name.compareNoCase(name) == 0) return true;
            return false;
        });
        reference.addArgument(first.text.c_str(), std::move(value));
    }
    return word;
}

// Reads DRVCALL's and DRVRUN's port and device names. In a device's program both are empty
// and name the program's own device; elsewhere they find a device of the station.
gdriver* readDevice(sclTask& task) {
    const char* portAt = task.cursor;
    gvalue port;
    task.parseCommandArgument(stringType, port, 0);
    const char* deviceAt = task.cursor;
    gvalue name;
    task.parseCommandArgument(stringType, name, 0);
    if (task.device()) {
        if (port.text.length() != 0) throw sclError(portAt, sclErrorUnknownSerialPort);
        if (name.text.length() != 0) throw sclError(deviceAt, sclErrorUnknownDeviceDriver);
        return task.device();
    }
    gdriver* device = nullptr;
    sclProgramFinder* finder = gsclServices::installed().programs;
    switch (finder ? finder->findDevice(port.text, name.text, device) : sclProgramFinder::deviceSearch::noPort) {
        case sclProgramFinder::deviceSearch::found: return device;
        case sclProgramFinder::deviceSearch::noDevice: throw sclError(deviceAt, sclErrorUnknownDeviceDriver);
        case sclProgramFinder::deviceSearch::noPort: break;
    }
    throw sclError(portAt, sclErrorUnknownSerialPort);
}

int callDepth(sclTask& task) {
    int depth = 0;
    for (auto* call = dynamic_cast<sclCallTask*>(&task); call; call = dynamic_cast<sclCallTask*>(&call->caller())) ++depth;
    return depth;
}

int callProgram(sclTask& task, gdriver* device) {
    const char* statement = task.wordStart;
    gprogramReference reference;
    sclKeyword* word = readProgramAndArguments(task, reference, nullptr, device);
    if (callDepth(task) >= sclMaxCallDepth) throw sclError(statement, sclErrorOverflow);
    sclCallTask child(reference, task);
    if (device) child.setDevice(device);
    // A failed or aborted called program ends its caller too; its error was reported.
    if (!child.run()) return 2;
    return word->statementEndState();
}

int runProgram(sclTask& task, gdriver* device) {
    gprogramReference reference;
    uint32_t delayMs = 0;
    sclKeyword* word = readProgramAndArguments(task, reference, &delayMs, device);
    if (sclThreadTask::canStart()) {
        auto* started = new sclEventTask(reference, delayMs);
        started->setDevice(device ? device : task.device());
        sclThreadTask::start(started);
    }
    return word->statementEndState();
}

}  // namespace

int sclCallStatement(sclTask& task) { return callProgram(task, nullptr); }
int sclDeviceCallStatement(sclTask& task) {
    gdriver* device = readDevice(task);
    return callProgram(task, device);
}

int sclRunStatement(sclTask& task) { return runProgram(task, nullptr); }
int sclDeviceRunStatement(sclTask& task) {
    gdriver* device = readDevice(task);
    return runProgram(task, device);
}
namespace {

// How often a program that waits for a remote run looks whether it was stopped.
constexpr int32_t remoteWaitCheckMs = 100;
// What a statement answers to end its program: quietly, or as a failure.
constexpr int sclStateEnded = 1;
constexpr int sclStateFailed = 2;

// An argument's value as the text a remote computer is sent.
gstr argumentText(const gvalue& value) {
    gstr text;
    if (value.getString(text)) return text;
    int flag = 0;
    if (value.getBoolean(flag)) return gstr(flag ? "1" : "0");
    double x = 0;
    value.getReal(x);
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.15g", x);
    return gstr(digits);
}

int remoteRunStatement(sclTask& task, bool wait) {
    const char* addressAt = task.cursor;
    gvalue address;
    task.parseCommandArgument(stringType, address, 0);
    uint32_t ip = 0;
    if (!gparseIpAddress(address.text.c_str(), ip, 1)) throw sclError(addressAt, sclErrorIllegalValue);
    const char* nameStart = task.cursor;
    gvalue name;
    sclKeyword* word = task.parseCommandArgument(stringType, name, 2);
    std::vector<std::pair<gstr, gstr>> arguments;
    sclVariableReference result;
    bool hasResult = false;
    while (word == &sclWords::parameterSeparator) {
        const char* at = task.cursor;
        gvalue first;
        word = task.parseCommandArgument(stringType | booleanType, first, 2);
        if (first.kind() != gvalue::kindString) {
            // The result variable, which must come last.
            if (word == &sclWords::parameterSeparator) throw sclError(task.wordStart, sclErrorTooManyArguments);
            task.cursor = at;
            word = task.parseReferenceArgument(booleanType, result, 1, 0);
            hasResult = true;
            break;
        }
        gvalue value = readArgumentValue(task, first.text, at, word, [&](const gstr& name) {
            for (const auto& given : arguments)
                if (given.first.compareNoCase(name) == 0) return true;
            return false;
        });
        arguments.emplace_back(std::move(first.text), argumentText(value));
    }
    sclRemoteRunner* runner = gsclServices::installed().remote;
    auto waiter = wait ? std::make_shared<sclRemoteWait>(&task) : nullptr;
    const int outcome = runner ? runner->runRemote(ip, name.text, std::move(arguments), task.isCategoryAllowed(sclCategory::userInterface),
                                                   task.getProgramName(), waiter)
                               : sclRemoteRunner::noConnection;
    if (outcome == sclRemoteRunner::noSuchControl) throw sclError(nameStart, sclErrorUnknownSclProgram);
    if (outcome == sclRemoteRunner::started && waiter) {
        // The run's requests that go on to the computer this program serves are done here,
        // in the program's thread, as they come; those left at the end too.
        struct leaving {
            sclRemoteWait& wait;
            ~leaving() { wait.leave(); }
        } leave{*waiter};
        while (waiter->state() == sclRemoteWait::running) {
            waiter->runPosted(remoteWaitCheckMs);
            if (task.checkAbort(0)) return sclStateEnded;
        }
        waiter->runPosted(0);
        if (waiter->state() != sclRemoteWait::finished) return sclStateFailed;
    } else if (waiter) {
        waiter->leave();
    }
    if (hasResult) {
        gvalue started;
        started.setBoolean(outcome == sclRemoteRunner::started ? 1 : 0);
        result.variable->setValue(result, started);
    } else if (outcome != sclRemoteRunner::started) {
        return sclStateEnded;
    }
    return word->statementEndState();
}

}  // namespace

int sclCallRemoteStatement(sclTask& task) { return remoteRunStatement(task, true); }
int sclRunRemoteStatement(sclTask& task) { return remoteRunStatement(task, false); }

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

// The print list's text goes to the computer that asked for the run, as a message or as an
// error; an empty text sends nothing.
int requesterMessage(sclTask& task, int32_t isError) {
    gstr text;
    sclKeyword* word = task.formatPrintList(text, 0, 0, 0);
    if (text.length() > 0) task.doRtsMessage(isError, text);
    return word->statementEndState();
}

}  // namespace

int sclRtsSendStatement(sclTask& task) { return requesterMessage(task, 0); }
int sclRtsErrorStatement(sclTask& task) { return requesterMessage(task, 1); }

int sclSabusReplyStatement(sclTask& task) { return uplinkAnswer(task, 1); }

int sclSabusErrorStatement(sclTask& task) { return uplinkAnswer(task, 0); }

int sclSetParameterStatement(sclTask& task) {
    const char* nameAt = task.cursor;
    gvalue name;
    task.parseCommandArgument(stringType, name, 0);
    gdatabaseObject* found = gobjectKind::parameter().table.find(name.text);
    if (!found) throw sclError(nameAt, sclErrorUnknownParameter);
    gvalue value;
    sclKeyword* word = task.parseCommandArgument(anyType, value, 1);
    gstr text;
    switch (value.kind()) {
        case gvalue::kindString: text = std::move(value.text); break;
        case gvalue::kindReal: {
            static const gnumFormat decimal(10, '.');
            decimal.appendToStringExp(text, value.number.real);
            break;
        }
        default: text.assign(value.number.boolean ? "ON" : "OFF"); break;
    }
    static_cast<gnamedString*>(found)->set(text);
    return word->statementEndState();
}

int sclStartNetStatement(sclTask& task) {
    const int state = task.requireEnd();
    if (sclNetworkServer* server = gsclServices::installed().network) server->start();
    return state;
}

int sclStopNetStatement(sclTask& task) {
    const int state = task.requireEnd();
    if (sclNetworkServer* server = gsclServices::installed().network) task.stopNetworkServer(*server);
    return state;
}
