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
#include <memory>
#include <string>
#include <vector>

class QObject;
class QSocketNotifier;
class QTimer;
class gstationCommandTarget;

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
    // A later start's hand-over is a conversation: its first text asks for the answer, the
    // texts follow, then their end; the running instance answers with one byte once it has
    // read them, and runs them only when the sender confirms after that answer. A sender that
    // has given up confirms nothing, so what it sent never runs later by surprise. A sender
    // whose first text is another one (an older program's) has its texts run as they come.
    static const char answerRequest[];
    static const char textsEnd[];
    static const char confirmation[];
    static constexpr char textsTaken = '\x06';
    // The most texts one conversation holds until it is confirmed.
    static constexpr size_t heldTextsLimit = 64;
    // How long a later start waits for the running instance, its answer included.
    static constexpr std::chrono::milliseconds handOverLimit{5000};

    // Where the lock file and the socket live: $ORVANT_HOME when set (one instance per
    // program folder), else $XDG_RUNTIME_DIR, else the program's data folder.
    static std::string defaultFolder();

    // Connections are accepted only from programs that run as allowedUid.
    explicit ginstanceChannel(std::string folder = defaultFolder(), uid_t allowedUid = ::geteuid());
    ~ginstanceChannel();
    ginstanceChannel(const ginstanceChannel&) = delete;
    ginstanceChannel& operator=(const ginstanceChannel&) = delete;

    // Takes the folder's lock and, when it was free, listens for the texts of later starts.
    claimResult claim();
    // Stops listening, removes the socket and lets the lock go, as the destructor does: for
    // an end that does not come back to the destructor.
    void close();
    // Why the lock or the socket failed; empty when nothing failed.
    const std::string& error() const noexcept { return m_error; }
    bool listening() const noexcept;
    const std::string& socketPath() const noexcept { return m_socketPath; }

    // The object that runs the texts received. Until one is set (the start-up is not done)
    // received texts wait, and so do station commands while a modal dialog of the program
    // is open (a prompt of the station's controls aside: the close takes it away) or the
    // target opens or closes its station; then they run in the order they came (a request
    // to come to the front at the head of the queue runs at once).
    void setTarget(gstationCommandTarget* target);
    // Texts received and not run yet.
    size_t waitingTexts() const noexcept { return m_queued.size(); }
    // How often waiting texts look again whether they may run.
    static constexpr std::chrono::milliseconds waitingRetry{100};

    // What a later start hands over: the request to come to the front, then, when its
    // command line names a station file, the command that opens it (the path made absolute,
    // as the running instance has a working folder of its own).
    static std::vector<std::string> startTexts(const std::string& stationFile);

    // A later start's side: connects to the instance that listens in folder, checks that it
    // runs as allowedUid, sends the texts and waits for the answer that it took them, then
    // confirms. False when no such instance listens, or the texts could not be written or
    // were not answered within limit (an instance that hangs): then they never run there.
    static bool handOver(const std::string& folder, const std::vector<std::string>& texts,
                         uid_t allowedUid = ::geteuid(), std::chrono::milliseconds limit = handOverLimit);

    // True when the process at the other end of the connected local socket runs as allowedUid.
    static bool peerIsUser(int socketDescriptor, uid_t allowedUid);

private:
    // Listens on the socket's path (its bytes); false with the reason in m_error.
    bool listen();
    // Closes the listening socket and removes its file, with every connection.
    void stopListening();
    // What one connection has said so far.
    struct handOverConversation {
        enum class stage { first, plain, holding, confirming, finished };
        stage at = stage::first;
        std::string received;
        std::vector<std::string> held;
    };

    void acceptConnections();
    // Takes a text of a connection as its conversation stands; false ends the connection.
    bool takeText(handOverConversation& conversation, int socket, std::string text);
    void queueText(std::string text);
    void runQueued();
    // Whether a text must wait now: it would run inside a modal dialog's (other than a
    // control's prompt) or a menu's own loop, or inside an open or a close of the station.
    bool mustWait() const;

    std::string m_folder;
    std::string m_socketPath;
    uid_t m_allowedUid;
    int m_lockFd = -1;
    int m_listenFd = -1;
    // The parent of the connections, the listening socket's notifier and the retry timer,
    // and the context of the queued runs: they end with it. Made while listening.
    std::unique_ptr<QObject> m_server;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_retry = nullptr;
    gstationCommandTarget* m_target = nullptr;
    std::deque<std::string> m_queued;
    bool m_running = false;
    std::string m_error;
};
