/*
 * Keeps two tables of named responses and commands that other parts of a station may refer to
 * before the driver has defined them. setPort() looks up the driver, bind() then fills the table
 * entries from the driver's items, and prepare() numbers the initialisation steps. At run time
 * countFailure() and runInitSequence() share failureCount, tolerance and initState, so that a
 * time-out can ask for the sequence again. Unasked input goes through matchMessages(), which
 * starts a program, may send a reply and leaves the readers to a work item posted to the queue.
 */
#include "devices/gdriverpolled.h"

#include "devices/gcommandlist.h"
#include "devices/gdeviceservices.h"
#include "devices/gcommandstep.h"
#include "devices/gresponseref.h"
#include "devices/gresponsesource.h"
#include "devices/jserialport.h"
#include "foundation/gdatetime.h"
#include "foundation/gregistrykey.h"
#include "foundation/gthread.h"
#include "foundation/gworkqueue.h"
#include "resources/stringids.h"
#include "station/gkeyword.h"
#include "station/gobjectkind.h"
#include "station/greplymask.h"
#include "station/gstationloader.h"

namespace {

// Supplies the node type for entries that a lookup has to create. The static_casts in
// findResponse() and findCommand() rely on each table holding nodes of this one type.
template <class Node>
class gnamedTable : public jhashDatabaseTable {
public:
    explicit gnamedTable(uint32_t buckets) : jhashDatabaseTable(buckets) {}
    jhashDatabaseNode* createNode() override { return new Node; }
};

gdriver* makeDevice() { return new gdriverPolled; }

// Gives no step for a device of another family or for an empty command name. A name not seen
// before gets an entry here that bind() fills later, so polls may be read before the driver is
// complete.
gportTransactionStep* makePollStep(jserialPort& port, gdriver& device, const gstr& commandName, int32_t row) {
    auto* polled = dynamic_cast<gdriverPolled*>(&device);
    if (polled == nullptr) return nullptr;
    gdriverCommandDef* command = polled->findCommand(commandName);
    if (command == nullptr) return nullptr;
    // A polled name is a command: binding refuses a REPLY of the driver under it.
    if (command->kind == gdriverCommandDef::oneOff) command->kind = gdriverCommandDef::command;
    return new gdriverCommandStep(&port, *command, row, nullptr);
}

gstr enabledKeyPath(jserialPort* port) {
    gstr path("Drivers\\");
    gregistryKey::appendKeyName(path, gcurrentStationFileName());
    path.append("\\");
    // Without a port the path stops at the station part and its trailing backslash.
    if (port != nullptr) gregistryKey::appendKeyName(path, port->name);
    return path;
}

// Where one search matched: match start, pattern start and end, match end.
struct gmatchMarks {
    int32_t marks[4] = {0, 0, 0, 0};
    // Bit 1 says a prefix was part of the search, bit 2 a suffix; 3 means both.
    int32_t flags = 0;
};

// The port's message window has grown by one byte: the answer's matchers follow it.
int searchAnswer(gdriverResponse& answer, const gstr& input, gmatchMarks& where) {
    // The list keeps three fixed slots, with null for a missing prefix or suffix. The mask is
    // dereferenced unchecked, so a caller must have made sure that the answer has one.
    const gregex* list[3] = {answer.prefixExpression(), &answer.mask->pattern, answer.suffixExpression()};
    // Both matchers are set up once and then keep their progress from call to call. The error
    // matcher is prepared here too, so this function has to run before matchErrorMessage() is
    // given that matcher.
    if (!answer.messageMatchersSet) {
        const gregex* error[1] = {answer.errorExpression(0)};
        answer.messageMatcher.setList(list, 3);
        answer.messageErrorMatcher.setList(error, 1);
        answer.messageMatchersSet = true;
    }
    gpatternSearch search;
    if (!answer.messageMatcher.feed(input.data(), input.length(), search)) return 0;
    const char* base = input.data();
    const bool hasPrefix = list[0] != nullptr, hasSuffix = list[2] != nullptr;
    // Position 1 is where the pattern starts and position 2 where it ends, with or without a
    // prefix. For the window "A12Z" with prefix A, pattern 12 and suffix Z the marks become 0, 1,
    // 3, 4 and the flags 3; for a bare "12" they are 0, 0, 2, 2 and 0.
    const char* start = hasPrefix ? search.position(0) : search.position(1);
    const char* patternStart = hasPrefix ? search.position(1) : start;
    const char* patternEnd = search.position(2);
    const char* end = hasSuffix ? search.position(3) : patternEnd;
    where.marks[0] = static_cast<int32_t>(start - base);
    where.marks[1] = static_cast<int32_t>(patternStart - base);
    where.marks[2] = static_cast<int32_t>(patternEnd - base);
    where.marks[3] = static_cast<int32_t>(end - base);
    where.flags = (hasPrefix ? 1 : 0) | (hasSuffix ? 2 : 0);
    return 1;
}

}  // namespace

std::atomic<int32_t> gstationHasDevices{0};

void gdriverPolled::install() {
    gdriverDefinition::installKind();
    greplyMask::installKind();
    ginstallDeviceFactory(gdriverFamily::first, &makeDevice);
    ginstallPollStepFactory(&makePollStep);
    ginstallResponseSourceKinds();
}

gdriverPolled::gdriverPolled()
    : responses(std::make_unique<gnamedTable<gdriverResponse>>(20)),
      commands(std::make_unique<gnamedTable<gdriverCommandDef>>(30)) {}

gdriverPolled::~gdriverPolled() {
    // The steps of the list refer to the commands.
    initSequence.reset();
}

// The driver is looked up by the device's own name, and a later change of port keeps the one
// found. The entry may still be a forward reference at this point, which is why bind() tests its
// defined flag.
void gdriverPolled::setPort(jserialPort* newPort) {
    gdriver::setPort(newPort);
    if (driver == nullptr && name.length() > 0 && gobjectKind::driver().isAvailable())
        driver = dynamic_cast<gdriverDefinition*>(gobjectKind::driver().table.crossReference(name, gundefinedObjects));
}

// The lookup is handed gundefinedObjects because it may create the entry; bind() lowers that count
// again when the driver defines the name. An empty name creates nothing and gives null.
gdriverResponse* gdriverPolled::findResponse(const gstr& responseName) {
    if (responseName.length() == 0) return nullptr;
    return static_cast<gdriverResponse*>(responses->crossReference(responseName, gundefinedObjects));
}

gdriverCommandDef* gdriverPolled::findCommand(const gstr& commandName) {
    if (commandName.length() == 0) return nullptr;
    return static_cast<gdriverCommandDef*>(commands->crossReference(commandName, gundefinedObjects));
}

// --- the DEVICE block

int gdriverPolled::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordInitOnTimeout: return readBooleanKeyword(value, initOnTimeout, keywordYes, keywordNo);
    case keywordInitSequence: {
        // An earlier sequence counts as given once it holds a step; an empty one is simply
        // replaced.
        if (initSequence && initSequence->first != nullptr) return givenTwice;
        if (value.length() > 0) return badValue;
        initSequence = std::make_unique<gcommandList>(gcommandList::firstFamilyInitList, port);
        // State 1 requests the first initialisation, and runInitSequence() sets it back to 0 after
        // a complete run.
        initState.store(1);
        child = initSequence.get();
        return accepted;
    }
    case keywordTolerance: {
        // -1 stands for "not given", since 0 is a legal tolerance. Negative input is refused
        // below, so a given value cannot be mistaken for the marker.
        if (tolerance.load() != -1) return givenTwice;
        int32_t n = 0;
        if (gparseInt32(value.c_str(), n) != 1 || n < 0) return badValue;
        tolerance.store(n);
        return accepted;
    }
    default: return gdriver::parseKeyword(id, value);
    }
}

void gdriverPolled::end() {
    // The default has to be stored before the device is judged: with -1 still in place
    // isTimedOut() would compare -1 with 0 failures and report a time-out.
    if (tolerance.load() == -1) tolerance.store(0);
    // With no steps to repeat, a time-out must not request a new initialisation. With steps, an
    // initOnTimeout left at -1 counts as yes, because reinitOnTimeout() tests for non-zero.
    if (!initSequence || initSequence->first == nullptr) initOnTimeout = 0;
    gdriver::end();
}

// --- after the load

int gdriverPolled::bind() {
    // Fails when the name led to no driver or to one that was referred to but not defined. A
    // failure further down returns at once and leaves the items handled so far bound.
    if (driver == nullptr || !driver->defined) return 0;
    for (auto it = driver->sendItems.rbegin(); it != driver->sendItems.rend(); ++it) {
        gdriverSendItem& item = **it;
        // One item settles one name. If nobody referred to it yet, findCommand() creates the entry
        // with the same counter, so the lowering here balances that.
        --gundefinedObjects;
        gdriverCommandDef* command = findCommand(item.name);
        if (command == nullptr) return 0;
        // oneOff means that no use has fixed the kind yet; any other kind must agree with the
        // driver's item.
        if (command->kind != gdriverCommandDef::oneOff && command->kind != item.kind) return 0;
        command->kind = item.kind;
        // The bytes stay in the driver's item and are merely pointed to, so the driver must
        // outlive the device's use of its commands.
        command->bytes = &item.bytes;
        command->device = this;
        command->response = nullptr;
        if (!item.responseName.isNull()) {
            command->response = findResponse(item.responseName);
            // These counts must be complete before the answers are bound, because the loop below
            // takes a count of 0 to mean that no command asks for the response.
            if (command->response != nullptr) ++command->response->enabledCommandCount;
        }
        command->defined = 1;
    }
    for (auto it = driver->answerItems.rbegin(); it != driver->answerItems.rend(); ++it) {
        gdriverAnswerItem& item = **it;
        --gundefinedObjects;
        gdriverResponse* answer = findResponse(item.name);
        if (answer == nullptr) return 0;
        // A response that is merely referenced takes the item's kind; one whose kind is already
        // settled must match it.
        if (answer->kind != gdriverResponse::referenced && answer->kind != item.kind) return 0;
        answer->kind = item.kind;
        answer->port = port;
        answer->device = this;
        answer->mask = item.mask;
        answer->reply = item.replyName.isNull() ? nullptr : findCommand(item.replyName);
        answer->defined = 1;
        if (item.kind == gdriverAnswerItem::message) {
            if (port != nullptr && item.mask != nullptr) port->requireMessage(item.mask->timeout, item.mask->bufferSize);
        } else if (answer->enabledCommandCount.load() == 0) {
            // A message never depends on commands, so only a response nobody asks for is
            // inactive from the start.
            for (gresponseRef* ref = answer->readers; ref != nullptr; ref = ref->next) ref->setResponseInactive(true);
        }
    }
    return 1;
}

int gdriverPolled::prepare(int32_t* firstCounter, int32_t* reinitCounter) {
    gstationHasDevices.store(1);
    if (initSequence) {
        initSequence->prepareSteps();
        // The second counter is passed on only if a time-out can repeat the sequence, the same
        // condition under which initList() hands out list 2.
        initSequence->numberSteps(firstCounter, reinitOnTimeout() ? reinitCounter : nullptr);
    }
    return 1;
}

// Does its work in state 1, the first initialisation, or state 2, a repeat after a time-out, and
// only while the device is enabled. Any other state means that nothing is pending.
void gdriverPolled::runInitSequence() {
    const int32_t state = initState.load();
    if ((state != 1 && state != 2) || !enabled.load()) return;
    const int32_t kept = tolerance.load();
    // Failures tolerated so far are dropped, so that a non-zero count after the run means a
    // time-out. A device that is already timed out keeps its count and therefore its state.
    if (!isTimedOut()) failureCount.store(0);
    // Every failure while initialising is reported at once.
    tolerance.store(0);
    bool complete = true;
    gportTransactionStep* cursor = initSequence ? initSequence->first : nullptr;
    while (cursor != nullptr) {
        // The run moves cursor on to the next step; a failed step ends the sequence.
        if (!gportTransaction::run(*cursor, state == 1 ? 1 : 2, cursor, this)) {
            complete = false;
            break;
        }
    }
    tolerance.store(kept);
    // The count was collected under tolerance 0 and must still read as a time-out under the
    // restored one. With a tolerance of 3, a single failure would leave 1, which isTimedOut()
    // accepts; storing 4 keeps the device timed out.
    if (failureCount.load() != 0) failureCount.store(kept + 1);
    // After an incomplete run the state stays non-zero, so the next call starts again from the
    // first step.
    if (complete) initState.store(0);
}

// With a tolerance of 2, failures one and two return 0 unreported. The third is reported as a
// change, the fourth without a change, and the next success clears the count and is reported as a
// change again.
int gdriverPolled::countFailure(int failed) {
    // Must be read before the count changes, since it decides whether the report below is a change
    // of state.
    const int wasFailing = isTimedOut();
    if (failed) {
        const int32_t count = ++failureCount;
        if (count <= tolerance.load()) return 0;
        // This merely requests the sequence; the steps run at the next runInitSequence().
        if (reinitOnTimeout()) initState.store(2);
    } else {
        failureCount.store(0);
    }
    reportState(failed ? 1 : 0, (failed ? 1 : 0) != wasFailing ? 1 : 0);
    return 1;
}

// --- names and the enabled state

void gdriverPolled::title(gstr& out) {
    if (!titleText.isNull()) {
        out.assignFrom(titleText);
    } else if (driver != nullptr && !driver->title.isNull()) {
        out.assignFrom(driver->title);
    } else {
        // The device's own name serves when no driver was found.
        out.assignFrom(driver != nullptr ? driver->name : name);
    }
}

// A title given to the device is shown alone; otherwise the driver's title or name is combined
// with the port's name.
void gdriverPolled::displayName(gstr& out) {
    if (!titleText.isNull()) {
        out.assignFrom(titleText);
        return;
    }
    gstr format, driverName, portName;
    format.loadString(stringDeviceOnPort);
    if (driver != nullptr && !driver->title.isNull()) {
        driverName.assignFrom(driver->title);
    } else {
        driverName.assignFrom(driver != nullptr ? driver->name : name);
    }
    if (port != nullptr) port->displayName(portName);
    out.substitute(format, driverName, portName);
}

void gdriverPolled::restoreEnabled() {
    gregistryKey key(enabledKeyPath(port).c_str());
    // A missing value reads as 1, so a device nobody has disabled starts enabled. The result is
    // posted as a request instead of being stored here.
    const int flag = key.readInt(name.c_str(), 1);
    gworkQueue::instance().post(new grequestSetDeviceEnabled(*this, flag != 0 ? 1 : 0, 0));
}

void gdriverPolled::saveEnabled() {
    gregistryKey key(enabledKeyPath(port).c_str());
    // Enabled is the default on reading, so it is stored as the absence of a value; only a
    // disabled device leaves a 0 in the registry.
    if (enabled.load()) {
        key.deleteValue(name.c_str());
    } else {
        key.writeInt(name.c_str(), 0);
    }
}

void gdriverPolled::setAutoMasked(bool masked) {
    gdriver::setAutoMasked(masked);
    jhashIterator it(responses.get());
    gdriverResponse* answer = nullptr;
    while (it.get(answer)) answer->notifyRefs(masked);
}

void gdriverPolled::loseReadings() {
    jhashIterator it(responses.get());
    gdriverResponse* answer = nullptr;
    while (it.get(answer)) answer->invalidateRefs();
}

gcommandList* gdriverPolled::initList(int listIndex, int part) {
    // The first initialisation and the repeat share one list of steps, and there is a single part.
    // The device keeps ownership of the list returned.
    if (part > 0 || (listIndex == 2 && !reinitOnTimeout())) return nullptr;
    return initSequence.get();
}

// --- unsolicited messages

int gdriverPolled::matchMessages(const gstr& input) {
    jhashIterator it(responses.get());
    gdriverResponse* answer = nullptr;
    // The first message that matches ends the pass. The mask test is required because
    // searchAnswer() uses the mask without checking it.
    while (it.get(answer))
        if (answer->kind == gdriverResponse::message && answer->mask != nullptr && matchMessage(input, *answer))
            return 1;
    // The driver's general error pattern comes last, after the messages and their own error
    // expressions have failed to match.
    if (driver != nullptr && driver->errorPattern.isCompiled()) {
        if (!m_errorMatcherSet) {
            const gregex* list[1] = {&driver->errorPattern};
            m_errorMatcher.setList(list, 1);
            m_errorMatcherSet = true;
        }
        if (matchErrorMessage(input, driver->errorPattern, &m_errorMatcher)) return 1;
    }
    return 0;
}

void gdriverPolled::startMessageProgram(const gstr& bytes, gdriverResponse* message) {
    // The device's own program takes precedence over the one of the port. If neither exists or no
    // task can start, matchMessage() still delivers the bytes to the readers.
    gstationObject* block = messageProgram ? messageProgram.get() : nullptr;
    if (block == nullptr && port != nullptr && port->messageControl()) block = port->messageControl();
    gdeviceProgramServices* services = gdeviceProgramServicesInstalled();
    if (block == nullptr || services == nullptr || !services->canStart()) return;
    services->startTriggerTask(*this, *block, bytes, message);
}

int gdriverPolled::matchMessage(const gstr& input, gdriverResponse& message) {
    gmatchMarks where;
    if (!searchAnswer(message, input, where)) {
        const gregex* error = message.errorExpression(0);
        if (error != nullptr && matchErrorMessage(input, *error, &message.messageErrorMatcher)) {
            // hasBytes 0 makes the work item invalidate the readers, because an error message
            // carries no value for them.
            gworkQueue::instance().post(new grequestMessage(message, nullptr, 0, 0));
            return 1;
        }
        return 0;
    }
    if (port != nullptr && port->isCapturing()) {
        gstr format, deviceTitle, headline;
        format.loadString(stringReceivedMessage);
        title(deviceTitle);
        headline.substitute(format, message.name, deviceTitle);
        port->captureMatch(input, where.marks, where.flags, headline);
    }
    // Prefix and suffix are left out of what the program and the readers get: marks 0, 1, 3, 4 in
    // "A12Z" give "12".
    gstr cut(input.data() + where.marks[1], where.marks[2] - where.marks[1]);
    startMessageProgram(cut, &message);
    gworkQueue::instance().post(new grequestMessage(message, cut.data(), cut.length(), 1));
    if (port == nullptr) return 1;
    gdriverCommandDef* reply = message.reply;
    if (reply != nullptr && reply->defined && reply->bytes != nullptr) {
        port->setStatus(jserialPort::statusWaitingDelay);
        // Waiting on the stop event instead of sleeping lets a stop of the port end the delay
        // early.
        port->stopEvent().wait(port->delay());
        port->setStatus(jserialPort::statusSendingReply);
        // Read once, so that the time taken before sending and the block built afterwards agree
        // even if capturing is switched meanwhile.
        const bool capture = port->isCapturing();
        gstr time;
        if (capture) time = gtimeOfDayText();
        reply->bytes->send(port->handle());
        if (capture) {
            auto block = std::make_unique<gcaptureBlock>(2);
            gstr head, label, sent, text;
            head.assignFrom(time);
            head.append(" - ");
            label.loadString(stringSendingReplyLabel);
            head.append(label);
            (*block)[0].append(std::move(head), 0);
            for (int i = 0; i < reply->bytes->count(); ++i) sent.append(reply->bytes->segment(i));
            port->captureText(sent, text);
            (*block)[1].append(std::move(text), 3);
            port->postCapture(std::move(block));
        }
        const bool expectsAnswer = reply->response != nullptr;
        // The driver's delay applies after a reply that expects no answer. A reply with a response
        // of its own gets 0, as does a message without a reply.
        port->setDeadline(!expectsAnswer && driver != nullptr ? driver->delay : gtimeout(0));
    } else {
        port->setDeadline(gtimeout(0));
    }
    return 1;
}

// When a matcher is passed, it alone decides and the expression is not searched, so it must have
// been set up for that same expression.
int gdriverPolled::matchErrorMessage(const gstr& input, const gregex& expression, greplyMatcher* matcher) {
    const gregex* list[1] = {&expression};
    gpatternSearch search;
    const int found = matcher != nullptr ? matcher->feed(input.data(), input.length(), search)
                                         : search.search(list, 1, input.data(), input.length(), 0, 0);
    if (!found) return 0;
    if (port != nullptr && port->isCapturing()) {
        gstr format, deviceTitle, headline;
        format.loadString(stringReceivedErrorMessage);
        title(deviceTitle);
        headline.substitute(format, deviceTitle);
        port->captureErrorMatch(input, static_cast<int32_t>(search.position(0) - input.data()),
                                static_cast<int32_t>(search.position(1) - input.data()), headline);
    }
    // The program gets the whole window, not a cut, and a null message tells it apart from a
    // regular one.
    startMessageProgram(input, nullptr);
    return 1;
}

// --- the message work item

grequestMessage::grequestMessage(gdriverResponse& message, const char* bytes, int32_t length, int hasBytes)
    : message(message), hasBytes(hasBytes) {
    // The flag, not the length, tells a message from its absence: a pattern that matched zero
    // bytes is still distributed, as an empty value.
    if (hasBytes) this->bytes.assign(bytes != nullptr ? bytes : "", length);
}

const gexecutorTally* grequestMessage::tally() const { return gexecutorTallyOf(message.port); }

void grequestMessage::execute() {
    if (hasBytes) {
        message.distribute(bytes.data(), bytes.length());
    } else {
        message.invalidateRefs();
    }
}
