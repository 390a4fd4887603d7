/*
 * Opens a pseudo-terminal pair in raw mode and exchanges framed bytes over the master end.
 * Requests are built by frame and written by send; replies are parsed byte by byte through
 * readByte, which reports time-out, hang-up and error alike as -1. A negative m_master marks a
 * pair that was never made or is already disconnected, and sending and reading then fail at once.
 */
#include "tools/supervisor/supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace supervisor {

namespace {
constexpr char stx = 0x02;
constexpr char etx = 0x03;
constexpr char ack = 0x06;
constexpr char nak = 0x15;
}  // namespace

PtySupervisor::PtySupervisor() {
    char name[128] = {};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) return;
    termios tio{};
    // Raw mode stops the line discipline from echoing frames back, translating carriage returns,
    // or taking ETX (0x03, the usual interrupt character) out of the stream.
    for (int fd : {m_master, m_slave}) {
        tcgetattr(fd, &tio);
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
    // A child process that inherited the master would keep the line up after disconnect closes it
    // here.
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    m_path = name;
}

PtySupervisor::~PtySupervisor() {
    disconnect();
    if (m_slave >= 0) close(m_slave);
}

std::string PtySupervisor::frame(uint8_t address, const std::string& text) {
    std::string f;
    f += stx;
    f += static_cast<char>(address);
    f += text;
    f += etx;
    // The XOR covers STX through ETX: address 1 with text "A" gives 02^01^41^03 = 0x41.
    char check = 0;
    for (char c : f) check = static_cast<char>(check ^ c);
    f += check;
    return f;
}

bool PtySupervisor::send(const std::string& bytes) {
    size_t done = 0;
    // A write may take only part of the bytes, so the loop goes on from the first unsent one.
    while (m_master >= 0 && done < bytes.size()) {
        const ssize_t n = write(m_master, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return m_master >= 0;
}

int PtySupervisor::readByte(int timeoutMs) {
    if (m_master < 0) return -1;
    pollfd p{m_master, POLLIN, 0};
    for (;;) {
        const int ready = poll(&p, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return -1;
        unsigned char byte = 0;
        const ssize_t n = read(m_master, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        return n == 1 ? byte : -1;
    }
}

std::optional<Reply> PtySupervisor::readReply(int timeoutMs) {
    using clock = std::chrono::steady_clock;
    // One deadline covers the whole reply, so slowly trickling bytes cannot extend the wait.
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs);
    auto left = [&] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        return ms > 0 ? static_cast<int>(ms) : 0;
    };
    int b = -1;
    do {
        b = readByte(left());
        if (b < 0) return std::nullopt;
    } while (b != ack && b != nak);
    Reply reply;
    reply.raw += static_cast<char>(b);
    reply.positive = b == ack;
    // Address and type are taken by position, so an ETX value there does not end the frame.
    const int address = readByte(left());
    const int type = address < 0 ? -1 : readByte(left());
    if (type < 0) return std::nullopt;
    reply.address = static_cast<uint8_t>(address);
    reply.type = static_cast<char>(type);
    reply.raw += static_cast<char>(address);
    reply.raw += static_cast<char>(type);
    for (;;) {
        b = readByte(left());
        if (b < 0) return std::nullopt;
        reply.raw += static_cast<char>(b);
        if (b == etx) break;
        reply.text += static_cast<char>(b);
    }
    const int check = readByte(left());
    if (check < 0) return std::nullopt;
    // Summed before the check byte joins raw, since that byte is not part of its own sum.
    char sum = 0;
    for (char c : reply.raw) sum = static_cast<char>(sum ^ c);
    reply.raw += static_cast<char>(check);
    reply.checkOk = static_cast<char>(check) == sum;
    return reply;
}

bool PtySupervisor::anyByteWithin(int timeoutMs) { return readByte(timeoutMs) >= 0; }

bool PtySupervisor::byteWaiting() const {
    if (m_master < 0) return false;
    pollfd p{m_master, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

void PtySupervisor::disconnect() {
    if (m_master >= 0) close(m_master);
    // Keeps the destructor's call from closing a descriptor number that may since have been
    // reused.
    m_master = -1;
}

}  // namespace supervisor
