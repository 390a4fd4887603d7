/*
 * Carries one command through its exchange: labels it, supplies its bytes, collects the reply and
 * hands the result to the answer's readers. prepare must come before onReceive, because it makes
 * the reply buffer and loads the two matchers. onReceive leaves its verdict in result and cuts the
 * buffer down to the part that matters; deliver then reads both. The destructor and
 * gcommandTransaction::run wait on nothingQueued, so that a step outlives its queued delivery.
 */
#include "devices/gcommandstep.h"

#include "devices/gdriverdef.h"
#include "devices/gdriverpolled.h"
#include "devices/jserialport.h"
#include "foundation/gworkqueue.h"
#include "resources/stringids.h"
#include "station/greplymask.h"

gdriverCommandStep::gdriverCommandStep(jserialPort* port, gdriverCommandDef& command, int32_t pollingRow,
                                       greceiveState* receiveState)
    : gportTransactionStep(port, pollingRow, receiveState), command(command) {
    groupSize = 0;
}

gdriverCommandStep::~gdriverCommandStep() { nothingQueued.wait(gtimeout::infinite); }

// A response that is set but not defined, or has no mask, counts as no answer at all. The other
// methods rely on this: a non-null result means the mask may be used without a further check.
gdriverResponse* gdriverCommandStep::expectedAnswer() const {
    gdriverResponse* answer = command.response;
    return answer != nullptr && answer->defined && answer->mask != nullptr ? answer : nullptr;
}

int gdriverCommandStep::isForDevice(const gdriver* device) {
    return device != nullptr && device == command.device ? 1 : 0;
}

// A command without a device counts as enabled, and below as needing no initialisation, so a
// missing device never holds it back.
int gdriverCommandStep::isDeviceEnabled() { return command.device == nullptr || command.device->enabled.load() ? 1 : 0; }

int gdriverCommandStep::deviceNeedsInit() {
    return command.device != nullptr && command.device->initState.load() != 0 ? 1 : 0;
}

void gdriverCommandStep::prepare() {
    if (gdriverResponse* answer = expectedAnswer()) {
        // The buffer's size comes from the mask, so without an expected answer there is none, and
        // onReceive tests for that.
        replyBuffer = std::make_unique<gtailBuffer>(answer->mask->bufferSize);
        const gregex* framing[3] = {answer->prefixExpression(), &answer->mask->pattern, answer->suffixExpression()};
        const gregex* errorList[1] = {answer->errorExpression(1)};
        m_framingMatcher.setList(framing, 3);
        m_errorMatcher.setList(errorList, 1);
    }
}

void gdriverCommandStep::deviceName(gstr& out) {
    if (command.device != nullptr) {
        command.device->title(out);
    } else {
        out.assign("");
    }
}

void gdriverCommandStep::commandName(gstr& out) { out.assignFrom(command.name); }

// Without a device the command's own enabled flag is not consulted; with one, both flags must be
// set.
int gdriverCommandStep::isActive() {
    if (command.device == nullptr) return 1;
    return command.enabled.load() && command.device->enabled.load() ? 1 : 0;
}

int gdriverCommandStep::sendKind() { return command.kind; }

// Without a receive state the label names only the command and device; with one it starts from the
// control. A custom send has no command name to show, so it names the awaited answer if there is
// one.
void gdriverCommandStep::captureLabel(gstr& out) {
    gstr format, title;
    deviceName(title);
    if (receiveState == nullptr) {
        format.loadString(stringSendingCommand);
        out.substitute(format, command.name, title);
        return;
    }
    const gstr& control = receiveState->controlName;
    if (command.kind == gdriverCommandDef::command) {
        format.loadString(stringControlSendingCommand);
        out.substitute(format, control, command.name, title);
    } else if (command.kind == gdriverCommandDef::reply) {
        format.loadString(stringControlSendingReply);
        out.substitute(format, control, command.name, title);
    } else if (gdriverResponse* answer = expectedAnswer()) {
        gstr answerTitle;
        if (answer->device != nullptr) answer->device->title(answerTitle);
        format.loadString(stringControlSendingCustomWithResponse);
        out.substitute(format, control, answer->name, answerTitle);
    } else {
        format.loadString(stringControlSendingCustom);
        out.substitute(format, control);
    }
}

// The result changes at once whatever the flag is; only flag 1 also queues a message for the
// answer.
void gdriverCommandStep::abandon(int flag) {
    result.store(resultAbandoned);
    // Readers are registers: they change on the executor only, never on the port's thread.
    if (flag == 1)
        if (gdriverResponse* answer = expectedAnswer())
            gworkQueue::instance().post(new grequestMessage(*answer, nullptr, 0, 0));
}

const gsendSequence& gdriverCommandStep::sendSequence() {
    // Static because a reference is returned: the empty sequence must outlive the call.
    static const gsendSequence nothing;
    return command.bytes != nullptr ? *command.bytes : nothing;
}

void gdriverCommandStep::delayAfter(gtimeout& milliseconds) {
    // The driver's delay applies only to commands with no response set. This tests the pointer
    // itself, not expectedAnswer, so a response that is set but undefined also gives a delay of 0.
    if (command.response != nullptr || command.device == nullptr || command.device->driver == nullptr) {
        milliseconds = gtimeout(0);
    } else {
        milliseconds = command.device->driver->delay;
    }
}

// Only a valid result distributes text, and by then the buffer holds just the part matched by the
// PATTERN. Any other result that gets here invalidates the references instead.
void gdriverCommandStep::deliver() {
    gdriverResponse* answer = expectedAnswer();
    if (answer == nullptr) return;
    if (result.load() == resultValid && replyBuffer) {
        answer->distribute(reinterpret_cast<const char*>(replyBuffer->data()), replyBuffer->used());
    } else {
        answer->invalidateRefs();
    }
}

// Needs a receive state and a filled buffer, which the callers ensure. Call it after the buffer
// has been cut down, since it copies the whole content. errorEntry follows the latest error, while
// replyEntry keeps the first reply.
void gdriverCommandStep::addReceiveEntry(int error) {
    auto* entry = new greceiveEntry;
    if (gdriverResponse* answer = expectedAnswer()) entry->name.assignFrom(answer->name);
    entry->present = 1;
    entry->kind = 2;
    entry->text.assign(reinterpret_cast<const char*>(replyBuffer->data()), replyBuffer->used());
    if (error) {
        receiveState->addError(entry, 1);
        receiveState->errorEntry = entry;
    } else {
        receiveState->addReply(entry, 1);
        if (receiveState->replyEntry == nullptr) receiveState->replyEntry = entry;
    }
}

template <class Show>
void gdriverCommandStep::captureReceived(uint32_t titleId, Show show) {
    // Checked first so that the title is loaded and the bytes are copied by show only while the
    // port captures.
    if (!port->isCapturing()) return;
    gstr title;
    title.loadString(titleId);
    show(title);
}

// Reads until one of three things ends the wait: no byte comes, the error pattern matches, or the
// full framing matches. The error pattern is tried first after each byte, so a reply that
// satisfies both at the same byte counts as an error.
void gdriverCommandStep::onReceive() {
    gdriverResponse* answer = expectedAnswer();
    if (answer == nullptr || !replyBuffer) {
        // Nothing to wait for: a step that was never prepared has no buffer to fill.
        result.store(resultTimedOut);
        port->setDeadline(gtimeout(0));
        return;
    }
    gdriverPolled* device = command.device != nullptr ? command.device : answer->device;
    const gregex* framing[3] = {answer->prefixExpression(), &answer->mask->pattern, answer->suffixExpression()};
    const gregex* errorList[1] = {answer->errorExpression(1)};

    // Buffer and matchers are cleared together: the matchers carry progress from byte to byte, and
    // progress from an earlier reply would not fit an empty buffer.
    replyBuffer->assign(nullptr, 0);
    m_errorMatcher.reset();
    m_framingMatcher.reset();
    port->setReceiveDeadline(answer->mask->timeout);
    gpatternSearch search;
    for (;;) {
        unsigned char byte = 0;
        if (!port->readWithDeadline(&byte)) {
            if (port->quitRequested() || port->isClosed()) {
                // The port is stopping or its line hung up: the wait was cut short and the
                // device did not fail. Nothing is handed over, as on a closed port; the
                // port's thread makes the readers invalid when it closes the line.
                result.store(resultTolerated);
                return;
            }
            result.store(resultTimedOut);
            // The device may excuse the failure: a count result of 0 turns the timeout into a
            // tolerated one. A receive state is still marked as timed out below.
            if (device != nullptr && device->countFailure(1) == 0) result.store(resultTolerated);
            port->setDeadline(gtimeout(0));
            captureReceived(stringCommandTimedOut, [&](const gstr& title) {
                port->captureData(gstr(reinterpret_cast<const char*>(replyBuffer->data()), replyBuffer->used()), title);
            });
            if (receiveState != nullptr) receiveState->state.store(greceiveState::timedOut);
            return;
        }
        replyBuffer->append(&byte, 1);
        // Fetched again in every round, so that pointer and length describe the buffer as it is
        // after the append.
        const char* window = reinterpret_cast<const char*>(replyBuffer->data());
        const int32_t used = replyBuffer->used();

        // Each judges the buffer as a search of all of it would, looking again only at
        // the starts the new byte can still turn into a match.
        if (errorList[0] != nullptr && m_errorMatcher.feed(window, used, search)) {
            result.store(resultError);
            port->setDeadline(gtimeout(0));
            const auto from = static_cast<int32_t>(search.position(0) - window);
            const auto to = static_cast<int32_t>(search.position(1) - window);
            captureReceived(stringErrorResponse,
                            [&](const gstr& title) { port->captureErrorMatch(gstr(window, used), from, to, title); });
            // The bytes lie inside the buffer being overwritten, so they go through a temporary
            // copy first.
            replyBuffer->assign(gstr(window + from, to - from).data(), to - from);
            if (device != nullptr) device->countFailure(0);
            if (receiveState != nullptr) {
                receiveState->state.store(greceiveState::errorReply);
                addReceiveEntry(1);
            }
            return;
        }

        if (m_framingMatcher.feed(window, used, search)) {
            result.store(resultValid);
            port->setDeadline(gtimeout(0));
            const bool hasPrefix = framing[0] != nullptr, hasSuffix = framing[2] != nullptr;
            // Positions 0 to 3 are the borders of prefix, pattern and suffix. With prefix "<",
            // pattern "12" and suffix ">", the window "x<12>" gives marks 1, 2, 4 and 5, flags 3,
            // and "12" stays in the buffer. A missing prefix or suffix makes its two marks equal.
            const char* start = hasPrefix ? search.position(0) : search.position(1);
            const char* patternStart = hasPrefix ? search.position(1) : start;
            const char* patternEnd = search.position(2);
            const char* end = hasSuffix ? search.position(3) : patternEnd;
            captureReceived(stringValidResponse, [&](const gstr& title) {
                const int32_t marks[4] = {static_cast<int32_t>(start - window),
                                          static_cast<int32_t>(patternStart - window),
                                          static_cast<int32_t>(patternEnd - window),
                                          static_cast<int32_t>(end - window)};
                port->captureMatch(gstr(window, used), marks, (hasPrefix ? 1 : 0) | (hasSuffix ? 2 : 0), title);
            });
            // Copied out before the assign, as patternStart points into the buffer itself.
            gstr matched(patternStart, static_cast<int32_t>(patternEnd - patternStart));
            replyBuffer->assign(matched.data(), matched.length());
            if (device != nullptr) device->countFailure(0);
            if (receiveState != nullptr) addReceiveEntry(0);
            return;
        }
    }
}

// The step lives on this stack frame, so the final wait keeps the frame alive until nothing is
// queued for it. Row -1 marks a command that belongs to no polling sequence. The status is set
// before that wait, so it can show while a delivery is still running.
void gcommandTransaction::run(jserialPort& port, gdriverCommandDef& command, greceiveState* receiveState) {
    gdriverCommandStep step(&port, command, -1, receiveState);
    step.prepare();
    step.execute(-1);
    port.setStatus(jserialPort::statusWaitingForControl);
    step.nothingQueued.wait(gtimeout::infinite);
}
