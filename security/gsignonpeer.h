// What the sign-on code needs of a computer connected to this station's server, and of
// the server's list of such connections. The networking layer implements both and writes
// whatever the connected computers are told; the sign-on code never owns a connection.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/gmutex.h"
#include "foundation/gstr.h"

class gsignOnSession;
class gstream;

// Why a connected computer's user was signed off without its asking.
enum class gsignOffNotice : uint8_t {
    byHigherLevel,    // a user of a higher level signed on at another computer or uplink port
    byThisComputer,   // this computer's operator took over
    shiftEnded,       // the user's shift ran out
};

class gsignOnPeer {
public:
    virtual ~gsignOnPeer() = default;

    // Held by every writer of the stream.
    virtual gmutexHandle& peerMutex() = 0;
    // The stream to the peer; it records the peer's protocol version.
    virtual gstream& peerStream() = 0;
    // 1 while the connection is open, 0 once it has been marked closed.
    virtual int isOpen() = 0;
    // Marks the connection closed and closes its socket, so that the connection's own
    // thread ends it. Called with the connection's mutex held.
    virtual void markClosed() = 0;
    // The sign-on name last received on this connection.
    virtual gstr& signOnName() = 0;
    // The remote computer's address as text, without the port (a new connection gets a
    // new port): where a sign-on came from, in the log and for slowing down guessers.
    virtual gstr peerAddress() = 0;
};

// The server's accepted connections.
class gsignOnPeerList {
public:
    virtual ~gsignOnPeerList() = default;
    // Calls visit for every connection of the list while holding the list's mutex.
    virtual void forEachPeer(const std::function<void(gsignOnPeer&)>& visit) = 0;
    // Tells the connection that its user was signed off, and why. Each of these tells a
    // connection at once while it is open; one that cannot be told is closed.
    virtual void tellSignedOff(gsignOnPeer& peer, gsignOffNotice notice) = 0;
    // Tells the connection who is signed on now (nobody, its own user with the record, or
    // the user of another place). The caller holds the user-record lock.
    virtual void tellCurrentUser(gsignOnPeer& peer, const gsignOnSession& session) = 0;
};

// The server's list installed through gsecurityServices, or null (no server runs).
gsignOnPeerList* gsignOnPeerListInstalled();
