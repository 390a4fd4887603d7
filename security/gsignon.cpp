#include "security/gsignon.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include <cryptopp/misc.h>

#include "foundation/gregistrykey.h"
#include "platform/filesystem.h"
#include "foundation/guiservices.h"
#include "foundation/gnamedtext.h"
#include "foundation/plog.h"
#include "resources/stringids.h"
#include "security/gclearancelevels.h"
#include "security/gsignonpeer.h"
#include "security/gsignonsession.h"
#include "security/gsignonthrottle.h"
#include "security/guserdatabase.h"

// A connection value with all bits set stands for every uplink port; it is only ever
// compared, never used as a connection.
gsignOnPeer* const guplinkConnection = reinterpret_cast<gsignOnPeer*>(~static_cast<uintptr_t>(0));

namespace {

bool isServerConnection(const gsignOnPeer* connection) {
    return connection && connection != guplinkConnection;
}

gstr stringText(uint32_t id) {
    gstr text;
    text.loadString(id);
    return text;
}

void writeLog(uint32_t id, gnamedText::part a1, gnamedText::part a2 = gnamedText::part(gstr::emptyString)) {
    plog::write(gnamedText::format(id, {a1, a2}), plog::kindPlain, plog::window::shown, plog::reach::distributed);
}

// Where a sign-on from another place came from, for the log.
gstr originText(gsignOnPeer* connection) {
    return isServerConnection(connection) ? connection->peerAddress() : gstr("an uplink port");
}

// Names the user and the place, never the password or its digest.
void logFailedSignOn(const gstr& name, gsignOnPeer* connection) {
    if (connection) writeLog(stringSignOnFailedRemote, name, originText(connection));
    else writeLog(stringSignOnFailedLocal, name);
}

bool stillOpen(gsignOnPeer& connection) {
    gmutexLock lock(connection.peerMutex(), gtimeout::infinite);
    return connection.isOpen() != 0;
}

// Only a server runs connections, so there is always a list to tell them through.
void tellSignedOff(gsignOnPeer& connection, gsignOffNotice notice) {
    if (gsignOnPeerList* list = gsignOnPeerListInstalled()) list->tellSignedOff(connection, notice);
}

int askOkCancel(uint32_t id) {
    return guiMessageBox(stringText(id), gmbOkCancel | gmbIconExclamation) == gidOk;
}

// Is this the built-in administrator's password from a rebuild, which anyone may know?
bool usesInitialPassword(gsignOnSession& session, const guserEntry& user, const uint8_t digest[guserDigestSize]) {
    if (!user.builtIn) return false;
    uint8_t initial[guserDigestSize];
    gstr password = guserDatabase::initialPassword();
    passwordDigest(session.salt, user.userId, password, initial);
    return gdigestsEqual(initial, digest);
}

guserEntry* builtInAdministrator(gsignOnSession& session) {
    jhashIterator it(&session.users);
    guserEntry* user;
    while (it.get(user))
        if (user->builtIn) return user;
    return nullptr;
}

// Only the account that holds the installation can create this file in its system folder.
bool emergencyLogonAllowed(const std::string& flagPath) {
    return platform::isFileOfFolderOwner(flagPath, guserDatabase::dataFolder());
}

}  // namespace

void wipeSecret(gstr& secret) {
    if (secret.buffer()) CryptoPP::SecureWipeBuffer(secret.buffer(), static_cast<size_t>(secret.length()));
}

void readAllowSignOn(gsignOnSession& session) {
    session.allowSignOn = gregistryKey("Security").readInt("AllowSignOn", 1);
}

// ---- signing on

gsignOnOutcome signOnLocal(gsignOnSession& session, const gstr& name, const gstr& password) {
    uint8_t digest[guserDigestSize];
    signOnPasswordDigest(session, name, password, digest);
    // The check finds the user again under the lock; the box is shown without holding it.
    return signOnCheck(session, name, digest, nullptr, 0);
}

gstr emergencyLogonFlagPath() { return gstr(guserDatabase::systemFolder() + "/emergency-logon"); }

bool emergencyLogonOffered() {
    beforeFlagLook();
    return emergencyLogonAllowed(std::string(emergencyLogonFlagPath().view()));
}

void refuseEmergencyLogon() {
    const gstr flagPath = emergencyLogonFlagPath();
    writeLog(stringEmergencyLogonRefused, gsystemName(flagPath));
    guiMessageBox(gnamedText::format(stringEmergencyLogonNotAllowed, {gsystemName(flagPath)}),
                  gmbOk | gmbIconExclamation);
}

int askEmergencyLogonPassword(gsignOnSession& session, gstr& password) {
    gstr name;
    {
        gmutexLock lock(session.mutex(), gtimeout::infinite);
        const guserEntry* admin = builtInAdministrator(session);
        if (!admin) return 0;
        name.assignFrom(admin->name);
    }
    // The form waits for a person: no lock is held meanwhile.
    if (askEmergencyPassword(name, password)) return 1;
    wipeSecret(password);
    return 0;
}

gemergencyFlag takeEmergencyLogonFlag(const std::function<bool()>& stillWanted) {
    const std::string path(emergencyLogonFlagPath().view());
    beforeFlagLook();
    if (!emergencyLogonAllowed(path)) return gemergencyFlag::refused;
    if (!stillWanted()) return gemergencyFlag::notWanted;
    beforeFlagLook();
    return platform::removeFile(path) ? gemergencyFlag::taken : gemergencyFlag::refused;
}

int completeEmergencyLogon(gsignOnSession& session, gemergencyFlag taken, gstr& password) {
    if (taken != gemergencyFlag::taken) {
        wipeSecret(password);
        if (taken == gemergencyFlag::refused) writeLog(stringEmergencyLogonRefused, gsystemName(emergencyLogonFlagPath()));
        return 0;
    }
    uint8_t digest[guserDigestSize];
    gstr name;
    guserDatabase::pendingSave save;
    {
        gmutexLock lock(session.mutex(), gtimeout::infinite);
        guserEntry* admin = builtInAdministrator(session);
        if (!admin) {
            wipeSecret(password);
            return 0;
        }
        passwordDigest(session.salt, admin->userId, password, admin->digest);
        wipeSecret(password);
        std::memcpy(digest, admin->digest, sizeof digest);
        name.assignFrom(admin->name);
        writeLog(stringEmergencyLogonNewPassword, name);
        save = guserDatabase::prepareSave(session);
    }
    // Written by the users file's writer thread: neither the threads that ask who is signed on
    // nor the window wait on the disk, and the program's end waits for it a bound.
    guserDatabase::storeAway(std::move(save));
    return signOnCheck(session, name, digest, nullptr, 0) == gsignOnOutcome::signedOn ? 1 : 0;
}

void logEmergencyFlagTakenLate() { writeLog(stringEmergencyLogonTakenLate, gsystemName(emergencyLogonFlagPath())); }

gsignOnDecision decideSignOn(gsignOnSession& session, const gstr& name, const uint8_t digest[guserDigestSize],
                             gsignOnPeer* connection, int confirmed) {
    gmutexLock lock(session.mutex(), gtimeout::infinite);
    const bool remote = isServerConnection(connection);
    guserEntry* user = session.users.find(name);
    if (!user || !gdigestsEqual(user->digest, digest)) {
        logFailedSignOn(name, connection);
        if (remote) signOnThrottle().failed(connection->peerAddress());
        return {gsignOnOutcome::incorrect};
    }
    if (remote && !session.allowSignOn.load()) return {gsignOnOutcome::notAllowed};
    const bool initial = usesInitialPassword(session, *user, digest);
    if (initial && connection) {
        // Anyone may know the initial password, so it only serves someone at this
        // computer. The other side hears what a wrong password hears.
        writeLog(stringSignOnInitialPasswordRemote, user->name, originText(connection));
        return {gsignOnOutcome::incorrect};
    }
    if (remote) signOnThrottle().succeeded(connection->peerAddress());
    gsignOnDecision decision = decideTakeOver(session, *user, connection, confirmed);
    decision.initialPassword = initial;
    return decision;
}

bool awaitSignOnTurn(gsignOnPeer& connection) {
    signOnThrottle().waitTurn(connection.peerAddress(), connection);
    return stillOpen(connection);
}

gsignOnOutcome signOnCheck(gsignOnSession& session, const gstr& name, const uint8_t digest[guserDigestSize],
                           gsignOnPeer* connection, int confirmed) {
    gsignOnDecision decision;
    for (;;) {
        {
            gmutexLock lock(session.mutex(), gtimeout::infinite);
            decision = decideSignOn(session, name, digest, connection, confirmed);
            if (decision.outcome == gsignOnOutcome::signedOn) {
                completeSignOn(session, decision, connection, gstr::nullString);
                if (decision.initialPassword) writeLog(stringSignedOnInitialPassword, decision.user->name);
            }
        }
        // The operator's answer is waited for without the lock: the controls, the uplink and
        // the station's peers ask who is signed on meanwhile.
        if (decision.question == 0 || !askOkCancel(decision.question)) break;
        confirmed = static_cast<int>(decision.question);
    }
    // This computer's operator hears of a wrong password; the box is shown without the lock.
    if (!connection && decision.outcome == gsignOnOutcome::incorrect)
        guiMessageBox(stringText(stringSignOnIncorrect), gmbOk | gmbIconExclamation);
    return decision.outcome;
}

int authenticationCheck(gsignOnSession& session, const gstr& name, const uint8_t digest[guserDigestSize],
                        gsignOnPeer& connection) {
    const gstr origin = connection.peerAddress();
    signOnThrottle().waitTurn(origin, connection);
    if (!stillOpen(connection)) return 0;
    gmutexLock lock(session.mutex(), gtimeout::infinite);
    const guserEntry* user = session.users.find(name);
    if (user && gdigestsEqual(user->digest, digest)) {
        if (usesInitialPassword(session, *user, digest)) {
            writeLog(stringAuthenticationInitialPasswordRemote, origin);
            return 0;
        }
        signOnThrottle().succeeded(origin);
        return 1;
    }
    writeLog(stringAuthenticationFailedRemote, origin);
    signOnThrottle().failed(origin);
    return 0;
}

gsignOnDecision decideTakeOver(gsignOnSession& session, guserEntry& user, gsignOnPeer* connection, int confirmed) {
    gmutexLock lock(session.mutex(), gtimeout::infinite);
    const guserEntry* current = session.signedOnUser;
    const gsignOnPeer* currentConnection = session.signedOnConnection;
    gsignOnDecision decision{gsignOnOutcome::signedOn, &user};
    if (!current) return decision;
    if (connection == currentConnection) {
        // The same place signs on again: a new user replaces the old one, except that
        // one uplink port may not push out a user of equal or higher level.
        if (connection == guplinkConnection && &user != current && user.level <= current->level)
            decision.outcome = gsignOnOutcome::refused;
        return decision;
    }
    // This computer's operator answers a question without the lock: until then the sign-on
    // is refused, naming the question.
    const auto answeredHere = [&decision, confirmed](uint32_t question) {
        if (static_cast<uint32_t>(confirmed) == question) return true;
        decision.question = question;
        return false;
    };
    if (current->level >= user.level) {
        if (isServerConnection(connection)) decision.outcome = gsignOnOutcome::higherSignedOn;
        else if (connection == guplinkConnection || !answeredHere(stringSignOnSameOrHigherRemote))
            decision.outcome = gsignOnOutcome::refused;
        decision.bump = decision.outcome == gsignOnOutcome::signedOn;
        return decision;
    }
    if (isServerConnection(connection) && !confirmed) {
        // The remote computer asks its own operator and answers with a confirmed sign-on.
        decision.outcome = gsignOnOutcome::lowerSignedOn;
    } else if (!connection && !answeredHere(stringSignOnLowerRemote)) {
        decision.outcome = gsignOnOutcome::refused;
    }
    decision.bump = decision.outcome == gsignOnOutcome::signedOn;
    return decision;
}

void completeSignOn(gsignOnSession& session, const gsignOnDecision& decision, gsignOnPeer* connection,
                    const gstr& uplinkName) {
    gmutexLock lock(session.mutex(), gtimeout::infinite);
    guserEntry& user = *decision.user;
    if (decision.bump) {
        gsignOnPeer* currentConnection = session.signedOnConnection;
        if (!currentConnection) {
            guiPostMessageBox(stringText(stringSignedOffByHigherRemote), gmbOk | gmbIconInformation);
        } else if (currentConnection != guplinkConnection) {
            tellSignedOff(*currentConnection,
                          connection ? gsignOffNotice::byHigherLevel : gsignOffNotice::byThisComputer);
        }
        session.signedOnConnection = nullptr;
    }
    const int32_t oldLevel = session.current.level;
    if (connection || !gclearanceReached(user.level, session.current.clearances[gclearanceLevels::diagnostics])) {
        closePortDiagnostics();
    }
    if (session.signedOnUser) logSignOff(session);
    if (connection == guplinkConnection) {
        if (uplinkName.isNull()) user.name = gstr();
        else user.name.assignFrom(uplinkName);
    }
    session.signedOnUser = &user;
    session.signedOnConnection = connection;
    logSignOn(session);
    session.current.setFromEntry(user, connection != nullptr);
    ++session.signOnCount;
    updateShiftEnd(session);
    broadcastCurrentUser(session);
    if (session.current.level != oldLevel) refreshControls();
}

gsignOnOutcome signOnUplink(gsignOnSession& session, const gstr& requesterName, guserEntry& portUser) {
    gmutexLock lock(session.mutex(), gtimeout::infinite);
    const gsignOnDecision decision = decideTakeOver(session, portUser, guplinkConnection, 1);
    if (decision.outcome == gsignOnOutcome::signedOn) completeSignOn(session, decision, guplinkConnection, requesterName);
    return decision.outcome;
}

// ---- signing off

int signOff(gsignOnSession& session, gsignOnPeer* connection, const guserOrigin* port) {
    gmutexLock lock(session.mutex(), gtimeout::infinite);
    if (!session.signedOnUser || session.signedOnConnection != connection) return 0;
    if (connection == guplinkConnection && session.signedOnUser->origin != port) return 0;
    // The Port Diagnostics window stays open only for whom may still use it once signed off.
    if (!gclearanceReached(guserRecord::signedOffGlobalLevel, session.current.clearances[gclearanceLevels::diagnostics]))
        closePortDiagnostics();
    logSignOff(session);
    session.signedOnUser = nullptr;
    updateShiftEnd(session);
    const int32_t oldLevel = session.current.level;
    session.current.reset();
    broadcastCurrentUser(session);
    session.signedOnConnection = nullptr;
    if (session.current.level != oldLevel) refreshControls();
    return 1;
}

bool endShift(gsignOnSession& session) {
    gmutexLock lock(session.mutex(), gtimeout::infinite);
    if (!session.signedOnUser) return false;
    gsignOnPeer* connection = session.signedOnConnection;
    const int32_t oldLevel = session.current.level;
    logSignOff(session);
    session.signedOnUser = nullptr;
    session.current.reset();
    broadcastCurrentUser(session);
    if (connection) {
        if (connection != guplinkConnection) tellSignedOff(*connection, gsignOffNotice::shiftEnded);
        session.signedOnConnection = nullptr;
        // The local level went from 0 back to 1, so what this computer may do changed too.
        if (session.current.level != oldLevel) refreshControls();
        return false;
    }
    refreshControls();
    return true;
}

void tellShiftRunOut() { guiMessageBox(stringText(stringShiftRunOut), gmbOk | gmbIconInformation); }

// ---- telling others

void broadcastCurrentUser(gsignOnSession& session) {
    gmutexLock lock(session.mutex(), gtimeout::infinite);
    gsignOnPeerList* list = gsignOnPeerListInstalled();
    if (!list) return;
    list->forEachPeer([&](gsignOnPeer& peer) { list->tellCurrentUser(peer, session); });
}

void logSignOn(gsignOnSession& session) {
    gmutexLock lock(session.mutex(), gtimeout::infinite);
    if (!session.signedOnUser) return;
    if (!session.signedOnConnection) {
        writeLog(stringSignedOn, session.signedOnUser->name);
    } else if (session.signedOnConnection == guplinkConnection) {
        const guserOrigin* origin = session.signedOnUser->origin;
        // The uplink port is a device: its name is the system's.
        writeLog(stringSignedOnUplink, session.signedOnUser->name,
                 gsystemName(origin ? origin->originName() : gstr::emptyString));
    } else {
        writeLog(stringSignedOnRemote, session.signedOnUser->name);
    }
}

void logSignOff(gsignOnSession& session) {
    gmutexLock lock(session.mutex(), gtimeout::infinite);
    if (session.signedOnUser) writeLog(stringSignedOff, session.signedOnUser->name);
}

// ---- what the salt exchange needs

void signOnSalt(gsignOnSession& session, const gstr& name, uint32_t& salt, uint32_t& userId) {
    gmutexLock lock(session.mutex(), gtimeout::infinite);
    const guserEntry* user = session.users.find(name);
    userId = user ? user->userId : gunknownUserId(name);
    salt = session.salt;
}

void signOnPasswordDigest(gsignOnSession& session, const gstr& name, const gstr& password,
                          uint8_t digest[guserDigestSize]) {
    // A name nobody has keeps a digest that matches no user, so that it fails in the check
    // (logged and slowed down) as a wrong password does.
    std::memset(digest, 0, guserDigestSize);
    gmutexLock lock(session.mutex(), gtimeout::infinite);
    if (const guserEntry* user = session.users.find(name)) passwordDigest(session.salt, user->userId, password, digest);
}

// ---- may the current user do an action

int gmayLocally(gsignOnSession& session, int action) {
    gmutexLock lock(session.mutex(), gtimeout::infinite);
    return gclearanceReached(session.current.level, session.current.clearances[action]) ? 1 : 0;
}

int gmayFromPeer(gsignOnSession& session, const gsignOnPeer* connection, int action) {
    gmutexLock lock(session.mutex(), gtimeout::infinite);
    return isServerConnection(connection) && session.signedOnUser && session.signedOnConnection == connection &&
                   gclearanceReached(session.signedOnUser->level, session.current.clearances[action])
               ? 1
               : 0;
}

int gmayFromUplink(gsignOnSession& session, const guserEntry& portUser, int action) {
    gmutexLock lock(session.mutex(), gtimeout::infinite);
    return session.signedOnUser == &portUser && session.signedOnConnection == guplinkConnection &&
                   gclearanceReached(portUser.level, session.current.clearances[action])
               ? 1
               : 0;
}
