// Modbus RTU framing for the simulated device: how long a request frame is, its CRC, and
// the slave's answer to one request from its register map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace simdevice::modbus {

enum class Function : uint8_t {
    readCoils = 0x01,
    readHoldingRegisters = 0x03,
    writeSingleRegister = 0x06,
    writeMultipleCoils = 0x0F,
    writeMultipleRegisters = 0x10,
};

enum class Exception : uint8_t {
    illegalFunction = 0x01,
    illegalDataAddress = 0x02,
    illegalDataValue = 0x03,
    slaveDeviceFailure = 0x04,
    slaveDeviceBusy = 0x06,
};

// Set in the function code of an exception reply.
constexpr uint8_t exceptionFlag = 0x80;
// Slave address, function code; then the data; then the CRC.
constexpr size_t headerBytes = 2;
constexpr size_t crcBytes = 2;
// Every request of the fixed-size functions (01 to 06): address, function, two 16-bit
// fields, CRC. A function this slave does not know is taken to be this long too.
constexpr size_t fixedRequestBytes = 8;
// The write-multiple requests: address, function, start, quantity, byte count; then the
// bytes and the CRC.
constexpr size_t multipleRequestHeaderBytes = 7;
// The most registers and coils one read may ask for.
constexpr uint16_t maxReadRegisters = 125;
constexpr uint16_t maxReadCoils = 2000;

// CRC-16/MODBUS of bytes.
uint16_t crc(std::string_view bytes);
// The frame with its CRC appended, low byte first.
std::string withCrc(std::string frame);
// True when the frame's last two bytes are the CRC of the bytes before them.
bool crcMatches(std::string_view frame);

enum class Framing { complete, incomplete, invalid };
// How long the request frame at the start of bytes is: complete with its length, incomplete
// when more bytes are needed to tell, invalid when no request starts here.
Framing requestLength(std::string_view bytes, size_t& length);

struct RegisterMap {
    std::map<uint16_t, uint16_t> holding;
    std::map<uint16_t, bool> coils;
};

// The reply (without slave address and CRC) to a request frame whose CRC checked: the data
// of a read, the echo of a write (made in the map), or an exception.
struct Reply {
    std::string pdu;
    bool exception = false;
};
Reply reply(std::string_view request, RegisterMap& map);
// The exception reply to a request, whatever it asked.
Reply exceptionReply(std::string_view request, Exception code);

}  // namespace simdevice::modbus
