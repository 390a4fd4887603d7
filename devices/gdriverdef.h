// The first driver family's protocol description. gdriverDefinition is a DRIVER object of
// the station file: the commands and replies the station sends, the answers and messages
// it expects (each described by a MASK), and the framing and pause shared by them. Each
// device that runs the driver holds its own gdriverResponse per answer and
// gdriverCommandDef per command, made from the driver's items when the device binds.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "devices/greplymatcher.h"
#include "devices/gsendsequence.h"
#include "foundation/gregex.h"
#include "foundation/grequest.h"
#include "foundation/gstr.h"
#include "foundation/gtimeout.h"
#include "foundation/jhashtable.h"
#include "station/gdatabaseobject.h"

class gdriverCommandDef;
class gdriverPolled;
class gresponseRef;
class greplyMask;
class jserialPort;

// A RESPONSE or MESSAGE line of a driver.
struct gdriverAnswerItem {
    enum : int32_t { response = 1, message = 2 };
    gstr name;
    int32_t kind = 0;
    greplyMask* mask = nullptr;
    gstr replyName;  // MESSAGE only: the REPLY to send back; null when none
};

// A COMMAND or REPLY line of a driver.
struct gdriverSendItem {
    enum : int32_t { reply = 1, command = 2 };
    gstr name;
    int32_t kind = 0;
    gstr responseName;  // COMMAND only: the answer it expects; null when none
    gsendSequence bytes;
};

class gdriverDefinition : public gdatabaseObject {
public:
    gdriverDefinition();
    ~gdriverDefinition() override;

    gobjectKind* getKind() const override;
    int parseKeyword(int id, const gstr& value) override;
    void end() override;

    // Lets the DRIVER kind make drivers.
    static void installKind();

    gtimeout delay = gtimeout::infinite;
    gregex prefix;
    gregex suffix;
    gregex errorPattern;
    // In file order (a lookup walks them newest first, as they were linked).
    std::vector<std::unique_ptr<gdriverAnswerItem>> answerItems;
    std::vector<std::unique_ptr<gdriverSendItem>> sendItems;

private:
    // The items' names so far, so that a name given twice is found without walking the
    // items: a driver of many commands loads in time that grows with their number.
    std::unordered_set<std::string> sendNames;
    std::unordered_set<std::string> answerNames;

    int parseSendItem(const gstr& value, int32_t kind);
    int parseAnswerItem(const gstr& value, int32_t kind);
    int readExpression(gregex& field, const gstr& value, int bracesOrdinary);
};

// One answer of one device: its readers receive every frame that matches it.
class gdriverResponse : public jhashDatabaseNode {
public:
    enum : int32_t { referenced = 0, response = 1, message = 2 };

    // Only a RESPONSE counts its commands: a first enabled command makes it active.
    void addCommand();
    void removeCommand();
    // ENABLEMSG / DISABLEMSG (a MESSAGE only).
    void setEnabled(int32_t flag);
    // Tells the readers that the response stops being active (inactive) or starts again,
    // when that is a change: when the response is active now exactly when it is to stop.
    void notifyRefs(bool inactive);
    // On the executor: hands a frame to every reader, or tells them there is no value.
    void distribute(const char* frame, int32_t length);
    void invalidateRefs();
    // The readers in use: those of the same-named response of the port named by this
    // response's port (while this port is open), else its own.
    gresponseRef* firstRef();
    int isActive() const;

    // The expressions of a receive: the MASK's, else the driver's.
    const gregex* prefixExpression() const;
    const gregex* suffixExpression() const;
    // flag 1: the driver's error pattern even when never given (it then matches nothing).
    const gregex* errorExpression(int flag) const;

    gdriverPolled* device = nullptr;
    jserialPort* port = nullptr;
    int32_t kind = referenced;
    gdriverCommandDef* reply = nullptr;
    greplyMask* mask = nullptr;
    gresponseRef* readers = nullptr;
    std::atomic<int32_t> enabledCommandCount{0};
    std::atomic<int32_t> enabled{1};
    gdriverResponse* linked = nullptr;

    // A MESSAGE's framing and its own error pattern, followed over the port's message
    // window by the port's thread; set up on the first message.
    greplyMatcher messageMatcher;
    greplyMatcher messageErrorMatcher;
    bool messageMatchersSet = false;
};

// One command or reply of one device, or a control's one-off command.
class gdriverCommandDef : public jhashDatabaseNode {
public:
    enum : int32_t { oneOff = 0, reply = 1, command = 2 };

    // ENABLECMD / DISABLECMD, on the executor.
    void setEnabled(int32_t flag);

    gdriverPolled* device = nullptr;
    int32_t kind = oneOff;
    gdriverResponse* response = nullptr;
    const gsendSequence* bytes = nullptr;
    std::atomic<int32_t> enabled{1};
};

// ENABLECMD / DISABLECMD of a first-family command, applied on the executor.
class grequestSetCommandEnabled : public grequest {
public:
    grequestSetCommandEnabled(gdriverCommandDef& command, int32_t enable) : command(command), enable(enable) {}
    void execute() override { command.setEnabled(enable); }

    gdriverCommandDef& command;
    int32_t enable;
};

// ENABLEMSG / DISABLEMSG of a first-family unsolicited message, applied on the executor.
class grequestSetMessageEnabled : public grequest {
public:
    grequestSetMessageEnabled(gdriverResponse& message, int32_t enable) : message(message), enable(enable) {}
    void execute() override { message.setEnabled(enable); }

    gdriverResponse& message;
    int32_t enable;
};
