// The station server: a listening thread on TCP 8700 while a station is loaded, one object
// and one thread per accepted connection, the serving of every connection kind under the
// Security gates (read afresh at each use), and the broadcasts to every connected computer.
// The number of connections is bounded; the sign-on code and the registers reach the
// connections through the list interfaces they declare.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/gevent.h"
#include "foundation/gmutex.h"
#include "foundation/gthreadsynchcounter.h"
#include "net/gnetrequest.h"
#include "net/gsocket.h"
#include "platform/thread.h"
#include "registers/gdatalinkoutput.h"
#include "registers/gregisterhooks.h"
#include "security/gsignonpeer.h"

class gdateTime;
class plogRecordSink;

// The connection of a computer that asked this station for a control. A control run for it
// hands it on to the controls it runs in turn on other computers, so that their requests
// reach the computer that asked.
class grequestingConnection {
public:
    virtual ~grequestingConnection() = default;
};

class gremoteServerConnection : public gregisterClientConnection, public gsignOnPeer, public grequestingConnection {
public:
    explicit gremoteServerConnection(std::unique_ptr<gsocketStream> stream);
    ~gremoteServerConnection() override;

    // gregisterClientConnection
    gmutexHandle& connectionMutex() override { return writeMutex; }
    gstream& connectionStream() override { return *stream; }
    int connectionState() override { return state.load(); }
    void closeConnection() override;
    // gsignOnPeer: a main connection in state 1 hears of sign-ons.
    gmutexHandle& peerMutex() override { return writeMutex; }
    gstream& peerStream() override { return *stream; }
    // A connection waiting for its authentication's turn counts as open until it closes.
    int isOpen() override {
        return state.load() == running || (authenticating.load() && stream->socket().isOpen()) ? 1 : 0;
    }
    void markClosed() override { closeConnection(); }
    gstr& signOnName() override { return signOnNameText; }
    gstr peerAddress() override;

    // A control task that reported to this connection has ended.
    void releaseUse();
    // Takes a use count for a task, under the write mutex.
    void takeUse();

    gmutex writeMutex;
    std::unique_ptr<gsocketStream> stream;
    std::atomic<int> state{closed};
    gthreadSynchCounter useCounter;
    gnetPendingRequests pending;
    gstr signOnNameText;
    std::atomic<int> ended{0};
    gevent finished;  // set; a kind-5 connection resets it and its watchdog sets it
    platform::Thread watchdogThread;
    std::vector<std::unique_ptr<gregisterSubscription>> subscriptions;
    // A data link's way for the registers' changes; detached when the connection ends.
    std::shared_ptr<gdataLinkOutput> dataLinkOutput;
    int32_t failedAuthentications = 0;
    std::atomic<bool> authenticating{false};
    uint32_t address = 0;
    // Where the connection stands in its opening exchange (the kind, the version, the
    // authentication and the transfer up to its serving): a connection still opening when
    // the server's opening time-out runs out is closed.
    enum class opening : int { underway, done, timedOut };
    std::atomic<opening> openingState{opening::underway};
    // When the opening must be over (monotonic milliseconds), and the time it was given.
    std::atomic<uint64_t> openingDeadline{0};
    std::atomic<int32_t> openingAllowanceMs{0};
    // Gives the opening that long from now.
    void allowOpening(int32_t milliseconds);
    // The opening exchange is over: 0 when the time-out closed the connection first. From
    // then on each message is timed by the stream's reads (gsocketStream::messageDeadline).
    int finishOpening();
    // The peer asked for the log events of alarms only (main connections from 515).
    std::atomic<bool> logOnlyAlarms{false};

    // The server's stop and a connection that has not begun its serving. Every main
    // connection and data link (and a connection whose kind is not read yet) that the stop
    // finds is reached by it, listed or still opening; one it reached is served nothing
    // more: it is told [81] (a peer of 516 and above, once its version is read) and closed,
    // by the stop while its thread waits for the peer, else by its thread as soon as the
    // step it is in has ended.
    enum class listKind : int { unknown, joins, never };
    std::atomic<listKind> kindForList{listKind::unknown};
    std::atomic<bool> stopReached{false};
    // Set while a step of the opening writes the station, which the stop cuts short.
    std::atomic<bool> stationUnderWay{false};
    bool versionKnown = false;  // under the write lock
    bool stopSaid = false;      // under the write lock
    // A serving connection told the stop's word waits for its peer to read it and close; one
    // that does neither is closed at this time (monotonic milliseconds; 0: none) by the watch.
    std::atomic<uint64_t> closingDeadline{0};
    bool listed = false;        // under the server's list lock
    // The stop's word, once: [81] when the peer's version knows it, then what was gathered
    // for the peer is sent and the socket closes. The write lock is held.
    void sayStopAndClose();
    // A step of the opening that writes to the peer (a header, an answer, the station),
    // under the write lock from its first byte to its flush. A connection that the stop has
    // reached says the stop's word instead and ends (fsocketError). The stop waits for no
    // step: one that it finds under way says the word at its end; a station being written
    // is cut short at once (a word inside it could not be read, and its send may wait for a
    // peer that reads nothing): the stop closes the socket under it, and the peer meets the
    // close.
    class openingStep {
    public:
        enum class kind { message, station };
        explicit openingStep(gremoteServerConnection& connection, kind what = kind::message);
        ~openingStep();
        openingStep(const openingStep&) = delete;
        openingStep& operator=(const openingStep&) = delete;

    private:
        gremoteServerConnection& m_connection;
        int m_exceptions;  // those under way when the step began
    };
};

class gremoteServer : public gregisterClientList, public gsignOnPeerList {
public:
    // Every kind of connection counts towards the bound; one remote address may hold only
    // part of it, so that a single computer cannot shut every other one out.
    static constexpr int32_t defaultMaxConnections = 64;
    static constexpr int32_t defaultMaxConnectionsPerAddress = 16;
    static_assert(defaultMaxConnectionsPerAddress < defaultMaxConnections);
    // A connection that has not reached its serving within this long is closed: a peer
    // that connects and says nothing must not hold a place for ever.
    static constexpr int32_t defaultOpeningTimeoutMs = 10000;
    // A peer asked to authenticate may have a person type a name and a password: each
    // request gives the opening this long from then.
    static constexpr int32_t defaultAuthenticationTimeoutMs = 60000;
    // A message that has begun must have arrived whole within this long, or the connection is
    // closed: a peer that stops in the middle of one must not hold a place for ever. Between
    // messages a connection may stay silent as long as it likes.
    static constexpr int32_t defaultMessageTimeoutMs = 30000;
    // Refusals at the bound of all connections: the first addresses of an interval get a
    // line each (once while the bound bites), the refusals past them are summed up on one
    // line when the interval is over, so that no number of addresses can fill the log.
    static constexpr int32_t boundRefusalsLoggedSingly = 3;
    static constexpr int32_t defaultRefusalSummaryMs = 60000;
    // The addresses remembered while the bound bites: those logged, and those summed up
    // (past them an address is summed up without being counted again).
    static constexpr size_t maxBoundRefusalsLogged = 1024;
    // A start that cannot listen (the port is taken) tries again this often until it can or
    // the server is stopped.
    static constexpr int32_t defaultListenRetryMs = 5000;

    struct settings {
        uint16_t port = 8700;              // 0: any free port (tests)
        int32_t maxConnections = defaultMaxConnections;
        int32_t maxConnectionsPerAddress = defaultMaxConnectionsPerAddress;
        int32_t openingTimeoutMs = defaultOpeningTimeoutMs;
        int32_t authenticationTimeoutMs = defaultAuthenticationTimeoutMs;
        int32_t messageTimeoutMs = defaultMessageTimeoutMs;
        int32_t listenRetryMs = defaultListenRetryMs;
        int32_t refusalSummaryMs = defaultRefusalSummaryMs;
        int32_t sendTimeoutMs = 2000;      // a peer that stops reading is dropped after this (or at the
                                           // bound of what is gathered for it, if that comes first)
        int32_t maxAuthenticationAttempts = 10;
        int32_t legacyLingerMs = 500;      // a legacy connection stays this long after its control
    };

    static gremoteServer& instance();

    void configure(const settings& s);
    settings current() const;

    // Binds, listens and starts the listener; nothing while a listener runs. A port that
    // cannot be bound is logged once, with the reason, and tried again every few seconds
    // until the server listens or is stopped; a start meanwhile tries at once, silently.
    void start();
    // Stops the listener (woken by closing its socket, waited for), then tells every listed
    // connection: [81] to peers of 516 and above, a closed socket to the others. A main
    // connection or a data link still opening is reached by the same stop: it is told at
    // once when its thread waits for the peer, else as the step it is in ends, and then
    // closed (a station being sent to it is cut short at once); it never joins the list (the stop
    // and the joining are decided under the list lock). The stop waits for no peer: one
    // whose version is still to come is told once it comes, within the opening time-out,
    // which goes on after the stop, and a told peer that neither reads the word nor closes is
    // closed at its send time-out.
    void stop();
    int isRunning() const { return m_listening.load() ? 1 : 0; }
    // The port being listened on, 0 when stopped.
    uint16_t listeningPort() const { return m_port.load(); }
    // Waits up to the time for the listed connections to go, then closes what is left.
    void closeAllConnections(int32_t milliseconds = 5000);
    // [34] to every main connection (the station closes; sent once the close is certain).
    void broadcastStationClosed();
    // Closes every connection of every kind and waits up to the time (-1: without limit)
    // for their threads to end, so that nothing of the station is used by them afterwards.
    // 1 when they all ended (a stopped server's opening watch has then ended too).
    int endEveryConnection(int32_t milliseconds);
    // A reply to a legacy request, [3][id][code][text][0]: for the codes malformed, no such
    // control and refused the text is that string with the argument in it, for the others
    // the argument itself. Written under the write lock, not flushed.
    static void rtsReply(gremoteServerConnection& connection, gpeer::legacyReply code, int32_t id,
                         const gstr& argument);
    // The end of a legacy request, [2][id], on a series only; under the write lock, not flushed.
    static void rtsDone(gremoteServerConnection& connection, int32_t id);

    // Stops everything and waits for every connection thread to end (tests, exit).
    void shutdown();
    // The connection threads still running.
    int32_t threadCount() { return m_threads; }
    // Waits until no connection thread runs; 1 when none does within the time.
    int waitForThreads(int32_t milliseconds) {
        return m_threads.waitForZero(milliseconds < 0 ? gtimeout::infinite : gtimeout(static_cast<uint32_t>(milliseconds)));
    }

    // gregisterClientList
    gmutexHandle& listMutex() override { return m_listMutex; }
    int32_t connectionCount() override { return static_cast<int32_t>(m_list.size()); }
    gregisterClientConnection* connectionAt(int32_t index) override;
    int anyListedBesideDataLinks() override { return m_listedOthers.load() != 0 ? 1 : 0; }
    // gsignOnPeerList
    void forEachPeer(const std::function<void(gsignOnPeer&)>& visit) override;
    void tellSignedOff(gsignOnPeer& peer, gsignOffNotice notice) override;
    void tellCurrentUser(gsignOnPeer& peer, const gsignOnSession& session) override;

    // A distributed event of the log, as a log record to every main connection in state 1
    // (only alarms to a peer that asked for no more), each by its peer's version, under the
    // list lock and then each connection's write lock. It joins each connection's outgoing
    // bytes and never waits for a peer. The log reaches it while the listener runs.
    void sendLogRecord(const gdateTime& utc, const gstr& text, int kind, int noWindow);

    // The serving of one accepted connection, in the calling thread (the connection thread;
    // tests and fuzzing drive it over a stream of their own). Ends by returning when the
    // connection is over; the object is destroyed by the caller.
    void serve(gremoteServerConnection& connection);

private:
    gremoteServer() = default;
    void listenThread(const settings& s);
    // Binds, listens and starts the listener (m_startStopMutex held): 0 when it listens,
    // else the system's error number.
    int startListening();
    // Tries startListening every interval until it listens or the round of retries ends
    // (a stop begins the next round).
    void retryListening(uint64_t round, int32_t intervalMs);
    // Closes the connections whose opening ran out of time while the listener runs, and
    // after its stop until no connection is opening, and those told the stop's word whose
    // peers kept them open past their send time-out. The messages after an opening are no
    // business of its: their reads time themselves.
    void openingWatch();
    // The listener has stopped: the watch ends once no opening is left. Never waits.
    void stopOpeningWatch();
    // The watch runs on, or starts again, to time what is there now; it is told to look.
    // m_startStopMutex held, and no lock that a connection or the watch takes: the watch
    // that ended is joined here. False when its thread could not start.
    bool keepOpeningWatch();
    // The stop's telling of every listed connection and of those still opening (under the
    // list and all-connections locks): true when a serving connection was told and left for
    // its peer to close, with its closing time set.
    bool tellConnections();
    // Ends the watch now and waits for it (m_startStopMutex held).
    void quitOpeningWatch();
    // A message of the connection did not arrive whole in time: logged once for its address
    // while the address holds connections.
    void noteMessageTimedOut(gremoteServerConnection& connection);
    // The connection was dropped for not taking what was sent to it: logged once for its
    // address while the address holds connections.
    void noteNotTaking(gremoteServerConnection& connection);
    // Takes a place for a connection from the address: 0 when the address holds its bound.
    // m_allMutex held.
    int takeAddressPlace(uint32_t address, int32_t limit);
    void releaseAddressPlace(uint32_t address);
    // The listener refused a connection from the address at the bound of all connections.
    void noteRefusalAtBound(uint32_t address, const settings& s);
    // Writes the sum of the refusals not logged singly, when there are any and their
    // interval is over (always, when the server stops); a new interval begins.
    void summarizeRefusals(const settings& s, bool atStop);
    // The milliseconds until the sum of the refusals is due (0: now); -1 with none to sum.
    int32_t refusalSummaryDue(const settings& s) const;
    void connectionThread(gremoteServerConnection* connection);
    // The opening's version of the peer; ends the connection when the stop has reached it.
    static void takeVersion(gremoteServerConnection& connection, uint32_t version);
    // The connection joins the list: false, leaving it out, when the stop has reached it.
    [[nodiscard]] bool enterList(gremoteServerConnection& connection);
    void leaveList(gremoteServerConnection& connection);
    void endConnection(gremoteServerConnection& connection);

    void serveMain(gremoteServerConnection& connection, bool withVersion);
    void serveRemoteControl(gremoteServerConnection& connection);
    void serveLegacy(gremoteServerConnection& connection, bool series);
    void serveDataLink(gremoteServerConnection& connection);
    void messageLoop(gremoteServerConnection& connection, bool remoteControlMode);
    // Codes 55, 19, 20 and 21: a sign-on request, read and served.
    void serveSignOnMessage(gremoteServerConnection& connection, uint8_t code);
    void runControl(gremoteServerConnection& connection);
    void acknowledgeScreen(gremoteServerConnection& connection);
    void legacyRequest(gremoteServerConnection& connection);
    void watchdog(gremoteServerConnection* connection);
    void lingerAfterControls(gremoteServerConnection& connection);

    mutable gmutex m_startStopMutex;
    gmutex m_listMutex;
    std::vector<gremoteServerConnection*> m_list;
    gmutex m_allMutex;  // every live connection, of every kind
    std::vector<gremoteServerConnection*> m_all;
    // The live connections of each remote address, and whether each bound was logged since
    // the address last had none; under m_allMutex.
    struct addressPlaces {
        int32_t count = 0;
        bool boundLogged = false;
        bool timeoutLogged = false;
        bool messageTimeoutLogged = false;
        bool notTakingLogged = false;
    };
    std::unordered_map<uint32_t, addressPlaces> m_places;
    std::mutex m_watchMutex;
    std::condition_variable m_watchWake;  // news, or the watch is to quit
    bool m_watchStop = false;     // the listener has stopped
    bool m_watchQuit = false;     // the watch ends now
    bool m_watchRunning = false;  // m_watchThread runs the watch (it clears this as it ends)
    // Counts the news (a connection taken or ended, a stop), so that no wake-up is missed.
    uint64_t m_watchNews = 0;
    // The addresses whose refusal at the bound of all connections was logged since the
    // bound last let a connection in, and the refusals of the interval; the listener's own
    // (and its stop's, once it has ended).
    std::unordered_set<uint32_t> m_refusedAtBound;
    struct boundRefusals {
        uint64_t intervalStart = 0;  // monotonic milliseconds; 0: no interval yet
        int32_t loggedSingly = 0;
        int32_t summed = 0;
        std::unordered_set<uint32_t> summedAddresses;
        int32_t bound = 0;  // the bound when the last of them was refused
    };
    boundRefusals m_boundRefusals;
    platform::Thread m_watchThread;
    platform::Thread m_listenThread;
    gthreadSynchCounter m_listed;
    std::atomic<int32_t> m_listedOthers{0};  // listed connections that are not data links
    gthreadSynchCounter m_threads;
    std::unique_ptr<_fsocket> m_listener;
    std::atomic<bool> m_listening{false};
    std::atomic<uint16_t> m_port{0};
    gevent m_listenerEnded;  // set while no listener runs
    platform::Thread m_retryThread;  // while a start that could not listen tries again
    std::mutex m_retryMutex;
    std::condition_variable m_retryWake;
    uint64_t m_retryRound = 0;  // under m_retryMutex; a stop ends the retries of earlier rounds
    settings m_settings;
    std::shared_ptr<plogRecordSink> m_logSink;  // registered with the log while listening
};

// The Security values that gate the server, read at each use.
int gallowConnect();
int gallowRtsRequests();
int gconnectAuthentication();
