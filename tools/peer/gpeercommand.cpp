/*
 * Turns the words of the command line into one gpeerCommand without touching the network. Options
 * are read first, then the host is converted, then the next word picks the command and decides how
 * the words after it are read. The first thing found wrong ends the reading, and the caller gets a
 * mistake with its reason. The small helpers return an empty optional for bad text, and those that
 * convert or split text also fill in a reason string that is passed on to the user.
 */
#include "tools/peer/gpeercommand.h"

#include <arpa/inet.h>

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

#include "tools/terminaltext/gterminaltext.h"

namespace {

// A whole decimal number from low to high; nothing for any other text.
std::optional<uint32_t> wholeNumber(std::string_view text, uint32_t low, uint32_t high) {
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    // from_chars skips no spaces and takes no sign, and it stops at the first character that is
    // not a digit. So "80x" fails because stop is short of end, "4294967296" fails through ec, and
    // "70000" as a port parses but fails the range test.
    auto [stop, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || stop != end || value < low || value > high) return std::nullopt;
    return value;
}

// Starts from a fresh command, so options already read are dropped and only the reason is filled
// in.
gpeerCommand mistake(std::string what) {
    gpeerCommand c;
    c.what = gpeerCommand::action::mistake;
    c.mistake = std::move(what);
    return c;
}

// The station's names, passwords and texts are Latin-1 (the program's dialogs take them so):
// the shell's text is converted, and refused where a character has no single byte.
constexpr char outsideLatin1[] = " has a character outside Latin-1";

// The reason is written only on failure, so a caller can pass the same string to several
// conversions in a row.
std::optional<std::string> latin1Text(const std::string& text, std::string& reason) {
    std::optional<std::string> converted = glatin1FromTerminal(text);
    if (!converted) reason = "'" + text + "'" + outsideLatin1;
    return converted;
}

// A password is not repeated in the reason.
std::optional<std::string> latin1Password(const std::string& text, std::string& reason) {
    std::optional<std::string> converted = glatin1FromTerminal(text);
    if (!converted) reason = std::string("the password") + outsideLatin1;
    return converted;
}

// CLASS:NAME[:COUNT]; the reason when the text is not one.
std::optional<gpeer::subscription> parseSubscription(const std::string& text, std::string& reason) {
    // Bounds the number so that the cast to registerClass further down stays within 0 to the
    // string class.
    constexpr auto lastClass = static_cast<uint32_t>(gpeer::registerClass::string);
    const size_t colon = text.find(':');
    const std::optional<uint32_t> cls =
        colon == std::string::npos ? std::nullopt : wholeNumber(std::string_view(text).substr(0, colon), 0, lastClass);
    if (!cls) {
        // The range in this text is written by hand, not taken from lastClass, so it has to be
        // changed along with the classes.
        reason = "'" + text + "' does not start with a register class (0 to 3) and a colon";
        return std::nullopt;
    }
    const std::string rest = text.substr(colon + 1);
    const size_t second = rest.find(':');
    // For "2:LEVEL:8" rest is "LEVEL:8", second is 5 and the name is "LEVEL". With no second
    // colon, second is npos and the name is all of rest. A name therefore cannot hold a colon: in
    // "2:A:B" the B is read as a count and refused.
    const std::string name = rest.substr(0, second);
    if (name.empty()) {
        reason = "'" + text + "' names no register";
        return std::nullopt;
    }
    const std::optional<std::string> stationName = latin1Text(name, reason);
    if (!stationName) return std::nullopt;
    gpeer::subscription s;
    s.cls = static_cast<gpeer::registerClass>(*cls);
    s.name = gstr(*stationName);
    if (s.cls == gpeer::registerClass::analog) s.elementCount = gpeerDefaultElementCount;
    if (second != std::string::npos) {
        const std::optional<uint32_t> count = wholeNumber(std::string_view(rest).substr(second + 1), 1, UINT32_MAX);
        // Both conditions share one reason: "1:DOOR:4" fails for its class though 4 is a valid
        // count, and "2:LEVEL:" fails because its count is empty.
        if (s.cls != gpeer::registerClass::analog || !count) {
            reason = "'" + text + "': a count is a whole number from 1 up, and only an analog register (class 2) "
                                  "has one";
            return std::nullopt;
        }
        s.elementCount = *count;
    }
    return s;
}

}  // namespace

gpeerCommand gparsePeerCommand(const std::vector<std::string>& args) {
    // The action defaults to mistake, so each command branch has to set it; otherwise the caller
    // would see a mistake with no reason.
    gpeerCommand c;
    size_t i = 0;
    // Stops at the first word without a leading dash, so options must come before the command.
    // Later words may start with a dash and are read as operands.
    for (; i < args.size() && args[i].starts_with("-"); ++i) {
        const std::string& option = args[i];
        if (option == "--help" || option == "-h") {
            // Help wins over whatever follows it, but a bad option before it is still reported
            // first.
            c.what = gpeerCommand::action::help;
            return c;
        }
        // Checked before the value is fetched, so an unknown last word is not reported as lacking
        // one. A new option must be added here and to the chain below, whose final branch treats
        // what is left as --user or --password.
        if (option != "--host" && option != "--port" && option != "--version" && option != "--user" &&
            option != "--password")
            return mistake("unknown option " + option);
        if (i + 1 == args.size()) return mistake(option + " needs a value");
        const std::string& value = args[++i];
        if (option == "--host") {
            c.host = value;
        } else if (option == "--port") {
            const std::optional<uint32_t> port = wholeNumber(value, 1, UINT16_MAX);
            if (!port) return mistake("'" + value + "' is not a port (1 to 65535)");
            c.port = static_cast<uint16_t>(*port);
        } else if (option == "--version") {
            const std::optional<uint32_t> version = wholeNumber(value, gpeer::oldStationVersion, gpeer::ownVersion);
            if (!version)
                return mistake("'" + value + "' is not a protocol version (" + std::to_string(gpeer::oldStationVersion) +
                               " to " + std::to_string(gpeer::ownVersion) + ")");
            c.version = *version;
        } else {
            std::string reason;
            const std::optional<std::string> text =
                option == "--user" ? latin1Text(value, reason) : latin1Password(value, reason);
            if (!text) return mistake(reason);
            (option == "--user" ? c.user : c.password) = *text;
        }
    }
    in_addr address{};
    // Done after the loop, so the default host is converted too and only the last --host counts.
    // Host names are not looked up; s_addr is already in network order and must not be swapped
    // again.
    if (inet_pton(AF_INET, c.host.c_str(), &address) != 1)
        return mistake("'" + c.host + "' is not an IPv4 address (A.B.C.D)");
    c.address = address.s_addr;
    if (i == args.size()) return mistake("no command");

    const std::string& command = args[i++];
    const size_t operands = args.size() - i;
    if (command == "station") {
        if (operands != 0) return mistake("station takes nothing after it");
        c.what = gpeerCommand::action::station;
    } else if (command == "signon") {
        if (operands != 2) return mistake("signon takes a user's name and password");
        std::string reason;
        const std::optional<std::string> name = latin1Text(args[i], reason);
        if (!name) return mistake(reason);
        const std::optional<std::string> password = latin1Password(args[i + 1], reason);
        if (!password) return mistake(reason);
        c.what = gpeerCommand::action::signOn;
        c.signOnName = *name;
        c.signOnPassword = *password;
    } else if (command == "datalink") {
        if (operands == 0) return mistake("datalink takes one or more registers, CLASS:NAME[:COUNT]");
        // One bad register refuses the whole command. Order and duplicates are kept as given.
        for (; i < args.size(); ++i) {
            std::string reason;
            std::optional<gpeer::subscription> s = parseSubscription(args[i], reason);
            if (!s) return mistake(reason);
            c.subscriptions.push_back(*s);
        }
        c.what = gpeerCommand::action::dataLink;
    } else if (command == "legacy") {
        if (operands == 0) return mistake("legacy takes a control's name");
        c.what = gpeerCommand::action::legacy;
        c.legacy.id = 1;
        // first keeps the index of the control's name while i moves on: in "legacy PANEL on 5",
        // PANEL becomes the name, and "on" and "5" the arguments.
        for (const size_t first = i; i < args.size(); ++i) {
            std::string reason;
            const std::optional<std::string> text = latin1Text(args[i], reason);
            if (!text) return mistake(reason);
            if (i == first)
                c.legacy.name = gstr(*text);
            else
                c.legacy.arguments.emplace_back(*text);
        }
    } else {
        return mistake("unknown command " + command);
    }
    return c;
}

// Versions, default port and default count come from the constants the parser uses. The class
// numbers and the default host are plain text here and must be kept in step by hand.
std::string gpeerUsage() {
    const std::string versions = std::to_string(gpeer::oldStationVersion) + ".." + std::to_string(gpeer::ownVersion);
    return "usage: orvant-peer [--host ADDRESS] [--port N] [--version " + versions +
           "] [--user NAME --password P] COMMAND\n"
           "  Connects to a station server as another computer of that protocol version would and\n"
           "  prints what it receives, until the server closes (or Ctrl+C). COMMAND is one of\n"
           "    station                 receives the station, then prints every message\n"
           "    signon NAME PASSWORD    the same, signing the user NAME on once the station is received\n"
           "    datalink CLASS:NAME[:COUNT]...\n"
           "                            follows registers and prints each value as it changes; CLASS is\n"
           "                            0 bistate, 1 digital, 2 analog, 3 string; COUNT, for an analog\n"
           "                            register only, is its number of elements (default " +
           std::to_string(gpeerDefaultElementCount) +
           "): a register\n"
           "                            of another count or class is not followed\n"
           "    legacy CONTROL [ARG...] sends one request of an old computer and prints the replies\n"
           "  --host: the server's IPv4 address (default 127.0.0.1); --port: its TCP port (default " +
           std::to_string(gpeer::serverPort) + ");\n  --version: the protocol version spoken (default " +
           std::to_string(gpeer::ownVersion) +
           "); --user and --password: the user\n"
           "  given to a server that asks for a password to connect (station and signon).\n"
           "  Names, passwords and texts are sent in Latin-1 (ISO 8859-1), the program's own encoding.\n";
}
