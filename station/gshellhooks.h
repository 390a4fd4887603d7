// The steps of the program's start-up, of a station's close and of the exit that belong to
// parts of the program built apart from the application object: networking (the server,
// remote stations, data links, discovery), the uplink ports and the station's programs.
// Each part fills its own steps when it is added; a step left empty is skipped, as if that
// part had nothing to do. The application object holds one set and runs the steps in its
// fixed order. It lives beside the station's own hooks, below every part that fills it.
#pragma once

#include <functional>

struct gshellHooks {
    // ---- start-up
    // Whether this is the only running instance; false ends the start-up at once (the
    // instance that runs already has been brought to the front). Empty: always the only one.
    std::function<bool()> claimSingleInstance;
    // Lets the discovery responder answer, now that sockets are usable.
    std::function<void()> releaseDiscovery;
    // Reads the remembered discovery hosts.
    std::function<void()> readDiscoveryHosts;
    // Starts the uplink ports.
    std::function<void()> startUplinkPorts;
    // Connects the remote stations kept in the registry.
    std::function<void()> reconnectRemoteStations;
    // Opens the remote station status window when it was open at the last exit.
    std::function<void()> restoreNetworkWindow;

    // ---- closing a station, in the order the close runs them
    // Tells every connected remote computer that the station is closing.
    std::function<void()> tellRemotesClosing;
    // Stops the station's running controls and waits up to ten seconds for them (not on
    // the GUI thread); true when none runs any more.
    std::function<bool()> stopControls;
    // Asks the user whether to kill the controls that did not end; true when he agrees (the
    // close then kills them), false when he lets them go on (the station stays open).
    std::function<bool()> askKillControls;
    // Kills the controls that did not end and waits for them (not on the GUI thread).
    std::function<void()> killControls;
    std::function<void()> stopUplinkPorts;
    std::function<void()> stopServer;
    // Stops network polling of devices and waits for its threads.
    std::function<void()> stopNetworkPolling;
    std::function<void()> stopScheduler;
    // Detaches every reference to remote stations.
    std::function<void()> detachRemoteReferences;
    // Waits a while for the server's connection threads, then closes what is left.
    std::function<void()> endServerConnections;
    // Resets the station-wide alarm counts and raises the change counters of networking.
    std::function<void()> resetStationCounts;
    // Stops the data links and waits for their threads (before any object is freed).
    std::function<void()> stopDataLinks;
    // Refreshes the remote station status window's list.
    std::function<void()> refreshNetworkWindow;

    // ---- the idle pass: frees the remote connections nobody uses any more
    std::function<void()> purgeDeletedConnections;

    // ---- the main window's shut-down
    // Stops the uplink port readers and waits for them.
    std::function<void()> stopUplinkReaders;
    // Stores whether the remote station status window is open, and closes it.
    std::function<void()> saveNetworkWindow;
    // Closes every remote station connection.
    std::function<void()> closeRemoteStations;

    // ---- the exit, whether the start-up ended early or not
    // Stops the discovery responder and waits for its thread.
    std::function<void()> stopDiscovery;
};

// Runs a step when it is filled.
template <class F, class... A>
inline void grunHook(const std::function<F>& hook, A&&... args) {
    if (hook) hook(std::forward<A>(args)...);
}
