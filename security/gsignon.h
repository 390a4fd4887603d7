// Signing users on and off: at this computer, from other computers over the peer protocol
// and through uplink ports; the rules for taking over from a signed-on user, the log
// lines, what connected computers are told (through the server's connection list, which
// writes it), the shift end and the emergency logon. Each operation acts on the sign-on
// session it is given (the program's is gsecuritySession()); all its state is guarded by
// the session's user-record lock. Nothing here reads or writes the peer protocol's bytes.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/gstr.h"
#include "security/guserentry.h"

class gsignOnPeer;
class gsignOnSession;

// Where the signed-on user came from (gsignOnSession::signedOnConnection): null for this
// computer, guplinkConnection for any uplink port, else the server connection of the
// remote computer.
extern gsignOnPeer* const guplinkConnection;

// Reads AllowSignOn from the Security key (default 1) into the session.
void readAllowSignOn(gsignOnSession& session);

// --- services of other parts of the program, installed through gsecurityServices
// Closes every port diagnostics window (nothing without the service); without waiting for
// a window of another thread, as it is called holding the user lock.
void closePortDiagnostics();
// Makes every screen refresh the enabled state of its controls (nothing without it).
void refreshControls();
// The Emergency Logon dialog: 1 with the new password, 0 when cancelled or unavailable.
int askEmergencyPassword(const gstr& userName, gstr& password);
// Runs just before each file call of the emergency logon's flag (nothing without it).
void beforeFlagLook();

// --- signing on and off
// What a sign-on came to. The caller turns it into what the place it came from hears: a box
// at this computer, a reply code for another computer, nothing for an uplink port.
enum class gsignOnOutcome : uint8_t {
    signedOn,         // the user is signed on
    incorrect,        // no such user, not the password, or the initial password from elsewhere
    notAllowed,       // AllowSignOn refuses sign-ons from other computers
    higherSignedOn,   // a user of the same or a higher level is signed on at another place
    lowerSignedOn,    // a user of a lower level is signed on elsewhere: the requester confirms first
    refused,          // an uplink port may not push that user out, or this computer's operator said no
    closed,           // the connection closed while the origin's turn was awaited
};

// A sign-on that was checked and not yet done.
struct gsignOnDecision {
    gsignOnOutcome outcome = gsignOnOutcome::refused;
    guserEntry* user = nullptr;    // who signs on (signedOn) or asks to (lowerSignedOn)
    bool bump = false;             // the user signed on at another place is pushed out
    bool initialPassword = false;  // the built-in administrator's initial password was used
    // This computer's sign-on (refused until then): the question its operator is to answer
    // OK first. It is asked without the user-record lock (signOnCheck), and the sign-on is
    // decided again with the question's id as confirmed, as what it asked about may have
    // changed meanwhile.
    uint32_t question = 0;
};

// The Sign On dialogs.
gsignOnOutcome signOnLocal(gsignOnSession& session, const gstr& name, const gstr& password);

// --- the emergency logon
// Gives the built-in administrator a new password and signs it on, at this computer only.
// It is offered only to whoever holds the installation: the file "emergency-logon" must
// exist in the system folder as a regular file of the data folder's owner, writable by
// nobody else; it is removed when used. The data folder may be on a share that stops
// answering, so the logon comes in steps: the two that touch the file (emergencyLogonOffered,
// takeEmergencyLogonFlag) are run by the caller away from the window's thread, the others
// touch memory only. In the order the user meets them:
//   emergencyLogonOffered       false: refuseEmergencyLogon, and the logon ends
//   askEmergencyLogonPassword   0: cancelled, nothing changes
//   takeEmergencyLogonFlag
//   completeEmergencyLogon      with what the take said
// The path of that file.
gstr emergencyLogonFlagPath();
// Whether the file is there as it must be, so that the Sign On dialog at this computer
// offers the emergency logon. Nothing else ever offers it: not a peer, not an uplink port.
// File calls.
bool emergencyLogonOffered();
// Says that the logon is refused for want of the file: the log, and a box for this computer's
// operator.
void refuseEmergencyLogon();
// The Emergency Logon form for the built-in administrator's new password: 1 with it, 0 when
// cancelled or there is no built-in administrator.
int askEmergencyLogonPassword(gsignOnSession& session, gstr& password);
// What the file's take found.
enum class gemergencyFlag : uint8_t {
    taken,      // it was there as it must be and is removed: the logon may happen, once
    refused,    // it was not there as it must be, or could not be removed
    notWanted,  // the caller had given up before it was removed: it stays
};
// Checks the file again and removes it. The file is used up: removing it is what makes the
// logon happen once only, should two attempts race for it. stillWanted is asked between the
// check and the removal, so that a caller that gave up while the check waited uses up no file.
// File calls.
gemergencyFlag takeEmergencyLogonFlag(const std::function<bool()>& stillWanted);
// Ends the logon with what the take found: taken gives the built-in administrator the password,
// logs it, hands the users file's save to that file's writer thread (nothing here waits on the
// disk) and signs the administrator on at this computer; refused logs the refusal;
// notWanted does nothing more. The password is wiped in every case. 1 signed on, 0 not.
int completeEmergencyLogon(gsignOnSession& session, gemergencyFlag taken, gstr& password);
// Overwrites a password's bytes in memory (a new password held between the form and the take).
void wipeSecret(gstr& secret);
// A take that found the file and removed it after its caller had given up: the logon did not
// happen and the file is gone, which the log says.
void logEmergencyFlagTakenLate();

// Checks the digest and the take-over rules and decides, without signing anyone on. Every
// failure is logged with the name and where it came from. From another computer the
// origin's failures and successes feed its throttle (gsignOnThrottle), and the built-in
// administrator's initial password is refused (logged; the peer hears what a wrong password
// hears). When connection is null and this computer's operator must answer a question first,
// the decision names it (question) unless confirmed is that question's id. Takes the
// user-record lock; whoever acts on the decision holds it across both calls.
gsignOnDecision decideSignOn(gsignOnSession& session, const gstr& name, const uint8_t digest[guserDigestSize],
                             gsignOnPeer* connection, int confirmed);
// The take-over rules alone: may user sign on at connection over whoever is signed on now?
gsignOnDecision decideTakeOver(gsignOnSession& session, guserEntry& user, gsignOnPeer* connection, int confirmed);
// Does a sign-on that was decided signedOn: pushes out and tells the user it replaces,
// logs, fills the record, arms the shift timer and tells every connected computer.
// uplinkName becomes the user's name for a sign-on through an uplink port.
void completeSignOn(gsignOnSession& session, const gsignOnDecision& decision, gsignOnPeer* connection,
                    const gstr& uplinkName);
// A guesser waits here, before the check and without any lock held: the origin's turn
// (gsignOnThrottle). false when the connection closed meanwhile.
bool awaitSignOnTurn(gsignOnPeer& connection);
// Decides and does a sign-on at this computer (connection null, which shows the box of a
// wrong password) or through an uplink port (guplinkConnection). Another computer's
// sign-on is served by the networking layer, which answers the peer between the two steps.
gsignOnOutcome signOnCheck(gsignOnSession& session, const gstr& name, const uint8_t digest[guserDigestSize],
                           gsignOnPeer* connection, int confirmed);
// A connecting computer's authentication (ConnectAuthentication): the checks of a sign-on
// from another computer without signing anyone on. The origin's throttle is waited for,
// the built-in administrator's initial password is refused, and every failure is logged
// with the origin (never the name tried). 1 when the name and digest match.
int authenticationCheck(gsignOnSession& session, const gstr& name, const uint8_t digest[guserDigestSize],
                        gsignOnPeer& connection);
// An uplink port's sign-on request: the port's own user signs on under the requester's name.
gsignOnOutcome signOnUplink(gsignOnSession& session, const gstr& requesterName, guserEntry& portUser);
// Signs off the user of that connection, when it is the signed-on one. For uplink ports
// the port's own user must be the signed-on one. 1 when a user was signed off.
int signOff(gsignOnSession& session, gsignOnPeer* connection, const guserOrigin* port = nullptr);
// The shift timer's sign-off, under the user-record lock (which the caller may hold). True
// when this computer's operator is to be told (tellShiftRunOut), which the caller does once
// it holds the lock no more: the box waits for a person.
bool endShift(gsignOnSession& session);
// Tells this computer's operator that the shift has run out and they were signed off.
void tellShiftRunOut();
// Tells every open server connection who is signed on now.
void broadcastCurrentUser(gsignOnSession& session);
void logSignOn(gsignOnSession& session);
void logSignOff(gsignOnSession& session);

// --- what the salt exchange needs of the table
// The salt and the name's user id (a random id for a name that is not in the table).
void signOnSalt(gsignOnSession& session, const gstr& name, uint32_t& salt, uint32_t& userId);
// The digest of an older peer's plain password for that name; a name nobody has gets a
// digest that matches no user.
void signOnPasswordDigest(gsignOnSession& session, const gstr& name, const gstr& password,
                          uint8_t digest[guserDigestSize]);

// --- may the current user do an action (a gclearanceLevels index)? Each takes the lock.
// At this computer: the local level reaches the clearance (nothing is allowed here while a
// user of another computer or of an uplink port is signed on).
int gmayLocally(gsignOnSession& session, int action);
// A request of a remote computer: only from the very connection its user signed on from.
int gmayFromPeer(gsignOnSession& session, const gsignOnPeer* connection, int action);
// A request of an uplink port: only while the port's own user is the signed-on one.
int gmayFromUplink(gsignOnSession& session, const guserEntry& portUser, int action);
