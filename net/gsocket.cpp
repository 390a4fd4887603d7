/*
 * Blocking TCP and UDP sockets over the system calls, plus a way to send for many streams from one
 * thread. A stream without a sender writes straight to its socket; one that has a sender only
 * appends to a gather buffer and puts itself on the sender's intake. The sender's thread moves the
 * intake to a queue, sends what each socket takes without waiting, and polls the streams that had
 * no room until they have some or their stall time-out passes. Closing a socket only shuts it down
 * and wakes its waiters; the descriptor itself is given up later, by release or a destructor.
 */
#include "net/gsocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/thread.h"

// Several errno values share one code, so the caller can tell what to do but not which call failed
// how. EHOSTUNREACH has no case and comes out as other, which is why connect() also tests errno
// itself.
int32_t gsocketErrorCode(int error) {
    switch (error) {
    case EINTR:
    case ENETRESET:
    case ECONNRESET:
    case EPIPE:
    case ENOTCONN:
    case ESHUTDOWN:
    case EBADF:
    case EINVAL: return fsocketError::closedOrReset;
    case ECONNREFUSED: return fsocketError::refused;
    case ENETDOWN: return fsocketError::networkDown;
    case EADDRINUSE:
    case EADDRNOTAVAIL: return fsocketError::addressInUse;
    case ECONNABORTED:
    case ETIMEDOUT: return fsocketError::abortedOrTimedOut;
    case ENOBUFS:
    case ENOMEM: return fsocketError::noBuffers;
    case EMFILE:
    case ENFILE: return fsocketError::tooManySockets;
    case ENETUNREACH: return fsocketError::unreachable;
    default: return fsocketError::other;
    }
}

namespace {

// Reads errno on entry, so nothing that may change it can stand between the failed call and this
// one.
[[noreturn]] void throwErrno() { throw fsocketError(gsocketErrorCode(errno)); }

sockaddr_in anyAddress(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    return a;
}

}  // namespace

// --- _fsocket

_fsocket::~_fsocket() { release(); }

// The exchange hands the descriptor to one caller only, so it is closed once even if two threads
// get here. Clearing m_closed afterwards lets the same object be bound again.
void _fsocket::release() {
    int fd = m_fd.exchange(-1);
    if (fd >= 0) ::close(fd);
    m_closed.store(false);
}

void _fsocket::bind(uint16_t port, int noDelay) {
    if (isOpen()) throw std::logic_error("socketDescriptor not NULL in _fsocket::bind");
    // A socket shut by close() still holds its descriptor; it is given up here before a new one
    // takes its place.
    release();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        m_lastError.store(errno);
        throwErrno();
    }
    int one = 1;
    if (noDelay) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Lets the port be bound again while connections of an earlier listener are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = anyAddress(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // Saved first, because ::close may overwrite errno.
        int error = errno;
        ::close(fd);
        m_lastError.store(error);
        throw fsocketError(gsocketErrorCode(error));
    }
    // Stored only once the bind has succeeded, so a failed call leaves the object without a
    // descriptor.
    m_fd.store(fd);
}

void _fsocket::listen() {
    if (!isOpen()) throw fsocketError(fsocketError::closedOrReset);
    if (::listen(m_fd.load(), 10) != 0) {
        m_lastError.store(errno);
        throwErrno();
    }
}

// Waits for the next connection. Null means the listener was closed, which ends an accept loop in
// the normal way; other failures, such as running out of descriptors, are thrown.
std::unique_ptr<gsocketStream> _fsocket::accept() {
    for (;;) {
        if (!isOpen()) return nullptr;
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        int fd = ::accept4(m_fd.load(), reinterpret_cast<sockaddr*>(&from), &fromSize, SOCK_CLOEXEC);
        if (fd >= 0) {
            // close() may have run on another thread while this connection was being taken; it is
            // then dropped instead of handed to a listener that is ending.
            if (m_closed.load()) {
                ::close(fd);
                return nullptr;
            }
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto stream = std::make_unique<gsocketStream>(fd);
            // Kept from the accept: a peer that has already gone has no address to ask for.
            if (fromSize == sizeof from && from.sin_family == AF_INET) stream->socket().m_peer.store(from.sin_addr.s_addr);
            return stream;
        }
        int error = errno;
        // The shutdown in close() makes a waiting accept fail. Testing the flag before the errno
        // turns that into an orderly end, whatever error the system reports.
        if (m_closed.load()) return nullptr;
        // A connection that went before it was taken is no reason to stop listening.
        if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
        int32_t code = gsocketErrorCode(error);
        if (code == fsocketError::closedOrReset) return nullptr;
        throw fsocketError(code);
    }
}

// Gives 1 when connected and 0 when the peer refused, timed out or could not be reached, so the
// caller can try elsewhere. Failures on this side are thrown. The address is in network order, the
// port in host order.
int _fsocket::connect(uint32_t addressNetworkOrder, uint16_t port) {
    if (!isOpen()) throw fsocketError(fsocketError::closedOrReset);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = addressNetworkOrder;
    a.sin_port = htons(port);
    int result;
    do {
        result = ::connect(m_fd.load(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return 1;
    int32_t code = gsocketErrorCode(errno);
    if (code == fsocketError::refused || code == fsocketError::abortedOrTimedOut || code == fsocketError::unreachable ||
        errno == EHOSTUNREACH)
        return 0;
    throw fsocketError(code);
}

// Shuts the connection down without closing the descriptor. Calls blocked on it in other threads
// return, and the descriptor's number cannot be given to another file while they still use it. The
// exchange makes a second call do nothing.
void _fsocket::close() {
    int fd = m_fd.load();
    if (fd < 0 || m_closed.exchange(true)) return;
    ::shutdown(fd, SHUT_RDWR);
}

// Returns only when all count bytes are in; if it throws, an unknown part of the buffer has been
// filled. A receive time-out that runs out arrives as EAGAIN and is thrown as fsocketError::other.
void _fsocket::receive(void* buffer, int32_t count) {
    auto* p = static_cast<char*>(buffer);
    while (count > 0) {
        if (!isOpen()) throw fsocketError(fsocketError::closedOrReset);
        ssize_t n = ::recv(m_fd.load(), p, static_cast<size_t>(count), 0);
        if (n == 0) throw fsocketError(fsocketError::closedOrReset);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno();
        }
        p += n;
        count -= static_cast<int32_t>(n);
    }
}

// Gives at least one byte for a positive count. A count below 1 returns before recv, whose 0 would
// otherwise be taken for the peer's end of the stream.
int32_t _fsocket::receiveSome(void* buffer, int32_t count) {
    if (!isOpen()) throw fsocketError(fsocketError::closedOrReset);
    if (count < 1) return 0;
    for (;;) {
        ssize_t n = ::recv(m_fd.load(), buffer, static_cast<size_t>(count), 0);
        if (n == 0) throw fsocketError(fsocketError::closedOrReset);
        if (n > 0) return static_cast<int32_t>(n);
        if (errno != EINTR) throwErrno();
    }
}

// On a socket already closed the bytes are dropped silently; a connection that fails during the
// send throws. MSG_NOSIGNAL turns a broken pipe into an error instead of a SIGPIPE that would end
// the process.
void _fsocket::send(const void* buffer, int32_t count) {
    if (!isOpen()) return;
    const auto* p = static_cast<const char*>(buffer);
    while (count > 0) {
        ssize_t n = ::send(m_fd.load(), p, static_cast<size_t>(count), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw fsocketError(fsocketError::closedOrReset);
        p += n;
        count -= static_cast<int32_t>(n);
    }
}

// --- gathered sending

namespace {

// Time-outs are counted on the steady clock at its full resolution: one counted in whole
// milliseconds from a start cut down to its millisecond could end up to one early.
int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr int64_t nsPerMs = 1000000;

// The milliseconds a poll waits for the deadline, rounded up: it never wakes before it.
int32_t msUntil(int64_t deadlineNs) {
    const int64_t left = deadlineNs - steadyNs();
    // With 1,500,000 ns left this is (1,500,000 + 999,999) / 1,000,000 = 2 ms, and a single
    // nanosecond left still gives 1. The cap keeps a far deadline within the int that poll takes.
    return left <= 0 ? 0 : static_cast<int32_t>(std::min<int64_t>((left + nsPerMs - 1) / nsPerMs, INT32_MAX));
}

}  // namespace

// Gives the bytes the kernel took, 0 when it has no room, -1 when the connection is gone.
// MSG_DONTWAIT applies to this call alone, so the socket stays blocking for the other methods.
// Callers must not pass a count of 0, whose result would look like a full buffer.
int64_t _fsocket::sendAvailable(const void* buffer, size_t count) {
    if (!isOpen()) return -1;
    for (;;) {
        const ssize_t n = ::send(m_fd.load(), buffer, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

// Gives 0 only when the time ran out. A closed socket or a failed poll counts as ready, so that
// the caller goes on to its send or receive and meets the error there. A negative time waits
// without limit.
int _fsocket::waitReady(short events, int32_t milliseconds) {
    if (!isOpen()) return 1;
    pollfd one{m_fd.load(), events, 0};
    int n;
    do {
        n = ::poll(&one, 1, milliseconds);
    } while (n < 0 && errno == EINTR);
    return n != 0 ? 1 : 0;
}

int _fsocket::waitWritable(int32_t milliseconds) { return waitReady(POLLOUT, milliseconds); }

int _fsocket::waitReadable(int32_t milliseconds) { return waitReady(POLLIN, milliseconds); }

gsocketStream::~gsocketStream() {
    // Must come before the members go: forget() returns only when the sender's thread no longer
    // holds or uses this stream.
    if (gnetSender* sender = m_sender.load()) sender->forget(*this);
}

// With a sender, returning means only that the bytes were gathered. A later failure to send them
// shows in m_failed, and so as an exception from the next write.
void gsocketStream::writeRaw(const void* bytes, int32_t n) {
    if (m_abandonWhen && m_abandonWhen->load()) {
        m_socket.close();
        throw fsocketError(fsocketError::closedOrReset);
    }
    gnetSender* sender = m_sender.load();
    if (!sender) {
        m_socket.send(bytes, n);
        return;
    }
    if (m_failed.load()) throw fsocketError(fsocketError::closedOrReset);
    if (!m_socket.isOpen()) return;
    {
        std::lock_guard<std::mutex> hold(m_gatherLock);
        // The bound: a peer that takes less than is written goes here, before its send
        // time-out if the bound comes first (see gatherFor).
        if (m_gathered.size() + static_cast<size_t>(n) > maxGatheredBytes) {
            // The reason is set before the failure, so a thread that sees m_failed can already
            // read why. waitForRoom keeps the same order.
            m_notTaking.store(true);
            m_failed.store(true);
            throw fsocketError(fsocketError::closedOrReset);
        }
        const auto* p = static_cast<const unsigned char*>(bytes);
        m_gathered.insert(m_gathered.end(), p, p + n);
    }
    // Must follow the append. Only the writer that turns the flag on schedules the stream; later
    // writers add to bytes whose send is already due.
    if (!m_scheduled.exchange(true)) sender->schedule(*this);
}

void gsocketStream::gatherFor(gnetSender& sender) { m_sender.store(&sender); }

// The storage is made once and kept. Turning buffering off loses nothing, since readRaw hands out
// what is left in the buffer first.
void gsocketStream::bufferReads(bool on) {
    m_bufferReads = on;
    if (on && m_received.empty()) m_received.resize(readBufferSize);
}

// Takes buffered bytes first, then fetches more. With 3 bytes buffered and 10 wanted, 3 are copied
// and 7 remain; if the refill brings 20, 7 of them are copied and 13 stay for the next call. A
// rest of readBufferSize or more goes straight to the caller's memory and skips the extra copy.
void gsocketStream::readRaw(void* bytes, int32_t n) {
    auto* out = static_cast<unsigned char*>(bytes);
    size_t wanted = n > 0 ? static_cast<size_t>(n) : 0;
    for (;;) {
        const size_t have = m_filled - m_taken;
        const size_t take = std::min(have, wanted);
        if (take) std::memcpy(out, m_received.data() + m_taken, take);
        m_taken += take;
        out += take;
        wanted -= take;
        if (wanted == 0) return;
        // Reached only when the buffer has been used up, so no unread byte is lost by starting
        // again at its beginning.
        m_taken = m_filled = 0;
        if (!m_bufferReads || wanted >= readBufferSize) {
            if (m_messageDeadline == 0) {
                m_socket.receive(out, static_cast<int32_t>(wanted));
                return;
            }
            // With a deadline the bytes are taken piece by piece, because a single receive of the
            // whole rest could block past it.
            while (wanted > 0) {
                awaitMessageBytes();
                const int32_t got = m_socket.receiveSome(out, static_cast<int32_t>(wanted));
                out += got;
                wanted -= static_cast<size_t>(got);
            }
            return;
        }
        awaitMessageBytes();
        m_filled = static_cast<size_t>(m_socket.receiveSome(m_received.data(), static_cast<int32_t>(readBufferSize)));
    }
}

// Returns at once when no deadline is set. After a wait that ran out, the loop comes round with 0
// ms left and looks once more before it throws.
void gsocketStream::awaitMessageBytes() {
    if (m_messageDeadline == 0) return;
    for (;;) {
        // Bytes that are there are read even late: only a peer that sends nothing more is
        // out of time.
        const int32_t left = msUntil(m_messageDeadline);
        if (m_socket.waitReadable(left)) return;
        if (left == 0) {
            // ETIMEDOUT and ECONNABORTED from the system carry the same code as the exception
            // below; this flag marks the case where the message's own deadline passed.
            m_messageTimedOut = true;
            throw fsocketError(fsocketError::abortedOrTimedOut);
        }
    }
}

// The deadline is fixed once for the whole message, so a peer that sends a byte now and then does
// not push it back. An allowance of 0 or less sets 0, which means no deadline.
gsocketStream::messageDeadline::messageDeadline(gsocketStream& stream) : m_stream(stream) {
    const int32_t allowance = stream.m_messageAllowanceMs;
    stream.m_messageDeadline = allowance > 0 ? steadyNs() + allowance * nsPerMs : 0;
}

// Sets 0 and not an earlier value, so only one of these may be alive for a stream at a time.
gsocketStream::messageDeadline::~messageDeadline() { m_stream.m_messageDeadline = 0; }

void gsocketStream::fail() {
    // The reader of the connection meets the closed socket and ends it.
    m_failed.store(true);
    m_socket.close();
}

// The lock keeps the sender's thread and a sendGathered() call from sending for the stream at
// once, which would mix up the order of its bytes.
gsocketStream::progress gsocketStream::sendWhatFits() {
    std::lock_guard<std::mutex> sending(m_sendLock);
    return sendWhatFitsLocked();
}

// Needs m_sendLock, which guards m_sending and m_sent; m_gathered has its own lock, so writers can
// append during a send. If the kernel takes 60 of 100 bytes, m_sent becomes 60 and the next send
// offers the other 40, now or after a wait. m_gatherLock is taken inside m_sendLock, never the
// other way round.
gsocketStream::progress gsocketStream::sendWhatFitsLocked() {
    for (;;) {
        if (m_failed.load()) return progress::failed;
        if (m_sent == m_sending.size()) {
            // Everything gathered since the last send leaves in one send.
            m_sending.clear();
            m_sent = 0;
            std::lock_guard<std::mutex> hold(m_gatherLock);
            // m_sending is empty here, so the swap leaves m_gathered empty and gives it the old
            // storage to fill again.
            m_sending.swap(m_gathered);
            // Cleared under the same lock as the swap. Bytes appended before it are in m_sending
            // now; a writer that appends after it finds the flag off and schedules the stream
            // again. Cleared outside the lock, bytes could be left behind with no send due.
            m_scheduled.store(false);
            if (m_sending.empty()) {
                m_blockedSince.store(0);
                return progress::done;
            }
        }
        const int64_t n = m_socket.sendAvailable(m_sending.data() + m_sent, m_sending.size() - m_sent);
        if (n < 0) {
            fail();
            return progress::failed;
        }
        if (n == 0) {
            // The stall is counted from the first send the peer left without room.
            if (m_blockedSince.load() == 0) m_blockedSince.store(steadyNs());
            return progress::blocked;
        }
        m_sent += static_cast<size_t>(n);
        // Any progress ends the stall, so the time-out limits how long a peer takes nothing, not
        // how long a large backlog needs.
        m_blockedSince.store(0);
    }
}

// 0 stands for no deadline: the stream is not blocked, or no positive time-out is set. A stall
// begun at 4,000,000,000 ns with a limit of 3000 ms ends at 7,000,000,000.
int64_t gsocketStream::stallDeadline() const noexcept {
    const int64_t since = m_blockedSince.load();
    const int32_t limit = m_socket.sendTimeout();
    return since != 0 && limit > 0 ? since + limit * nsPerMs : 0;
}

// Sends on the caller's thread and blocks until everything gathered has left or the connection has
// failed. It holds m_sendLock throughout, so the sender's thread waits if it reaches the same
// stream. Failure is not thrown but left in m_failed.
void gsocketStream::sendGathered() {
    std::lock_guard<std::mutex> sending(m_sendLock);
    while (sendWhatFitsLocked() == progress::blocked) {
        const int64_t deadline = stallDeadline();
        if (!m_socket.waitWritable(deadline == 0 ? -1 : msUntil(deadline)) && steadyNs() >= deadline) {
            fail();
            return;
        }
    }
}

// Several writes add up in one counter that a single read clears, and being non-blocking, a read
// with nothing in it returns at once.
gnetSender::gnetSender() : m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// The static is built once even when several threads come first together. If building it throws,
// it stays unset and the next call tries again.
gnetSender& gnetSender::instance() {
    static gnetSender* sender = [] {
        // The sender serves every connection until the process ends.
        auto* s = new gnetSender;
        const auto run = [](void* sender) { static_cast<gnetSender*>(sender)->run(); };
        if (!platform::startThread("net sender", platform::ThreadPriority::normal, run, s)) {
            throw std::runtime_error("the network sender's thread could not be started");
        }
        return s;
    }();
    return *sender;
}

// May be called from many threads; it pushes onto a linked list without m_lock, so a writer does
// not wait for the sender. The m_inIntake test also protects the list: pushing a stream already on
// it would overwrite its link and lose or loop the rest.
void gnetSender::schedule(gsocketStream& stream) {
    // Once on the intake is enough: what was gathered before this call leaves with it.
    if (stream.m_inIntake.exchange(true)) return;
    gsocketStream* head = m_intake.load();
    do {
        stream.m_nextScheduled = head;
    } while (!m_intake.compare_exchange_weak(head, &stream));
    // Only the call that turns m_sleeping off writes, so a burst of writers costs one wake.
    if (m_sleeping.exchange(false)) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof one);
    }
}

// Needs m_lock. Streams scheduled as A, B, C hang on the intake as C, B, A; walking the copy
// backwards queues them as A, B, C.
void gnetSender::takeIntake() {
    gsocketStream* newest = m_intake.exchange(nullptr);
    // The intake holds the newest first.
    std::vector<gsocketStream*> taken;
    while (newest != nullptr) {
        gsocketStream* older = newest->m_nextScheduled;
        taken.push_back(newest);
        newest = older;
    }
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
        m_queue.push_back(*it);
        // Read its link first: once off the intake a writer may put it on again.
        (*it)->m_inIntake.store(false);
    }
}

// The intake is emptied first because a stream still on it could not be found by the erases. No
// thread may write to the stream any more, or it would be scheduled again. It must not be called
// from within the sender's own send of that stream: the wait ends only when that send has
// returned.
void gnetSender::forget(gsocketStream& stream) {
    std::unique_lock<std::mutex> hold(m_lock);
    takeIntake();
    std::erase(m_queue, &stream);
    std::erase(m_blocked, &stream);
    if (m_current == &stream) m_currentForgotten = true;
    m_done.wait(hold, [&] { return m_current != &stream; });
}

// m_lock is held all the time except during a send and a poll, which is when forget() gets its
// turn.
void gnetSender::run() {
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        takeIntake();
        sendRound(hold);
        // Streams scheduled during the round are sent at once, after a look at the blocked.
        waitForRoom(hold, m_queue.empty());
    }
}

void gnetSender::sendRound(std::unique_lock<std::mutex>& hold) {
    // Only the streams scheduled before the round: the blocked ones get their turn between
    // rounds however busy the others are.
    for (size_t round = m_queue.size(); round > 0 && !m_queue.empty(); --round) {
        gsocketStream* stream = m_queue.front();
        m_queue.pop_front();
        m_current = stream;
        m_currentForgotten = false;
        // The send runs without m_lock, so other streams can be forgotten meanwhile. m_current
        // tells forget() which stream must be waited for.
        hold.unlock();
        const gsocketStream::progress result = stream->sendWhatFits();
        hold.lock();
        const bool forgotten = m_currentForgotten;
        m_current = nullptr;
        m_done.notify_all();
        // A stream that was forgotten during its send may be destroyed as soon as the lock is
        // free, so its pointer is not kept. The search is needed because a blocked stream that is
        // written to is queued again, and may block again while still listed.
        if (!forgotten && result == gsocketStream::progress::blocked &&
            std::find(m_blocked.begin(), m_blocked.end(), stream) == m_blocked.end())
            m_blocked.push_back(stream);
    }
}

// Polls the wake descriptor and every blocked stream, then queues those with room and drops those
// out of time. fds[0] is the wake descriptor, so polled[i] belongs to fds[i + 1].
void gnetSender::waitForRoom(std::unique_lock<std::mutex>& hold, bool mayWait) {
    std::vector<pollfd> fds;
    std::vector<gsocketStream*> polled;
    fds.push_back({m_wake, POLLIN, 0});
    int64_t earliest = 0;
    for (gsocketStream* stream : m_blocked) {
        fds.push_back({stream->socket().descriptor(), POLLOUT, 0});
        polled.push_back(stream);
        const int64_t deadline = stream->stallDeadline();
        if (deadline != 0 && (earliest == 0 || deadline < earliest)) earliest = deadline;
    }
    int timeout = 0;
    // Deadlines 2.5 ms and 9 ms away give a poll of 3 ms. With no deadline it waits until there is
    // room or a wake; with streams still queued it only looks.
    if (mayWait) timeout = earliest == 0 ? -1 : msUntil(earliest);
    if (timeout != 0) {
        // Said before the last look at the intake: a schedule after the look wakes the poll.
        m_sleeping.store(true);
        if (m_intake.load() != nullptr) {
            m_sleeping.store(false);
            timeout = 0;
        }
    }
    // Released for the poll, or forget() would hang for as long as the sender has nothing to do.
    hold.unlock();
    int n;
    do {
        n = ::poll(fds.data(), fds.size(), timeout);
    } while (n < 0 && errno == EINTR);
    // Without this read the descriptor would stay readable and each later poll would return at
    // once.
    if (fds[0].revents & POLLIN) {
        uint64_t count;
        [[maybe_unused]] ssize_t r = ::read(m_wake, &count, sizeof count);
    }
    hold.lock();
    m_sleeping.store(false);
    const int64_t now = steadyNs();
    for (size_t i = 0; i < polled.size(); ++i) {
        gsocketStream* stream = polled[i];
        // A stream forgotten during the wait is no longer among the blocked.
        auto at = std::find(m_blocked.begin(), m_blocked.end(), stream);
        // Until it is found among the blocked, the pointer may belong to a destroyed stream and is
        // only compared, not followed.
        if (at == m_blocked.end()) continue;
        const int64_t deadline = stream->stallDeadline();
        // Errors and hang-ups count too: the stream is queued and its next send meets the failure.
        // Being ready comes before the deadline, so a peer that made room late is still served.
        if (fds[i + 1].revents != 0) {
            m_blocked.erase(at);
            m_queue.push_back(stream);
        } else if (deadline != 0 && now >= deadline) {
            // The peer took nothing for its send time-out: it is dropped, as one that
            // cannot keep up (unless its backlog passed the bound first; see gatherFor).
            m_blocked.erase(at);
            stream->m_notTaking.store(true);
            stream->fail();
        }
    }
}

namespace {

// 1500 ms becomes 1 s and 500,000 µs. Zero tells the kernel to wait without limit.
void setTimeout(int fd, int option, int32_t milliseconds) {
    if (fd < 0) return;
    timeval t{};
    t.tv_sec = milliseconds / 1000;
    t.tv_usec = (milliseconds % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, option, &t, sizeof t);
}

}  // namespace

// The kernel's limit covers blocking sends only. Gathered sends do not block and are timed by
// stallDeadline(), so the number is stored as well. Without a descriptor nothing reaches the
// kernel, and bind() does not catch up on it.
void _fsocket::setSendTimeout(int32_t milliseconds) {
    m_sendTimeoutMs.store(milliseconds);
    setTimeout(m_fd.load(), SO_SNDTIMEO, milliseconds);
}

void _fsocket::setReceiveTimeout(int32_t milliseconds) { setTimeout(m_fd.load(), SO_RCVTIMEO, milliseconds); }

void _fsocket::setReceiveBuffer(int32_t bytes) {
    int fd = m_fd.load();
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void _fsocket::setKeepAlive() {
    // Idle 5 s, then a probe every 2 s, 3 unanswered probes end it; unacknowledged data
    // ends it after 10 s.
    constexpr int idleSeconds = 5, intervalSeconds = 2, probes = 3;
    // Probes go out only on an idle connection, where a vanished peer is noticed after about 5 + 3
    // × 2 = 11 s. While data is unacknowledged the kernel resends instead of probing, so that case
    // needs its own limit.
    constexpr unsigned userTimeoutMs = 10000;
    const int fd = m_fd.load();
    if (fd < 0) return;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

// In host order, 0 when there is none. After a bind to port 0 this tells which port the system
// chose.
uint16_t _fsocket::localPort() const {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (m_fd.load() < 0 || getsockname(m_fd.load(), reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
    return ntohs(a.sin_port);
}

// The address kept by accept() comes first, as it outlasts the connection. The result is in
// network order, and 0 means unknown.
uint32_t _fsocket::peerAddress() const {
    if (const uint32_t accepted = m_peer.load()) return accepted;
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (m_fd.load() < 0 || getpeername(m_fd.load(), reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
    return a.sin_addr.s_addr;
}

// --- gudpSocket

gudpSocket::gudpSocket(uint16_t port) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Nothing is thrown: the object then exists without a descriptor, and localPort() gives 0.
    if (m_fd < 0) return;
    sockaddr_in a = anyAddress(port);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

gudpSocket::~gudpSocket() {
    if (m_fd >= 0) ::close(m_fd);
    if (m_wake >= 0) ::close(m_wake);
}

// The wake counter is never read, so it stays readable and ends every wait, present or later. The
// descriptors stay open until the destructor, which must not run while another thread is still in
// a call.
void gudpSocket::close() {
    if (m_closed.exchange(true)) return;
    if (m_wake >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof one);
    }
}

uint16_t gudpSocket::localPort() const {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (m_fd < 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
    return ntohs(a.sin_port);
}

void gudpSocket::enableBroadcast() {
    int one = 1;
    if (m_fd >= 0) setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
}

// Peer address 0 stands for the broadcast address, which the system refuses unless
// enableBroadcast() was called. Address in network order, port in host order; -1 on failure.
int32_t gudpSocket::sendTo(const void* buffer, int32_t count, const gudpPeer& peer) {
    if (!isOpen()) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = peer.address != 0 ? peer.address : htonl(INADDR_BROADCAST);
    a.sin_port = htons(peer.port);
    return static_cast<int32_t>(
        ::sendto(m_fd, buffer, static_cast<size_t>(count), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a));
}

int gudpSocket::waitReadable(int32_t milliseconds) {
    if (!isOpen()) return 0;
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
    int n;
    do {
        n = ::poll(fds, 2, milliseconds);
    } while (n < 0 && errno == EINTR);
    // Closing wins over a datagram that is already waiting.
    if (n <= 0 || m_closed.load() || (fds[1].revents & POLLIN)) return 0;
    return (fds[0].revents & POLLIN) ? 1 : 0;
}

// Waits for a datagram of exactly count bytes and skips others; 0 means closed or failed. peer is
// set only on success, but skipped datagrams may have overwritten the buffer.
int gudpSocket::receiveFrom(void* buffer, int32_t count, gudpPeer& peer) {
    for (;;) {
        if (!waitReadable(-1)) return 0;
        sockaddr_in a{};
        socklen_t n = sizeof a;
        ssize_t got = ::recvfrom(m_fd, buffer, static_cast<size_t>(count), MSG_TRUNC, reinterpret_cast<sockaddr*>(&a), &n);
        if (got < 0) {
            if (errno == EINTR || errno == ECONNREFUSED) continue;
            return 0;
        }
        // MSG_TRUNC makes recvfrom report the datagram's full length: with a count of 16, one of
        // 20 bytes gives 20 and is dropped, not passed on cut short.
        if (got != count) continue;
        peer.address = a.sin_addr.s_addr;
        peer.port = ntohs(a.sin_port);
        return 1;
    }
}

// Leaves the datagram in the queue for the next receive. It blocks when none is there, so
// waitReadable() should have said 1 first; the same holds for the three methods below.
uint32_t gudpSocket::peekSender() {
    if (!isOpen()) return 0;
    char byte;
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (::recvfrom(m_fd, &byte, 1, MSG_PEEK | MSG_TRUNC, reinterpret_cast<sockaddr*>(&a), &n) < 0) return 0;
    return a.sin_addr.s_addr;
}

// Peeks as well, comparing the full length. A failed look also gives 0, so 0 alone does not prove
// that the length fits.
int gudpSocket::nextIsNotLength(int32_t count) {
    if (!isOpen()) return 0;
    char byte;
    ssize_t got = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_TRUNC);
    if (got < 0) return 0;
    return got != count ? 1 : 0;
}

// Reading one byte removes the whole datagram; the kernel drops the rest.
void gudpSocket::discard() {
    if (!isOpen()) return;
    char byte;
    [[maybe_unused]] ssize_t got = ::recv(m_fd, &byte, 1, MSG_TRUNC);
}

// The datagram is used up even when its length is wrong and 0 is returned.
int gudpSocket::receiveExact(void* buffer, int32_t count) {
    if (!isOpen()) return 0;
    ssize_t got = ::recv(m_fd, buffer, static_cast<size_t>(count), MSG_TRUNC);
    return got == count ? 1 : 0;
}

// --- names

gstr ghostNameOfAddress(uint32_t addressNetworkOrder) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = addressNetworkOrder;
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes an address without a name fail instead of coming back as its numeric text.
    // The lookup may ask a name server and block meanwhile.
    if (getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
        return gstr();
    return gstr(host);
}

bool gsameComputerName(const gstr& a, const gstr& b) { return a.compareNoCase(b) == 0; }

gstr gaddressText(uint32_t addressNetworkOrder) {
    in_addr a{};
    a.s_addr = addressNetworkOrder;
    char text[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &a, text, sizeof text)) return gstr("");
    return gstr(text);
}

// In network order, each once, loopback included since nothing filters it. The list is cleared
// first, so it is empty when false is returned.
bool gownAddresses(std::vector<uint32_t>& addresses) {
    addresses.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        // An interface can be listed without an address, so the null test must come before the
        // family is read.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        const uint32_t address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
    }
    freeifaddrs(list);
    return true;
}
