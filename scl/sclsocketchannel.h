// The channel of CONNECT: an outgoing TCP connection through which a control program sends
// and receives plain bytes by its channel number. Every wait it makes (connecting,
// receiving, sending to a peer that does not read) is bounded and ends when the task or the
// station stops.
#pragma once

#include <cstdint>

#include "resources/stringids.h"
#include "scl/sclchannel.h"

class sclSocketChannel : public sclChannel {
public:
    // How long a connection attempt may take, and a send to a peer that reads nothing.
    static constexpr uint32_t connectTimeoutMs = 10000;
    static constexpr uint32_t sendTimeoutMs = 10000;
    // The longest a wait goes before it looks whether the task was told to stop.
    static constexpr uint32_t stopSliceMs = 50;
    // The receive time-out when CONNECT names none.
    static constexpr uint32_t defaultReceiveTimeoutMs = 250;

    explicit sclSocketChannel(uint32_t number) : sclChannel(number) {}
    ~sclSocketChannel() override { close(); }

    // Connects to the IPv4 address (the first byte in the lowest eight bits) and port; a
    // receive waits up to receiveTimeoutMs (0: until bytes arrive). 1 connected; 0 refused,
    // unreachable, timed out or the task stopped.
    int connect(sclTask& task, uint32_t address, uint16_t port, uint32_t receiveTimeoutMs);

    void close() override;
    int32_t write(const gstr& bytes) override;
    int32_t read(sclTask& task, gstr& out, uint32_t length, uint32_t count) override;
    int32_t getLength(uint32_t&) override { return sclErrorNetworkConnectionHasNoSizeOrPosition; }
    int32_t getPosition(uint32_t&) override { return sclErrorNetworkConnectionHasNoSizeOrPosition; }
    int32_t setPosition(uint32_t) override { return sclErrorNetworkConnectionHasNoSizeOrPosition; }
    int32_t limitLength(uint32_t) override { return sclErrorNetworkConnectionHasNoSizeOrPosition; }

private:
    int m_fd = -1;
    uint32_t m_receiveTimeoutMs = defaultReceiveTimeoutMs;
    bool m_ended = false;   // the peer closed, or the connection failed
};
