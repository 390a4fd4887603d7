// Requests that a control run for another computer sends to it and waits for: prints,
// confirmations, inputs, and reads and writes of the calling program's variables. Each is
// answered by id; the connection's reading thread matches the answer to the waiting
// request, and the end of a connection releases every request still waiting on it, as a
// stop of the controls releases those of the controls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/gevent.h"
#include "foundation/gmutex.h"
#include "foundation/gstr.h"
#include "net/gpeerprotocol.h"

class gstream;
class gremoteServerConnection;
class sclDialogMirror;
class gnetRequest;
class gmutexHandle;

// A connection's requests that wait for their answers.
struct gnetPendingRequests {
    gmutex mutex;
    std::vector<gnetRequest*> waiting;  // newest last

    // Where a wait that a stop of the controls ended stands once it has looked for its
    // request in the list: still there (a sink has taken its place), or gone (its answer is
    // being read, or the connection's end released it; the wait goes on until that is done).
    enum class givenUpPoint { replacedBySink, answerUnderWay };
    // Called by such a wait at that point, outside the list's lock; a test puts its own here
    // to let an answer go on in between. Empty: nothing.
    std::function<void(givenUpPoint)> givenUpProbe;
};

// A message of a control to the peer, by id: one the control waits for (gnetWaitedRequest),
// one it posts (a dialog's end), or the sink that reads the answer of a wait given up.
class gnetRequest {
public:
    gnetRequest(int32_t id, uint8_t type) : id(id), type(type) {}
    virtual ~gnetRequest() = default;
    gnetRequest(const gnetRequest&) = delete;
    gnetRequest& operator=(const gnetRequest&) = delete;

    // [type][int32 id] and the request's fields.
    virtual void transmit(gstream& stream);
    // The answer's fields after its id.
    virtual void receive(gstream&) {}
    // No answer will come: the results keep their initial values.
    virtual void abort() {}

    // Sends without waiting for an answer while the connection is connected. Only a
    // dialog's end is posted: it goes while the controls stop too, so that no dialog at the
    // peer waits for a control that has given it up.
    void post(gremoteServerConnection& connection);

    // The reading thread's part: reads the id, finds the waiting request (none: protocol
    // error), lets it read its answer and wakes it. A dropped answer that leaves the peer
    // waiting for a word of ours gets it (a dialog whose button was pressed is closed).
    static void dispatchReply(gremoteServerConnection& connection, gstream& stream);
    // Releases every waiting request (the connection ended).
    static void abortAll(gnetPendingRequests& pending);

    gmutex mutex;
    int32_t id;
    uint8_t type;
    gevent event;

protected:
    virtual void writeFields(gstream&) {}
    // A sink's part once it has read its answer: what to post to the peer, or null.
    virtual std::unique_ptr<gnetRequest> afterDrop() { return nullptr; }
    // Writes the request under the connection's lock while it is connected; false when it
    // is not. A failed write closes the connection.
    bool transmitIfConnected(gremoteServerConnection& connection, gnetPendingRequests* waitIn);
    // Hands a sink to the pending list, which deletes it once its answer is read or the
    // connection ends.
    static void giveToList(gnetRequest& sink) { sink.m_ownedByList = true; }

private:
    bool m_ownedByList = false;
};

// A request that a control sends and waits for. Each kind says how its answer reads, so
// that a wait given up leaves a sink that reads the late answer whole.
class gnetWaitedRequest : public gnetRequest {
public:
    using gnetRequest::gnetRequest;

    // Sends the request and waits for its answer or its abort. Aborted at once when
    // controls may not start or the connection is not connected. A stop of the controls
    // ends the wait at once with the abort results, and false is answered: the peer's
    // answer, should it still come, is read and dropped. True otherwise.
    bool sendAndWait(gremoteServerConnection& connection);

protected:
    // A request of the same id that reads this request's answer and keeps nothing: it takes
    // the place of a request whose wait was given up, so that the late answer is read whole
    // and the next one finds its own request. A sink that read less would leave the rest to
    // be taken for the next message.
    virtual std::unique_ptr<gnetRequest> answerSink() const = 0;
};

// A print (41 + kind, 13 for peers below 511), or a plain message (13).
class gnetMessageRequest : public gnetWaitedRequest {
public:
    gnetMessageRequest(int32_t id, uint8_t type, const gstr& program, const gstr& text);
    void transmit(gstream& stream) override;

protected:
    void writeFields(gstream& stream) override;
    // The answer has no fields.
    std::unique_ptr<gnetRequest> answerSink() const override;
    gstr program;
    gstr text;
};

// A confirmation (14 or 15): true when the peer answered 0.
class gnetFlagRequest : public gnetWaitedRequest {
public:
    gnetFlagRequest(int32_t id, uint8_t type, const gstr& program, const gstr& question);
    void receive(gstream& stream) override;
    bool confirmed = false;

protected:
    void writeFields(gstream& stream) override;
    std::unique_ptr<gnetRequest> answerSink() const override;
    gstr program;
    gstr question;
};

// An input (16): the entered text, when the peer did not cancel.
class gnetInputRequest : public gnetWaitedRequest {
public:
    gnetInputRequest(int32_t id, const gstr& program, const gstr& prompt, const gstr& defaultText);
    void receive(gstream& stream) override;
    bool entered = false;
    gstr text;

protected:
    void writeFields(gstream& stream) override;
    std::unique_ptr<gnetRequest> answerSink() const override;
    gstr program;
    gstr prompt;
    gstr defaultText;
};

// The kind of a variable from its name's suffix: '$' text, '%' integer, none a number;
// unknown for an empty name.
enum class gvariableKind { unknown, text, integer, number };
gvariableKind gvariableKindOf(const gstr& name);

// A read (83) of a variable of the calling program.
class gnetVariableReadRequest : public gnetWaitedRequest {
public:
    gnetVariableReadRequest(int32_t id, const gstr& name);
    void receive(gstream& stream) override;
    bool found = false;
    gstr text;
    double number = 0;
    bool flag = false;

protected:
    void writeFields(gstream& stream) override;
    std::unique_ptr<gnetRequest> answerSink() const override;
    gstr name;
    gvariableKind kind;
};

// What a dialog shown at another computer consists of; the dialogs of the SCL programs
// fill it. The value lists follow the stream's peer version (from 600 they end with the
// empty value).
class gnetDialogContent {
public:
    virtual ~gnetDialogContent() = default;
    // The title, each item (its type byte and definition), a byte 0, each button (its
    // label and kind) and the null string.
    virtual void writeDefinition(gstream& stream) = 0;
    // The dialog's values.
    virtual void writeValues(gstream& stream) = 0;
    // The values of an answer, in the form writeValues gives them.
    virtual void readValues(gstream& stream) = 0;
    // The item states, each after a non-zero byte, without the closing byte 0.
    virtual void writeItemStates(gstream& stream) = 0;
    // The number of the item that gets the focus, -1 for none.
    virtual int32_t focus() = 0;
    // How many values writeValues writes and readValues reads.
    virtual size_t valueCount() = 0;
};

// The answer to a dialog (50) or to an update that keeps it open (51 with close 0):
// [int32 dialog handle][uint32 button, 0 for cancel][the values when the button is not 0].
class gnetDialogAnswer : public gnetWaitedRequest {
public:
    void receive(gstream& stream) override;
    bool answered = false;
    int32_t handle = 0;
    uint32_t button = 0;

protected:
    gnetDialogAnswer(int32_t id, uint8_t type, gnetDialogContent& content) : gnetWaitedRequest(id, type), content(content) {}
    std::unique_ptr<gnetRequest> answerSink() const override;
    gnetDialogContent& content;
};

// A dialog opened at the peer (50): its definition and values.
class gnetDialogRequest : public gnetDialogAnswer {
public:
    gnetDialogRequest(int32_t id, gnetDialogContent& content) : gnetDialogAnswer(id, gpeer::codeDialog, content) {}

protected:
    void writeFields(gstream& stream) override;
};

// A change of the dialog the peer shows (51): closed (posted, no answer), or its new values
// and focus, with its item states for peers of 600, waiting for the next answer.
class gnetDialogUpdate : public gnetDialogAnswer {
public:
    gnetDialogUpdate(int32_t id, int32_t handle, bool close, gnetDialogContent& content);

protected:
    void writeFields(gstream& stream) override;
    int32_t dialogHandle;
    bool close;
};

// A write (84) of a variable of the calling program.
class gnetVariableWriteRequest : public gnetWaitedRequest {
public:
    gnetVariableWriteRequest(int32_t id, const gstr& name, const gstr& text, double number, bool flag);
    void receive(gstream& stream) override;
    bool done = false;

protected:
    void writeFields(gstream& stream) override;
    std::unique_ptr<gnetRequest> answerSink() const override;
    gstr name;
    gvariableKind kind;
    gstr text;
    double number;
    bool flag;
};

// The way back to the computer that runs a control this program asked for (a kind-3
// connection of this program as a client): the answers of the requests it forwards go there.
class gnetReplyChannel {
public:
    virtual ~gnetReplyChannel() = default;
    // Writes to its stream (whose peer version is the one that computer announced) and
    // flushes, under its lock, while it is connected; a write that fails ends it.
    virtual void writeReply(const std::function<void(gstream&)>& write) = 0;
};

// The dialogs of a child's control that the requester shows, by the requester's handle:
// the copy of each is what reads the child's updates of it. One per run this program
// forwards for.
struct gforwardedDialogs {
    std::mutex lock;
    std::map<int32_t, std::shared_ptr<sclDialogMirror>> open;
};

// A request of a control that runs on another computer (the child) for a control of this
// program that runs for a third computer (the requester): it is read from the child's
// stream by the child's version, sent on to the requester by the requester's, and the
// requester's answer goes back to the child.
class gforwardRequest : public gnetWaitedRequest {
public:
    // Reads the request of that code from the child's stream (its code byte read); null
    // for a code that is no request this program forwards. requesterId is the id of the
    // requests of the control that asked for the child's control; dialogs are the run's
    // dialogs that the requester shows.
    static std::unique_ptr<gforwardRequest> read(uint8_t code, gstream& childStream, int32_t requesterId,
                                                 gforwardedDialogs& dialogs);

    // Sends the request to the requester (and waits for its answer unless it is posted),
    // then writes the answer back to the child while it is connected.
    void forward(gremoteServerConnection& requester, gnetReplyChannel& child);

    // True when no answer is expected.
    virtual bool isPosted() const { return false; }
    // The request's fields after its code byte, as the child sent them.
    virtual void receiveRequest(gstream& stream) { childId = gpeer::readInt32(stream); }
    // The answer to the child: [type][its id] and the answer's fields.
    virtual void writeReply(gstream& stream);

    int32_t childId = 0;

protected:
    gforwardRequest(int32_t requesterId, uint8_t type) : gnetWaitedRequest(requesterId, type) {}
    // The requester's answer arrived (or the wait was aborted), before it goes to the child.
    virtual void answered() {}
    // False when the requester cannot take the request: it is then answered as aborted.
    virtual bool canReach(gremoteServerConnection&) { return true; }
};

// A print or a message (13, 41 to 43: answered without fields) or a confirmation (14, 15:
// answered with a byte, 0 confirmed; declined when the requester went).
class gforwardMessageRequest : public gforwardRequest {
public:
    gforwardMessageRequest(int32_t requesterId, uint8_t type) : gforwardRequest(requesterId, type) {}
    void transmit(gstream& stream) override;
    void receive(gstream& stream) override;
    void receiveRequest(gstream& stream) override;
    void writeReply(gstream& stream) override;

protected:
    std::unique_ptr<gnetRequest> answerSink() const override;

private:
    bool isConfirmation() const { return type == gpeer::codeConfirm || type == gpeer::codeConfirmOther; }
    gstr program;
    gstr text;
    uint8_t answer = 1;
};

// An input (16): the requester's text, or cancelled when it cancelled or went.
class gforwardInputRequest : public gforwardRequest {
public:
    explicit gforwardInputRequest(int32_t requesterId) : gforwardRequest(requesterId, gpeer::codeInput) {}
    void receive(gstream& stream) override;
    void receiveRequest(gstream& stream) override;
    void writeReply(gstream& stream) override;

protected:
    void writeFields(gstream& stream) override;
    std::unique_ptr<gnetRequest> answerSink() const override;

private:
    gstr program;
    gstr prompt;
    gstr text;
    bool cancelled = true;
};

// A dialog (50) or an update of one (51 that keeps it open or ends it), carried through a
// copy of the dialog: read by the child's version, written by the requester's. The answer,
// [int32 handle][uint32 button] and the values unless the button is 0, goes back to the
// child as 51 in the child's form; a requester that went, or one too old to show dialogs,
// answers 0 (cancelled).
class gforwardDialogAnswer : public gforwardRequest {
public:
    void receive(gstream& stream) override;
    void writeReply(gstream& stream) override;

protected:
    bool canReach(gremoteServerConnection& requester) override;
    gforwardDialogAnswer(int32_t requesterId, uint8_t type, gforwardedDialogs& dialogs)
        : gforwardRequest(requesterId, type), m_dialogs(dialogs) {}
    // A pressed button keeps the dialog's copy under the requester's handle for the
    // child's updates; a cancel forgets it.
    void answered() override;
    std::unique_ptr<gnetRequest> answerSink() const override;

    gforwardedDialogs& m_dialogs;
    std::shared_ptr<sclDialogMirror> m_copy;
    int32_t m_handle = 0;
    uint32_t m_button = 0;
};

class gforwardDialogRequest : public gforwardDialogAnswer {
public:
    gforwardDialogRequest(int32_t requesterId, gforwardedDialogs& dialogs)
        : gforwardDialogAnswer(requesterId, gpeer::codeDialog, dialogs) {}
    void receiveRequest(gstream& stream) override;

protected:
    void writeFields(gstream& stream) override;
};

class gforwardDialogUpdate : public gforwardDialogAnswer {
public:
    gforwardDialogUpdate(int32_t requesterId, gforwardedDialogs& dialogs)
        : gforwardDialogAnswer(requesterId, gpeer::codeDialogUpdate, dialogs) {}
    bool isPosted() const override { return m_close; }
    // An update of a dialog the requester does not show is a protocol error; its end is
    // passed on all the same (the requester ignores the end of a dialog it forgot).
    void receiveRequest(gstream& stream) override;

protected:
    void writeFields(gstream& stream) override;

private:
    bool m_close = false;
};
