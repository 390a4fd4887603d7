// orvant-registry: reads and writes one value of the program's registry store from the
// command line, so that scripts and tests can prepare a data folder (the log file, for
// one) before the program starts. The store is the one the program itself opens: under
// $ORVANT_HOME when set.

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/gregistrykey.h"
#include "platform/registry.h"

namespace {

using platform::RegistryRoot;
using platform::RegistryStore;
using platform::RegistryType;

enum exitCode : int { exitOk = 0, exitMissing = 1, exitUsage = 2, exitFailed = 3 };

// A script's tool waits for a store on a share that answers only slowly for as long as it
// answers: it gives up, saying that the store does not answer, only once the store's file has
// answered no call for this long (another program's write that holds the file a while is
// answered too: each try of its lock returns).
constexpr std::chrono::milliseconds toolSilenceBound = RegistryStore::openBound;

void usage(std::ostream& out) {
    out << "usage: orvant-registry [--user] get KEY NAME\n"
           "       orvant-registry [--user] set KEY NAME string TEXT\n"
           "       orvant-registry [--user] set KEY NAME dword NUMBER\n"
           "       orvant-registry [--user] set KEY NAME binary HEX\n"
           "  KEY is a backslash-separated path under the machine's root (--user: the user's).\n"
           "  TEXT is stored byte for byte as given: a file or folder name (LogFile, Help File\n"
           "  Path) as the shell spells it, which the program reads as the file system does;\n"
           "  the program reads other texts (names, log texts) as ISO 8859-1.\n"
           "  HEX is two hexadecimal digits per byte, nothing between them (empty: no bytes).\n"
           "  get prints a string value's text, a dword value's number or a binary value's bytes\n"
           "  in hexadecimal, and exits 1 when the value is missing. The store is\n"
           "  $ORVANT_HOME/registry.db, else the user's own; one that is damaged is neither\n"
           "  read nor written (exit 3); one that cannot be opened or made (on a full disk,\n"
           "  say) is refused with the reason (exit 3), and made by the next use with room;\n"
           "  a value that cannot be written (a full disk, a read-only file system) is\n"
           "  refused with the system's reason (exit 3).\n";
}

std::optional<uint32_t> parseDword(const std::string& text) {
    if (text.empty() || text[0] == '-') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || !end || *end != '\0' || v > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(v);
}

int hexDigit(char c) {
    constexpr int firstLetterValue = 10;
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + firstLetterValue;
    if (c >= 'A' && c <= 'F') return c - 'A' + firstLetterValue;
    return -1;
}

// Two digits per byte and nothing else: a stray character or half a byte is a mistake
// that must not be stored as a password or a setting.
std::optional<std::vector<uint8_t>> parseHex(const std::string& text, std::string& error) {
    constexpr int bitsPerDigit = 4;
    if (text.size() % 2 != 0) {
        error = "has an odd number of digits";
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigit(text[i]), low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) {
            error = "holds a character that is not a hexadecimal digit at position " +
                    std::to_string(i + (high < 0 ? 1 : 2));
            return std::nullopt;
        }
        bytes.push_back(static_cast<uint8_t>((high << bitsPerDigit) | low));
    }
    return bytes;
}

void printHex(const std::vector<uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    constexpr int bitsPerDigit = 4, lowDigit = 0x0F;
    std::string text;
    for (const uint8_t b : bytes) {
        text += digits[b >> bitsPerDigit];
        text += digits[b & lowDigit];
    }
    std::cout << text << '\n';
}

int printValue(const platform::RegistryValue& value) {
    switch (value.type) {
    case RegistryType::string: {
        // A stored string holds its terminating zero; the text ends at the first one.
        std::string text(value.data.begin(), value.data.end());
        const size_t zero = text.find('\0');
        if (zero != std::string::npos) text.resize(zero);
        std::cout << text << '\n';
        return exitOk;
    }
    case RegistryType::binary:
        printHex(value.data);
        return exitOk;
    case RegistryType::dword:
        if (value.data.size() == sizeof(uint32_t)) {
            uint32_t v = 0;
            std::memcpy(&v, value.data.data(), sizeof v);
            std::cout << v << '\n';
            return exitOk;
        }
        break;
    default:
        break;
    }
    std::cerr << "orvant-registry: the value is not a string, a dword or a binary value\n";
    return exitFailed;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    RegistryRoot root = RegistryRoot::localMachine;
    if (!args.empty() && args[0] == "--user") {
        root = RegistryRoot::currentUser;
        args.erase(args.begin());
    }
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        usage(std::cout);
        return exitOk;
    }
    const bool get = args.size() == 3 && args[0] == "get";
    const bool set = args.size() == 5 && args[0] == "set" && (args[3] == "string" || args[3] == "dword" || args[3] == "binary");
    if (!get && !set) {
        usage(std::cerr);
        return exitUsage;
    }
    const std::string& key = args[1];
    const std::string& name = args[2];

    std::optional<uint32_t> dword;
    if (set && args[3] == "dword") {
        dword = parseDword(args[4]);
        if (!dword) {
            std::cerr << "orvant-registry: '" << args[4] << "' is not a number from 0 to 4294967295\n";
            return exitUsage;
        }
    }

    std::optional<std::vector<uint8_t>> binary;
    if (set && args[3] == "binary") {
        std::string error;
        binary = parseHex(args[4], error);
        if (!binary) {
            std::cerr << "orvant-registry: '" << args[4] << "' " << error << '\n';
            return exitUsage;
        }
    }

    const std::string path = RegistryStore::defaultDatabasePath();
    // A read makes nothing and writes nothing: it works on a full disk and on a read-only file
    // system, and a store that is not there holds no value.
    struct stat info {};
    if (get && ::stat(path.c_str(), &info) != 0 && errno == ENOENT) return exitMissing;
    RegistryStore store(path, get ? platform::RegistryAccess::readOnly : platform::RegistryAccess::readWrite);
    if (store.state() == platform::RegistryState::opening) store.waitForOpening(toolSilenceBound);
    if (gregistryKey::storeUnreadable(store)) {
        if (store.state() == platform::RegistryState::damaged)
            std::cerr << "orvant-registry: " << path << " is damaged: it cannot be read as a settings store,"
                         " and is left as it is\n";
        else if (store.state() == platform::RegistryState::opening)
            std::cerr << "orvant-registry: " << path << " does not answer\n";
        else
            std::cerr << "orvant-registry: cannot open " << path << ": " << store.failure() << '\n';
        return exitFailed;
    }

    if (get) {
        const auto value = store.getValue(root, key, name);
        if (!value) return exitMissing;
        return printValue(*value);
    }

    const uint64_t failedBefore = RegistryStore::failedWrites();
    bool written = false;
    if (dword) {
        const uint32_t v = *dword;
        written = store.setValue(root, key, name, RegistryType::dword, &v, sizeof v);
    } else if (binary) {
        written = store.setValue(root, key, name, RegistryType::binary, binary->data(), binary->size());
    } else {
        // Stored with its terminating zero, as the program writes its strings.
        const std::string& text = args[4];
        written = store.setValue(root, key, name, RegistryType::string, text.c_str(), text.size() + 1);
    }
    // The store's thread writes the file; the tool says whether it kept the value.
    if (written && !store.waitForWritesWhileAnswering(toolSilenceBound)) {
        std::cerr << "orvant-registry: cannot write " << key << "\\" << name << " in " << path
                  << ": the store does not answer\n";
        return exitFailed;
    }
    if (RegistryStore::failedWrites() != failedBefore) {
        std::cerr << "orvant-registry: cannot write " << key << "\\" << name << " in " << path << ": "
                  << RegistryStore::lastWriteFailure() << '\n';
        return exitFailed;
    }
    return exitOk;
}
