// Signing users on and off: at this computer, from other computers over the peer protocol
// and through uplink ports; the rules for taking over from a signed-on user, the log
// lines, the announcements to connected computers, the shift end and the emergency logon.
// All state here is guarded by the user-record lock (the mutex of gcurrentUser).
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/gstr.h"
#include "security/guserentry.h"

class gstream;
class gsignOnPeer;

// Peer protocol codes of the sign-on.
enum gsignOnCode : uint8_t {
    gcodeSignedOffHigher = 17,
    gcodeShiftEnded = 18,
    gcodeSignOn = 19,
    gcodeSignOnConfirmed = 20,
    gcodeSignOff = 21,
    gcodeOtherUser = 24,
    gcodeYourRecord = 25,
    gcodeNobody = 26,
    gcodeIncorrect = 27,
    gcodeLowerSignedOn = 28,
    gcodeHigherSignedOn = 29,
    gcodeNotAllowed = 30,
    gcodeSignedOffLocal = 36,
    gcodeAccepted = 54,
    gcodeSaltRequest = 55,
};

// Where the signed-on user came from: null for this computer, guplinkConnection for any
// uplink port, else the server connection of the remote computer.
extern gsignOnPeer* const guplinkConnection;
extern guserEntry* gsignedOnUser;
extern gsignOnPeer* gsignedOnConnection;

// The AllowSignOn setting: 0 refuses every sign-on from another computer.
extern std::atomic<int> gallowSignOn;
// Reads AllowSignOn from the Security key (default 1).
void readAllowSignOn();

// --- services of other parts of the program, installed through gsecurityServices
// Closes every port diagnostics window (nothing without the service).
void closePortDiagnostics();
// Makes every screen refresh the enabled state of its controls (nothing without it).
void refreshControls();
// The Emergency Logon dialog: 1 with the new password, 0 when cancelled or unavailable.
int askEmergencyPassword(const gstr& userName, gstr& password);

// --- signing on and off
// The Sign On dialogs: 1 signed on, 0 not (the user has been told why).
int signOnLocal(const gstr& name, const gstr& password);
// Gives the built-in administrator a new password and signs it on, at this computer only.
// It is offered only to whoever holds the installation: the file "emergency-logon" must
// exist in the system folder as a regular file of the data folder's owner, writable by
// nobody else; it is removed when used. 1 signed on, 0 not.
int emergencyLogon();
// The path of that file.
gstr emergencyLogonFlagPath();
// Whether the file is there as it must be, so that the Sign On dialog at this computer
// offers the emergency logon. Nothing else ever offers it: not a peer, not an uplink port.
bool emergencyLogonOffered();
// Checks the digest and signs the user on. connection null: this computer. Every failure
// is logged with the name and where it came from. From another computer, an origin that
// keeps failing waits longer for each attempt (gsignOnThrottle), and the built-in
// administrator's initial password is refused (logged; the peer hears 27).
int signOnCheck(const gstr& name, const uint8_t digest[guserDigestSize], gsignOnPeer* connection,
                int confirmed);
// A connecting computer's authentication (ConnectAuthentication): the checks of a sign-on
// from another computer without signing anyone on. The origin's throttle is waited for,
// the built-in administrator's initial password is refused, and every failure is logged
// with the origin (never the name tried). 1 when the name and digest match.
int authenticationCheck(const gstr& name, const uint8_t digest[guserDigestSize], gsignOnPeer& connection);
// The take-over rules and the sign-on itself; the caller holds the user-record lock.
int signOnApply(guserEntry& user, gsignOnPeer* connection, int confirmed, const gstr& uplinkName);
// An uplink port's sign-on request: the port's own user signs on under the requester's name.
int signOnUplink(const gstr& requesterName, guserEntry& portUser);
// Signs off the user of that connection, when it is the signed-on one. For uplink ports
// the port's own user must be the signed-on one. 1 when a user was signed off.
int signOff(gsignOnPeer* connection, const guserOrigin* port = nullptr);
// The shift timer's sign-off; the caller holds the user-record lock.
void endShift();
// Tells every open server connection who is signed on now.
void broadcastCurrentUser();
void logSignOn();
void logSignOff();
// Writes one code byte to the connection and flushes, under its mutex, while it is open;
// a stream error closes the connection. Never throws.
void sendCodeToPeer(gsignOnPeer& connection, uint8_t code);

// --- the salt exchange
// Server half: reads the name, answers the salt and the name's user id (a random id for a
// name that is not in the table), flushes, reads the 20-byte digest. Stream errors pass.
void signOnChallenge(gstr& name, uint8_t digest[guserDigestSize], gstream& stream);
// Client half: writes the name, flushes, reads salt and id, writes the digest of the
// password under them (the caller flushes). Stream errors pass.
void signOnAnswer(const gstr& name, const gstr& password, gstream& stream);

// The server's handling of a sign-on code (55, 19, 20 or 21) that was just read from the
// connection: reads the code's fields and acts. Malformed fields throw the stream's
// protocol error; other stream errors pass to the caller. 0 for any other code.
int serveSignOnCode(gsignOnPeer& connection, uint8_t code);

// --- may the current user do an action (a gclearanceLevels index)? Each takes the lock.
// At this computer: the local level reaches the clearance (nothing is allowed here while a
// user of another computer or of an uplink port is signed on).
int gmayLocally(int action);
// A request of a remote computer: only from the very connection its user signed on from.
int gmayFromPeer(const gsignOnPeer* connection, int action);
// A request of an uplink port: only while the port's own user is the signed-on one.
int gmayFromUplink(const guserEntry& portUser, int action);
