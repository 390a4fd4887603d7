/*
 * Runs programs of this station on behalf of other computers and carries their traffic back over
 * the connection that asked. The runner builds a task around a connection and hands it to the
 * thread-task base, which runs the program and calls the overrides here. A remote request task
 * turns prints, questions, variable access and dialogs into requests that wait in ask under the
 * task's tag, while its errors, aborts and end go out one way through report. A legacy task only
 * sends replies. Both hold one use of the connection, given back as the last thing their
 * destructors do with it.
 */
#include "net/gremotetasks.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/gprogramargument.h"
#include "net/gpeerprotocol.h"
#include "net/gremoteserver.h"
#include "resources/stringids.h"
#include "scl/gcodetable.h"
#include "scl/sclarguments.h"
#include "scl/sclcategory.h"
#include "scl/scldialogruntime.h"
#include "scl/sclkeyword.h"
#include "scl/sclservices.h"

using namespace gpeer;

namespace {

// Shared by the threads that start tasks or forward runs, hence atomic. It starts at 1 because 0
// is not a valid id.
std::atomic<int32_t> g_nextTag{1};

int32_t newTag() { return gnetNewRequestTag(); }

// The name's own form gives its type, so a name of another type than the reader expects is refused
// here, before anything is sent to the peer.
bool isParentName(const gstr& name, int32_t kind) { return identifierKind(name) == kind && !sclFindKeyword(name); }

}  // namespace

int32_t gnetNewRequestTag() {
    int32_t tag = g_nextTag.fetch_add(1);
    // The counter wraps to negative values after 2147483647. The caller that meets one restarts
    // the sequence: it takes 1 itself and leaves 2 for the next.
    if (tag <= 0) {
        g_nextTag.store(2);
        tag = 1;
    }
    return tag;
}

// The position itself is not counted, so an error at a line feed belongs to the line it ends. In
// "A = 1\nB = 2\nC = (" a position on the third line has two line feeds before it and gives 3. A
// null pointer or a position before the text gives 1.
uint32_t gremoteErrorLine(const char* textStart, const char* position) {
    if (!textStart || !position || position < textStart) return 1;
    return 1 + static_cast<uint32_t>(std::count(textStart, position, '\n'));
}

// --- the remote request task

gremoteRequestTask::gremoteRequestTask(const gprogramReference& reference, gremoteServerConnection& connection,
                                       int32_t requestId, const gstr& parentName, bool allowDialogs)
    : sclThreadTask(reference, 0),
      m_connection(connection),
      m_requestId(requestId),
      m_tag(newTag()),
      m_allowDialogs(allowDialogs) {
    m_parentName.assignFrom(parentName);
}

template <class Write>
void gremoteRequestTask::report(Write write) {
    // The lock covers the state check, the write and the flush, so a message is not mixed with
    // another thread's that takes the same lock. It is still held when a failed write closes the
    // connection. The socket error ends here because the destructor reports through this method
    // too.
    gmutexLock hold(m_connection.writeMutex, gtimeout::infinite);
    if (m_connection.state.load() != gregisterClientConnection::running) return;
    try {
        write(*m_connection.stream);
        m_connection.stream->flush();
    } catch (const fsocketError&) {
        m_connection.closeConnection();
    }
}

// The end message needs the connection, so it precedes releaseUse; after that call m_connection
// must not be touched.
gremoteRequestTask::~gremoteRequestTask() {
    report([this](gstream& stream) {
        stream.writeByte(codeControlEnded);
        stream.writeInt32(m_requestId);
    });
    m_connection.releaseUse();
    // The request is answered: the server that carried it may stop now.
    if (m_stopServerAtEnd) m_stopServerAtEnd->stop();
}

// Only the pointer is kept, so the server object must outlive the task. Stopping at once would cut
// the connection this control still has to answer on.
void gremoteRequestTask::stopNetworkServer(sclNetworkServer& server) { m_stopServerAtEnd = &server; }

// Parent variables need an asking program's name, and the user interface needs the caller's
// permission for dialogs. The categories from buffer to uplinkPort are refused; the rest are
// allowed without asking the base class.
int gremoteRequestTask::isCategoryAllowed(int32_t category) {
    if (category == sclCategory::parentVariables) return m_parentName.isNull() ? 0 : 1;
    if (category == sclCategory::userInterface) return m_allowDialogs ? 1 : 0;
    if (category >= sclCategory::buffer && category <= sclCategory::uplinkPort) return 0;
    return 1;
}

gstr gremoteRequestTask::getProgramName() {
    if (m_parentName.isNull()) return sclThreadTask::getProgramName();
    gstr name;
    name.assignFrom(m_parentName);
    return name;
}

grequestingConnection* gremoteRequestTask::getRequestingConnection() { return &m_connection; }

int gremoteRequestTask::checkAbort(int32_t milliseconds) {
    const int aborted = sclThreadTask::checkAbort(milliseconds);
    if (aborted && !m_abortSent) {
        // Set before the write, so repeated checks send the message once per task, even if that
        // write fails.
        m_abortSent = true;
        report([this](gstream& stream) {
            stream.writeByte(codeControlStopped);
            stream.writeInt32(m_requestId);
        });
    }
    return aborted;
}

void gremoteRequestTask::reportError(const sclError& error, gcodeTable& program) {
    const uint32_t line = gremoteErrorLine(program.text(), error.position);
    report([&](gstream& stream) {
        writeControlError(stream, m_requestId, line, program.name(), static_cast<uint8_t>(error.number));
    });
}

bool gremoteRequestTask::ask(gnetWaitedRequest& request) {
    if (request.sendAndWait(m_connection)) return true;
    // Requests take m_tag when they are built, so the next one carries the new id. Callers may
    // ignore the false result and look at the request's own outcome fields.
    m_tag = newTag();
    return false;
}

void gremoteRequestTask::doPrint(int32_t kind, const gstr& text) {
    // The kind is added to the base code, so kind 1 goes out as codePrint + 1; a peer below 511
    // gets codeMessage instead.
    gnetMessageRequest print(m_tag, static_cast<uint8_t>(codePrint + kind), getProgramName(), text);
    ask(print);
}

int gremoteRequestTask::doConfirm(int32_t kind, const gstr& text) {
    // Kind 0 asks OK/Cancel, any other kind Yes/No. A question left without an answer counts as
    // not confirmed.
    gnetFlagRequest question(m_tag, kind != 0 ? codeConfirm : codeConfirmOther, getProgramName(), text);
    ask(question);
    return question.confirmed ? 1 : 0;
}

int gremoteRequestTask::doInput(const gstr& prompt, gstr& text) {
    // The current text goes out as the input's starting value and is replaced only after an entry;
    // a cancelled or abandoned input returns 0 and leaves it.
    gnetInputRequest input(m_tag, getProgramName(), prompt, text);
    ask(input);
    if (!input.entered) return 0;
    text.take(input.text);
    return 1;
}

namespace {

// A program's dialog as the requests carry it.
class runtimeContent final : public gnetDialogContent {
public:
    explicit runtimeContent(sclDialogRuntime& dialog) : m_dialog(dialog) {}
    void writeDefinition(gstream& stream) override { m_dialog.transmit(stream); }
    void writeValues(gstream& stream) override { m_dialog.transmitState(stream); }
    void readValues(gstream& stream) override { m_dialog.receiveState(stream); }
    void writeItemStates(gstream& stream) override {
        m_dialog.forEachBinding([&](sclDialogBinding& b) { b.item->transmitChanges(stream); });
    }
    // The peer puts the focus on the object whose value was in error; -1 says there is none.
    int32_t focus() override { return m_dialog.errorObject ? m_dialog.errorObject->number : noFocus; }
    size_t valueCount() override {
        size_t count = 0;
        m_dialog.forEachBinding([&](sclDialogBinding&) { ++count; });
        return count;
    }

private:
    static constexpr int32_t noFocus = -1;
    sclDialogRuntime& m_dialog;
};

// The asking computer as the place where a dialog shows: 50 opens it, 51 keeps it open
// with new values or ends it. The dialog keeps the id it was opened with.
class requesterPeer final : public sclDialogPeer {
public:
    // The tag is copied, not read from the task each time: ask may give the task a new one, while
    // the peer knows this dialog by the first.
    requesterPeer(gremoteRequestTask& task, gremoteServerConnection& connection, sclDialogRuntime& dialog)
        : m_task(task), m_tag(task.requestTag()), m_connection(connection), m_content(dialog) {}

    bool open(sclDialogRuntime&, uint32_t& button) override {
        gnetDialogRequest request(m_tag, m_content);
        m_task.ask(request);
        // No handle has arrived yet, so there is nothing to close by handle, and button stays as
        // it was.
        if (!request.answered) return false;
        m_handle = request.handle;
        button = request.button;
        return true;
    }
    bool update(sclDialogRuntime&, uint32_t& button) override {
        gnetDialogUpdate request(m_tag, m_handle, false, m_content);
        m_task.ask(request);
        if (!request.answered) {
            // The controls stop (or the connection went, and nothing goes out): the dialog
            // that waits at the peer for this update is taken away.
            end();
            return false;
        }
        button = request.button;
        return true;
    }
    void close(sclDialogRuntime&) override { end(); }

private:
    void end() {
        // Posted without waiting, since a close gets no answer; this also lets it go out while the
        // controls are being stopped.
        gnetDialogUpdate closing(m_tag, m_handle, true, m_content);
        closing.post(m_connection);
    }

    gremoteRequestTask& m_task;
    int32_t m_tag;
    gremoteServerConnection& m_connection;
    runtimeContent m_content;
    int32_t m_handle = 0;
};

}  // namespace

int32_t gremoteRequestTask::doDialog(sclDialogRuntime& dialog) {
    // Checked before any dialog bytes are written. The refusal is itself a request, so the program
    // goes on only after the peer acknowledges it or the wait is given up.
    if (m_connection.stream->peerVersion() < since::authentication) {
        gstr text;
        text.loadString(stringDialogNeedsUpgrade);
        gnetMessageRequest refusal(m_tag, codeMessage, getProgramName(), text);
        ask(refusal);
        return dialogRefused;
    }
    requesterPeer peer(*this, m_connection, dialog);
    return dialog.run(peer);
}

// Handles the statement that writes a variable of the asking program. The name decides the type
// the value must have: SETPVAR "TOTAL", A + 1 with A = 2 sends the number 3, while a name ending
// in $ needs a string. The cursor is saved before each argument so that an error points at the one
// that caused it.
int gremoteRequestTask::setParentVariable() {
    const char* nameStart = cursor;
    gvalue name;
    parseCommandArgument(1, name, 0);
    const int32_t kind = identifierKind(name.text);
    if (kind == 0 || sclFindKeyword(name.text)) throw sclError(nameStart, sclErrorIllegalValue);
    const char* valueStart = cursor;
    gvalue value;
    sclKeyword* word = parseCommandArgument(255, value, 1);
    if (value.kind() != kind) throw sclError(valueStart, sclErrorTypeMismatch);
    gstr text;
    // The request carries all three forms; only the one matching the kind is filled, the others
    // keep their defaults.
    double number = 0;
    int32_t flag = 0;
    if (kind == gvalue::kindString) text.assignFrom(value.text);
    else if (kind == gvalue::kindBoolean) value.getBoolean(flag);
    else value.getReal(number);
    gnetVariableWriteRequest write(m_tag, name.text, text, number, flag != 0);
    ask(write);
    // Reached both when the peer refuses the variable and when no answer came; either way the
    // program gets an error at the name.
    if (!write.done) throw sclError(nameStart, sclErrorIllegalValue);
    return word->statementEndState();
}

void gremoteRequestTask::readParentVariable(int32_t kind, gvalue& result, sclArgumentList& arguments, const char*) {
    const gstr& name = arguments.values[0].text;
    const char* at = arguments.starts[0];
    if (!isParentName(name, kind)) throw sclError(at, sclErrorIllegalValue);
    gnetVariableReadRequest read(m_tag, name);
    ask(read);
    if (!read.found) throw sclError(at, sclErrorIllegalValue);
    if (kind == gvalue::kindString) {
        result.setString(std::move(read.text));
    } else if (kind == gvalue::kindBoolean) {
        // A result that still holds a string is first made a number, so setBoolean is not called
        // on a string.
        if (result.kind() == gvalue::kindString) sclSetReal(result, 0);
        result.setBoolean(read.flag ? 1 : 0);
    } else {
        sclSetReal(result, read.number);
    }
}

// --- the legacy task

glegacyRtsTask::glegacyRtsTask(const gprogramReference& reference, gremoteServerConnection& connection,
                               int32_t requestId, std::vector<gstr> arguments)
    : sclEventTask(reference, 0), m_connection(connection), m_requestId(requestId), m_arguments(std::move(arguments)) {}

// Socket errors are caught so that none leaves the destructor and releaseUse is reached on a lost
// connection too.
glegacyRtsTask::~glegacyRtsTask() {
    try {
        gremoteServer::rtsDone(m_connection, m_requestId);
        gmutexLock hold(m_connection.writeMutex, gtimeout::infinite);
        m_connection.stream->flush();
    } catch (const fsocketError&) {
        m_connection.closeConnection();
    }
    m_connection.releaseUse();
}

int glegacyRtsTask::isCategoryAllowed(int32_t category) {
    if (category == sclCategory::parentVariables || category == sclCategory::userInterface) return 0;
    // Of this range only remoteRequest is open, which holds the RTS functions such a program
    // answers with. Categories outside it are left to the base class.
    if (category >= sclCategory::buffer && category <= sclCategory::uplinkPort) return category == sclCategory::remoteRequest;
    return sclEventTask::isCategoryAllowed(category);
}

// The error is shown on this station, if a user interface is installed, and also sent to the
// requester as a text built from line, program name and message. The end of the request follows
// from the destructor.
void glegacyRtsTask::reportError(const sclError& error, gcodeTable& program) {
    if (sclUserInterface* ui = gsclServices::installed().ui) {
        gstr text;
        text.assign(program.text(), program.textLength());
        ui->showError(sclErrorReport(program, error), text, static_cast<int32_t>(error.position - program.text()),
                      sclReportMode::post);
    }
    gstr format, line, reply;
    format.loadString(stringRequestControlError);
    line.appendInt(static_cast<int32_t>(gremoteErrorLine(program.text(), error.position)));
    reply.substitute(format, line, program.displayName(), error.message());
    doReply(legacyReply::controlError, reply);
}

void glegacyRtsTask::doRtsMessage(int32_t final, const gstr& text) {
    // A final message does not end the task: the program runs on, and the destructor closes the
    // request.
    doReply(final ? legacyReply::finalMessage : legacyReply::message, text);
}

void glegacyRtsTask::doReply(legacyReply code, const gstr& text) {
    // A requester that went is no reason to stop the program.
    try {
        gremoteServer::rtsReply(m_connection, code, m_requestId, text);
        gmutexLock hold(m_connection.writeMutex, gtimeout::infinite);
        m_connection.stream->flush();
    } catch (const fsocketError&) {
        m_connection.closeConnection();
    }
}

gstr glegacyRtsTask::getRtsParameter(int32_t index) {
    gstr value;
    // Indexes start at 0. With the arguments "a" and "b", 0 gives "a", while -1 and 2 give a null
    // string instead of an error.
    if (index >= 0 && index < static_cast<int32_t>(m_arguments.size()))
        value.assignFrom(m_arguments[static_cast<size_t>(index)]);
    return value;
}

// --- the runner

gremoteTaskRunner& gremoteTaskRunner::instance() {
    // Never deleted, so no destructor runs at exit while a task's thread may still use it.
    static gremoteTaskRunner* runner = new gremoteTaskRunner;
    return *runner;
}

int gremoteTaskRunner::canStart() { return sclThreadTask::canStart() ? 1 : 0; }

platform::Waitable* gremoteTaskRunner::stopSignal() { return &sclThreadTask::stopHandle(); }

void gremoteTaskRunner::startRemoteTask(const gprogramReference& program, gremoteServerConnection& connection,
                                        int32_t requestId, const gstr& parentName, int allowDialogs) {
    gremoteRequestTask* task = nullptr;
    try {
        task = new gremoteRequestTask(program, connection, requestId, parentName, allowDialogs != 0);
    } catch (const std::logic_error&) {
        // The destructor does not run for a task whose constructor threw, so the use the server
        // took for it is given back here.
        connection.releaseUse();
        return;
    }
    // A refused start deletes the task, which tells the peer that the control ended.
    sclThreadTask::start(task);
}

void gremoteTaskRunner::startLegacyTask(const gprogramReference& program, gremoteServerConnection& connection,
                                        int32_t requestId, std::vector<gstr> arguments) {
    glegacyRtsTask* task = nullptr;
    try {
        task = new glegacyRtsTask(program, connection, requestId, std::move(arguments));
    } catch (const std::logic_error&) {
        connection.releaseUse();
        return;
    }
    // The task belongs to the base from here on and may already be deleted when start returns, so
    // it must not be used afterwards.
    sclThreadTask::start(task);
}
