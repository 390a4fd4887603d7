// A serial line over termios: opened by device name with its line settings and flow
// control, written with a time-out that grows with the byte count, read with deadlines,
// purged, and woken from another thread while a read or a write waits.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class SerialLine {
public:
    class Descriptors;
    // Any other code keeps the device's own setting; parityKeep and flowKeep are the codes
    // stored for that.
    enum Parity { parityNone = 0, parityEven = 1, parityOdd = 2, parityKeep = 3 };
    enum FlowControl { flowNone = 0, flowRtsCts = 1, flowXonXoff = 2, flowDtrDsr = 3, flowKeep = 4 };

    SerialLine();
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // The device path of a port name: an absolute path as it stands, "COMn" as
    // /dev/ttyS<n-1>, any other name below /dev/.
    static std::string devicePath(std::string_view name);
    // Whether the line can be set to that rate (a standard termios rate).
    static bool supportsBaud(int baud);
    // The names of this computer's serial ports (ttyS0, ttyUSB0 ...): the entries of
    // /sys/class/tty that belong to a device, sorted by name; ports the kernel lists but
    // no hardware backs (an unprobed ttyS with no I/O port) are left out.
    static std::vector<std::string> listPorts(const std::string& classFolder = "/sys/class/tty");

    // Opens the line exclusively and sets it up; false (and closed) on any failure.
    // Parity, stop bits and flow control outside their codes keep the device's setting.
    bool open(std::string_view name, int baud, int dataBits, int parity, int stopBits, int flowControl);
    // The same in two steps, for an owner that guards the line with a lock of its own: the
    // open, which may wait on the device, runs before the lock is taken (invalid on any
    // failure), and the line takes the result under the lock (adopt closes what it held).
    static Descriptors openDescriptors(std::string_view name, int baud, int dataBits, int parity, int stopBits,
                                       int flowControl);
    void adopt(Descriptors descriptors);
    // What a close does with the bytes the line's driver still holds to send: keep waits
    // until they have gone (a printer's last lines), which a device held by its flow
    // control makes last the driver's closing wait (30 s on most serial ports); discard
    // lets them go for unsentDrainMs at most (an answer just written) and drops the rest,
    // so that the close never waits longer (an owner that stops answering or polling).
    enum class Unsent { keep, discard };
    static constexpr int unsentDrainMs = 1000;
    // How often an owner tries to open a line again whose open failed or that hung up:
    // soon after its device returns, without keeping a thread busy while it is away.
    static constexpr int reopenIntervalMs = 250;
    void close(Unsent unsent = Unsent::keep);
    // The line closes as far as its users see, and hands its descriptors over: their close
    // may still wait on the line's driver, so an owner that holds a lock closes them after
    // its release. Nothing waits here.
    Descriptors detach();
    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // Set once the line has hung up (the device end went away: a USB adapter pulled out,
    // a modem line dropped, the other side of a pseudo-terminal closed). Every read and
    // write then fails at once; only closing the line and opening it again helps. Read by
    // other threads while the line's own thread uses it.
    bool hungUp() const { return m_hungUp.load(); }

    // How a write ended. stopped: abortWrites ended it, or came before it; the owner that
    // stops asked for that, and it says nothing of the line. failed: the line refused the
    // bytes or did not take them all within the time-out.
    enum class WriteResult { written, failed, stopped };
    // Writes every byte, giving up after 100 ms plus 200 ms per byte.
    WriteResult writeAll(const void* bytes, size_t count);
    // The same, true only when every byte was written.
    bool write(const void* bytes, size_t count) { return writeAll(bytes, count) == WriteResult::written; }
    // Ends a write waiting on another thread at once, and fails every later one at once,
    // until the line is opened again: an owner that stops never waits for a line held by
    // its flow control. Any thread, while the line stays open.
    void abortWrites();
    // One byte within the time-out: 1, else 0 (also when woken by abortReceive).
    int readByte(uint8_t& byte, uint32_t timeoutMs);
    // Waits as readByte does until at least one byte is received, and takes none: true
    // when received() then holds some.
    bool waitReceived(uint32_t timeoutMs);
    // The bytes read from the line and not handed out yet, oldest first, with no system
    // call; valid until the next read or clear. takeReceived(n) hands out the first n.
    std::span<const uint8_t> received() const { return {m_ahead + m_aheadPos, m_aheadLen - m_aheadPos}; }
    void takeReceived(size_t count) {
        m_aheadPos += std::min(count, m_aheadLen - m_aheadPos);
        if (m_aheadPos == m_aheadLen) m_aheadPos = m_aheadLen = 0;
    }
    // Waits with no time-out until count bytes have arrived; returns the bytes read, which
    // is fewer only when the read was aborted or the line failed.
    size_t read(void* buffer, size_t count);
    // The bytes already received, at most count, without waiting.
    size_t readAvailable(void* buffer, size_t count);
    // Releases a read waiting on another thread at once. When no read is waiting, the next
    // one returns at once instead, so that a wake-up given just before a read is not lost.
    void abortReceive();
    // Discards what was received and not yet read, and a wake-up no read has taken.
    void clearReceive();

private:
    // Waits until the line is readable, the wake-up is signalled or the time-out passes
    // (-1 waits without end): 1 readable, 0 time-out, -1 woken or failed.
    int waitReadable(int timeoutMs);

    // Takes bytes from the read-ahead buffer; the number taken.
    size_t takeBuffered(uint8_t* out, size_t count);

    // A read or write failed in a way that says the line is gone.
    void lost() { m_hungUp.store(true); }

    int m_fd = -1;
    int m_wake = -1;
    // eventfd: abortWrites writes it and nothing reads it, so that every later wait of a
    // write ends at once too.
    int m_writeStop = -1;
    std::atomic<bool> m_writesAborted{false};
    std::atomic<bool> m_hungUp{false};  // eventfd: abortReceive writes it, a waiting read sees it
    // Set by abortReceive before it signals the wake-up, cleared before a wake-up is taken:
    // false means no wake-up waits to be taken, and the purge then reads nothing.
    std::atomic<bool> m_wakePending{false};
    // Bytes read from the line but not yet handed out. A reply is taken byte by byte, and
    // one system call per byte would cost more than the reply itself.
    uint8_t m_ahead[256];
    size_t m_aheadPos = 0;
    size_t m_aheadLen = 0;
    // The clear found nothing waiting; the next read of a byte waits before it reads.
    bool m_emptyAtClear = false;
    // The last wait for input ended with input within a wake-up's grace
    // (platform::owedWakeGrace): the next wait may put off a wake-up the thread owes.
    bool m_answersQuickly = false;
};

// The descriptors of an open line apart from any SerialLine (openDescriptors, detach);
// closed at the latest by the destructor, as SerialLine::close closes them.
class SerialLine::Descriptors {
public:
    Descriptors() = default;
    ~Descriptors() { close(); }
    Descriptors(Descriptors&& other) noexcept { *this = std::move(other); }
    Descriptors& operator=(Descriptors&& other) noexcept;
    Descriptors(const Descriptors&) = delete;
    Descriptors& operator=(const Descriptors&) = delete;

    bool valid() const { return m_fd >= 0; }
    // Hands the line's exclusive use back and closes every descriptor, with the bytes still
    // to send as unsent says. The destructor keeps them.
    void close(Unsent unsent = Unsent::keep);

private:
    friend class SerialLine;
    int m_fd = -1;
    int m_wake = -1;
    int m_writeStop = -1;
};

}  // namespace platform
