// The socket layer under the peer protocol and discovery: _fsocket (one TCP socket),
// gsocketStream (the protocol stream over an accepted or connected socket) and
// gudpSocket (one datagram socket). Failures of the TCP forms throw fsocketError with the
// code of the system error; the datagram socket never throws.
//
// Closing from another thread is how a thread blocked in accept or receive is stopped:
// close() shuts the socket down (which wakes the blocked call) and marks it closed, and the
// descriptor itself is released only by the destructor (or the next bind), so that no other
// thread can meet a reused descriptor number.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/fsocketerror.h"
#include "foundation/gstr.h"
#include "foundation/gstream.h"

class gsocketStream;
class gnetSender;

// The fsocketError code of a system error number.
int32_t gsocketErrorCode(int error);

class _fsocket {
public:
    _fsocket() = default;
    // Takes an accepted or otherwise open descriptor.
    explicit _fsocket(int descriptor) : m_fd(descriptor) {}
    ~_fsocket();
    _fsocket(const _fsocket&) = delete;
    _fsocket& operator=(const _fsocket&) = delete;

    // Creates a TCP socket bound to every local address and the port (0: any); noDelay sets
    // TCP_NODELAY. A listening socket may be bound again at once after the last one closed.
    // Throws std::logic_error when the object already has an open socket, fsocketError when
    // the system refuses (the object is left without a socket).
    void bind(uint16_t port, int noDelay);
    void listen();
    // The system's error number of the last bind or listen that failed (0: none), for a
    // report of why.
    int lastSystemError() const noexcept { return m_lastError.load(); }
    // The next connection, or null when the socket was closed (or the connection went
    // before it was taken). Without a socket: null at once.
    std::unique_ptr<gsocketStream> accept();
    // 1 connected; 0 refused, timed out or unreachable; other failures throw.
    int connect(uint32_t addressNetworkOrder, uint16_t port);
    // Shuts the socket down and marks it closed; harmless when there is none.
    void close();
    // Exactly count bytes; a closed socket or an orderly end throws code 2.
    void receive(void* buffer, int32_t count);
    // One receive of up to count bytes (0 when count is below 1).
    int32_t receiveSome(void* buffer, int32_t count);
    // All count bytes; any failure throws code 2. Without a socket nothing is sent.
    void send(const void* buffer, int32_t count);
    // A send that cannot go on for that long fails (0: no limit): a peer that stops
    // reading then costs a writer at most this long.
    void setSendTimeout(int32_t milliseconds);
    int32_t sendTimeout() const noexcept { return m_sendTimeoutMs.load(); }
    // Sends what the socket takes now, without waiting: the count sent, 0 when it takes
    // nothing now, -1 when the socket is closed or the send failed.
    int64_t sendAvailable(const void* buffer, size_t count);
    // Waits up to the time (-1: without limit) for room to send: 1 room (or a failure that
    // the next send meets), 0 none within the time.
    int waitWritable(int32_t milliseconds);
    // The descriptor, for a poll set; -1 when there is none.
    int descriptor() const noexcept { return m_fd.load(); }
    // Waits up to the time (-1: without limit) for a byte to read: 1 when there is one (or a
    // failure or end that the next receive meets), 0 none within the time.
    int waitReadable(int32_t milliseconds);
    // A receive that waits longer fails (code 14); 0: no limit. Tests bound their waits so.
    void setReceiveTimeout(int32_t milliseconds);
    // Probes an idle connection and gives up a write that stays unanswered, both within
    // seconds, so that a peer that vanished without a word is noticed.
    void setKeepAlive();
    // The size the system keeps for bytes received but not yet read (tests shrink it).
    void setReceiveBuffer(int32_t bytes);

    int isOpen() const noexcept { return m_fd.load() >= 0 && !m_closed.load(); }
    // The bound port (host order), 0 when unknown.
    uint16_t localPort() const;
    // The other end's IPv4 address in network order, 0 when unknown. An accepted socket
    // keeps the address it was accepted from, even once the peer has gone.
    uint32_t peerAddress() const;

private:
    void release();
    // Waits up to the time (-1: without limit) for the poll events: 1 when they (or a failure)
    // came, 0 when none did; 1 at once without a socket.
    int waitReady(short events, int32_t milliseconds);

    std::atomic<int> m_fd{-1};
    std::atomic<bool> m_closed{false};
    std::atomic<int32_t> m_sendTimeoutMs{0};
    std::atomic<uint32_t> m_peer{0};  // the other end's address as accepted (network order), 0 unknown
    std::atomic<int> m_lastError{0};  // the system's error number of the last failed bind or listen
};

// The peer protocol's stream over one socket, which it owns. Its writes are sent in the
// writing thread, or, once it gathers for a sender, collected and sent by the sender's
// thread: a writer then never waits for its peer, and the changes that come while a send
// goes on leave together in the next one.
class gsocketStream : public gstream {
public:
    explicit gsocketStream(int descriptor) : m_socket(descriptor) {}
    gsocketStream() = default;
    ~gsocketStream() override;
    _fsocket& socket() noexcept { return m_socket; }

    void writeRaw(const void* bytes, int32_t n) override;
    void readRaw(void* bytes, int32_t n) override;

    // Reads take what has arrived in one receive and keep the rest for the next reads (a
    // peer that reads a whole station field by field). Off by default: the server's reads
    // leave everything after a message in the socket.
    void bufferReads(bool on);
    // Bytes received and not yet read (only when reads are buffered): while there are, the
    // next read does not wait for the peer.
    size_t pendingReads() const noexcept { return m_filled - m_taken; }

    // A message that has begun must have arrived whole within this long (0: no bound): a read
    // that waits for the rest of it past then fails, so a peer that stops in the middle of a
    // message cannot hold its connection for ever. Between messages a read waits as long as
    // the peer stays silent. Set before the stream is read.
    void setMessageAllowance(int32_t milliseconds) noexcept { m_messageAllowanceMs = milliseconds; }
    int32_t messageAllowance() const noexcept { return m_messageAllowanceMs; }
    // Whether a read failed because its message did not arrive whole in time.
    bool messageTimedOut() const noexcept { return m_messageTimedOut; }
    // Held by the stream's reader from a message's first byte until the message has been
    // read whole: the reads meanwhile wait for the peer only up to the message's deadline.
    // What the reader does with a message once it is read is not the peer's time.
    class messageDeadline {
    public:
        explicit messageDeadline(gsocketStream& stream);
        ~messageDeadline();
        messageDeadline(const messageDeadline&) = delete;
        messageDeadline& operator=(const messageDeadline&) = delete;

    private:
        gsocketStream& m_stream;
    };

    // While a flag is given, a write that finds it set closes the socket and fails: a long
    // message that its writer gives up (a station whose server stops) ends at once, and the
    // peer meets the close. Given and taken back by the writer, under its write lock.
    void abandonWritesWhen(const std::atomic<bool>* flag) noexcept { m_abandonWhen = flag; }

    // From now on what is written is gathered and sent by the sender. A peer that stops
    // taking what is sent goes at its send time-out or as soon as the bytes gathered for it
    // and not yet taken by a send would pass maxGatheredBytes, whichever comes first: the
    // time-out ends a stalled peer however little is written to it, and the bound keeps the
    // memory one stalled peer holds, so on a busy link it goes by the bound before the
    // time-out. A peer that goes by the time-out is failed by the sender; one that goes by
    // the bound fails the write that would pass it. A failed send fails the stream too.
    static constexpr size_t maxGatheredBytes = size_t{16} << 20;
    void gatherFor(gnetSender& sender);
    // Sends what has been gathered, in the calling thread, in order with the sender's sends;
    // waits for room up to the socket's send time-out, then fails the stream.
    void sendGathered();

    // The sender's side: sends what is gathered as far as the socket takes it now.
    enum class progress { done, blocked, failed };
    progress sendWhatFits();
    // While blocked: when the peer has taken nothing for the send time-out (steady clock,
    // in nanoseconds); 0 when it is not blocked or has no time-out.
    int64_t stallDeadline() const noexcept;
    // Fails the stream: its socket closes, and its reader ends the connection.
    void fail();
    // Whether the stream was failed because its peer did not take what was sent (its send
    // time-out or the bound of what is gathered), not by an error or a close.
    bool failedForNotTaking() const noexcept { return m_notTaking.load(); }

private:
    progress sendWhatFitsLocked();
    // Within a message: waits for a byte to read up to the message's deadline, and fails the
    // read when none has come by then.
    void awaitMessageBytes();

    _fsocket m_socket;
    std::atomic<gnetSender*> m_sender{nullptr};
    std::mutex m_gatherLock;                 // the gathered bytes
    std::vector<unsigned char> m_gathered;
    std::mutex m_sendLock;                   // one send at a time, in gathering order
    std::vector<unsigned char> m_sending;    // taken from the gathered bytes; sent up to m_sent
    size_t m_sent = 0;
    std::atomic<int64_t> m_blockedSince{0};  // steady nanoseconds; 0 while the socket takes what is sent
    std::atomic<bool> m_scheduled{false};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_notTaking{false};
    // The sender's intake: set while the stream is on it, linked by m_nextScheduled.
    friend class gnetSender;
    std::atomic<bool> m_inIntake{false};
    gsocketStream* m_nextScheduled = nullptr;
    static constexpr size_t readBufferSize = 65536;
    std::vector<unsigned char> m_received;   // received; taken up to m_taken, filled up to m_filled
    size_t m_taken = 0;
    size_t m_filled = 0;
    bool m_bufferReads = false;
    const std::atomic<bool>* m_abandonWhen = nullptr;  // the writer's, under its write lock
    // The reader's own: when the message being read must be whole (steady clock, in
    // nanoseconds; 0 between messages).
    int64_t m_messageDeadline = 0;
    int32_t m_messageAllowanceMs = 0;
    bool m_messageTimedOut = false;
};

// A thread that sends what gathering streams collected, each stream's bytes in order. It
// never waits for one peer: a stream whose socket is full waits for room beside the others,
// and one whose peer takes nothing for its send time-out is failed.
class gnetSender {
public:
    // Started on first use; it lives as long as the process.
    static gnetSender& instance();
    // The stream has bytes to send.
    void schedule(gsocketStream& stream);
    // The stream goes: once this returns the thread neither sends for it nor will.
    void forget(gsocketStream& stream);

private:
    gnetSender();
    void run();
    // Under m_lock: moves the streams scheduled since the last look into the queue, in the
    // order they came.
    void takeIntake();
    // Under m_lock: sends for the streams scheduled before the round began.
    void sendRound(std::unique_lock<std::mutex>& hold);
    // Under m_lock: waits (at most until the earliest stall deadline) for room in a blocked
    // stream or for a schedule, then queues the streams that have room and fails the
    // stalled ones.
    void waitForRoom(std::unique_lock<std::mutex>& hold, bool mayWait);

    std::mutex m_lock;
    std::condition_variable m_done;
    std::deque<gsocketStream*> m_queue;
    std::vector<gsocketStream*> m_blocked;  // waiting for room in their sockets
    gsocketStream* m_current = nullptr;
    bool m_currentForgotten = false;
    // A schedule takes no lock: the writer (the executor among them) never waits for the
    // sender, which may be in the middle of its bookkeeping.
    std::atomic<gsocketStream*> m_intake{nullptr};
    std::atomic<bool> m_sleeping{false};
    int m_wake = -1;  // an eventfd that a schedule writes while the thread sleeps
};

// A UDP peer: IPv4 address in network order, port in host order.
struct gudpPeer {
    uint32_t address = 0;
    uint16_t port = 0;
};

class gudpSocket {
public:
    // Creates a datagram socket bound to every local address and the port (0: any). A
    // failing bind is not reported; the socket then receives nothing.
    explicit gudpSocket(uint16_t port);
    ~gudpSocket();
    gudpSocket(const gudpSocket&) = delete;
    gudpSocket& operator=(const gudpSocket&) = delete;

    int isOpen() const noexcept { return m_fd >= 0 && !m_closed.load(); }
    uint16_t localPort() const;
    // Address 0: the broadcast address (broadcasting must be enabled). The count sent or -1.
    int32_t sendTo(const void* buffer, int32_t count, const gudpPeer& peer);
    void enableBroadcast();
    // Waits for a datagram of exactly count bytes (others are dropped): 1 with its sender,
    // 0 when the socket was closed or receiving failed.
    int receiveFrom(void* buffer, int32_t count, gudpPeer& peer);
    // 1 when a datagram is ready within the time, 0 on time-out, close or error.
    int waitReadable(int32_t milliseconds);
    // The next datagram's sender without taking it; 0 on error.
    uint32_t peekSender();
    // 1 unless the next datagram is exactly count bytes long; 0 on error.
    int nextIsNotLength(int32_t count);
    void discard();
    // Takes the next datagram: 1 when it filled exactly count bytes.
    int receiveExact(void* buffer, int32_t count);
    // Wakes a blocked receiver and marks the socket closed; the descriptor goes with the object.
    void close();

private:
    int m_fd = -1;
    int m_wake = -1;
    std::atomic<bool> m_closed{false};
};

// The host name of an IPv4 address (network order) by reverse lookup, or a null string.
// A computer's name is the system's: the resolver's bytes, in the file system's encoding.
gstr ghostNameOfAddress(uint32_t addressNetworkOrder);
// True when the two names name the same computer as the resolver reads them: an ASCII
// letter matches itself in either case (host names do), every other byte only itself, so
// that names that differ outside ASCII (Åsa-PC, åsa-PC) stay two computers.
bool gsameComputerName(const gstr& a, const gstr& b);
// The dotted text of an IPv4 address (network order).
gstr gaddressText(uint32_t addressNetworkOrder);
// Every IPv4 address of this computer's interfaces (network order, each once, loopback
// included): the addresses its own answers to a discovery probe come from, which
// resolving the host name need not give. False when the interfaces cannot be read.
bool gownAddresses(std::vector<uint32_t>& addresses);
