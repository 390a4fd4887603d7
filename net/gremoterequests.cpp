/*
 * Takes a station's messages, questions and sign-on prompts off the stream, shows them in the GUI
 * thread and writes the replies. Each receive function reads its whole message into an object and
 * posts it; runInGuiThread later shows the box and answers through writeIfConnected. A
 * gremoteRequest remembers the connection generation it came on, because the connection may change
 * while it waits or while its box is open.
 */
#include "net/gremoterequests.h"

#include "foundation/gguiowner.h"
#include "net/gpeerprotocol.h"
#include "net/gremoteconnection.h"
#include "resources/stringids.h"
#include "screens/gindcontrols.h"

using namespace gpeer;

namespace {

gstr readString(gstream& s) {
    gstr text;
    text.readFrom(s, 1);
    return text;
}

}  // namespace

// The generation is read through the member because c has already been moved from, so connection
// must stay declared before generation.
gremoteRequest::gremoteRequest(std::shared_ptr<gremoteConnection> c, uint8_t code)
    : connection(std::move(c)), generation(connection->connectionGeneration.load()), replyCode(code) {
    if (code == codeConfirm || code == codeConfirmOther) {
        kind = type::confirm;
        yesNo = code == codeConfirm;
    } else if (code == codeInput) {
        kind = type::input;
    } else {
        kind = type::print;
        // An old peer's print is the plain kind, answered as such.
        if (code == codeMessage) replyCode = codePrint + 1;
        // The kind is the distance from codePrint: codePrint gives 0, codePrint + 2 gives 2, and
        // codeMessage, replaced above, gives 1.
        printKind = replyCode - codePrint;
    }
}

void gremoteRequest::receive(gremoteConnection& c, uint8_t code, gstream& stream) {
    auto request = std::make_unique<gremoteRequest>(c.shared_from_this(), code);
    request->read(stream);
    postRequestToGui(std::move(request));
}

void gremoteRequest::read(gstream& stream) {
    requestId = readInt32(stream);
    const gstr title = readString(stream);
    text = readString(stream);
    // Only an input question carries this third string, the initial text; reading it for another
    // kind would take bytes of the next message.
    if (kind == type::input) value = readString(stream);
    const gstr& station = connection->stationName;
    if (station.isNull() || station.length() == 0) {
        caption.assignFrom(title);
    } else {
        // Station "North" and title "Alarm" give "North - Alarm"; a null title leaves "North - ".
        caption.assignFrom(station);
        caption.append(" - ");
        if (!title.isNull()) caption.append(title);
    }
}

std::shared_ptr<gguiOwner> gremoteRequest::owner() const {
    // The test holds a weak pointer and a copy of the generation, so it neither keeps the
    // connection alive nor depends on this request still existing.
    std::weak_ptr<gremoteConnection> weak = connection;
    const int32_t expected = generation;
    return gguiOwner::make([weak, expected] {
        auto c = weak.lock();
        return c && c->state() == gremoteConnection::connected && c->connectionGeneration.load() == expected &&
               c->runningFlag.load() != 0;
    });
}

void gremoteRequest::runInGuiThread() {
    gremoteConnection& c = *connection;
    auto stale = [&] { return c.connectionGeneration.load() != generation || c.state() != gremoteConnection::connected; };
    if (stale()) return;
    gremoteClientShell* shell = gremoteShell();
    // A control of a station that stopped running shows nothing: a print is answered at
    // once, a question is refused.
    const bool show = shell && c.runningFlag.load() != 0;
    // 0 means accepted and 1 refused, so a question that cannot be shown goes out as refused.
    answer = 1;
    if (kind == type::print) {
        if (show) shell->messageBox(caption, printKind, text, owner());
        answer = 0;
    } else if (show && kind == type::confirm) {
        answer = shell->confirmBox(caption, yesNo, text, owner()) ? 0 : 1;
    } else if (show) {
        answer = shell->inputBox(caption, text, value, owner()) ? 0 : 1;
    }
    // The generation is passed again because the check above ran before the box opened, and the
    // connection may have changed since.
    c.writeIfConnected([this](gstream& s) { writeReply(s); }, generation);
}

void gremoteRequest::writeReply(gstream& stream) const {
    stream.writeByte(replyCode);
    stream.writeInt32(requestId);
    if (kind == type::print) return;
    stream.writeByte(answer ? 1 : 0);
    // An accepted input sends code, id, 0 and the text; a refused one ends after the 1.
    if (kind == type::input && answer == 0) value.writeTo(stream);
}

void gremoteSignOnPrompt::receive(gremoteConnection& c, gstream& stream) {
    auto prompt = std::make_unique<gremoteSignOnPrompt>();
    prompt->connection = c.shared_from_this();
    prompt->generation = c.connectionGeneration.load();
    prompt->name = readString(stream);
    // The peer's version decides which of the two fields is filled; the reply chooses by the same
    // threshold, and both tests must stay in step.
    if (stream.peerVersion() >= since::authentication) stream.readRaw(prompt->digest, digestSize);
    else prompt->password = readString(stream);
    postRequestToGui(std::move(prompt));
}

void gremoteSignOnPrompt::runInGuiThread() {
    gremoteConnection& c = *connection;
    if (c.state() != gremoteConnection::connected) return;
    gstr format, question;
    format.loadString(stringRemoteLowerSignedOn);
    question.substitute(format, c.stationName);
    const bool modern = c.peerVersion.load() >= since::authentication;
    if (guiMessageBox(question, gmbOkCancel | gmbIconExclamation) != gidOk) {
        // A refusal writes nothing to the station; only the local shell is told, and only for the
        // newer peers.
        if (modern)
            if (gremoteClientShell* shell = gremoteShell()) shell->postSignOnResult(0);
        return;
    }
    c.writeIfConnected([&](gstream& s) {
        s.writeByte(codeSignOnConfirmed);
        name.writeTo(s);
        if (modern) s.write(digest, digestSize);
        else password.writeTo(s);
    });
}

void gnetControlFinished(gremoteConnection& c, int32_t requestId) {
    // Held across both the lookup and runEnded, so the node found cannot be unlinked in between by
    // code taking the same mutex. A number not in the list is ignored.
    std::lock_guard<std::recursive_mutex> hold(c.connectionMutex());
    if (gqueueObject* node = c.remotePrograms().findByNumber(requestId))
        static_cast<gindRemoteProgramControl::programLink*>(node)->control->runEnded();
}
