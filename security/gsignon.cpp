#include "security/gsignon.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include <cryptopp/misc.h>

#include "foundation/fsocketerror.h"
#include "foundation/gregistrykey.h"
#include "foundation/gstream.h"
#include "platform/filesystem.h"
#include "foundation/guiservices.h"
#include "foundation/plog.h"
#include "resources/stringids.h"
#include "security/gclearancelevels.h"
#include "security/gsignonpeer.h"
#include "security/gsignonthrottle.h"
#include "security/guserdatabase.h"
#include "security/guserrecord.h"

// A connection value with all bits set stands for every uplink port; it is only ever
// compared, never used as a connection.
gsignOnPeer* const guplinkConnection = reinterpret_cast<gsignOnPeer*>(~static_cast<uintptr_t>(0));
guserEntry* gsignedOnUser = nullptr;
gsignOnPeer* gsignedOnConnection = nullptr;
std::atomic<int> gallowSignOn{1};

namespace {

bool isServerConnection(const gsignOnPeer* connection) {
    return connection && connection != guplinkConnection;
}

gstr stringText(uint32_t id) {
    gstr text;
    text.loadString(id);
    return text;
}

void writeLog(uint32_t id, const gstr& a1, const gstr& a2 = gstr::emptyString) {
    gstr text;
    text.substitute(stringText(id), a1, a2);
    plog::write(text, plog::kindPlain, plog::window::shown, plog::reach::distributed);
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

int askOkCancel(uint32_t id) {
    return guiMessageBox(stringText(id), gmbOkCancel | gmbIconExclamation) == gidOk;
}

// Is this the built-in administrator's password from a rebuild, which anyone may know?
bool usesInitialPassword(const guserEntry& user, const uint8_t digest[guserDigestSize]) {
    if (!user.builtIn) return false;
    uint8_t initial[guserDigestSize];
    gstr password = guserDatabase::initialPassword();
    passwordDigest(guserSalt, user.userId, password, initial);
    return gdigestsEqual(initial, digest);
}

guserEntry* builtInAdministrator() {
    jhashIterator it(&gusers);
    guserEntry* user;
    while (it.get(user))
        if (user->builtIn) return user;
    return nullptr;
}

// Only the account that holds the installation can create this file in its system folder.
bool emergencyLogonAllowed(const std::string& flagPath) {
    return platform::isFileOfFolderOwner(flagPath, guserDatabase::dataFolder());
}

void wipe(gstr& secret) {
    if (secret.buffer()) CryptoPP::SecureWipeBuffer(secret.buffer(), static_cast<size_t>(secret.length()));
}

}  // namespace

void readAllowSignOn() { gallowSignOn = gregistryKey("Security").readInt("AllowSignOn", 1); }

// ---- signing on

int signOnLocal(const gstr& name, const gstr& password) {
    // A name nobody has keeps this digest, which matches no user: it fails in the check
    // just as a wrong password does.
    uint8_t digest[guserDigestSize] = {};
    {
        gmutexLock lock(gcurrentUser.mutex, gtimeout::infinite);
        if (const guserEntry* user = gusers.find(name)) passwordDigest(guserSalt, user->userId, password, digest);
    }
    // The check finds the user again under the lock; the box is shown without holding it.
    return signOnCheck(name, digest, nullptr, 0);
}

gstr emergencyLogonFlagPath() { return gstr(guserDatabase::systemFolder() + "/emergency-logon"); }

bool emergencyLogonOffered() { return emergencyLogonAllowed(std::string(emergencyLogonFlagPath().view())); }

int emergencyLogon() {
    const gstr flagPath = emergencyLogonFlagPath();
    const std::string path(flagPath.view());
    if (!emergencyLogonAllowed(path)) {
        writeLog(stringEmergencyLogonRefused, flagPath);
        gstr text;
        text.substitute(stringText(stringEmergencyLogonNotAllowed), flagPath);
        guiMessageBox(text, gmbOk | gmbIconExclamation);
        return 0;
    }
    gstr name;
    {
        gmutexLock lock(gcurrentUser.mutex, gtimeout::infinite);
        const guserEntry* admin = builtInAdministrator();
        if (!admin) return 0;
        name.assignFrom(admin->name);
    }
    gstr password;
    if (!askEmergencyPassword(name, password)) return 0;

    // The flag is used up: removing it is also what makes the logon happen once only,
    // should two attempts race for it.
    if (!emergencyLogonAllowed(path) || !platform::removeFile(path)) {
        wipe(password);
        writeLog(stringEmergencyLogonRefused, flagPath);
        return 0;
    }
    uint8_t digest[guserDigestSize];
    {
        gmutexLock lock(gcurrentUser.mutex, gtimeout::infinite);
        guserEntry* admin = builtInAdministrator();
        if (!admin) {
            wipe(password);
            return 0;
        }
        passwordDigest(guserSalt, admin->userId, password, admin->digest);
        wipe(password);
        std::memcpy(digest, admin->digest, sizeof digest);
        name.assignFrom(admin->name);
        writeLog(stringEmergencyLogonNewPassword, name);
        guserDatabase::save();
        return signOnCheck(name, digest, nullptr, 0);
    }
}

int signOnCheck(const gstr& name, const uint8_t digest[guserDigestSize], gsignOnPeer* connection, int confirmed) {
    const bool remote = isServerConnection(connection);
    gstr origin;
    if (remote) {
        // A guesser waits here, before the check and without any lock held.
        origin = connection->peerAddress();
        signOnThrottle().waitTurn(origin, *connection);
        if (!stillOpen(*connection)) return 0;
    }
    {
        gmutexLock lock(gcurrentUser.mutex, gtimeout::infinite);
        guserEntry* user = gusers.find(name);
        if (user && gdigestsEqual(user->digest, digest)) {
            if (remote && !gallowSignOn.load()) {
                sendCodeToPeer(*connection, gcodeNotAllowed);
                return 0;
            }
            const bool initial = usesInitialPassword(*user, digest);
            if (initial && connection) {
                // Anyone may know the initial password, so it only serves someone at this
                // computer. The other side hears what a wrong password hears.
                writeLog(stringSignOnInitialPasswordRemote, user->name, originText(connection));
                if (remote) sendCodeToPeer(*connection, gcodeIncorrect);
                return 0;
            }
            if (remote) signOnThrottle().succeeded(origin);
            const int result = signOnApply(*user, connection, confirmed, gstr::nullString);
            if (result && initial) writeLog(stringSignedOnInitialPassword, user->name);
            return result;
        }
        logFailedSignOn(name, connection);
        if (remote) {
            signOnThrottle().failed(origin);
            sendCodeToPeer(*connection, gcodeIncorrect);
        }
        if (connection) return 0;
    }
    guiMessageBox(stringText(stringSignOnIncorrect), gmbOk | gmbIconExclamation);
    return 0;
}

int authenticationCheck(const gstr& name, const uint8_t digest[guserDigestSize], gsignOnPeer& connection) {
    const gstr origin = connection.peerAddress();
    signOnThrottle().waitTurn(origin, connection);
    if (!stillOpen(connection)) return 0;
    gmutexLock lock(gcurrentUser.mutex, gtimeout::infinite);
    const guserEntry* user = gusers.find(name);
    if (user && gdigestsEqual(user->digest, digest)) {
        if (usesInitialPassword(*user, digest)) {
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

int signOnApply(guserEntry& user, gsignOnPeer* connection, int confirmed, const gstr& uplinkName) {
    gmutexLock lock(gcurrentUser.mutex, gtimeout::infinite);
    guserEntry* current = gsignedOnUser;
    gsignOnPeer* currentConnection = gsignedOnConnection;

    if (current) {
        bool bump = false;
        if (connection == currentConnection) {
            // The same place signs on again: a new user replaces the old one, except that
            // one uplink port may not push out a user of equal or higher level.
            if (connection == guplinkConnection && &user != current && user.level <= current->level) return 0;
        } else if (current->level >= user.level) {
            if (isServerConnection(connection)) {
                sendCodeToPeer(*connection, gcodeHigherSignedOn);
                return 0;
            }
            if (connection == guplinkConnection) return 0;
            if (!askOkCancel(stringSignOnSameOrHigherRemote)) return 0;
            bump = true;
        } else {
            if (isServerConnection(connection) && !confirmed) {
                // The remote computer asks its own operator and answers with gcodeSignOnConfirmed.
                gmutexLock peerLock(connection->peerMutex(), gtimeout::infinite);
                if (connection->isOpen()) {
                    try {
                        gstream& stream = connection->peerStream();
                        stream.writeByte(gcodeLowerSignedOn);
                        user.name.writeTo(stream);
                        if (stream.peerVersion() >= 511) {
                            stream.write(user.digest, guserDigestSize);
                        } else {
                            gstr(reinterpret_cast<const char*>(user.digest), guserDigestSize).writeTo(stream);
                        }
                        stream.flush();
                    } catch (const fsocketError&) {
                        connection->markClosed();
                    }
                }
                return 0;
            }
            if (!connection && !askOkCancel(stringSignOnLowerRemote)) return 0;
            bump = true;
        }
        if (bump) {
            if (!currentConnection) {
                guiPostMessageBox(stringText(stringSignedOffByHigherRemote), gmbOk | gmbIconInformation);
            } else if (currentConnection != guplinkConnection) {
                const bool local = connection == nullptr;
                const uint8_t code = local && currentConnection->peerStream().peerVersion() >= 502
                                         ? gcodeSignedOffLocal
                                         : gcodeSignedOffHigher;
                sendCodeToPeer(*currentConnection, code);
            }
            gsignedOnConnection = nullptr;
        }
    }

    if (isServerConnection(connection) && connection->peerStream().peerVersion() >= 511)
        sendCodeToPeer(*connection, gcodeAccepted);
    const int32_t oldLevel = gcurrentUser.level;
    if (connection || gcurrentUser.clearances[gclearanceLevels::diagnostics] > user.level) closePortDiagnostics();
    if (gsignedOnUser) logSignOff();
    if (connection == guplinkConnection) {
        if (uplinkName.isNull()) user.name = gstr();
        else user.name.assignFrom(uplinkName);
    }
    gsignedOnUser = &user;
    gsignedOnConnection = connection;
    logSignOn();
    gcurrentUser.setFromEntry(user, connection != nullptr);
    ++gsignOnCount;
    updateShiftEnd();
    broadcastCurrentUser();
    if (gcurrentUser.level != oldLevel) refreshControls();
    return 1;
}

int signOnUplink(const gstr& requesterName, guserEntry& portUser) {
    gmutexLock lock(gcurrentUser.mutex, gtimeout::infinite);
    return signOnApply(portUser, guplinkConnection, 1, requesterName);
}

// ---- signing off

int signOff(gsignOnPeer* connection, const guserOrigin* port) {
    gmutexLock lock(gcurrentUser.mutex, gtimeout::infinite);
    if (!gsignedOnUser || gsignedOnConnection != connection) return 0;
    if (connection == guplinkConnection && gsignedOnUser->origin != port) return 0;
    if (gcurrentUser.clearances[gclearanceLevels::diagnostics] > 1) closePortDiagnostics();
    logSignOff();
    gsignedOnUser = nullptr;
    updateShiftEnd();
    const int32_t oldLevel = gcurrentUser.level;
    gcurrentUser.reset();
    broadcastCurrentUser();
    gsignedOnConnection = nullptr;
    if (gcurrentUser.level != oldLevel) refreshControls();
    return 1;
}

void endShift() {
    gmutexLock lock(gcurrentUser.mutex, gtimeout::infinite);
    if (!gsignedOnUser) return;
    gsignOnPeer* connection = gsignedOnConnection;
    const int32_t oldLevel = gcurrentUser.level;
    logSignOff();
    gsignedOnUser = nullptr;
    gcurrentUser.reset();
    broadcastCurrentUser();
    if (connection) {
        if (connection != guplinkConnection) sendCodeToPeer(*connection, gcodeShiftEnded);
        gsignedOnConnection = nullptr;
        // The local level went from 0 back to 1, so what this computer may do changed too.
        if (gcurrentUser.level != oldLevel) refreshControls();
        return;
    }
    refreshControls();
    guiMessageBox(stringText(stringShiftRunOut), gmbOk | gmbIconInformation);
}

// ---- telling others

void broadcastCurrentUser() {
    gmutexLock lock(gcurrentUser.mutex, gtimeout::infinite);
    gsignOnPeerList* list = gsignOnPeerListInstalled();
    if (!list) return;
    list->forEachPeer([](gsignOnPeer& peer) {
        gmutexLock peerLock(peer.peerMutex(), gtimeout::infinite);
        if (!peer.isOpen()) return;
        try {
            gstream& stream = peer.peerStream();
            if (!gsignedOnUser) {
                stream.writeByte(gcodeNobody);
            } else if (gsignedOnConnection == &peer) {
                stream.writeByte(gcodeYourRecord);
                gcurrentUser.write(stream);
            } else {
                stream.writeByte(gcodeOtherUser);
                gsignedOnUser->name.writeTo(stream);
                if (stream.peerVersion() >= 517) {
                    const guserOrigin* origin = gsignedOnUser->origin;
                    (origin ? origin->originName() : gstr::nullString).writeTo(stream);
                }
            }
            stream.flush();
        } catch (const fsocketError&) {
            peer.markClosed();
        }
    });
}

void logSignOn() {
    gmutexLock lock(gcurrentUser.mutex, gtimeout::infinite);
    if (!gsignedOnUser) return;
    if (!gsignedOnConnection) {
        writeLog(stringSignedOn, gsignedOnUser->name);
    } else if (gsignedOnConnection == guplinkConnection) {
        const guserOrigin* origin = gsignedOnUser->origin;
        writeLog(stringSignedOnUplink, gsignedOnUser->name, origin ? origin->originName() : gstr::nullString);
    } else {
        writeLog(stringSignedOnRemote, gsignedOnUser->name);
    }
}

void logSignOff() {
    gmutexLock lock(gcurrentUser.mutex, gtimeout::infinite);
    if (gsignedOnUser) writeLog(stringSignedOff, gsignedOnUser->name);
}

void sendCodeToPeer(gsignOnPeer& connection, uint8_t code) {
    gmutexLock lock(connection.peerMutex(), gtimeout::infinite);
    if (!connection.isOpen()) return;
    try {
        connection.peerStream().writeByte(code);
        connection.peerStream().flush();
    } catch (const fsocketError&) {
        connection.markClosed();
    }
}

// ---- the salt exchange

void signOnChallenge(gstr& name, uint8_t digest[guserDigestSize], gstream& stream) {
    name.readFrom(stream, 1);
    uint32_t salt, userId;
    {
        gmutexLock lock(gcurrentUser.mutex, gtimeout::infinite);
        const guserEntry* user = gusers.find(name);
        userId = user ? user->userId : gunknownUserId(name);
        salt = guserSalt;
    }
    stream.writeUInt32(salt);
    stream.writeUInt32(userId);
    stream.flush();
    stream.readRaw(digest, guserDigestSize);
}

void signOnAnswer(const gstr& name, const gstr& password, gstream& stream) {
    name.writeTo(stream);
    stream.flush();
    uint32_t salt, userId;
    stream.readUInt32(salt);
    stream.readUInt32(userId);
    uint8_t digest[guserDigestSize];
    passwordDigest(salt, userId, password, digest);
    stream.write(digest, guserDigestSize);
}

int serveSignOnCode(gsignOnPeer& connection, uint8_t code) {
    gstream& stream = connection.peerStream();
    switch (code) {
    case gcodeSaltRequest: {
        connection.signOnName().readFrom(stream, 1);
        uint32_t salt, userId;
        {
            gmutexLock lock(gcurrentUser.mutex, gtimeout::infinite);
            const guserEntry* user = gusers.find(connection.signOnName());
            userId = user ? user->userId : gunknownUserId(connection.signOnName());
            salt = guserSalt;
        }
        gmutexLock peerLock(connection.peerMutex(), gtimeout::infinite);
        stream.writeByte(gcodeSaltRequest);
        stream.writeUInt32(salt);
        stream.writeUInt32(userId);
        stream.flush();
        return 1;
    }
    case gcodeSignOn:
    case gcodeSignOnConfirmed: {
        uint8_t digest[guserDigestSize];
        if (stream.peerVersion() >= 511) {
            if (code == gcodeSignOnConfirmed) connection.signOnName().readFrom(stream, 1);
            stream.readRaw(digest, guserDigestSize);
        } else {
            connection.signOnName().readFrom(stream, 1);
            gstr password;
            password.readFrom(stream, 1);
            if (code == gcodeSignOnConfirmed) {
                // The digest travels as a string here; it must be exactly a digest long.
                if (password.length() != guserDigestSize) throw fsocketError(fsocketError::protocolError);
                std::memcpy(digest, password.data(), guserDigestSize);
            } else {
                // A name nobody has keeps a digest that matches no user, so that it fails
                // in the check (logged and slowed down) as a wrong password does.
                std::memset(digest, 0, sizeof digest);
                gmutexLock lock(gcurrentUser.mutex, gtimeout::infinite);
                if (const guserEntry* user = gusers.find(connection.signOnName()))
                    passwordDigest(guserSalt, user->userId, password, digest);
            }
            wipe(password);
        }
        signOnCheck(connection.signOnName(), digest, &connection, code == gcodeSignOnConfirmed);
        return 1;
    }
    case gcodeSignOff:
        signOff(&connection);
        return 1;
    default:
        return 0;
    }
}

// ---- may the current user do an action

int gmayLocally(int action) {
    gmutexLock lock(gcurrentUser.mutex, gtimeout::infinite);
    return gcurrentUser.level >= gcurrentUser.clearances[action] ? 1 : 0;
}

int gmayFromPeer(const gsignOnPeer* connection, int action) {
    gmutexLock lock(gcurrentUser.mutex, gtimeout::infinite);
    return isServerConnection(connection) && gsignedOnUser && gsignedOnConnection == connection &&
                   gsignedOnUser->level >= gcurrentUser.clearances[action]
               ? 1
               : 0;
}

int gmayFromUplink(const guserEntry& portUser, int action) {
    gmutexLock lock(gcurrentUser.mutex, gtimeout::infinite);
    return gsignedOnUser == &portUser && gsignedOnConnection == guplinkConnection &&
                   portUser.level >= gcurrentUser.clearances[action]
               ? 1
               : 0;
}
