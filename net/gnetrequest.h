// Requests that a control run for another computer sends to it and waits for: prints,
// confirmations, inputs, and reads and writes of the calling program's variables. Each is
// answered by id; the connection's reading thread matches the answer to the waiting
// request, and the end of a connection releases every request still waiting on it.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/gevent.h"
#include "foundation/gmutex.h"
#include "foundation/gstr.h"

class gstream;
class gremoteServerConnection;
class gnetRequest;

// A connection's requests that wait for their answers.
struct gnetPendingRequests {
    gmutex mutex;
    std::vector<gnetRequest*> waiting;  // newest last
};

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

    // Sends the request and waits without limit for its answer or its abort. Aborted at
    // once when controls may not start or the connection is not connected.
    void sendAndWait(gremoteServerConnection& connection);
    // Sends without waiting for an answer.
    void post(gremoteServerConnection& connection);

    // The reading thread's part: reads the id, finds the waiting request (none: protocol
    // error), lets it read its answer and wakes it.
    static void dispatchReply(gnetPendingRequests& pending, gstream& stream);
    // Releases every waiting request (the connection ended).
    static void abortAll(gnetPendingRequests& pending);

    gmutex mutex;
    int32_t id;
    uint8_t type;
    gevent event;

protected:
    virtual void writeFields(gstream&) {}
};

// A print (41 + kind, 13 for peers below 511), or a plain message (13).
class gnetMessageRequest : public gnetRequest {
public:
    gnetMessageRequest(int32_t id, uint8_t type, const gstr& program, const gstr& text);
    void transmit(gstream& stream) override;

protected:
    void writeFields(gstream& stream) override;
    gstr program;
    gstr text;
};

// A confirmation (14 or 15): true when the peer answered 0.
class gnetFlagRequest : public gnetRequest {
public:
    gnetFlagRequest(int32_t id, uint8_t type, const gstr& program, const gstr& question);
    void receive(gstream& stream) override;
    bool confirmed = false;

protected:
    void writeFields(gstream& stream) override;
    gstr program;
    gstr question;
};

// An input (16): the entered text, when the peer did not cancel.
class gnetInputRequest : public gnetRequest {
public:
    gnetInputRequest(int32_t id, const gstr& program, const gstr& prompt, const gstr& defaultText);
    void receive(gstream& stream) override;
    bool entered = false;
    gstr text;

protected:
    void writeFields(gstream& stream) override;
    gstr program;
    gstr prompt;
    gstr defaultText;
};

// The kind of a variable from its name's suffix: '$' text, '%' integer, none a number;
// unknown for an empty name.
enum class gvariableKind { unknown, text, integer, number };
gvariableKind gvariableKindOf(const gstr& name);

// A read (83) of a variable of the calling program.
class gnetVariableReadRequest : public gnetRequest {
public:
    gnetVariableReadRequest(int32_t id, const gstr& name);
    void receive(gstream& stream) override;
    bool found = false;
    gstr text;
    double number = 0;
    bool flag = false;

protected:
    void writeFields(gstream& stream) override;
    gstr name;
    gvariableKind kind;
};

// A write (84) of a variable of the calling program.
class gnetVariableWriteRequest : public gnetRequest {
public:
    gnetVariableWriteRequest(int32_t id, const gstr& name, const gstr& text, double number, bool flag);
    void receive(gstream& stream) override;
    bool done = false;

protected:
    void writeFields(gstream& stream) override;
    gstr name;
    gvariableKind kind;
    gstr text;
    double number;
    bool flag;
};
