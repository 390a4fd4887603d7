// The sign-on messages of the peer protocol: the server reads a client's sign-on request
// (codes 55, 19, 20, 21) into a plain structure, lets the sign-on decide it, and writes
// the reply the decision calls for; it also writes what the sign-on tells its connections
// (a sign-off they did not ask for, who is signed on now). The salt exchange of a
// connecting computer's authentication has both its halves here too.
#pragma once

#include <cstdint>

#include "foundation/gstr.h"
#include "net/gpeerprotocol.h"
#include "security/gsignon.h"
#include "security/gsignonpeer.h"

class gsignOnSession;

namespace gpeer {

// A sign-on request as it arrived, in the form the peer's version gives it:
//   55 [name]                               the salt for the name
//   19 [digest]           from 511          a sign-on with the name of the last 55
//   19 [name][password]   below 511         the password itself
//   20 [name][digest]     from 511          a sign-on the peer's operator confirmed
//   20 [name][digest as a string] below 511
//   21                                      a sign-off
struct signOnRequest {
    uint8_t code = 0;
    bool hasName = false;           // the request names the user
    gstr name;
    bool hasDigest = false;         // else password holds an older peer's plain password
    uint8_t digest[digestSize] = {};
    gstr password;

    signOnRequest() = default;
    signOnRequest(const signOnRequest&) = delete;
    signOnRequest& operator=(const signOnRequest&) = delete;
    // The password never outlives the request in memory.
    ~signOnRequest();
};

// Whether the code is one of the four a sign-on request starts with.
bool isSignOnRequestCode(uint8_t code);
// Reads the fields that follow such a code. Malformed fields (a digest string of the wrong
// length) throw the stream's protocol error; other stream errors pass to the caller.
void readSignOnRequest(gstream& stream, uint8_t code, signOnRequest& request);

// [55][uint32 salt][uint32 user id]; does not flush.
void writeSaltReply(gstream& stream, uint32_t salt, uint32_t userId);
// The reply to a sign-on: 54 for signedOn (peers of 511 on; older peers learn of it from
// the record that follows), 27 incorrect, 30 not allowed, 29 higher signed on, and for
// lowerSignedOn [28][name][digest] (the digest as a string below 511). Nothing for the
// outcomes a peer never hears. Does not flush. Whether it wrote anything.
bool writeSignOnReply(gstream& stream, gsignOnOutcome outcome, const gstr& name, const uint8_t digest[digestSize]);

// [17] pushed out by a user of a higher level, [36] by this computer's operator (peers of
// 502 on; older peers hear 17), [18] the shift ran out. Does not flush.
void writeSignedOff(gstream& stream, gsignOffNotice notice);
// Who is signed on now, as one connection hears it: [26] nobody; [25][record] when it is
// the connection's own user; else [24][name][second name from 517]. Does not flush. The
// caller holds the user-record lock.
void writeSignedOnUser(gstream& stream, const gsignOnSession& session, const gsignOnPeer& peer);

// Each writes to the connection at once, under its mutex, while it is open, and flushes;
// a stream error closes the connection. None throws.
void tellSignedOff(gsignOnPeer& connection, gsignOffNotice notice);
void tellCurrentUser(gsignOnPeer& connection, const gsignOnSession& session);
void sendCodeToPeer(gsignOnPeer& connection, uint8_t code);

// Serves a sign-on (19 or 20): the origin's throttle waited for, the decision's reply
// written, then the sign-on done and announced.
gsignOnOutcome serveSignOn(gsignOnSession& session, gsignOnPeer& connection, signOnRequest& request);
// Serves a request that was read on the connection, against the session: the salt, a
// sign-on (the origin's throttle waited for, the reply written, then the sign-on done and
// announced) or a sign-off. Stream errors of the salt's reply pass to the caller; a reply
// that cannot be written closes the connection.
void serveSignOnRequest(gsignOnSession& session, gsignOnPeer& connection, signOnRequest& request);

// The salt exchange of an authentication. Server half: reads the name, answers the salt
// and the name's user id, flushes, reads the 20-byte digest. Client half: writes the name,
// flushes, reads salt and id, writes the digest of the password under them (the caller
// flushes). Stream errors pass.
void signOnChallenge(gsignOnSession& session, gstr& name, uint8_t digest[digestSize], gstream& stream);
// The server half's answer alone, for a name already read: the salt and the name's user id,
// flushed.
void answerSignOnChallenge(gsignOnSession& session, const gstr& name, gstream& stream);
void signOnAnswer(const gstr& name, const gstr& password, gstream& stream);

}  // namespace gpeer
