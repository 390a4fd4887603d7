// gsabusPortSettings: which serial ports serve as uplink ports and with which line
// settings, SABus address and user level, kept in the registry under SABus, one key per
// port plus "*Defaults" with the settings last saved for any port; and the list of the
// computer's serial ports.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/grequest.h"
#include "foundation/gstr.h"

// The seven settings of an uplink port.
struct guplinkSettings {
    enum parity : int32_t { parityNone = 0, parityEven = 1, parityOdd = 2 };
    enum flow : int32_t { flowNone = 0, flowRtsCts = 1, flowXonXoff = 2, flowDtrDsr = 3 };

    uint32_t baud = 19200;
    int32_t dataBits = 8;
    int32_t parity = parityNone;
    int32_t stopBits = 1;
    int32_t flowControl = flowNone;
    int32_t userLevel = 1;
    uint8_t address = 0x20;

    bool operator==(const guplinkSettings&) const = default;
};

class gsabusPortSettings {
public:
    // The key of the settings last saved for any port.
    static constexpr const char* defaultsName = "*Defaults";
    // The line settings of a port that has none stored.
    static constexpr const char* defaultCommSettings = "19200, 8N1, no flow control";
    // The lowest and highest address: the printable characters.
    static constexpr uint8_t lowestAddress = 0x20;
    static constexpr uint8_t highestAddress = 0x7E;

    // The computer's serial ports by name.
    static void listSerialPorts(std::vector<gstr>& names);
    // 1 when the port's settings were read and are valid. Without useDefaults the port
    // must have its own key and its Open value must not be 0; with it a port without a key
    // reads "*Defaults". On failure some fields may hold what was read before it.
    static int read(const gstr& portName, guplinkSettings& settings, int useDefaults);
    // Writes the settings into the port's key and "*Defaults", and Open (1 when opened)
    // into the port's key only.
    static void write(const gstr& portName, const guplinkSettings& settings, int opened);
    // Open = 0 in the port's key.
    static void writeClosed(const gstr& portName);

    // The CommSettings text of the line settings, and its strict reading: the baud rate
    // must be one the line supports and the data bits 5 to 8. 1 when it read.
    static gstr formatCommSettings(const guplinkSettings& settings);
    static int parseCommSettings(const gstr& text, guplinkSettings& settings);
};

// Acknowledges every alarm of every register of the station, on the work queue.
class grequestAcknowledgeAll : public grequest {
public:
    void execute() override;
};
