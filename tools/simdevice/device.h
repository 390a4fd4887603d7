// A simulated device on a file descriptor: reads requests, answers them from its script,
// sends its unsolicited messages, and records what happened. run() serves until stop(),
// which any thread (or a signal handler) may call.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/simdevice/modbus.h"
#include "tools/simdevice/script.h"

namespace simdevice {

// One thing the device did.
struct Event {
    enum Kind {
        reply,        // a request matched and was answered
        error,        // a request matched and got an error reply (for a Modbus slave: an
                      // exception, or a reply with a corrupted CRC)
        silent,       // a request matched and was left unanswered (for a Modbus slave also
                      // a request to another slave address)
        unsolicited,  // an unsolicited message (from the script, or given to send())
        discarded,    // bytes that no rule could match were dropped
    };
    Kind kind = reply;
    int line = 0;          // the script line of the rule or message; 0 for send() and discarded
    std::string request;   // the matched request, or the dropped bytes
    std::string bytes;     // the reply or message (empty when silent)
};

class Device {
public:
    explicit Device(Script script);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Serves fd (the device's end of the line) until stop(). The descriptor is made
    // non-blocking for the run. Returns true when stopped, false when fd is unusable.
    // A line with no one on the other side (a pseudo-terminal whose port is closed) is
    // waited on, not an error. Call it once.
    bool run(int fd);
    // Makes run() return soon, or at once when it has not started; safe from any thread
    // and from a signal handler.
    void stop();

    // Sends bytes as soon as the line can take them, as an unsolicited message.
    void send(std::string bytes);
    // Called on run()'s thread for each event, before it is recorded. Set before run().
    void setObserver(std::function<void(const Event&)> observer) { m_observer = std::move(observer); }

    std::vector<Event> events() const;
    // The answered requests (reply, error and silent events) in order.
    std::vector<Event> exchanges() const;
    // Every byte received, in order.
    std::string received() const;
    // Waits until at least count requests were answered; false when the limit passed first.
    bool waitForExchanges(size_t count, std::chrono::milliseconds limit) const;

    // The register map of a Modbus slave (a script with SLAVE), to read and change while the
    // device runs, from any thread. The setters are false for an address the map lacks.
    bool setHoldingRegister(uint16_t address, uint16_t value);
    std::optional<uint16_t> holdingRegister(uint16_t address) const;
    bool setCoil(uint16_t address, bool on);
    std::optional<bool> coil(uint16_t address) const;
    // The next count requests addressed to the slave get this answer instead of their turn.
    void forceAnswer(ModbusSlave::Answer answer, size_t count);

private:
    using Clock = std::chrono::steady_clock;
    struct Outgoing {
        Clock::time_point due;
        std::string bytes;
    };

    void processInput(Clock::time_point now);
    void respond(size_t ruleIndex, std::string request, Clock::time_point now);
    void processModbus(Clock::time_point now);
    void respondModbus(std::string request, Clock::time_point now);
    void queueReply(const std::string& bytes, int delayMs, Clock::time_point now);
    void sendUnsolicited(size_t index);
    void record(Event event);
    void flushDue(Clock::time_point now);
    bool writePending(int fd);  // false when the line has no listener

    const Script m_script;
    std::function<void(const Event&)> m_observer;
    int m_wake = -1;  // eventfd: stop() and send() wake the poll
    std::atomic<bool> m_stopping{false};

    // Touched only by run()'s thread.
    std::string m_pending;                  // received bytes not matched yet
    std::vector<size_t> m_turn;             // next response of each rule, next message of each unsolicited line
    std::vector<int64_t> m_counter;         // counter value of each rule, then of each unsolicited line
    std::vector<Outgoing> m_outgoing;       // replies waiting for their delay, in due order
    std::string m_writing;                  // bytes due and not yet taken by the line
    size_t m_modbusTurn = 0;                // next answer of the Modbus slave

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Event> m_events;
    std::string m_received;
    size_t m_exchanges = 0;
    std::vector<std::string> m_toSend;      // from send(), for run()'s thread
    modbus::RegisterMap m_registers;        // the Modbus slave's map
    ModbusSlave::Answer m_forced = ModbusSlave::Answer::reply;
    size_t m_forcedCount = 0;
};

}  // namespace simdevice
