// The controls this station runs for other computers. A remote request task (code 22, or a
// kind-3 connection opened by a program) has the asking computer as its user interface:
// its prints, questions, inputs and dialogs go there as requests and wait for their
// answers, it reads and writes the asking program's variables, and it reports its end, its
// error or its abort there. A legacy task serves an old computer's request (kinds 4 and 5):
// it runs as a control of this computer and answers with reply codes.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/gstr.h"
#include "net/gnetrequest.h"
#include "net/gnetservices.h"
#include "scl/sclthreadtask.h"

class gremoteServerConnection;

class gremoteRequestTask : public sclThreadTask {
public:
    // Holds one count of the connection's use counter, taken by the server before the start.
    gremoteRequestTask(const gprogramReference& reference, gremoteServerConnection& connection, int32_t requestId,
                       const gstr& parentName, bool allowDialogs);
    // [31] while the connection is connected, then the use count goes back.
    ~gremoteRequestTask() override;

    int isCategoryAllowed(int32_t category) override;
    gstr getProgramName() override;
    grequestingConnection* getRequestingConnection() override;
    int checkAbort(int32_t milliseconds) override;
    void reportError(const sclError& error, gcodeTable& program) override;
    void doPrint(int32_t kind, const gstr& text) override;
    int doConfirm(int32_t kind, const gstr& text) override;
    int doInput(const gstr& prompt, gstr& text) override;
    int setParentVariable() override;
    void readParentVariable(int32_t kind, gvalue& result, sclArgumentList& arguments, const char* position) override;

    // Shows a dialog at the asking computer and runs its buttons until it ends: the
    // dialog's end code, 0 when cancelled or when the connection went. A computer below
    // 511 cannot show dialogs: it gets a message saying so, and the result is dialogRefused.
    static constexpr int32_t dialogRefused = -2;
    int32_t doDialog(sclDialogRuntime& dialog) override;
    // Kept for the task's end, after the asking computer has heard that the control ended.
    void stopNetworkServer(sclNetworkServer& server) override;

    // The id of this task's requests: one per task, so that the answers of several controls
    // running for one connection never meet the wrong request.
    int32_t requestTag() const noexcept { return m_tag; }
    // Sends a request of this task and waits for its answer. A wait given up at a stop of
    // the controls leaves its answer to come under the old id: the task's later requests
    // take a new one. False then.
    bool ask(gnetWaitedRequest& request);

private:
    // Writes one message of the outcome under the write lock while the connection is
    // connected; a failing write closes it.
    template <class Write>
    void report(Write write);

    gremoteServerConnection& m_connection;
    int32_t m_requestId;
    int32_t m_tag;
    gstr m_parentName;
    bool m_allowDialogs;
    bool m_abortSent = false;
    sclNetworkServer* m_stopServerAtEnd = nullptr;
};

class glegacyRtsTask : public sclEventTask {
public:
    glegacyRtsTask(const gprogramReference& reference, gremoteServerConnection& connection, int32_t requestId,
                   std::vector<gstr> arguments);
    // Ends the request ([2][id] on a series), then the use count goes back.
    ~glegacyRtsTask() override;

    int isCategoryAllowed(int32_t category) override;
    void reportError(const sclError& error, gcodeTable& program) override;
    void doRtsMessage(int32_t final, const gstr& text) override;
    gstr getRtsParameter(int32_t index) override;

private:
    // A reply with the code and text, flushed; a requester that went is ignored.
    void doReply(gpeer::legacyReply code, const gstr& text);

    gremoteServerConnection& m_connection;
    int32_t m_requestId;
    std::vector<gstr> m_arguments;
};

// Starts the tasks above as the station's controls.
class gremoteTaskRunner : public gnetControlRunner {
public:
    static gremoteTaskRunner& instance();
    int canStart() override;
    platform::Waitable* stopSignal() override;
    void startRemoteTask(const gprogramReference& program, gremoteServerConnection& connection, int32_t requestId,
                         const gstr& parentName, int allowDialogs) override;
    void startLegacyTask(const gprogramReference& program, gremoteServerConnection& connection, int32_t requestId,
                         std::vector<gstr> arguments) override;
};

// A request id of this program's own, never 0 (a kind-3 client's run id): one per task, and
// one per run whose requests this program forwards.
int32_t gnetNewRequestTag();

// The line of an error for the asking computer: 1 plus the line feeds before the position.
uint32_t gremoteErrorLine(const char* textStart, const char* position);
