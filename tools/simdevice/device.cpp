#include "tools/simdevice/device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace simdevice {

namespace {

// Unmatched bytes kept while a rule could still match them; beyond this the oldest byte
// is dropped, so a stream of noise cannot grow the buffer without end.
constexpr size_t maxPending = 4096;
// How often a line with no one on the far side is looked at again.
constexpr std::chrono::milliseconds idleRetry(10);

// A register of the Modbus map: only the addresses the script gave exist.
template <class Map>
bool setEntry(Map& map, uint16_t address, typename Map::mapped_type value) {
    auto it = map.find(address);
    if (it == map.end()) return false;
    it->second = value;
    return true;
}

template <class Map>
std::optional<typename Map::mapped_type> entry(const Map& map, uint16_t address) {
    auto it = map.find(address);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

}  // namespace

Device::Device(Script script) : m_script(std::move(script)) {
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const size_t rules = m_script.rules().size();
    m_turn.assign(rules + m_script.unsolicited().size(), 0);
    m_counter.assign(m_turn.size(), 0);
    for (size_t i = 0; i < rules; ++i)
        if (m_script.rules()[i].counter) m_counter[i] = m_script.rules()[i].counter->start;
    for (size_t i = 0; i < m_script.unsolicited().size(); ++i)
        if (m_script.unsolicited()[i].counter) m_counter[rules + i] = m_script.unsolicited()[i].counter->start;
    if (m_script.modbus()) m_registers = {m_script.modbus()->holding, m_script.modbus()->coils};
}

Device::~Device() {
    if (m_wake >= 0) ::close(m_wake);
}

void Device::stop() {
    m_stopping.store(true);
    uint64_t one = 1;
    ssize_t n = ::write(m_wake, &one, sizeof one);  // only async-signal-safe calls here
    (void)n;
}

void Device::send(std::string bytes) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_toSend.push_back(std::move(bytes));
    }
    uint64_t one = 1;
    ssize_t n = ::write(m_wake, &one, sizeof one);
    (void)n;
}

std::vector<Event> Device::events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

std::vector<Event> Device::exchanges() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Event> out;
    for (const Event& e : m_events)
        if (e.kind == Event::reply || e.kind == Event::error || e.kind == Event::silent) out.push_back(e);
    return out;
}

std::string Device::received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

bool Device::waitForExchanges(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_exchanges >= count; });
}

bool Device::setHoldingRegister(uint16_t address, uint16_t value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return setEntry(m_registers.holding, address, value);
}

std::optional<uint16_t> Device::holdingRegister(uint16_t address) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return entry(m_registers.holding, address);
}

bool Device::setCoil(uint16_t address, bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return setEntry(m_registers.coils, address, on);
}

std::optional<bool> Device::coil(uint16_t address) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return entry(m_registers.coils, address);
}

void Device::forceAnswer(ModbusSlave::Answer answer, size_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_forced = answer;
    m_forcedCount = count;
}

void Device::record(Event event) {
    if (m_observer) m_observer(event);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (event.kind == Event::reply || event.kind == Event::error || event.kind == Event::silent) ++m_exchanges;
    m_events.push_back(std::move(event));
    m_changed.notify_all();
}

void Device::processInput(Clock::time_point now) {
    if (m_script.modbus()) {
        processModbus(now);
        return;
    }
    std::string dropped;
    const auto& rules = m_script.rules();
    while (!m_pending.empty()) {
        bool partial = false;
        size_t length = 0;
        size_t hit = rules.size();
        // The first rule that matches wins at once, even when an earlier one could still
        // match a longer request: a device answers as soon as it recognises a request.
        for (size_t i = 0; i < rules.size(); ++i) {
            Pattern::Match m = rules[i].pattern.match(m_pending, length);
            if (m == Pattern::Match::full) {
                hit = i;
                break;
            }
            partial = partial || m == Pattern::Match::partial;
        }
        if (hit < rules.size()) {
            if (!dropped.empty()) record({Event::discarded, 0, std::exchange(dropped, {}), {}});
            std::string request = m_pending.substr(0, length);
            m_pending.erase(0, length);
            respond(hit, std::move(request), now);
            continue;
        }
        if (partial && m_pending.size() < maxPending) break;
        // Nothing can start here: drop one byte and look for a request after it.
        dropped.push_back(m_pending.front());
        m_pending.erase(0, 1);
    }
    if (!dropped.empty()) record({Event::discarded, 0, std::move(dropped), {}});
}

void Device::respond(size_t ruleIndex, std::string request, Clock::time_point now) {
    const Rule& rule = m_script.rules()[ruleIndex];
    size_t& turn = m_turn[ruleIndex];
    const Response& response = rule.responses[turn];
    turn = (turn + 1) % rule.responses.size();
    int64_t value = m_counter[ruleIndex];
    if (rule.counter) m_counter[ruleIndex] = rule.counter->next(value);

    Event event;
    event.kind = response.kind == Response::reply ? Event::reply
                 : response.kind == Response::error ? Event::error
                                                    : Event::silent;
    event.line = rule.line;
    event.request = std::move(request);
    if (response.kind != Response::silent) event.bytes = response.bytes.render(value);
    if (!event.bytes.empty()) queueReply(event.bytes, rule.delayMs, now);
    record(std::move(event));
}

void Device::queueReply(const std::string& bytes, int delayMs, Clock::time_point now) {
    // Replies leave in the order their requests came, each after its own delay.
    Clock::time_point due = now + std::chrono::milliseconds(delayMs);
    if (!m_outgoing.empty()) due = std::max(due, m_outgoing.back().due);
    m_outgoing.push_back({due, bytes});
}

void Device::processModbus(Clock::time_point now) {
    // A pseudo-terminal keeps no timing between bytes, so a request ends where its function
    // code says, not at a silent interval. Where no request with a good CRC starts, one
    // byte is dropped and the next start is tried, so noise or a torn frame is passed over.
    std::string dropped;
    while (!m_pending.empty()) {
        size_t length = 0;
        const modbus::Framing framing = modbus::requestLength(m_pending, length);
        if (framing == modbus::Framing::incomplete) break;
        if (framing == modbus::Framing::complete && modbus::crcMatches(std::string_view(m_pending).substr(0, length))) {
            if (!dropped.empty()) record({Event::discarded, 0, std::exchange(dropped, {}), {}});
            std::string request = m_pending.substr(0, length);
            m_pending.erase(0, length);
            respondModbus(std::move(request), now);
            continue;
        }
        dropped.push_back(m_pending.front());
        m_pending.erase(0, 1);
    }
    if (!dropped.empty()) record({Event::discarded, 0, std::move(dropped), {}});
}

void Device::respondModbus(std::string request, Clock::time_point now) {
    const ModbusSlave& slave = *m_script.modbus();
    Event event{Event::silent, slave.line, std::move(request), {}};
    // Another slave's request (or a broadcast) is left to it.
    if (static_cast<uint8_t>(event.request[0]) != slave.address) {
        record(std::move(event));
        return;
    }
    ModbusSlave::Answer answer = slave.answers[m_modbusTurn];
    m_modbusTurn = (m_modbusTurn + 1) % slave.answers.size();
    modbus::Reply made;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_forcedCount) {
            answer = m_forced;
            --m_forcedCount;
        }
        // A silent, busy or failing slave does not act on the request.
        if (answer == ModbusSlave::Answer::busy) {
            made = modbus::exceptionReply(event.request, modbus::Exception::slaveDeviceBusy);
        } else if (answer == ModbusSlave::Answer::failure) {
            made = modbus::exceptionReply(event.request, modbus::Exception::slaveDeviceFailure);
        } else if (answer != ModbusSlave::Answer::silent) {
            made = modbus::reply(event.request, m_registers);
        }
    }
    if (answer != ModbusSlave::Answer::silent) {
        event.kind = made.exception || answer == ModbusSlave::Answer::badCrc ? Event::error : Event::reply;
        event.bytes = modbus::withCrc(static_cast<char>(slave.address) + made.pdu);
        if (answer == ModbusSlave::Answer::badCrc) event.bytes.back() = static_cast<char>(event.bytes.back() ^ 0xFF);
        queueReply(event.bytes, slave.delayMs, now);
    }
    record(std::move(event));
}

void Device::sendUnsolicited(size_t index) {
    const Unsolicited& u = m_script.unsolicited()[index];
    const size_t slot = m_script.rules().size() + index;
    const Template& message = u.messages[m_turn[slot]];
    m_turn[slot] = (m_turn[slot] + 1) % u.messages.size();
    int64_t value = m_counter[slot];
    if (u.counter) m_counter[slot] = u.counter->next(value);
    Event event{Event::unsolicited, u.line, {}, message.render(value)};
    m_writing += event.bytes;
    record(std::move(event));
}

void Device::flushDue(Clock::time_point now) {
    size_t due = 0;
    while (due < m_outgoing.size() && m_outgoing[due].due <= now) m_writing += m_outgoing[due++].bytes;
    m_outgoing.erase(m_outgoing.begin(), m_outgoing.begin() + static_cast<std::ptrdiff_t>(due));
}

bool Device::writePending(int fd) {
    while (!m_writing.empty()) {
        ssize_t n = ::write(fd, m_writing.data(), m_writing.size());
        if (n > 0) {
            m_writing.erase(0, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            return true;  // the rest when the line takes it
        } else {
            // No one on the far side: the bytes are lost, as on an unplugged cable.
            m_writing.clear();
            return false;
        }
    }
    return true;
}

bool Device::run(int fd) {
    if (fd < 0 || m_wake < 0) return false;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;

    const auto& unsolicited = m_script.unsolicited();
    const Clock::time_point start = Clock::now();
    std::vector<Clock::time_point> nextMessage;
    for (const Unsolicited& u : unsolicited) nextMessage.push_back(start + std::chrono::milliseconds(u.everyMs));

    bool ok = true;
    bool idle = false;  // no one was on the far side at the last look
    while (!m_stopping.load()) {
        Clock::time_point now = Clock::now();
        flushDue(now);
        for (size_t i = 0; i < unsolicited.size(); ++i) {
            if (now < nextMessage[i]) continue;
            sendUnsolicited(i);
            nextMessage[i] += std::chrono::milliseconds(unsolicited[i].everyMs);
            // After a long stall, carry on at the period instead of sending a burst.
            if (nextMessage[i] <= now) nextMessage[i] = now + std::chrono::milliseconds(unsolicited[i].everyMs);
        }
        std::vector<std::string> toSend;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            toSend.swap(m_toSend);
        }
        for (std::string& bytes : toSend) {
            m_writing += bytes;
            record({Event::unsolicited, 0, {}, std::move(bytes)});
        }
        if (!m_writing.empty() && !writePending(fd)) idle = true;

        Clock::time_point wakeAt = Clock::time_point::max();
        if (!m_outgoing.empty()) wakeAt = m_outgoing.front().due;
        for (const auto& t : nextMessage) wakeAt = std::min(wakeAt, t);
        int timeout = -1;
        if (wakeAt != Clock::time_point::max()) {
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count();
            timeout = static_cast<int>(std::clamp<int64_t>(ms, 0, 24 * 3600 * 1000));
        }
        pollfd fds[2] = {{m_wake, POLLIN, 0}, {fd, static_cast<short>(POLLIN | (m_writing.empty() ? 0 : POLLOUT)), 0}};
        nfds_t count = 2;
        if (idle) {
            // A hung-up line polls as ready at once; look again a little later instead.
            count = 1;
            timeout = timeout < 0 ? static_cast<int>(idleRetry.count()) : std::min(timeout, static_cast<int>(idleRetry.count()));
        }
        idle = false;
        int r = poll(fds, count, timeout);
        if (r < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (fds[0].revents & POLLIN) {
            uint64_t v = 0;
            ssize_t n = ::read(m_wake, &v, sizeof v);
            (void)n;
        }
        if (count < 2 || fds[1].revents == 0) continue;
        if (fds[1].revents & POLLNVAL) {
            ok = false;
            break;
        }
        if (fds[1].revents & POLLIN) {
            char buf[4096];
            for (;;) {
                ssize_t n = ::read(fd, buf, sizeof buf);
                if (n > 0) {
                    {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        m_received.append(buf, static_cast<size_t>(n));
                    }
                    m_pending.append(buf, static_cast<size_t>(n));
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n == 0 || errno != EAGAIN) idle = true;  // end of file, or EIO from a closed pty
                break;
            }
            processInput(Clock::now());
        } else if (fds[1].revents & (POLLHUP | POLLERR)) {
            idle = true;
        }
        if (idle) {
            // The line dropped: a half-received request will not be completed.
            if (!m_pending.empty()) record({Event::discarded, 0, std::exchange(m_pending, {}), {}});
            m_writing.clear();
        } else if (fds[1].revents & POLLOUT) {
            if (!writePending(fd)) idle = true;
        }
    }
    fcntl(fd, F_SETFL, flags);
    return ok;
}

}  // namespace simdevice
