// The prompts that a control running at a remote station on the operator's behalf sends to
// this computer (prints, confirmations, inputs), the confirmation of a sign-on that would
// sign a user of lower clearance off the remote station, and the end of such a control.
// Each is read in the connection's thread and shown in the GUI thread; its answer is
// written back only while the connection is still the one it came on.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/guiservices.h"
#include "foundation/gstr.h"

class gremoteConnection;
class gguiOwner;
class gstream;

class gremoteRequest : public gguiRequest {
public:
    enum class type { print, confirm, input };

    // Reads the request of that code from the connection's stream and hands it to the GUI
    // thread.
    static void receive(gremoteConnection& connection, uint8_t code, gstream& stream);

    gremoteRequest(std::shared_ptr<gremoteConnection> connection, uint8_t code);
    void read(gstream& stream);
    void runInGuiThread() override;
    // The reply bytes: [code][int32 id], then for a confirmation or input [byte refused]
    // and for an accepted input the text.
    void writeReply(gstream& stream) const;

    // The prompt's owner: it goes away when the connection goes down or comes up anew.
    std::shared_ptr<gguiOwner> owner() const;

    std::shared_ptr<gremoteConnection> connection;
    int32_t generation;
    type kind;
    uint8_t replyCode;
    int32_t requestId = 0;
    bool yesNo = false;
    int printKind = 0;
    gstr caption;
    gstr text;
    gstr value;
    int answer = 0;  // 0 confirmed, 1 refused
};

class gremoteSignOnPrompt : public gguiRequest {
public:
    // Code 28: the name and the digest (the password below 511), then the question.
    static void receive(gremoteConnection& connection, gstream& stream);

    void runInGuiThread() override;

    std::shared_ptr<gremoteConnection> connection;
    int32_t generation = 0;
    gstr name;
    gstr password;
    uint8_t digest[20] = {};
};

// A control of a mirrored screen that asked the server to run its program has ended.
void gnetControlFinished(gremoteConnection& connection, int32_t requestId);
