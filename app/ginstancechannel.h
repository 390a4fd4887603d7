// ginstanceChannel: keeps the program to one running instance per user and program folder,
// and carries command texts from a second start (or another program of the same user) to
// the running instance. The first instance holds a lock file and listens on a local socket
// beside it that only its owner may open; every connection is checked once more for the
// peer's user, so that another user's program cannot open or close stations here. The
// folder's path is used as its bytes (it may be no text of the locale, nor UTF-8).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/ghandoverconversation.h"
#include "platform/endbounds.h"

class QObject;
class QSocketNotifier;
class QTimer;
class gstationCommandTarget;

// What a channel is given besides its folder and its user, once, at its making.
struct ginstanceChannelServices {
    // Optional, for tests: runs on the thread of the claim's and the close's folder calls
    // before them, where a folder that does not answer would hold them. Null in the program.
    std::function<void()> beforeFolderCalls;
};

class ginstanceChannel {
public:
    enum class claimResult {
        first,        // this is the running instance now
        running,      // another instance holds the folder: hand the command line over and end
        unavailable,  // the lock cannot be taken at all (error() says why): run without the channel
    };

    static const char lockFileName[];
    static const char socketName[];
    // The text that asks the running instance to come to the front; every other text is a
    // station command.
    static const char raiseCommand[];
    // What a later start and the running instance say (an instance whose end has begun
    // included) is ghandOverConversation's.
    // How long a later start waits for the running instance, its answer included: the bound
    // of the whole conversation (the connect, every send and the answer together).
    static constexpr std::chrono::milliseconds handOverLimit{5000};
    // The most connections one pass of the window's loop takes: a stream of connecting
    // programs waits its turn behind the window's other work.
    static constexpr int acceptBatch = 16;
    // The most connections held at once: what else the program opens keeps its descriptors
    // however many connections another program makes; more wait in the socket's backlog.
    static constexpr size_t connectionsLimit = 32;
    // How long a connection may last: a later start gives up well before, so one still open
    // then holds a place for nothing.
    static constexpr std::chrono::milliseconds connectionLimit = 2 * handOverLimit;
    // The descriptors a connection never takes: below this many free ones the socket rests
    // as when none is left, so that the program's other work (a thread's start among them)
    // still finds its own.
    static constexpr int descriptorsReserve = 16;
    // How long the socket rests when it cannot take a connection (the program's descriptors
    // are all in use, say) before it tries again; it never closes for that.
    static constexpr std::chrono::milliseconds acceptRetry{250};

    // Where the lock file and the socket live: $ORVANT_HOME when set (one instance per
    // program folder), else $XDG_RUNTIME_DIR, else the program's data folder.
    static std::string defaultFolder();

    // Connections are accepted only from programs that run as allowedUid.
    explicit ginstanceChannel(std::string folder = defaultFolder(), uid_t allowedUid = ::geteuid());
    ginstanceChannel(std::string folder, uid_t allowedUid, ginstanceChannelServices services);
    ~ginstanceChannel();
    ginstanceChannel(const ginstanceChannel&) = delete;
    ginstanceChannel& operator=(const ginstanceChannel&) = delete;

    // How long the claim waits for the folder's calls (the folder made, the lock's open and
    // lock, the socket's file): the folder may be on a share that stopped answering.
    static constexpr std::chrono::milliseconds claimLimit{3000};
    // How long the close waits for the socket's file to go and the lock to be let go.
    static constexpr std::chrono::milliseconds closeLimit = platform::endBounds::instanceFolder;

    // Takes the folder's lock and, when it was free, listens for the texts of later starts.
    // The folder's calls run on a thread of their own: a folder that has not answered within
    // fileLimit leaves them there, and this start goes on as the first instance without the
    // socket (folderNotAnswered; error() says so). A lock the left calls take later is kept
    // for the run, so that a later start does not run as a second instance; a socket they
    // make is removed again, as nobody here would answer on it.
    claimResult claim();
    // Stops listening, removes the socket and lets the lock go, as the destructor does: for
    // an end that does not come back to the destructor. Later starts still waiting on the
    // socket are refused, as during the end. The socket file's removal and the lock's release
    // wait no longer than closeLimit together; past it they are left on their thread.
    void close();
    // The claim left the folder's calls unanswered at fileLimit (error() says so).
    bool folderNotAnswered() const noexcept { return m_folderNotAnswered; }
    // The bound of the claim's wait (tests shorten it).
    std::chrono::milliseconds fileLimit = claimLimit;
    // The program's end has begun: no text runs any more (those waiting are dropped, and
    // setTarget is no longer heeded), and every later start that waits for its answer, or
    // comes later, is refused and told so.
    void beginEnd();
    // The end without the window's thread, from that end's own thread: the socket's file goes
    // (waited for at most closeLimit), so that no later start finds it; the rest of the channel
    // goes with the process.
    void leaveSocketFile();
    // Why the lock or the socket failed; empty when nothing failed.
    const std::string& error() const noexcept { return m_error; }
    bool listening() const noexcept;
    const std::string& socketPath() const noexcept { return m_socketPath; }

    // The object that runs the texts received. Until one is set, and while it holds every
    // text (its start-up), received texts wait, and so do station commands while a modal
    // dialog of the program is open (a prompt of the station's controls aside: the close
    // takes it away) or the target opens or closes its station; then they run in the order
    // they came (a request to come to the front at the head of the queue runs at once). The
    // target is told once of each station command that waits (stationCommandWaits).
    void setTarget(gstationCommandTarget* target);
    // Texts received and not run yet.
    size_t waitingTexts() const noexcept { return m_queued.size(); }
    // How often waiting texts look again whether they may run.
    static constexpr std::chrono::milliseconds waitingRetry{100};

    // How long a later start waits for its station file's path to be resolved.
    static constexpr std::chrono::milliseconds pathResolveLimit{1000};
    // What a later start hands over: the request to come to the front, then, when its
    // command line names a station file, the command that opens it (the path made absolute,
    // as the running instance has a working folder of its own). Its "." and ".." parts are
    // resolved (resolve: platform::absolutePath unless given) on a thread of their own, which
    // may wait on a file system that stopped answering: past resolveLimit it is left, and the
    // path goes absolute as named (platform::namedAbsolutePath).
    static std::vector<std::string> startTexts(const std::string& stationFile,
                                               std::chrono::milliseconds resolveLimit = pathResolveLimit,
                                               std::function<std::string(const std::string&)> resolve = {});

    enum class handOverResult {
        handedOver,       // taken and confirmed: the instance runs the texts
        notReached,       // no instance of allowedUid listens in the folder
        notAnswered,      // the instance did not read the texts within the limit (it hangs, or
                          // is stopped), or ended the connection without an answer
        readNotAnswered,  // it read every text but gave no answer within the limit: an older
                          // program, which runs texts as they come, or one that hung then
        refusedEnding,    // its end has begun: it took nothing
    };
    // A later start's side: connects to the instance that listens in folder, checks that it
    // runs as allowedUid, sends the texts and waits for the answer that it took them, then
    // confirms. Unless handed over, the texts never run in an instance of this program.
    static handOverResult handOver(const std::string& folder, const std::vector<std::string>& texts,
                                   uid_t allowedUid = ::geteuid(), std::chrono::milliseconds limit = handOverLimit);
    // What a later start says when its hand-over to the instance in folder ended so (not
    // handed over).
    static std::string handOverFailureText(handOverResult result, const std::string& folder,
                                           std::chrono::milliseconds limit = handOverLimit);

    // True when the process at the other end of the connected local socket runs as allowedUid.
    static bool peerIsUser(int socketDescriptor, uid_t allowedUid);

private:
    // The socket bound to its path (its bytes) and listening; -1 with the reason in error.
    // The folder's calls: off the window's thread.
    static int bindSocket(const std::string& socketPath, std::string& error);
    // Serves the listening socket from the window's thread.
    void serve(int listenFd);
    // Runs a folder call on a thread of its own and waits for it until deadline; whether it
    // returned by then (false too when no thread could be had: it did not run).
    bool leaveFolderCall(const char* name, std::function<void()> call, std::chrono::steady_clock::time_point deadline);
    // What a start says of a folder that did not answer the claim.
    std::string folderNotAnsweredText() const;
    // Closes the listening socket and removes its file, with every connection.
    void stopListening();
    // One accepted connection: its descriptor, which the channel alone reads and writes,
    // and what it has said so far.
    struct connection {
        int fd = -1;
        QSocketNotifier* notifier = nullptr;
        // Ends the connection at connectionLimit; it goes with the notifier, its parent.
        QTimer* limit = nullptr;
        ghandOverConversation conversation;
        // The texts were read and their answer is to go on the loop's next pass: an end asked
        // for in this pass (a signal read beside these bytes) refuses them instead.
        bool answerDue = false;
    };

    void acceptConnections();
    // The socket rests for acceptRetry after accept failed with error; said once in the log
    // until it takes connections again.
    void pauseAccepting(int error);
    // Whether more than descriptorsReserve descriptors are free.
    bool descriptorsToSpare() const;
    // Refuses the connections waiting in the socket's backlog (an end that no longer serves).
    void refuseWaiting();
    void readConnection(int fd);
    // The loop's next pass: the answer that was due, unless the end has begun.
    void sendDueAnswer(int fd);
    // Does what the conversation asks after its step; the connection ends unless it goes on.
    void act(int fd, ghandOverConversation::step step);
    void endConnection(int fd);
    // The one way the channel writes to a connection: its one-byte answer, never waiting.
    static bool sendAnswer(int fd, ghandOverConversation::reply answer);
    void queueText(std::string text);
    void runQueued();
    // Whether a text must wait now: it would run inside a modal dialog's (other than a
    // control's prompt) or a menu's own loop, or inside an open or a close of the station.
    bool mustWait() const;
    // Tells the target of each station command that waits and was not told of yet.
    void tellWaiting();

    std::string m_folder;
    const ginstanceChannelServices m_services;
    std::string m_socketPath;
    uid_t m_allowedUid;
    int m_lockFd = -1;
    int m_listenFd = -1;
    bool m_folderNotAnswered = false;
    // The parent of the connections, the listening socket's notifier and the retry timer,
    // and the context of the queued runs: they end with it. Made while listening.
    std::unique_ptr<QObject> m_server;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_retry = nullptr;
    QTimer* m_acceptPause = nullptr;
    bool m_acceptFailureSaid = false;
    std::map<int, std::unique_ptr<connection>> m_connections;
    bool m_ending = false;
    // The end has begun, or was asked for on another thread (a signal) before this thread took it.
    bool ending() const;
    gstationCommandTarget* m_target = nullptr;
    std::deque<std::string> m_queued;
    // How many of the waiting texts, from the head of the queue, the target was told of.
    size_t m_toldWaiting = 0;
    bool m_running = false;
    std::string m_error;
};
