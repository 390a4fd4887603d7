// The peer protocol between two running programs: the codes of its messages, the version
// thresholds that choose their forms, and the messages that both ends build and read
// (the server here and the peer tool in tools/peer). There is no framing: every reader
// knows the fields of the codes it accepts, and anything else is fsocketError 3.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/fsocketerror.h"
#include "foundation/gstr.h"
#include "foundation/gstream.h"

namespace gpeer {

constexpr uint16_t serverPort = 8700;
constexpr uint32_t ownVersion = gstream::ownVersion;
constexpr int32_t digestSize = 20;

// The first byte a client sends: the kind of connection it wants.
enum class kind : uint8_t {
    oldStation = 1,      // station client, no version on the wire
    station = 2,         // station client with its version
    remoteControl = 3,   // run a control for a program of the client
    legacyOne = 4,       // one legacy request
    legacySeries = 5,    // a series of legacy requests
    dataLink = 6,        // follow registers
};

// Message codes, both directions.
enum code : uint8_t {
    codeLegacyDone = 2,           // [id]: the end of a legacy request (series only)
    codeLegacyReply = 3,          // [id][byte reply][text][0]
    codeListEnd = 4,              // the end of a data link's subscriptions
    codeKeepAlive = 5,
    codeFullState = 6,
    codeAcknowledged = 7,
    codeValidity = 8,
    codeUserMask = 9,
    codeAutoMask = 10,
    codeRegisterFlags = 11,
    codeLogEvent = 12,
    codeMessage = 13,             // a print for peers below 511, and its answer
    codeConfirm = 14,
    codeConfirmOther = 15,
    codeInput = 16,
    codeSignedOffHigher = 17,
    codeShiftEnded = 18,
    codeSignOn = 19,
    codeSignOnConfirmed = 20,
    codeSignOff = 21,
    codeRunControl = 22,
    codeAcknowledgeScreen = 23,
    codeOtherUser = 24,
    codeYourRecord = 25,
    codeNobody = 26,
    codeIncorrect = 27,
    codeLowerSignedOn = 28,
    codeHigherSignedOn = 29,
    codeSignOnNotAllowed = 30,
    codeControlEnded = 31,
    codeControlError = 32,
    codeControlRefused = 33,
    codeStationClosing = 34,
    codeOperatorSettings = 35,
    codeSignedOffLocal = 36,
    codeHeader37 = 37,
    codeImagesBegin = 38,
    codePrint = 41,               // 41 + the print kind (41, 42, 43)
    codeDialog = 50,
    codeDialogUpdate = 51,
    codeAuthenticate = 52,
    codeAuthenticationName = 53,
    codeAccepted = 54,
    codeSalt = 55,
    codeHeader56 = 56,
    codeUnits = 79,
    codeDecimals = 80,
    codeServerStops = 81,
    codeHidden = 82,
    codeReadVariable = 83,
    codeWriteVariable = 84,
    codeControlStopped = 85,
    codeSetting86 = 86,
    codeSetting87 = 87,
    codeThirdComputerError = 88,
};

// The body's entry bytes.
enum bodyByte : uint8_t { bodyScreen = 0, bodyRegisterOld = 1, bodyEnd = 2, bodyRegister = 3 };

// Version thresholds: the stream's own names (foundation/gstream.h), under the name the
// protocol's code uses.
namespace since = ::gpeerSince;

// Versions that never travel: a kind-1 client, and the marks of the legacy kinds.
constexpr uint32_t oldStationVersion = 501;
constexpr uint32_t assumedServerVersion = 510;
constexpr uint32_t legacyOneMark = 1;
constexpr uint32_t legacySeriesMark = 2;
constexpr uint32_t legacyMarksBelow = 500;

// The SCL error number that older peers get in place of numbers they do not know.
constexpr uint8_t genericSyntaxError = 73;
constexpr uint8_t firstNewErrorNumber = 104;

// Reply codes of a legacy request.
enum class legacyReply : uint8_t {
    message = 0,
    malformed = 1,
    noSuchControl = 2,
    refused = 3,
    controlError = 4,
    finalMessage = 5,
};

// Register classes of a data-link subscription.
enum class registerClass : uint8_t { bistate = 0, digital = 1, analog = 2, string = 3 };

// Reads one byte.
inline uint8_t readByte(gstream& stream) {
    uint8_t b = 0;
    stream.readByte(b);
    return b;
}
inline int32_t readInt32(gstream& stream) {
    int32_t v = 0;
    stream.readInt32(v);
    return v;
}
inline uint32_t readUInt32(gstream& stream) {
    uint32_t v = 0;
    stream.readUInt32(v);
    return v;
}
[[noreturn]] inline void protocolError() { throw fsocketError(fsocketError::protocolError); }

// The control handle of code 22: an int32 from 514, below that a string of exactly four
// bytes holding the handle least significant byte first.
void writeControlHandle(gstream& stream, int32_t handle);
int32_t readControlHandle(gstream& stream);

// A legacy request: [int32 id][string control name][int32 count][count strings].
struct legacyRequest {
    int32_t id = 0;
    gstr name;
    std::vector<gstr> arguments;

    void write(gstream& stream) const;
};
// The most arguments a legacy request may carry: more are refused before anything is
// made for them.
constexpr int32_t maxLegacyArguments = 256;

// [3][int32 id][byte reply][string text][byte 0] and [2][int32 id]; neither flushes.
void writeLegacyReply(gstream& stream, int32_t id, legacyReply reply, const gstr& text);
void writeLegacyDone(gstream& stream, int32_t id);

// Code 32: [int32 id][uint32 line][string program][byte error], the error number mapped
// for peers below 510.
void writeControlError(gstream& stream, int32_t id, uint32_t line, const gstr& program, uint8_t errorNumber);
uint8_t errorNumberForPeer(uint8_t errorNumber, uint32_t peerVersion);

// The type byte of a print request (41 + kind) for the peer: 13 below 511.
uint8_t printCodeForPeer(uint8_t printCode, uint32_t peerVersion);

// A data link's subscription: [byte class][string name] and, for analog, the element
// count the subscriber expects.
struct subscription {
    subscription() = default;
    subscription(const subscription& other) : cls(other.cls), elementCount(other.elementCount) {
        name.assignFrom(other.name);
    }
    subscription& operator=(const subscription& other) {
        cls = other.cls;
        name.assignFrom(other.name);
        elementCount = other.elementCount;
        return *this;
    }

    registerClass cls = registerClass::bistate;
    gstr name;
    uint32_t elementCount = 0;

    void write(gstream& stream) const;
};

// An argument entry of a remote program request (peers of 600): [byte kind] then
// [int32 count][count strings], or -1 when it carries no values.
struct argumentEntry {
    uint8_t kind = 0;
    bool hasValues = false;
    std::vector<gstr> values;

    void transmit(gstream& stream) const;
    // Reads the count and values after the kind byte; a count below -1, or one larger
    // than any honest list, is a protocol error.
    void receive(gstream& stream);
};
constexpr int32_t maxArgumentValues = 4096;

// The current-user header: [24][name][second name from 517] or [26].
void writeCurrentUser(gstream& stream, const gstr* name, const gstr& secondName);

}  // namespace gpeer
