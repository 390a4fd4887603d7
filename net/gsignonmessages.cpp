/*
 * Turns a peer's sign-on request into one structure, has the sign-on code decide it, and writes
 * the answer in the form the peer's version understands. A request is filled by readSignOnRequest
 * and handed to serveSignOnRequest, which branches to the salt, the sign-on or the sign-off. The
 * connection keeps the name of a salt request, because a later sign-on from a newer peer carries
 * just a digest. Sign-on replies and notices go through writeToPeer under the peer's mutex;
 * serveSignOn takes the session's mutex first and the peer's inside it.
 */
#include "net/gsignonmessages.h"

#include <cstring>

#include <cryptopp/misc.h>

#include "foundation/gmutex.h"
#include "security/gsignonpeer.h"
#include "security/gsignonsession.h"

namespace gpeer {

namespace {

// SecureWipeBuffer is used because a compiler may drop an ordinary overwrite of memory that is
// about to be freed. A string without a buffer has nothing to overwrite.
void wipeText(gstr& secret) {
    if (secret.buffer()) CryptoPP::SecureWipeBuffer(secret.buffer(), static_cast<size_t>(secret.length()));
}

// Writes under the connection's mutex while it is open and flushes what was written; a
// stream error closes the connection. write answers whether it wrote anything.
template <class Write>
void writeToPeer(gsignOnPeer& connection, Write write) {
    // Taken before the open check, so that the check and the write happen under the same lock.
    gmutexLock lock(connection.peerMutex(), gtimeout::infinite);
    if (!connection.isOpen()) return;
    try {
        gstream& stream = connection.peerStream();
        if (write(stream)) stream.flush();
    } catch (const fsocketError&) {
        // Still under the peer's mutex. Other kinds of exception are not caught here.
        connection.markClosed();
    }
}

void replyToPeer(gsignOnPeer& connection, gsignOnOutcome outcome, const gstr& name, const uint8_t digest[digestSize]) {
    writeToPeer(connection, [&](gstream& stream) { return writeSignOnReply(stream, outcome, name, digest); });
}

void serveSalt(gsignOnSession& session, gsignOnPeer& connection, const signOnRequest& request) {
    // Kept on the connection for a following 19, which from version 511 on brings no name.
    connection.signOnName().assignFrom(request.name);
    uint32_t salt, userId;
    signOnSalt(session, request.name, salt, userId);
    gmutexLock peerLock(connection.peerMutex(), gtimeout::infinite);
    gstream& stream = connection.peerStream();
    writeSaltReply(stream, salt, userId);
    stream.flush();
}

}  // namespace

signOnRequest::~signOnRequest() { wipeText(password); }

bool isSignOnRequestCode(uint8_t code) {
    return code == codeSalt || code == codeSignOn || code == codeSignOnConfirmed || code == codeSignOff;
}

void readSignOnRequest(gstream& stream, uint8_t code, signOnRequest& request) {
    request.code = code;
    if (code == codeSignOff) return;
    if (code == codeSalt) {
        request.hasName = true;
        request.name.readFrom(stream, 1);
        return;
    }
    const bool confirmed = code == codeSignOnConfirmed;
    // Here the digest arrives as raw bytes. A 19 leaves hasName false, and serveSignOn then uses
    // the name the connection already holds.
    if (stream.peerVersion() >= since::authentication) {
        request.hasName = confirmed;
        if (confirmed) request.name.readFrom(stream, 1);
        request.hasDigest = true;
        stream.readRaw(request.digest, digestSize);
        return;
    }
    request.hasName = true;
    request.name.readFrom(stream, 1);
    request.password.readFrom(stream, 1);
    if (!confirmed) return;
    // The digest travels as a string here; it must be exactly a digest long.
    if (request.password.length() != digestSize) protocolError();
    request.hasDigest = true;
    std::memcpy(request.digest, request.password.data(), digestSize);
    wipeText(request.password);
    request.password = gstr();
}

void writeSaltReply(gstream& stream, uint32_t salt, uint32_t userId) {
    stream.writeByte(codeSalt);
    stream.writeUInt32(salt);
    stream.writeUInt32(userId);
}

bool writeSignOnReply(gstream& stream, gsignOnOutcome outcome, const gstr& name, const uint8_t digest[digestSize]) {
    switch (outcome) {
    case gsignOnOutcome::signedOn:
        // Returning false also keeps writeToPeer from flushing when nothing was written.
        if (stream.peerVersion() < since::authentication) return false;
        stream.writeByte(codeAccepted);
        return true;
    case gsignOnOutcome::incorrect: stream.writeByte(codeIncorrect); return true;
    case gsignOnOutcome::notAllowed: stream.writeByte(codeSignOnNotAllowed); return true;
    case gsignOnOutcome::higherSignedOn: stream.writeByte(codeHigherSignedOn); return true;
    case gsignOnOutcome::lowerSignedOn:
        stream.writeByte(codeLowerSignedOn);
        name.writeTo(stream);
        if (stream.peerVersion() >= since::authentication) stream.write(digest, digestSize);
        else gstr(reinterpret_cast<const char*>(digest), digestSize).writeTo(stream);
        return true;
    case gsignOnOutcome::refused:
    case gsignOnOutcome::closed: return false;
    }
    return false;
}

void writeSignedOff(gstream& stream, gsignOffNotice notice) {
    switch (notice) {
    case gsignOffNotice::byHigherLevel: stream.writeByte(codeSignedOffHigher); return;
    case gsignOffNotice::byThisComputer:
        stream.writeByte(stream.peerVersion() >= since::bumpedLocalCode ? codeSignedOffLocal : codeSignedOffHigher);
        return;
    case gsignOffNotice::shiftEnded: stream.writeByte(codeShiftEnded); return;
    }
}

void writeSignedOnUser(gstream& stream, const gsignOnSession& session, const gsignOnPeer& peer) {
    const guserEntry* user = session.signedOnUser;
    // Compared by address: the connection that signed the user on gets the full record, while the
    // others get the names alone.
    if (user && session.signedOnConnection == &peer) {
        stream.writeByte(codeYourRecord);
        session.current.write(stream, user->level, session.shiftEnd);
        return;
    }
    const guserOrigin* origin = user ? user->origin : nullptr;
    writeCurrentUser(stream, user ? &user->name : nullptr, origin ? origin->originName() : gstr::nullString);
}

void tellSignedOff(gsignOnPeer& connection, gsignOffNotice notice) {
    writeToPeer(connection, [&](gstream& stream) {
        writeSignedOff(stream, notice);
        return true;
    });
}

void tellCurrentUser(gsignOnPeer& connection, const gsignOnSession& session) {
    writeToPeer(connection, [&](gstream& stream) {
        writeSignedOnUser(stream, session, connection);
        return true;
    });
}

void sendCodeToPeer(gsignOnPeer& connection, uint8_t code) {
    writeToPeer(connection, [&](gstream& stream) {
        stream.writeByte(code);
        return true;
    });
}

gsignOnOutcome serveSignOn(gsignOnSession& session, gsignOnPeer& connection, signOnRequest& request) {
    // Stored before the decision, so the name stays on the connection even if this sign-on fails.
    if (request.hasName) connection.signOnName().assignFrom(request.name);
    const gstr& name = connection.signOnName();
    uint8_t digest[digestSize];
    if (request.hasDigest) {
        std::memcpy(digest, request.digest, sizeof digest);
    } else {
        // An older peer's password becomes a digest here, so the decision sees one form. The plain
        // text is wiped before the wait below, which may be long.
        signOnPasswordDigest(session, name, request.password, digest);
        wipeText(request.password);
    }
    // Waits before the session's mutex is taken, so a slowed-down peer does not hold up the
    // others. A closed result returns without a reply.
    if (!awaitSignOnTurn(connection)) return gsignOnOutcome::closed;
    const int confirmed = request.code == codeSignOnConfirmed ? 1 : 0;
    // The requester hears its answer before anyone hears of the new user.
    gmutexLock lock(session.mutex(), gtimeout::infinite);
    const gsignOnDecision decision = decideSignOn(session, name, digest, &connection, confirmed);
    // When the decision carries a user, the reply uses that entry's own name and digest, otherwise
    // those of the request. Of the outcomes, lowerSignedOn alone puts them on the wire.
    if (decision.user) replyToPeer(connection, decision.outcome, decision.user->name, decision.user->digest);
    else replyToPeer(connection, decision.outcome, name, digest);
    // The session's mutex is still held, so nobody else who takes it can change the session
    // between decision and completion.
    if (decision.outcome == gsignOnOutcome::signedOn) completeSignOn(session, decision, &connection, gstr::nullString);
    return decision.outcome;
}

void serveSignOnRequest(gsignOnSession& session, gsignOnPeer& connection, signOnRequest& request) {
    switch (request.code) {
    case codeSalt: serveSalt(session, connection, request); break;
    case codeSignOn:
    case codeSignOnConfirmed: serveSignOn(session, connection, request); break;
    case codeSignOff: signOff(session, &connection); break;
    default: break;
    }
}

void signOnChallenge(gsignOnSession& session, gstr& name, uint8_t digest[digestSize], gstream& stream) {
    name.readFrom(stream, 1);
    // The answer has to be flushed before the digest is read: the client needs salt and id to
    // compute it, and both ends would otherwise wait for each other.
    answerSignOnChallenge(session, name, stream);
    stream.readRaw(digest, digestSize);
}

void answerSignOnChallenge(gsignOnSession& session, const gstr& name, gstream& stream) {
    uint32_t salt, userId;
    signOnSalt(session, name, salt, userId);
    stream.writeUInt32(salt);
    stream.writeUInt32(userId);
    stream.flush();
}

void signOnAnswer(const gstr& name, const gstr& password, gstream& stream) {
    name.writeTo(stream);
    // Without this flush the name could stay in the buffer while the server waits for it and this
    // side waits for the salt.
    stream.flush();
    uint32_t salt, userId;
    stream.readUInt32(salt);
    stream.readUInt32(userId);
    uint8_t digest[digestSize];
    passwordDigest(salt, userId, password, digest);
    stream.write(digest, digestSize);
}

}  // namespace gpeer
