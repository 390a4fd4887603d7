/*
 * Answers discovery probes on a background thread, sends probes out, and keeps the address list
 * that the sending uses. start() makes a socket and a thread, whose loop passes each probe
 * received through an answerPolicy before echoing it; stop() closes the socket to end that loop.
 * The responder's pointers and the address list have a mutex each, while the port is atomic, so
 * responderPort() takes no lock. readRemembered() and saveRemembered() move the list between
 * registry and memory; remember() changes the copy in memory alone.
 */
#include "net/ghostdiscovery.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "foundation/gregistrykey.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace ghostDiscovery {

const char probeText[probeSize] = "ORVANT station probe!";
// A shorter text would compile above and be padded with zeros; this makes it an error.
static_assert(sizeof("ORVANT station probe!") == probeSize);

namespace {

std::mutex g_listMutex;
addressList g_list{};

std::mutex g_responderMutex;
// The responder's socket and thread, made by start() and freed only by stop(), once the
// thread has ended: never by the process's exit, which a responder still running at exit
// must neither see freed under it nor be waited for by.
gudpSocket* g_socket = nullptr;
platform::Thread* g_thread = nullptr;
std::atomic<uint16_t> g_port{0};

constexpr const char* settingsKey = "Settings";
constexpr const char* addressesValue = "RemoteHostAddresses";

void responder(gudpSocket* socket) {
    answerPolicy policy(socket->localPort());
    gudpPeer sender;
    while (receiveProbe(*socket, sender))
        if (policy.shouldAnswer(sender, platform::monotonicMilliseconds())) answerProbe(*socket, sender);
}

}  // namespace

// Counts per address, whatever the port, in windows that open with a probe. After 4 answers in a
// window opened at 1000000, a probe at 1000999 gets 0 and one at 1001000 opens a new window and
// gets 1.
int answerPolicy::shouldAnswer(const gudpPeer& sender, uint64_t now) {
    if (sender.port == m_ownPort || sender.port == 0) return 0;
    auto it = m_sources.find(sender.address);
    if (it == m_sources.end()) {
        if (m_sources.size() >= maximumSources) {
            // Expired entries are cleared out only here, when a new address meets a full table.
            std::erase_if(m_sources, [now](const auto& entry) { return now - entry.second.windowStart >= windowMs; });
            // Every source is still within its window: a flood of senders is not answered.
            if (m_sources.size() >= maximumSources) return 0;
        }
        it = m_sources.emplace(sender.address, source{now, 0}).first;
    }
    source& s = it->second;
    if (now - s.windowStart >= windowMs) s = source{now, 0};
    if (s.answers >= answersPerWindow) return 0;
    s.answers++;
    return 1;
}

int isProbe(const void* bytes, int32_t size) {
    if (size != probeSize) return 0;
    const char* text = static_cast<const char*>(bytes);
    // strcmp needs a zero within the buffer, or it would read past its end.
    const void* end = std::memchr(text, 0, static_cast<size_t>(size));
    if (!end) return 0;
    return std::strcmp(text, probeText) == 0 ? 1 : 0;
}

void start(uint16_t port) {
    std::lock_guard<std::mutex> hold(g_responderMutex);
    if (g_socket != nullptr) return;
    g_socket = new gudpSocket(port);
    // Asked of the socket, because with port 0 the system picks the number.
    g_port.store(g_socket->localPort());
    g_thread = new platform::Thread;
    // The thread gets its own copy of the pointer: it must not take g_responderMutex to read
    // g_socket, since stop() holds that mutex while it joins.
    gudpSocket* socket = g_socket;
    if (!g_thread->start("discovery", platform::ThreadPriority::normal, [socket] { responder(socket); })) {
        // Back to the stopped state, so that a later start() can try again.
        delete g_thread;
        g_thread = nullptr;
        delete std::exchange(g_socket, nullptr);
        g_port.store(0);
    }
}

void stop() {
    std::lock_guard<std::mutex> hold(g_responderMutex);
    if (g_socket == nullptr) return;
    // The close makes the responder's receive fail and so ends its loop. The socket is deleted
    // only after the join, as the thread uses it until then.
    g_socket->close();
    g_thread->join();
    delete g_thread;
    g_thread = nullptr;
    delete std::exchange(g_socket, nullptr);
    g_port.store(0);
}

uint16_t responderPort() { return g_port.load(); }

int receiveProbe(gudpSocket& socket, gudpPeer& sender) {
    char buffer[probeSize];
    for (;;) {
        if (!socket.receiveFrom(buffer, probeSize, sender)) return 0;
        if (isProbe(buffer, probeSize)) return 1;
    }
}

void answerProbe(gudpSocket& socket, const gudpPeer& sender) { socket.sendTo(probeText, probeSize, sender); }

void probe(gudpSocket& socket, uint16_t port) {
    const bool localOnly = gregistryKey(settingsKey, gregistryKey::currentUser).readInt("ShowLocalOnly", 0) != 0;
    if (!localOnly) {
        // Works on a copy, so the list's lock is not held while sending.
        for (uint32_t address : remembered()) {
            if (address == 0) break;
            socket.sendTo(probeText, probeSize, {address, port});
        }
    }
    socket.enableBroadcast();
    socket.sendTo(probeText, probeSize, {0, port});
}

addressList remembered() {
    std::lock_guard<std::mutex> hold(g_listMutex);
    return g_list;
}

void setRemembered(const addressList& list) {
    std::lock_guard<std::mutex> hold(g_listMutex);
    g_list = list;
}

void remember(uint32_t address) {
    std::lock_guard<std::mutex> hold(g_listMutex);
    addressList next{};
    size_t n = 0;
    // The address goes first and its old place is skipped below, so it is not listed twice:
    // remembering C in A, B, C gives C, A, B.
    next[n++] = address;
    // Only the old entries 1 to 24 are carried over: the oldest always goes.
    for (size_t i = 0; i + 1 < g_list.size() && n < next.size(); ++i) {
        if (g_list[i] == 0) break;
        if (g_list[i] != address) next[n++] = g_list[i];
    }
    g_list = next;
}

void readRemembered() {
    addressList list{};
    uint8_t bytes[rememberedCount * 4];
    // Only a value of exactly 100 bytes (25 addresses of 4) is taken; otherwise the list in memory
    // becomes empty.
    if (gregistryKey(settingsKey).readBinary(addressesValue, bytes, sizeof bytes) == static_cast<int>(sizeof bytes)) {
        std::memcpy(list.data(), bytes, sizeof bytes);
    }
    setRemembered(list);
}

void saveRemembered() {
    addressList list = remembered();
    gregistryKey(settingsKey).writeBinary(addressesValue, list.data(), static_cast<int>(sizeof(uint32_t) * list.size()));
}

}  // namespace ghostDiscovery
