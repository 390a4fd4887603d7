/*
 * Finds where a Modbus RTU request ends, checks or appends its CRC, and works out the answer from
 * a register map. A caller first gets the frame's length from requestLength(), then tests it with
 * crcMatches(), and only then passes it to reply(), which reads fields without checking the size
 * again. Answers are built without slave address and CRC, which leaves the caller to add the
 * address and call withCrc(). No state is kept here; a register write changes the map passed in.
 */
#include "tools/simdevice/modbus.h"

#include "foundation/gchecksum.h"

namespace simdevice::modbus {

namespace {

constexpr uint32_t crcStart = 0xFFFF;
// A write-multiple request carries at most this many data bytes (the longest frame is 256).
constexpr size_t maxDataBytes = 246;

// Joins two bytes, high one first: 0x01 0x2C gives 300. The casts to uint8_t keep a byte above
// 0x7F from being sign-extended. The caller makes sure that at + 1 lies inside the frame.
uint16_t field(std::string_view frame, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(frame[at]) << 8 | static_cast<uint8_t>(frame[at + 1]));
}

Reply failure(uint8_t function, Exception code) {
    return {std::string{static_cast<char>(function | exceptionFlag), static_cast<char>(code)}, true};
}

template <class Map>
bool allPresent(const Map& map, uint16_t start, uint16_t count) {
    // Counts in 32 bits because a 16-bit address would wrap: start 65535 with count 2 reaches
    // 65536 and is refused.
    for (uint32_t a = start; a < uint32_t{start} + count; ++a)
        if (a > 0xFFFF || !map.count(static_cast<uint16_t>(a))) return false;
    return true;
}

}  // namespace

uint16_t crc(std::string_view bytes) {
    gcrc16r engine(crcStart, 0);
    engine.Update(reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
    return static_cast<uint16_t>(engine.value());
}

std::string withCrc(std::string frame) {
    const uint16_t value = crc(frame);
    frame.push_back(static_cast<char>(value & 0xFF));
    frame.push_back(static_cast<char>(value >> 8));
    return frame;
}

bool crcMatches(std::string_view frame) {
    // Also keeps the subtraction below from wrapping on a very short frame.
    if (frame.size() < headerBytes + crcBytes) return false;
    const uint16_t value = crc(frame.substr(0, frame.size() - crcBytes));
    return static_cast<uint8_t>(frame[frame.size() - 2]) == (value & 0xFF) &&
           static_cast<uint8_t>(frame[frame.size() - 1]) == (value >> 8);
}

Framing requestLength(std::string_view bytes, size_t& length) {
    if (bytes.size() < headerBytes) return Framing::incomplete;
    const auto function = static_cast<uint8_t>(bytes[1]);
    // A request's function code is 1 to 127; the high bit marks only exception replies.
    if (function == 0 || (function & exceptionFlag)) return Framing::invalid;
    if (function == static_cast<uint8_t>(Function::writeMultipleCoils) ||
        function == static_cast<uint8_t>(Function::writeMultipleRegisters)) {
        if (bytes.size() < multipleRequestHeaderBytes) return Framing::incomplete;
        const auto data = static_cast<uint8_t>(bytes[multipleRequestHeaderBytes - 1]);
        // The byte count alone decides the length here; whether it agrees with the quantity field
        // is not looked at. A count of 4 gives 7 + 4 + 2 = 13 bytes.
        if (data == 0 || data > maxDataBytes) return Framing::invalid;
        length = multipleRequestHeaderBytes + data + crcBytes;
    } else {
        length = fixedRequestBytes;
    }
    return bytes.size() < length ? Framing::incomplete : Framing::complete;
}

Reply exceptionReply(std::string_view request, Exception code) {
    return failure(static_cast<uint8_t>(request[1]), code);
}

Reply reply(std::string_view request, RegisterMap& map) {
    const auto function = static_cast<uint8_t>(request[1]);
    // Every request is at least a fixed one long; the functions answered here are fixed ones.
    const uint16_t first = field(request, 2);
    const uint16_t second = field(request, 4);
    switch (static_cast<Function>(function)) {
    case Function::readHoldingRegisters: {
        // The quantity is judged before the addresses, so a request wrong in both gets
        // illegalDataValue. The limit of 125 registers also keeps the byte count, at most 250,
        // within one byte.
        if (second < 1 || second > maxReadRegisters) return failure(function, Exception::illegalDataValue);
        if (!allPresent(map.holding, first, second)) return failure(function, Exception::illegalDataAddress);
        Reply a{{static_cast<char>(function), static_cast<char>(2 * second)}, false};
        for (uint16_t i = 0; i < second; ++i) {
            const uint16_t value = map.holding.at(static_cast<uint16_t>(first + i));
            a.pdu.push_back(static_cast<char>(value >> 8));
            a.pdu.push_back(static_cast<char>(value & 0xFF));
        }
        return a;
    }
    case Function::readCoils: {
        if (second < 1 || second > maxReadCoils) return failure(function, Exception::illegalDataValue);
        if (!allPresent(map.coils, first, second)) return failure(function, Exception::illegalDataAddress);
        // Rounds up to whole bytes: 10 coils take 2.
        const size_t bytes = (second + 7u) / 8u;
        Reply a{{static_cast<char>(function), static_cast<char>(bytes)}, false};
        // Starts with zero bits, so the loop only sets those that are on. Coil 9 of the request
        // goes to bit 1 of pdu[3], after the function code and byte count.
        a.pdu.append(bytes, '\0');
        // The first coil in the lowest bit of the first byte.
        for (uint16_t i = 0; i < second; ++i)
            if (map.coils.at(static_cast<uint16_t>(first + i))) a.pdu[headerBytes + i / 8u] |= static_cast<char>(1 << (i % 8u));
        return a;
    }
    case Function::writeSingleRegister: {
        // Looks up without inserting, so a write cannot add an address that the script did not
        // define.
        auto it = map.holding.find(first);
        if (it == map.holding.end()) return failure(function, Exception::illegalDataAddress);
        it->second = second;
        // The echo is the 5 bytes after the slave address: function, register and value.
        return {std::string(request.substr(1, fixedRequestBytes - 1 - crcBytes)), false};
    }
    default:
        // Write-multiple requests end here too: requestLength() can frame them, but they are
        // answered with an exception.
        return failure(function, Exception::illegalFunction);
    }
}

}  // namespace simdevice::modbus
