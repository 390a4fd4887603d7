#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <utility>
#include <cstdlib>
#include <cstring>

#include "platform/sync.h"

namespace platform {

namespace {

speed_t speedOf(int baud) {
    switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    default: return 0;
    }
}

int64_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

SerialLine::SerialLine() = default;

bool SerialLine::supportsBaud(int baud) { return speedOf(baud) != 0; }

std::vector<std::string> SerialLine::listPorts(const std::string& classFolder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(classFolder, error)) {
        const std::filesystem::path folder = entry.path();
        if (!std::filesystem::exists(folder / "device", error)) continue;
        // A serial port the kernel lists without hardware reports the type 0 (unknown).
        std::ifstream type(folder / "type");
        std::string code;
        if (type && std::getline(type, code) && code == "0") continue;
        names.push_back(folder.filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

SerialLine::~SerialLine() { close(); }

std::string SerialLine::devicePath(std::string_view name) {
    if (!name.empty() && name.front() == '/') return std::string(name);
    if (name.size() > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
        (name[2] == 'M' || name[2] == 'm')) {
        bool digits = true;
        long n = 0;
        for (size_t i = 3; i < name.size() && digits; ++i) {
            digits = name[i] >= '0' && name[i] <= '9';
            if (digits && n < 100000) n = n * 10 + (name[i] - '0');
        }
        if (digits && n >= 1) return "/dev/ttyS" + std::to_string(n - 1);
    }
    // Any other name is a device below /dev/; a name that tries to leave it stays a name.
    std::string out = "/dev/";
    for (char c : name) out.push_back(c == '/' ? '_' : c);
    return out;
}

bool SerialLine::open(std::string_view name, int baud, int dataBits, int parity, int stopBits, int flowControl) {
    close();
    adopt(openDescriptors(name, baud, dataBits, parity, stopBits, flowControl));
    return isOpen();
}

SerialLine::Descriptors SerialLine::openDescriptors(std::string_view name, int baud, int dataBits, int parity,
                                                    int stopBits, int flowControl) {
    std::string path = devicePath(name);
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    // No sharing: a second open of the line by anyone but root is refused.
    ioctl(fd, TIOCEXCL);

    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        ::close(fd);
        return {};
    }
    // Raw mode turns parity off and XON/XOFF with it; a code that keeps the device's own
    // setting keeps what the line had before.
    const tcflag_t ownParity = tio.c_cflag & static_cast<tcflag_t>(PARENB | PARODD);
    const tcflag_t ownInputFlow = tio.c_iflag & static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    cfmakeraw(&tio);
    const bool keepParity = parity != parityNone && parity != parityEven && parity != parityOdd;
    const bool keepFlow = flowControl < flowNone || flowControl > flowDtrDsr;
    if (keepParity) tio.c_cflag |= ownParity;
    if (keepFlow) tio.c_iflag |= ownInputFlow;
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(INPCK | IGNPAR | PARMRK);
    speed_t speed = speedOf(baud);
    if (speed == 0) {
        ::close(fd);
        return {};
    }
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    switch (dataBits) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    case 8: tio.c_cflag |= CS8; break;
    default:
        ::close(fd);
        return {};
    }
    switch (parity) {
    case parityNone: tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD); break;
    case parityEven: tio.c_cflag = (tio.c_cflag | PARENB) & ~static_cast<tcflag_t>(PARODD); break;
    case parityOdd: tio.c_cflag |= PARENB | PARODD; break;
    default: break;
    }
    if (stopBits == 1) tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    else if (stopBits == 2) tio.c_cflag |= CSTOPB;

    bool holdDtr = false, holdRts = false;
    if (!keepFlow) {
        tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        switch (flowControl) {
        case flowRtsCts:
            tio.c_cflag |= CRTSCTS;
            holdRts = true;
            break;
        case flowXonXoff: tio.c_iflag |= IXON | IXOFF; break;
        case flowDtrDsr:
            // termios has no DSR output handshake; DTR is held on for the device.
            holdDtr = true;
            break;
        default: break;
        }
    }
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        ::close(fd);
        return {};
    }
    int bits = 0;
    // The DTR and RTS lines belong to the flow control too: a keeping code leaves them.
    if (!keepFlow && ioctl(fd, TIOCMGET, &bits) == 0) {
        bits = holdDtr ? (bits | TIOCM_DTR) : (bits & ~TIOCM_DTR);
        bits = holdRts ? (bits | TIOCM_RTS) : bits;
        ioctl(fd, TIOCMSET, &bits);  // not every line has modem lines
    }
    Descriptors opened;
    opened.m_fd = fd;
    opened.m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    opened.m_writeStop = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (opened.m_wake < 0 || opened.m_writeStop < 0) return {};
    return opened;
}

void SerialLine::adopt(Descriptors descriptors) {
    close();
    if (!descriptors.valid()) return;
    m_fd = std::exchange(descriptors.m_fd, -1);
    m_wake = std::exchange(descriptors.m_wake, -1);
    m_writeStop = std::exchange(descriptors.m_writeStop, -1);
    m_writesAborted.store(false);
    m_wakePending.store(false);
    m_hungUp.store(false);
}

void SerialLine::close(Unsent unsent) { detach().close(unsent); }

SerialLine::Descriptors SerialLine::detach() {
    Descriptors out;
    out.m_fd = std::exchange(m_fd, -1);
    out.m_wake = std::exchange(m_wake, -1);
    out.m_writeStop = std::exchange(m_writeStop, -1);
    m_aheadPos = m_aheadLen = 0;
    m_emptyAtClear = false;
    m_answersQuickly = false;
    m_writesAborted.store(false);
    m_wakePending.store(false);
    m_hungUp.store(false);
    return out;
}

SerialLine::Descriptors& SerialLine::Descriptors::operator=(Descriptors&& other) noexcept {
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_wake = std::exchange(other.m_wake, -1);
        m_writeStop = std::exchange(other.m_writeStop, -1);
    }
    return *this;
}

void SerialLine::Descriptors::close(Unsent unsent) {
    if (m_fd >= 0) {
        // What is dropped leaves the driver nothing to wait for in its close. Only what the
        // driver still counts as unsent is: a pseudo-terminal counts nothing, and its close
        // never waits, but a flush would drop what its other side has not read yet.
        if (unsent == Unsent::discard) {
            constexpr int drainStepMs = 5;
            const int64_t end = nowMs() + unsentDrainMs;
            int queued = 0;
            while (ioctl(m_fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
                if (nowMs() >= end) {
                    tcflush(m_fd, TCOFLUSH);
                    break;
                }
                ::poll(nullptr, 0, drainStepMs);
            }
        }
        // The exclusive flag belongs to the line, not to this descriptor: a pseudo-terminal
        // keeps it after the close while its other side stays open, and refuses the next
        // open of anyone but root.
        ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);
    }
    if (m_wake >= 0) ::close(m_wake);
    if (m_writeStop >= 0) ::close(m_writeStop);
    m_fd = m_wake = m_writeStop = -1;
}

SerialLine::WriteResult SerialLine::writeAll(const void* bytes, size_t count) {
    if (m_fd < 0 || hungUp()) return WriteResult::failed;
    if (m_writesAborted.load()) return WriteResult::stopped;
    const auto* p = static_cast<const uint8_t*>(bytes);
    int64_t deadline = nowMs() + 100 + 200 * static_cast<int64_t>(count);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(m_fd, p + done, count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            lost();
            return WriteResult::failed;
        }
        int64_t left = deadline - nowMs();
        if (left <= 0) return WriteResult::failed;
        pollfd pfd[2] = {{m_fd, POLLOUT, 0}, {m_writeStop, POLLIN, 0}};
        payOwedWake();
        if (poll(pfd, 2, static_cast<int>(left)) > 0 && (pfd[1].revents & POLLIN) != 0) return WriteResult::stopped;
    }
    // The bytes must leave the machine before the time-out, as a device would see them.
    return WriteResult::written;
}

// An empty line answers a read with 0 bytes (no minimum count, no inter-byte time), so 0
// alone says nothing. A line that has hung up (a USB adapter pulled out, a modem line
// dropped) answers 0 too, but reports itself readable at the same time; a read that
// finds nothing right after the line said it was readable has therefore lost the line,
// and going round again would spin without end. Others answer with an error (EIO when
// the other side of a pseudo-terminal has closed) or report the hang-up from poll.
int SerialLine::waitReadable(int timeoutMs) {
    using std::chrono::nanoseconds;
    using clock = std::chrono::steady_clock;
    pollfd pfd[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
    const clock::time_point begin = clock::now();
    const clock::time_point deadline = begin + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        std::optional<nanoseconds> wait;  // none: no end
        if (timeoutMs >= 0) wait = std::max(nanoseconds(0), std::chrono::duration_cast<nanoseconds>(deadline - clock::now()));
        // A wake-up the thread owes may wait for its grace while the device answers
        // quickly: a reply that comes within it leaves it owed, so that the next exchange's
        // hand-over shares it; a wait that outlasts the grace is cut there, and goes on once
        // the debt is paid. A device that took longer last time would keep it waiting, so it
        // is paid at once, while the device answers.
        bool cutForDebt = false;
        if (!wait || wait->count() > 0) {
            if (const std::optional<nanoseconds> due = owedWakeDueIn()) {
                if (due->count() <= 0 || !m_answersQuickly) {
                    payOwedWake();
                } else if (!wait || *due < *wait) {
                    wait = *due;
                    cutForDebt = true;
                }
            }
        }
        timespec left{};
        if (wait) {
            left.tv_sec = static_cast<time_t>(wait->count() / 1000000000);
            left.tv_nsec = static_cast<long>(wait->count() % 1000000000);
        }
        int r = ppoll(pfd, 2, wait ? &left : nullptr, nullptr);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) {
            if (cutForDebt) continue;  // the debt is due now: paid above, then the wait goes on
            m_answersQuickly = false;
            return 0;
        }
        if (pfd[1].revents & POLLIN) {
            uint64_t v;
            m_wakePending.store(false);
            [[maybe_unused]] ssize_t got = ::read(m_wake, &v, sizeof v);
            return -1;
        }
        if (pfd[0].revents & POLLIN) {
            m_answersQuickly = clock::now() - begin < owedWakeGrace;
            return 1;
        }
        if (pfd[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            lost();
            return -1;
        }
    }
}

size_t SerialLine::takeBuffered(uint8_t* out, size_t count) {
    const std::span<const uint8_t> ahead = received();
    const size_t n = std::min(count, ahead.size());
    if (n > 0) std::memcpy(out, ahead.data(), n);
    takeReceived(n);
    return n;
}

int SerialLine::readByte(uint8_t& byte, uint32_t timeoutMs) {
    if (!waitReceived(timeoutMs)) return 0;
    takeBuffered(&byte, 1);
    return 1;
}

bool SerialLine::waitReceived(uint32_t timeoutMs) {
    if (m_fd < 0) return false;
    if (m_aheadPos < m_aheadLen) return true;
    if (hungUp()) return false;
    int64_t deadline = nowMs() + timeoutMs;
    bool readable = false;
    if (m_emptyAtClear) {
        // The line was empty when it was cleared: the reply to what was sent since is
        // waited for first.
        m_emptyAtClear = false;
        const uint32_t wait = std::min<uint32_t>(timeoutMs, std::numeric_limits<int>::max());
        if (waitReadable(static_cast<int>(wait)) != 1) return false;
        readable = true;
    }
    for (;;) {
        ssize_t n = ::read(m_fd, m_ahead, sizeof m_ahead);
        if (n > 0) {
            m_aheadLen = static_cast<size_t>(n);
            m_aheadPos = 0;
            return true;
        }
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || (n == 0 && readable)) {
            lost();
            return false;
        }
        int64_t left = deadline - nowMs();
        if (left <= 0) return false;
        if (waitReadable(static_cast<int>(left)) != 1) return false;
        readable = true;
    }
}

size_t SerialLine::read(void* buffer, size_t count) {
    if (m_fd < 0) return 0;
    auto* p = static_cast<uint8_t*>(buffer);
    size_t done = takeBuffered(p, count);
    bool readable = false;
    while (done < count && !hungUp()) {
        ssize_t n = ::read(m_fd, p + done, count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            readable = false;
            continue;
        }
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || (n == 0 && readable)) {
            lost();
            break;
        }
        if (waitReadable(-1) != 1) break;
        readable = true;
    }
    return done;
}

size_t SerialLine::readAvailable(void* buffer, size_t count) {
    if (m_fd < 0 || count == 0) return 0;
    auto* p = static_cast<uint8_t*>(buffer);
    size_t done = takeBuffered(p, count);
    if (done == count || hungUp()) return done;
    ssize_t n = ::read(m_fd, p + done, count - done);
    if (n < 0 && errno != EAGAIN && errno != EINTR) lost();
    return done + (n > 0 ? static_cast<size_t>(n) : 0);
}

void SerialLine::abortWrites() {
    if (m_writeStop < 0) return;
    m_writesAborted.store(true);
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_writeStop, &one, sizeof one);
}

void SerialLine::abortReceive() {
    if (m_wake < 0) return;
    m_wakePending.store(true);
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof one);
}

void SerialLine::clearReceive() {
    m_aheadPos = m_aheadLen = 0;
    m_emptyAtClear = false;
    if (m_fd >= 0 && !hungUp()) {
        // Usually nothing waits: one read says so, and the next read of a byte waits for
        // input before it reads, rather than read in vain first. Otherwise the rest goes
        // too, with what the driver has not handed up yet.
        const ssize_t n = ::read(m_fd, m_ahead, sizeof m_ahead);
        if (n == 0) {
            m_emptyAtClear = true;
        } else {
            if (n < 0 && errno != EAGAIN && errno != EINTR) lost();
            tcflush(m_fd, TCIFLUSH);
        }
    }
    // A wake-up still pending belongs to a read that is over: the purge starts a new
    // exchange, whose first read must wait for its own reply.
    if (m_wake >= 0 && m_wakePending.exchange(false)) {
        uint64_t v;
        [[maybe_unused]] ssize_t n = ::read(m_wake, &v, sizeof v);
    }
}

}  // namespace platform
