/*
 * Keeps each uplink port's settings in a registry key of its own, with the line settings packed
 * into one text that formatCommSettings builds and parseCommSettings takes apart again. A write
 * stores the same settings under the port and under the shared defaults key, and a read that
 * allows defaults falls back on that second copy when the port has no key. Address and parsed text
 * are checked on reading, not on writing, so a bad set shows up as a failed read. The request at
 * the end acknowledges the bistate registers.
 */
#include "uplink/gsabusportsettings.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "foundation/gregistrykey.h"
#include "foundation/jhashtable.h"
#include "platform/serial.h"
#include "registers/gregister.h"
#include "station/gobjectkind.h"

namespace {

constexpr const char* commSettingsValue = "CommSettings";
constexpr const char* userLevelValue = "UserLevel";
constexpr const char* addressValue = "Address";
constexpr const char* openValue = "Open";

constexpr int32_t lowestDataBits = 5;
constexpr int32_t highestDataBits = 8;

// Indexed by the flowControl code, for writing and for parsing, so the order must stay that of the
// flow enum; parityLetters likewise follows the parity enum when formatting.
constexpr const char* flowTexts[] = {"no flow control", "RTS/CTS", "XON/XOFF", "DTR/DSR"};
constexpr char parityLetters[] = {'N', 'E', 'O'};

gstr keyOf(const gstr& portName) {
    gstr path("SABus\\");
    gregistryKey::appendKeyName(path, portName);
    return path;
}

// Reads a run of decimal digits at pos into value (saturating); false when there is none.
bool readDigits(std::string_view text, size_t& pos, uint64_t& value) {
    const size_t start = pos;
    value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // Stops growing once the limit is reached but still consumes the digits. 4294967296 has
        // become 429496729 after nine digits and ends one above the limit, so the caller can
        // refuse it without the 64 bits ever overflowing.
        if (value < 0xFFFFFFFFull) value = value * 10 + static_cast<uint64_t>(text[pos] - '0');
        ++pos;
    }
    return pos > start;
}

bool readSeparator(std::string_view text, size_t& pos) {
    if (text.substr(pos, 2) != ", ") return false;
    pos += 2;
    return true;
}

}  // namespace

void gsabusPortSettings::listSerialPorts(std::vector<gstr>& names) {
    for (const std::string& name : platform::SerialLine::listPorts()) names.emplace_back(name.c_str());
}

gstr gsabusPortSettings::formatCommSettings(const guplinkSettings& s) {
    // Codes outside the tables are written as N and no flow control instead of indexing past the
    // end.
    const char parity = s.parity >= 0 && s.parity <= 2 ? parityLetters[s.parity] : parityLetters[0];
    const char* flow = s.flowControl >= 0 && s.flowControl <= 3 ? flowTexts[s.flowControl] : flowTexts[0];
    char text[96];
    std::snprintf(text, sizeof text, "%d, %d%c%d, %s", static_cast<int>(s.baud), static_cast<int>(s.dataBits),
                  parity, static_cast<int>(s.stopBits), flow);
    return gstr(text);
}

int gsabusPortSettings::parseCommSettings(const gstr& value, guplinkSettings& s) {
    const std::string_view text = value.view();
    size_t pos = 0;
    uint64_t n = 0;
    if (!readDigits(text, pos, n) || n > 0xFFFFFFFFull) return 0;
    s.baud = static_cast<uint32_t>(n);
    if (!readSeparator(text, pos)) return 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
    if (!readDigits(text, pos, n) || negative || n < 1) return 0;
    // Clamped so that the cast cannot wrap a huge number into the valid range; the check of 5 to 8
    // below then refuses it.
    s.dataBits = static_cast<int32_t>(n > 0x7FFFFFFF ? 0x7FFFFFFF : n);
    if (pos >= text.size()) return 0;
    switch (text[pos++]) {
    case 'N': s.parity = guplinkSettings::parityNone; break;
    case 'E': s.parity = guplinkSettings::parityEven; break;
    case 'O': s.parity = guplinkSettings::parityOdd; break;
    default: return 0;
    }
    if (pos >= text.size() || (text[pos] != '1' && text[pos] != '2')) return 0;
    s.stopBits = text[pos++] - '0';
    if (!readSeparator(text, pos)) return 0;
    // The whole rest must equal one of the texts, so trailing characters fail too.
    const std::string_view flow = text.substr(pos);
    int32_t code = -1;
    for (int32_t i = 0; i < 4; ++i) {
        if (flow == flowTexts[i]) code = i;
    }
    if (code < 0) return 0;
    s.flowControl = code;
    // A line the port cannot be set to is refused here rather than at the open.
    if (s.dataBits < lowestDataBits || s.dataBits > highestDataBits) return 0;
    // The limit is tested first because a larger rate would not fit the int passed to
    // supportsBaud.
    if (s.baud > 0x7FFFFFFFu || !platform::SerialLine::supportsBaud(static_cast<int>(s.baud))) return 0;
    return 1;
}

int gsabusPortSettings::read(const gstr& portName, guplinkSettings& s, int useDefaults) {
    const gstr path = keyOf(portName);
    const gregistryKey key(path.c_str());
    if (!key.exists()) {
        // Goes one level deep at most, since the inner call passes 0. That call does check Open,
        // which write never stores under the defaults key, so the default of 1 lets it through.
        if (useDefaults) return read(gstr(defaultsName), s, 0);
        return 0;
    }
    // With useDefaults a closed port still yields its stored settings.
    if (!useDefaults && key.readInt(openValue, 1) == 0) return 0;
    s.userLevel = key.readInt(userLevelValue, 1);
    const gstr comm = key.readString(commSettingsValue, defaultCommSettings);
    const uint8_t address = static_cast<uint8_t>(key.readInt(addressValue, lowestAddress) & 0xFF);
    s.address = address;
    if (address < lowestAddress || address > highestAddress) return 0;
    return parseCommSettings(comm, s);
}

void gsabusPortSettings::write(const gstr& portName, const guplinkSettings& s, int opened) {
    const gstr comm = formatCommSettings(s);
    const gstr portPath = keyOf(portName);
    const gstr defaultsPath = keyOf(gstr(defaultsName));
    for (const gstr* path : {&portPath, &defaultsPath}) {
        const gregistryKey key(path->c_str());
        key.writeString(commSettingsValue, comm.c_str());
        key.writeInt(userLevelValue, s.userLevel);
        key.writeInt(addressValue, s.address);
    }
    // Only exactly 1 counts as opened; another nonzero value is stored as 0.
    gregistryKey(portPath.c_str()).writeInt(openValue, opened == 1 ? 1 : 0);
}

void gsabusPortSettings::writeClosed(const gstr& portName) {
    gregistryKey(keyOf(portName).c_str()).writeInt(openValue, 0);
}

void grequestAcknowledgeAll::execute() {
    // Visits the whole table and acknowledges each register without first asking whether it is in
    // alarm.
    jhashIterator it(&gobjectKind::bistateRegister().table);
    gregister* reg = nullptr;
    while (it.get(reg)) reg->acknowledge();
}
