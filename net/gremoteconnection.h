// The client side of the peer protocol: one gremoteConnection per remote station that the
// operator added (a station connection, mirrored beside the local station), per distinct
// address list that local registers follow (a data link, and one more of those addresses
// for each further form in which one remote register is followed), and per control that a
// local program runs on another computer (a run-remote-control connection).
//
// A station connection's thread rotates over the station's addresses: connect, receive the
// station (authenticating first when the server asks, or taking it from the station cache
// file when the digest matches), then read the server's messages until the connection is
// lost; its keepalive thread writes a keepalive every second while the connection is up.
// Every writer of the stream holds the connection mutex from its first byte to its flush.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/gstr.h"
#include "net/gnetrequest.h"
#include "net/gremotedialog.h"
#include "net/gpeerprotocol.h"
#include "net/gremotestation.h"
#include "net/gsocket.h"
#include "platform/thread.h"
#include "station/greference.h"

class gremoteConnection;
class gdataLinkForms;
class gnetStatusBistate;
class gguiOwner;
class gremoteServerConnection;

// What the client needs from the user interface; installed through gnetServices. Without
// it nothing is shown or sounded, and authentication is cancelled.
class gremoteClientShell {
public:
    enum class sound { connect, disconnect, loseConnection };

    virtual ~gremoteClientShell() = default;
    virtual void playSound(sound which, bool allowDefault) = 0;
    // The credentials dialog for the station (in the connection's thread, blocking): it
    // calls connection.signOnAtConnect with what the operator enters until that answers 1
    // (then 1) or the operator cancels (0). A socket error of the exchange passes through.
    virtual int askCredentials(gremoteConnection& connection, int32_t addressIndex) = 0;
    // The connection came up: show the station's screens marked SHOW.
    virtual void showStation(const std::shared_ptr<gremoteConnection>& connection) = 0;
    // Closes every window of the connection's screens (they are about to go): true once no
    // window shows one of them, false when the user interface could not take them away (it
    // has ended, or the connection's owner cancelled the wait). The screens are freed only
    // after a true.
    virtual bool closeScreenWindows(gremoteConnection& connection) = 0;
    // The answer to a sign-on at a remote station, for the waiting Sign On dialog.
    virtual void postSignOnResult(int accepted) = 0;
    // The prompts of a control that runs at the remote station on the operator's behalf,
    // in the GUI thread: kind 0 information, 1 plain, 2 error; confirm answers 1 for
    // OK or Yes; input answers 1 with the entered text in value. The owner takes the
    // prompt away (the answer is then a refusal) when the connection goes or comes anew.
    virtual void messageBox(const gstr& caption, int kind, const gstr& text, const std::shared_ptr<gguiOwner>& owner) = 0;
    virtual int confirmBox(const gstr& caption, bool yesNo, const gstr& text, const std::shared_ptr<gguiOwner>& owner) = 0;
    virtual int inputBox(const gstr& caption, const gstr& text, gstr& value, const std::shared_ptr<gguiOwner>& owner) = 0;
    // The dialog of such a control (its description and values in this program's own
    // form, titled with the caption), its updates and its end; the window answers through
    // gremoteDialog::answer. Without a window system the dialog is cancelled at once.
    virtual void showDialog(const std::shared_ptr<gremoteConnection>& connection, int32_t generation, int32_t handle,
                            const gstr& caption, std::vector<uint8_t> dialog);
    virtual void updateDialog(gremoteConnection& connection, int32_t handle, std::vector<uint8_t> update) {
        (void)connection, (void)handle, (void)update;
    }
    virtual void endDialog(gremoteConnection& connection, int32_t handle) { (void)connection, (void)handle; }
};

// The installed shell, or null.
gremoteClientShell* gremoteShell();

// A local register's follower of a register of another computer, on a data link.
class gremoteSubscription {
public:
    virtual ~gremoteSubscription() = default;
    // The remote register's name.
    virtual const gstr& remoteName() const = 0;
    // The local register's name, for the log.
    virtual const gstr& localName() const = 0;
    // [byte class][string name] and, for analog, [uint32 element count]: the form in which
    // the follower reads the register's updates.
    virtual void writeSubscription(gstream& stream) = 0;
    // Code 9 masks the local register automatically; any other clears that mask, then 8
    // makes it invalid and 6 reads the value from the stream. In the data link's thread.
    virtual void receiveUpdate(uint8_t code, gstream& stream) = 0;
    // The link is down: the register becomes invalid. On the executor.
    virtual void linkDown() = 0;
};

// The program that waits for a control it ran on another computer.
class gremoteWaitingTask {
public:
    virtual ~gremoteWaitingTask() = default;
    // The control ended: 1 finished, 0 failed or unknown. Called once.
    virtual void complete(int result) = 0;
    // A read (83) or write (84) of one of the program's variables: reads the rest of the
    // request from the stream and writes the answer to it (the connection sends it on).
    // A name without a kind is fsocketError 3.
    virtual void serveVariable(uint8_t code, gstream& exchange) = 0;
    // The program's name (the parent of the remote control).
    virtual gstr programName() = 0;
    // When the program is itself a control run for another computer: that computer's
    // connection, to which the run's prompts go on. Null: they are shown here.
    virtual gremoteServerConnection* requester() { return nullptr; }
    // Runs the work in the program's thread, while it waits (the forwarded prompts).
    virtual void post(std::function<void()> work) = 0;
};

// A station connection is also a station reference's target: screens, their documents and
// the station choosers hold it through a greference, which keeps it from being deleted.
class gremoteConnection : public gremoteStationMirror,
                         public gstationConnection,
                         public std::enable_shared_from_this<gremoteConnection> {
public:
    enum class role { station, dataLink, remoteControl };
    enum connectionState : int { connected = 0, notConnected = 1, closing = 2 };

    struct settings {
        int32_t disconnectLevel = 0;
        int32_t useCachedStation = 0;
        int32_t useLocalImages = 0;
        int32_t logOnlyAlarms = 0;
    };

    struct status {
        int32_t connectedIndex, tryingIndex, range, position;
    };

    gremoteConnection(role kind, const settings& s);
    ~gremoteConnection() override;
    gremoteConnection(const gremoteConnection&) = delete;
    gremoteConnection& operator=(const gremoteConnection&) = delete;

    role kind() const { return m_role; }
    const settings& connectionSettings() const { return m_settings; }

    // --- addresses (set before start)
    void setAddressCount(int32_t n);
    int32_t addressCount() const { return static_cast<int32_t>(addresses.size()); }
    std::vector<uint32_t> addresses;   // network order
    std::vector<gstr> computerNames;
    gstr stationName;

    // --- station connection
    // Starts the connection thread and the keepalive thread. idle: wait for requestConnect.
    void start(bool idle = false);
    int state();
    // The operator's Connect (1) or Disconnect (0).
    void requestConnect(int connect);
    // Closes for good: the threads end; stop() also waits for them.
    void disconnect();
    void stop();
    // Closes for good and waits up to the limit for the threads that start() started (the
    // connection's may be in a call to the system that does not answer, a file's): true once
    // they ended (and are joined), false when one still runs. A connection whose thread was
    // left must outlive it; a later call (a zero limit too) joins them once they ended.
    bool stopWithin(std::chrono::milliseconds limit);
    status getStatus();
    // The server's address of the connection when up (network order), else 0.
    uint32_t remoteAddress();

    // --- authentication and sign-on
    // One authentication exchange: 1 accepted (the credentials are kept for reconnects),
    // 0 refused (after the warning). In the connection's thread, before it is up.
    int signOnAtConnect(const gstr& name, const gstr& password);
    // The name and password this station's server last accepted (a null name before the
    // first acceptance); from any thread, as data links to that computer answer with them.
    struct credentials {
        gstr name;
        gstr password;
    };
    credentials acceptedCredentials();
    // The server asked for authentication at the connection's latest connect.
    bool askedToAuthenticate() const { return m_askedToAuthenticate.load(); }
    // A sign-on at the remote station on a connection that is up; writes and flushes.
    // 0 when the connection is not up (nothing is sent).
    int sendSignOn(const gstr& name, const gstr& password);

    // References lock the connection mutex, the one every writer of the stream holds.
    std::recursive_mutex& stationMutex() override { return mutex; }

    // --- the mirror's requests of the connection
    bool isConnected() override { return state() == connected; }
    void sendAcknowledge(const gstr& screenName) override;
    int sendRunRequest(int32_t requestId, int32_t controlId, const gstr& oldControlId) override;
    void countAlarmChange(int presentBefore, int activeBefore, int presentAfter, int activeAfter) override;
    // Under the client's reference lock: other threads attach and detach the followers.
    void statusChanged(gregister& reg, int raise) override;

    // Writes under the connection mutex when the connection is up: the bytes and a flush.
    // A socket error closes the socket (the connection's thread sees the loss). 1 when
    // written, 0 when the connection was not up or the write failed.
    int writeIfConnected(const std::function<void(gstream&)>& write, int32_t generation = -1);
    // Closes the socket: the connection's thread sees the loss.
    void closeSocket();

    // --- data link
    // A data link of these addresses, not started.
    static std::shared_ptr<gremoteConnection> newDataLink(const std::vector<uint32_t>& addresses);
    // Before the link starts.
    void addSubscription(gremoteSubscription* subscription);
    // False when the subscription is not this link's.
    bool removeSubscription(gremoteSubscription* subscription);
    int32_t subscriptionCount();
    // Works out the form of each subscription, then starts the data-link and keepalive
    // threads. An update does not say its form, so one connection carries one form of a
    // register: the link subscribes the first form of each register, and further links of
    // the same addresses, which this one owns, starts and stops, the further forms.
    void startDataLink();

    // --- run-remote-control connection
    // 0 sent and accepted (or remote controls are not enabled), 1 no connection, 2 no such
    // control on the server. On 0 with a task, the task is completed when the control ends.
    // The arguments are (name, value) pairs.
    static int runRemoteControl(uint32_t address, const gstr& control,
                                const std::vector<std::pair<gstr, gstr>>& arguments, int allowDialogs,
                                std::shared_ptr<gremoteWaitingTask> task);

    // --- counters and flags (plain fields shared without a lock, as the threads poll them)
    std::atomic<int32_t> connectedIndex{-1};
    std::atomic<int32_t> tryingIndex{0};
    std::atomic<int32_t> registered{0};
    std::atomic<int32_t> requestFlag{0};
    std::atomic<int32_t> stayDisconnected{0};
    std::atomic<int32_t> closingFlag{0};
    std::atomic<int32_t> runningFlag{0};
    // The dialogs of the station's controls that this computer shows.
    gremoteDialogList remoteDialogs;
    // The two counters a station reference caches, under the names the connection uses:
    // the state generation rises with the station's alarm state and content, the connection
    // generation each time the connection comes up or goes down.
    std::atomic<int32_t>& stateGeneration = stationCounter;
    std::atomic<int32_t>& connectionGeneration = generation;
    std::atomic<int32_t> alarmCount{0};
    std::atomic<int32_t> unacknowledgedCount{0};
    std::atomic<uint32_t> peerVersion{0};

    // The station references (NETWORK sources) of this station, under the client's
    // reference mutex.
    std::vector<gnetStatusBistate*> allReferences;
    std::vector<gnetStatusBistate*> stationReferences;

    // Tests: called in place of each pause of the address rotation (milliseconds); the
    // pause itself is then skipped. Set before start.
    std::function<void(int32_t)> pauseHook;
    // Tests: the address index of every connect attempt, in order.
    std::function<void(int32_t)> attemptHook;

    // The mirrored register's followers and the station references after a connect.
    void attachReferences();

    // The local library's bytes for a station that brings no pictures: those read already,
    // else none, a read of them starting meanwhile (gremoteLibraryRead).
    std::shared_ptr<const gfileBytes> localLibrary() override;
    // In the GUI thread, which draws the screens: the library's bytes that came after the
    // station, while the connection is up with the station they came for, replace its
    // pictures, and its screens look theirs up again.
    void takeLateLibrary();

    // The owner of what the user interface shows for the connection in its threads' name
    // (the credentials dialog, the closing of its screen windows): cancelled when the
    // connection closes, so that no such wait outlives it and none holds the GUI thread
    // while that thread waits for the connection's threads.
    std::shared_ptr<gguiOwner> guiOwner;

private:
    friend class gremoteClient;

    void connectionThread();
    void keepaliveThread();
    void dataLinkThread();
    // One data-link connection to the address at the index, up to its first update;
    // true when the server asked for authentication and the link answered.
    bool openDataLink(int32_t index);
    // The first message of a link that did not answer a request: it tells whether the
    // server at that address asks.
    void noteFirstMessage(int32_t index, uint8_t code);
    // An update of the register of that name, to each of its followers (under the
    // subscription lock); no follower: a protocol error.
    void receiveUpdate(uint8_t code, const gstr& name, gstream& s);
    // Groups the subscriptions by register and form, and makes the links of the further forms.
    void separateForms();
    // The link's answer to the server's authentication request, with the credentials of a
    // station connection to that computer; a refusal is logged (once while it lasts) and
    // ends the attempt.
    void authenticateDataLink(uint32_t address);
    [[noreturn]] void refuseDataLink(uint32_t stringId, uint32_t address);
    void remoteControlThread();
    // Waits up to ms, or until the connection closes or a request arrives.
    void pause(int32_t ms);
    void sleepUnlessClosing(int32_t ms);
    bool openSocket(uint32_t address);
    gsocketStream& stream() { return *m_stream; }
    void handleLoss(int32_t code);
    // Asks the user interface to close the screens' windows; true once none is left.
    bool closeScreenWindows();
    void receiveStation();
    void receiveStationCached();
    void writeCacheFile(const uint8_t digest[gpeer::digestSize], const std::vector<uint8_t>& body);
    void authenticate();
    int authenticationExchange(const gstr& name, const gstr& password);
    [[noreturn]] void receiveLoop(bool remoteControl);
    // The receive loop's handlers, one per message (or family of messages that read
    // alike): each reads the rest of its message; remoteControl tells the connection kind.
    using messageHandler = void (gremoteConnection::*)(uint8_t code, gstream& s, bool remoteControl);
    struct messageRoute {
        messageHandler handler = nullptr;
        bool stationOnly = false;  // a run-remote-control connection fails it
    };
    static constexpr size_t messageCodes = 256;
    static const std::array<messageRoute, messageCodes>& messageRoutes();
    void onRegisterMessage(uint8_t code, gstream& s, bool remoteControl);
    void onLogEvent(uint8_t code, gstream& s, bool remoteControl);
    void onRemoteRequest(uint8_t code, gstream& s, bool remoteControl);
    void onDialog(uint8_t code, gstream& s, bool remoteControl);
    void onDialogUpdate(uint8_t code, gstream& s, bool remoteControl);
    void onSignedOff(uint8_t code, gstream& s, bool remoteControl);
    void onUserRecord(uint8_t code, gstream& s, bool remoteControl);
    void onSignOnRefused(uint8_t code, gstream& s, bool remoteControl);
    void onLowerSignedOn(uint8_t code, gstream& s, bool remoteControl);
    void onSignOnAccepted(uint8_t code, gstream& s, bool remoteControl);
    void onSalt(uint8_t code, gstream& s, bool remoteControl);
    void onControlEnded(uint8_t code, gstream& s, bool remoteControl);
    void onControlError(uint8_t code, gstream& s, bool remoteControl);
    void onThirdComputerError(uint8_t code, gstream& s, bool remoteControl);
    void onStationClosing(uint8_t code, gstream& s, bool remoteControl);
    void onControlStopped(uint8_t code, gstream& s, bool remoteControl);
    void onVariable(uint8_t code, gstream& s, bool remoteControl);
    [[noreturn]] void onServerStops(uint8_t code, gstream& s, bool remoteControl);
    void controlError(gstream& s, bool remoteControl);
    // A run whose program serves another computer hands the run's prompts and errors on to
    // that computer; true when the code was one of them.
    bool forwardToRequester(uint8_t code, gstream& s);
    // Hands the mirrored screens' changed rectangles to their windows, after a burst of
    // register messages.
    void repaintIfDue();
    void postScreenUpdates();
    void warning(uint32_t stringId);
    void userChanged();

    role m_role;
    settings m_settings;
    std::unique_ptr<gsocketStream> m_stream;
    platform::Thread m_thread;
    platform::Thread m_keepalive;
    std::mutex m_waitLock;
    std::condition_variable m_wake;
    // The threads that start() started, and which of them have ended; under m_waitLock.
    bool m_stationThreads = false;
    int m_threadsRunning = 0;
    std::condition_variable m_threadEnded;
    // Each of start()'s threads says its end last.
    void sayThreadEnded();
    std::mutex m_pendingLock;
    gstr m_pendingPassword;
    std::mutex m_authLock;
    gstr m_authName;
    gstr m_authPassword;
    std::atomic<bool> m_askedToAuthenticate{false};
    // A data link's thread: whether the server at each address asks the link to
    // authenticate, as the link last saw it. The link can only tell by the bytes that
    // arrive: it waits for the request before its list where it expects one, and learns
    // otherwise from what comes first.
    enum class linkAuthentication : uint8_t { unknown, asked, notAsked };
    std::vector<linkAuthentication> m_linkAuthentication;
    // The attempt ended on what it learned of the server's authentication: try that
    // address again at once.
    bool m_linkRetryAtOnce = false;
    // The credentials the server refused to the link (not offered again), and the text of
    // the refusal last logged (0 once the link is up).
    bool m_linkCredentialsRefused = false;
    credentials m_linkRefused;
    uint32_t m_linkRefusalLogged = 0;
    std::mutex m_subscriptionLock;
    // The subscriptions added before the link started.
    std::vector<gremoteSubscription*> m_subscriptions;
    // From the start: the followers of each register in the one form this link subscribes it
    // in, with the subscription's bytes, and whether an update of it came since the link
    // last connected.
    struct followedForm {
        gstr name;
        std::vector<uint8_t> subscription;
        std::vector<gremoteSubscription*> followers;
        bool heard = false;
    };
    std::vector<followedForm> m_followed;
    // The forms of the registers that this link and the links of the further forms follow,
    // and the place of this link among them (0: the first forms).
    std::shared_ptr<gdataLinkForms> m_forms;
    size_t m_formLayer = 0;
    std::vector<std::shared_ptr<gremoteConnection>> m_formLinks;
    std::shared_ptr<gremoteWaitingTask> m_task;
    gremoteServerConnection* m_requester = nullptr;
    int32_t m_requesterId = 0;
    gforwardedDialogs m_forwardedDialogs;
    // The library's bytes that a read brought after the station had been received without
    // them, and the reception (m_receptions) they are for; under the connection mutex.
    std::shared_ptr<const gfileBytes> m_lateLibrary;
    int32_t m_lateFor = 0;
    std::atomic<int32_t> m_receptions{0};
    // Asks the GUI thread to take the late library's bytes.
    void postLateLibrary();
    // The connection thread's: register messages were applied since the last repaint.
    bool m_repaintDue = false;
    // The connection thread's: the screens were kept at a loss, as a window might still show
    // them. They go once the windows have (the next attempt asks again), or with the
    // connection, which the windows' station references keep until then.
    bool m_screensHeld = false;
    std::chrono::steady_clock::time_point m_lastRepaint;
};
