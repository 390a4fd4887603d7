// The example Modbus RTU station loaded on a given line for the line benchmarks, its ports'
// threads never started: a benchmark runs its polling steps itself.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "devices/family2/g2serialdevice.h"
#include "devices/gdeviceservices.h"
#include "devices/gporttransaction.h"
#include "devices/jserialhandle.h"
#include "devices/jserialport.h"
#include "foundation/gfile.h"
#include "platform/testfolders.h"
#include "registers/gregisterservices.h"
#include "screens/gscreen.h"
#include "station/gkeyword.h"
#include "station/gobjectkind.h"
#include "station/gstationloader.h"
#include "station/gstationstartup.h"
#include "tools/simdevice/modbus.h"

namespace modbusbench {

inline std::string exampleFile(const char* name) {
    std::ifstream in(platform::sourceFolder() / "examples" / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Slave 1, read holding registers from 0, eight of them.
inline std::string readEightRequest() { return simdevice::modbus::withCrc(std::string("\x01\x03\x00\x00\x00\x08", 6)); }

// The reply of a slave whose holding registers 0 to 7 hold those values (by default 100,
// 200 ... 800).
inline std::string readEightReply(const std::array<uint16_t, 8>& values = {100, 200, 300, 400, 500, 600, 700, 800}) {
    std::string pdu("\x01\x03\x10", 3);
    for (const uint16_t value : values) {
        pdu.push_back(static_cast<char>(value >> 8));
        pdu.push_back(static_cast<char>(value & 0xFF));
    }
    return simdevice::modbus::withCrc(pdu);
}

// Writes the request and reads the reply byte by byte, as a port reads; false when a byte
// did not come within a second or the reply differs.
inline bool exchange(jserialHandle& line, const std::string& request, const std::string& reply) {
    constexpr uint32_t byteTimeoutMs = 1000;
    line.write(request.data(), static_cast<int>(request.size()));
    for (char expected : reply) {
        char c = 0;
        if (!line.readByte(&c, byteTimeoutMs) || c != expected) return false;
    }
    return true;
}

// The example station on a slave's line, its ports' threads never started: the benchmark
// runs the polling steps itself. Both steps of its polling sequence read the
// holding registers, so that the delivery of one reply on the executor overlaps the next
// exchange on the line, as a port runs them.
class ExampleStation {
public:
    bool load(const std::string& path, std::string& error) {
        stationKeywordTable();
        gregisterInstallKinds();
        gdevicesInstallKinds();
        gscreenInstallKinds();  // the example station has an operator's screen
        m_savedHooks = gstationHooks::installed();
        gstationHooks hooks = m_savedHooks;
        hooks.startPorts = nullptr;
        gstationHooks::install(hooks);
        std::string text = replaced(exampleFile("modbus-rtu.stn"), "/dev/ttyS0", path);
        text = replaced(text, "COMMAND PUMPHOUSE, MODBUS_RTU, READ_COILS", "COMMAND PUMPHOUSE, MODBUS_RTU, READ_HOLDING");
        const std::string file = m_home.at("bench.stn");
        std::ofstream(file, std::ios::binary) << text;
        gfileName name;
        name.path.assign(file.c_str());
        int32_t line = -1;
        if (loadStationFile(name, &line) != gloadOk) {
            error = "the example station did not load (line " + std::to_string(line) + ")";
            return false;
        }
        m_loaded = true;
        port = static_cast<jserialPort*>(gobjectKind::port().table.find(gstr("LINE1")));
        if (port == nullptr || port->pollingSequence() == nullptr || port->pollingSequence()->first == nullptr ||
            port->pollingSequence()->first->next == nullptr) {
            error = "the example station has no polling steps";
            return false;
        }
        steps[0] = port->pollingSequence()->first;
        steps[1] = steps[0]->next;
        if (port->handle().open(path.c_str(), 9600, 8, 0, 1, 0) != 1) {
            error = "cannot open the line";
            return false;
        }
        for (gdriver* d = port->firstDevice(); d != nullptr; d = d->nextDevice) d->runInitSequence();
        return true;
    }
    ~ExampleStation() {
        if (m_loaded) {
            for (gportTransactionStep* step : steps)
                if (step) step->nothingQueued.wait(gtimeout::infinite);
            closeAllPorts();
            closeStation();
            unloadStation();
        }
        gstationHooks::install(m_savedHooks);
    }

    bool transaction() { return steps[turn++ & 1]->execute(0) != 0; }
    // How many times, and how many seconds in all, the steps waited for the executor to
    // free a reply buffer.
    int64_t bufferWaits() const { return steps[0]->bufferWaits.load() + steps[1]->bufferWaits.load(); }
    double bufferWaitSeconds() const {
        return static_cast<double>(steps[0]->bufferWaitNanoseconds.load() + steps[1]->bufferWaitNanoseconds.load()) / 1e9;
    }

    jserialPort* port = nullptr;
    gportTransactionStep* steps[2] = {nullptr, nullptr};
    int64_t turn = 0;

private:
    platform::TestHome m_home{"orvant-bench"};
    gstationHooks m_savedHooks;
    bool m_loaded = false;
};

}  // namespace modbusbench
