/*
 * Builds request and reply frames, and picks the requests for one address out of a byte stream.
 * Both builders end with a check over the bytes before it; the reader keeps the same XOR as bytes
 * arrive and compares at the end. No state is kept between calls, so each read begins by searching
 * for STX.
 */
#include "uplink/guplinkframe.h"

#include <string>

namespace guplinkFrame {

uint8_t check(const char* bytes, int32_t count) {
    uint8_t x = 0;
    for (int32_t i = 0; i < count; ++i) x ^= static_cast<uint8_t>(bytes[i]);
    return x;
}

gstr reply(bool positive, uint8_t address, char type, const gstr& text) {
    std::string frame;
    frame.reserve(static_cast<size_t>(text.length()) + 5);
    frame += positive ? ack : nak;
    frame += static_cast<char>(address);
    frame += type;
    frame.append(text.view());
    frame += etx;
    frame += static_cast<char>(check(frame.data(), static_cast<int32_t>(frame.size())));
    return gstr(frame.data(), static_cast<int32_t>(frame.size()));
}

gstr request(uint8_t address, const gstr& text) {
    std::string frame;
    frame += stx;
    frame += static_cast<char>(address);
    frame.append(text.view());
    frame += etx;
    // Address 0x20 with text "A" gives 02 20 41 03, whose XOR is 0x60.
    frame += static_cast<char>(check(frame.data(), static_cast<int32_t>(frame.size())));
    return gstr(frame.data(), static_cast<int32_t>(frame.size()));
}

}  // namespace guplinkFrame

guplinkFrameResult guplinkReadFrame(guplinkByteSource& source, uint8_t address, gstr& text) {
    using namespace guplinkFrame;
    char byte = 0;
    do {
        if (!source.waitByte(byte)) return guplinkFrameResult::ended;
    } while (byte != stx);

    char addressByte = 0;
    if (!source.readByte(addressByte, byteTimeoutMs)) return guplinkFrameResult::dropped;
    const bool mine = static_cast<uint8_t>(addressByte) == address;
    uint8_t sum = static_cast<uint8_t>(stx ^ addressByte);

    std::string collected;
    int32_t length = 0;
    for (;;) {
        if (!source.readByte(byte, byteTimeoutMs)) return guplinkFrameResult::dropped;
        // Summed before the ETX test, because the check covers ETX too.
        sum ^= static_cast<uint8_t>(byte);
        if (byte == etx) break;
        // Counted for other addresses as well, so their frames also end at 252 text bytes.
        if (!isPrintable(byte) || ++length > maxTextBytes) return guplinkFrameResult::dropped;
        if (mine) collected += byte;
    }
    char checkByte = 0;
    // Read even when the frame is not ours: a check byte can equal STX and would otherwise start a
    // false frame.
    if (!source.readByte(checkByte, byteTimeoutMs)) return guplinkFrameResult::dropped;
    if (!mine || static_cast<uint8_t>(checkByte) != sum) return guplinkFrameResult::dropped;
    text = gstr(collected.data(), static_cast<int32_t>(collected.size()));
    return guplinkFrameResult::request;
}
