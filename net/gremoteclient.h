// The remote stations, data links and run-remote-control connections of this program, the
// counters that the windows compare to see that something changed, and the NETWORK
// references that local registers hold to remote stations.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/gstr.h"
#include "net/gpeerprotocol.h"
#include "net/gremoteconnection.h"

class gnetStatusBistate;

// As the screens' list of remote stations, it lets NETWORK controls find a station by name.
class gremoteClient : public gscreenStations {
public:
    static gremoteClient& instance();

    // The station connection of that name, as its screens (null when there is none). The
    // GUI thread's callers use it while they run: a removed connection is deleted only in
    // that thread's idle time.
    gscreenConnection* find(const gstr& name) override { return findStation(name).get(); }

    // The server port the connections reach (tests use a free one).
    std::atomic<uint16_t> port{gpeer::serverPort};
    // Raised when a connection comes up or goes down.
    std::atomic<int32_t> connectionChangeCount{0};

    // --- station connections
    // Enters and starts a station connection; null when a station of that name exists.
    // idle: it waits for the operator's Connect. beforeStart runs once the connection is
    // listed and before its threads start (a dialog writes its registry entry there).
    std::shared_ptr<gremoteConnection> addStation(const gstr& name, const std::vector<uint32_t>& addresses,
                                                  const std::vector<gstr>& computerNames,
                                                  const gremoteConnection::settings& s, bool idle,
                                                  const std::function<void(gremoteConnection&)>& beforeStart = {});
    std::shared_ptr<gremoteConnection> findStation(const gstr& name);
    std::vector<std::shared_ptr<gremoteConnection>> stations();
    // How long a close waits for the threads of the station connections it closes: they end
    // at once unless one waits in a call to the system that does not answer (a file's).
    static constexpr std::chrono::milliseconds closeLimit{2000};
    // Closes the station's connection and forgets it; with its registry key when it has one.
    // A closed connection is kept until no station reference holds it (purgeStations); one
    // whose thread did not end within the limit is named in the log and kept until it ends.
    void removeStation(const gstr& name, std::chrono::milliseconds limit = closeLimit);
    // At exit: every station connection closes, and its threads end within the limit (all of
    // them together); a connection whose thread runs on past it is named in the log and left,
    // with everything it uses.
    void closeAll(std::chrono::milliseconds limit = closeLimit);
    // The threads left running by a close (a connection's, a library read's): the program
    // then ends without freeing what they use.
    int32_t threadsLeft();
    // Deletes the closed station connections that no station reference holds any more.
    // In the GUI thread's idle time: the windows there may hold a listed connection's
    // pointer only for as long as they run.
    void purgeStations();
    // The closed station connections not deleted yet.
    size_t closedStationCount();
    // At start-up: a connection for every valid Remote Stations entry.
    void startRegisteredStations();

    // --- data links
    // Finds the data link of exactly these addresses (in this order) or makes one, and
    // adds the subscription to it.
    void subscribe(const std::vector<uint32_t>& addresses, gremoteSubscription* subscription);
    void unsubscribe(gremoteSubscription* subscription);
    void startDataLinks();
    // Closes every data link, waits for its threads and forgets it (the station closes).
    void stopDataLinks();
    int32_t dataLinkCount();
    // What a data link to that address answers an authentication request with: the
    // credentials that a station connection to that computer had accepted (preferably the
    // one connected there), and whether such a connection was asked at its latest connect.
    struct linkCredentials {
        bool asked = false;
        gremoteConnection::credentials accepted;
    };
    linkCredentials credentialsFor(uint32_t address);

    // --- run-remote-control connections
    std::atomic<int32_t> remoteControlsEnabled{0};
    std::atomic<int32_t> remoteControlsRunning{0};
    // Queues a connection whose control was accepted, when remote controls are still
    // enabled (its thread is then started); false when they are not.
    bool queueRemoteControl(const std::shared_ptr<gremoteConnection>& connection);
    void stopRemoteControls();
    void closeAllSockets();
    void enableAll();
    // Forgets the ended connections (their threads have ended).
    void purgeRemoteControls();
    int32_t remoteControlCount();

    // --- the Remote Stations registry key of a station
    // Computers as "%08X: name" (the address as held for the socket, printed as a
    // little-endian number), their count and the four settings. ConnectNow is its own.
    static void writeRegistry(const gremoteConnection& connection);
    static void writeConnectNow(const gremoteConnection& connection, int connectNow);
    // Fills the connection's addresses and names; 1 when the entry is valid.
    static int readRegistry(gremoteConnection& connection, gremoteConnection::settings& s, int& connectNow);
    static void removeRegistry(const gremoteConnection& connection);

    // --- NETWORK references of the loaded station
    std::recursive_mutex referenceMutex;
    // Attaching, detaching and collecting do nothing while this is clear.
    bool referencesReady = false;
    std::vector<gnetStatusBistate*> networkReferences;
    void addNetworkReference(gnetStatusBistate* reference);
    void removeNetworkReference(gnetStatusBistate* reference);
    // After the local station loaded: each reference to its station (registers of missing
    // stations are masked automatically), then the present states to them all.
    void attachAll();
    // While the local station closes: every station's lists are emptied.
    void detachAll();
    // A station was added: its references attach to it (their registers become invalid and
    // unmasked until it sends data).
    void reattach(gremoteConnection& connection);

private:
    // Keeps the closed connections that a station reference still holds; the others go.
    void keepWhileReferenced(std::vector<std::shared_ptr<gremoteConnection>> closed);
    // A closed connection whose thread did not end within the limit: said, and kept.
    void leave(std::shared_ptr<gremoteConnection> connection, std::chrono::milliseconds limit);

    std::mutex m_lock;
    std::vector<std::shared_ptr<gremoteConnection>> m_stations;
    std::vector<std::shared_ptr<gremoteConnection>> m_closedStations;
    // Closed connections whose threads had not ended within their close's limit.
    std::vector<std::shared_ptr<gremoteConnection>> m_leftStations;
    std::vector<std::shared_ptr<gremoteConnection>> m_dataLinks;
    std::vector<std::shared_ptr<gremoteConnection>> m_remoteControls;
};
