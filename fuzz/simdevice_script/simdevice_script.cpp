// The simulated device's script, and for a Modbus slave the requests it is sent: the
// input up to its first NUL byte is the script, the bytes after it the line's traffic.
// A script that parses renders every reply; a Modbus slave cuts the traffic into frames of
// 8 to 256 bytes (or waits for more, or drops a byte), and answers each frame whose CRC
// checks with an exception of two bytes or a reply of its function's size.
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzzsupport.h"
#include "tools/simdevice/modbus.h"
#include "tools/simdevice/script.h"

namespace {

namespace modbus = simdevice::modbus;

void checkAnswer(std::string_view request, modbus::RegisterMap& map) {
    const auto function = static_cast<uint8_t>(request[1]);
    const modbus::Reply a = modbus::reply(request, map);
    FUZZ_CHECK(!a.pdu.empty() && (static_cast<uint8_t>(a.pdu[0]) & 0x7F) == function);
    if (a.exception) {
        FUZZ_CHECK(a.pdu.size() == 2 && (static_cast<uint8_t>(a.pdu[0]) & modbus::exceptionFlag));
        return;
    }
    const auto count = static_cast<size_t>(static_cast<uint8_t>(request[4]) << 8 | static_cast<uint8_t>(request[5]));
    if (function == static_cast<uint8_t>(modbus::Function::readHoldingRegisters))
        FUZZ_CHECK(a.pdu.size() == 2 + 2 * count && static_cast<uint8_t>(a.pdu[1]) == 2 * count);
    else if (function == static_cast<uint8_t>(modbus::Function::readCoils))
        FUZZ_CHECK(a.pdu.size() == 2 + (count + 7) / 8);
    else
        FUZZ_CHECK(a.pdu == request.substr(1, 5));
    FUZZ_CHECK(modbus::crcMatches(modbus::withCrc(std::string(request.substr(0, 1)) + a.pdu)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    std::string error;
    auto script = simdevice::Script::parse(input.substr(0, split), &error);
    if (!script) {
        FUZZ_CHECK(error.rfind("line ", 0) == 0);
        return 0;
    }
    for (const simdevice::Rule& rule : script->rules())
        for (const simdevice::Response& r : rule.responses) (void)r.bytes.render(rule.counter ? rule.counter->start : 0);
    if (!script->modbus() || split == std::string_view::npos) return 0;
    modbus::RegisterMap map{script->modbus()->holding, script->modbus()->coils};
    std::string_view traffic = input.substr(split + 1);
    while (!traffic.empty()) {
        size_t length = 0;
        const modbus::Framing framing = modbus::requestLength(traffic, length);
        if (framing == modbus::Framing::incomplete) break;
        if (framing == modbus::Framing::complete) {
            FUZZ_CHECK(length >= modbus::fixedRequestBytes && length <= 256 && length <= traffic.size());
            if (modbus::crcMatches(traffic.substr(0, length))) {
                checkAnswer(traffic.substr(0, length), map);
                traffic.remove_prefix(length);
                continue;
            }
        }
        traffic.remove_prefix(1);
    }
    return 0;
}
