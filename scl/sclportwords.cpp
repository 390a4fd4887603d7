/*
 * Runs the port statements of SCL: operands are read from the task's cursor, names are resolved to
 * ports, devices and their commands, and bytes go out as one transaction. The send statements read
 * and check their operands first, then park the port through sclPortHold, run the transaction into
 * the task's own record and copy the reply to a variable if one was named. The keyword that
 * followed the last operand travels along as word: a parameter separator means more operands,
 * otherwise it supplies the state to return. The grab set lives in the task, so GRAB, the sends
 * and RELEASE share it across statements.
 */
#include "scl/sclportwords.h"

#include "devices/family2/g2command.h"
#include "devices/family2/g2commandrecord.h"
#include "devices/family2/g2serialcommand.h"
#include "devices/family2/g2serialdevice.h"
#include "devices/gcommandstep.h"
#include "devices/gdriverdef.h"
#include "devices/gdriverpolled.h"
#include "devices/gporttransaction.h"
#include "devices/gsendsequence.h"
#include "devices/jserialport.h"
#include "scl/scldriverwords.h"
#include "scl/sclerror.h"
#include "scl/scltask.h"

// The cursor is saved before parsing moves it, so a caller can still point an error at the name
// after the lookup fails. On return word is the keyword that ended the argument. Callers pass 0
// for positionFlag when another argument has to follow, 1 for the last one and 2 when either may
// come.
const char* sclReadName(sclTask& task, int positionFlag, sclKeyword*& word, gvalue& name) {
    const char* at = task.cursor;
    word = task.parseCommandArgument(gvalue::kindString, name, positionFlag);
    return at;
}

jserialPort& sclReadPort(sclTask& task, int positionFlag, sclKeyword*& word) {
    gvalue name;
    const char* at = sclReadName(task, positionFlag, word, name);
    jserialPort* port = task.findPort(name.text);
    if (port == nullptr) throw sclError(at, sclErrorUnknownSerialPort);
    return *port;
}

gdriverPolled& sclReadPolledDevice(sclTask& task, jserialPort& port, int positionFlag, sclKeyword*& word) {
    gvalue name;
    const char* at = sclReadName(task, positionFlag, word, name);
    gdriverPolled* device = task.findPolledDevice(port, name.text);
    if (device == nullptr) throw sclError(at, sclErrorUnknownDeviceDriver);
    return *device;
}

sclPortHold::sclPortHold(sclTask& task, jserialPort& port, const char* at, ownGrab own) {
    // A task with a grab set never gets a second, private grab: membership in the set is enough,
    // m_own stays empty and the destructor gives nothing back. The port then stays with the task
    // until RELEASE.
    if (gdriverGrab* set = task.getGrabSet()) {
        if (!set->holds(port)) throw sclError(at, sclErrorPortNotGrabbed);
        return;
    }
    if (own == ownGrab::none) return;
    m_own = std::make_unique<gdriverGrab>();
    m_own->add(port);
    // The stop signal lets a waiting grab be broken off. Callers have to test stopped() before
    // they touch the port.
    m_stopped = m_own->grab(task.stopSignal()) == gdriverGrab::outcome::stopped;
}

namespace {

// Where a reply read by a transaction goes: a string variable, when the statement names one.
struct replyTarget {
    sclVariableReference reference;
    bool given = false;

    // The reply the record matched, or the empty text when none was.
    void store(const greceiveState& info) {
        if (!given) return;
        gvalue text;
        gstr reply;
        reply.assignFrom(info.replyEntry != nullptr ? info.replyEntry->text : gstr::emptyString);
        // A matched entry may carry a null text; the variable then gets the empty text, the same
        // as when nothing matched.
        if (reply.isNull()) reply.assignFrom(gstr::emptyString);
        text.setString(std::move(reply));
        reference.variable->setValue(reference, text);
    }
};

// The task's record of its last transaction, named after the program for the capture.
greceiveState& pollInfo(sclTask& task) {
    // This is a reference into the task, not a copy, so what the transaction writes is still there
    // for later statements of the program.
    greceiveState& info = *task.getCustomPollInfo();
    info.controlName = task.getProgramName();
    return info;
}

// The port a send statement works on: when the task holds a grab set, it must hold the
// port (error 64 at its name, which at gives).
jserialPort& readSendPort(sclTask& task, sclKeyword*& word, const char*& at) {
    at = task.cursor;
    jserialPort& port = sclReadPort(task, 0, word);
    // Checked before the remaining operands are read, so a port outside the set is reported ahead
    // of a mistake further along the statement. sclPortHold repeats the test later for its other
    // callers.
    if (gdriverGrab* set = task.getGrabSet(); set != nullptr && !set->holds(port))
        throw sclError(at, sclErrorPortNotGrabbed);
    return port;
}

enum class lineEnd { none, terminator };

int sendRaw(sclTask& task, lineEnd ending) {
    sclKeyword* word = nullptr;
    const char* portAt = nullptr;
    jserialPort& port = readSendPort(task, word, portAt);
    gvalue text;
    word = task.parseCommandArgument(gvalue::kindString, text, 2);

    gdriverResponse* response = nullptr;
    replyTarget reply;
    if (word == &sclWords::parameterSeparator) {
        gdriverPolled& device = sclReadPolledDevice(task, port, 0, word);
        gvalue responseName;
        const char* responseAt = sclReadName(task, 2, word, responseName);
        // The table pointer is null for a device without responses, which ends in the same error
        // as an unknown name. The kind is compared as well because the table also holds other
        // entries: naming the MESSAGE alarm here gives error 94.
        response = device.responses ? static_cast<gdriverResponse*>(device.responses->find(responseName.text)) : nullptr;
        if (response == nullptr || response->kind != gdriverResponse::response)
            throw sclError(responseAt, sclErrorUnknownDeviceResponse);
        if (word == &sclWords::parameterSeparator) {
            // The reply variable can only follow a response name. Without a device and response
            // the transaction runs with a null response and no variable is filled.
            word = task.parseReferenceArgument(sclVariable::kindString, reply.reference, 1, 0);
            reply.given = true;
        }
    }

    gstr bytes;
    bytes.assignFrom(text.text);
    if (ending == lineEnd::terminator) {
        // The carriage return is added first and applyLineTerminator then works on the finished
        // text with the port's setting. With LINE_TERM CR, HELLO reaches the device as HELLO and
        // one carriage return; SENDBIN skips both steps.
        bytes.appendChar('\r');
        port.applyLineTerminator(bytes);
    }
    gsendRow row;
    // The whole text makes a row of one string with one matching delay entry, since strings and
    // delays are filled in step.
    row.strings.push_back(std::move(bytes));
    row.delays.push_back(gsendSequence::noPause);
    gsendSequence sequence;
    sequence.build(row);
    gdriverCommandDef command;
    command.kind = gdriverCommandDef::oneOff;
    command.response = response;
    // The command only points at sequence and response. The sequence is a local, so it has to
    // outlive the run below.
    command.bytes = &sequence;

    // Taken only now, after the last operand, so a wrong operand neither parks the port nor sends
    // a byte.
    sclPortHold hold(task, port, portAt, sclPortHold::ownGrab::take);
    if (hold.stopped()) return sclPortHold::endProgram;
    greceiveState& info = pollInfo(task);
    gcommandTransaction::run(port, command, &info);
    reply.store(info);
    return word->statementEndState();
}

int sendSecondFamilyCommand(sclTask& task, jserialPort& port, const char* portAt, g2serialDevice& device) {
    gvalue commandName;
    sclKeyword* word = nullptr;
    // The cursor already stands behind the device name here. Flag 2 is used because a command
    // without parameters ends the statement at its name.
    const char* commandAt = sclReadName(task, 2, word, commandName);
    g2deviceCommand* record = device.commandRecords.find(commandName.text);
    if (record == nullptr || record->command() == nullptr) throw sclError(commandAt, sclErrorUnknownDeviceCommand);

    // One value for every parameter of the command, its internal ones too.
    jhashParameterValues values;
    for (const gvalueType* p = record->command()->parameters.head; p != nullptr; p = p->nextDeclared) {
        // The separator is tested before reading a value, so a short list fails at the word found
        // in its place. For a command with the one parameter Ch, "Read", 3 passes once with flag
        // 1, while "Read" alone gives error 76.
        if (word != &sclWords::parameterSeparator) throw sclError(task.wordStart, sclErrorTooFewArguments);
        // Kept for the conversion below, which reports a value that does not suit the parameter at
        // the place where it starts.
        const char* at = task.cursor;
        gvalue v;
        word = task.parseCommandArgument(sclDriverValueMask(p->kind), v, p->nextDeclared != nullptr ? 0 : 1);
        gregisterValue value;
        sclDriverTypedValue(p->kind, p->valueNames, v, at, value);
        values.addCopy(p->name, value);
    }
    // Also catches a value given to a command that declares no parameters, where the loop never
    // ran.
    if (word == &sclWords::parameterSeparator) throw sclError(task.wordStart, sclErrorTooManyArguments);

    sclPortHold hold(task, port, portAt, sclPortHold::ownGrab::take);
    if (hold.stopped()) return sclPortHold::endProgram;
    g2serialCommand::runForControl(port, *record, values, &pollInfo(task));
    return word->statementEndState();
}

enum class sendItem { command, reply };

int sendDefined(sclTask& task, sendItem item) {
    sclKeyword* word = nullptr;
    const char* portAt = nullptr;
    jserialPort& port = readSendPort(task, word, portAt);
    gvalue deviceName;
    const char* deviceAt = sclReadName(task, 0, word, deviceName);
    // Second-family devices are looked up first, and for SENDCMD only. SENDREPLY goes straight to
    // the first-family lookup, so a name known only to the second family ends in error 87 there.
    if (item == sendItem::command)
        if (g2serialDevice* device = task.findDevice(port, deviceName.text))
            return sendSecondFamilyCommand(task, port, portAt, *device);
    gdriverPolled* device = task.findPolledDevice(port, deviceName.text);
    if (device == nullptr) throw sclError(deviceAt, sclErrorUnknownDeviceDriver);

    gvalue itemName;
    const char* itemAt = sclReadName(task, item == sendItem::command ? 2 : 1, word, itemName);
    auto* command = device->commands ? static_cast<gdriverCommandDef*>(device->commands->find(itemName.text)) : nullptr;
    // Commands and replies share one table and differ by kind. With ping a command and ack a
    // reply, SENDCMD "ack" gives error 86 and SENDREPLY "ping" error 113, although both names are
    // found.
    const int32_t wanted = item == sendItem::command ? gdriverCommandDef::command : gdriverCommandDef::reply;
    if (command == nullptr || command->kind != wanted)
        throw sclError(itemAt, item == sendItem::command ? sclErrorUnknownDeviceCommand : sclErrorUnknownDeviceReply);
    replyTarget reply;
    if (item == sendItem::command && word == &sclWords::parameterSeparator) {
        word = task.parseReferenceArgument(sclVariable::kindString, reply.reference, 1, 0);
        reply.given = true;
    }

    // A reply too goes out only while the port's thread is parked, so that it never cuts
    // into a transaction of the polling sequence.
    sclPortHold hold(task, port, portAt, sclPortHold::ownGrab::take);
    if (hold.stopped()) return sclPortHold::endProgram;
    greceiveState& info = pollInfo(task);
    gcommandTransaction::run(port, *command, &info);
    reply.store(info);
    return word->statementEndState();
}

int setSuspended(sclTask& task, int32_t suspended) {
    sclKeyword* word = nullptr;
    jserialPort& port = sclReadPort(task, 1, word);
    port.setScriptSuspended(suspended);
    // The flag is cleared before the wake, so a thread that wakes up already sees the port as
    // resumed. Neither statement parks the port or looks at the grab set.
    if (!suspended) port.wake(0);
    return word->statementEndState();
}

}  // namespace

namespace sclPortWords {

int grab(sclTask& task) {
    const char* grabAt = task.wordStart;
    if (task.getGrabSet() != nullptr) throw sclError(grabAt, sclErrorSecondGrab);
    // The task owns the set from here on and set below is only a reference to it. Ports are first
    // collected and then grabbed together by one call after the loop.
    task.setGrabSet(std::make_unique<gdriverGrab>());
    gdriverGrab& set = *task.getGrabSet();
    sclKeyword* word = nullptr;
    do {
        const char* at = task.cursor;
        jserialPort& port = sclReadPort(task, 2, word);
        // add refuses a port that is already in the set: GRAB "P2", "P2" fails with error 17 at
        // the second name.
        if (!set.add(port)) throw sclError(at, sclErrorDuplicatePort);
    } while (word == &sclWords::parameterSeparator);
    if (set.grab(task.stopSignal()) == gdriverGrab::outcome::stopped) return sclPortHold::endProgram;
    return word->statementEndState();
}

int release(sclTask& task) {
    sclKeyword* word = task.parseKeyword(0);
    const int state = word->statementEndState();
    // State 0 means the word cannot end a statement, and the call does not return. This comes
    // before the grab test, so RELEASE X is reported as a misplaced value whether or not ports are
    // held.
    if (!state) word->generateStatementTermError(task);
    if (task.getGrabSet() == nullptr) throw sclError(task.wordStart, sclErrorReleaseWithoutGrab);
    // Dropping the set destroys it, which gives its ports back to their threads.
    task.setGrabSet(nullptr);
    return state;
}

int suspend(sclTask& task) { return setSuspended(task, 1); }
int resume(sclTask& task) { return setSuspended(task, 0); }
int sendText(sclTask& task) { return sendRaw(task, lineEnd::terminator); }
int sendBytes(sclTask& task) { return sendRaw(task, lineEnd::none); }
int sendCommand(sclTask& task) { return sendDefined(task, sendItem::command); }
int sendReply(sclTask& task) { return sendDefined(task, sendItem::reply); }

}  // namespace sclPortWords
