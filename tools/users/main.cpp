// orvant-users: adds users to the user database of a data folder ($ORVANT_HOME, else the
// user's own) and lists them, through the same load and save as the program, so that the
// file keeps its tamper digest. It is meant for a data folder whose program is not
// running: a running program would write its own table over the file at its next save.
//
// The password is read as one line from standard input, never from the command line,
// which every user of the computer can see.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <cryptopp/misc.h>

#include "foundation/gfoundationservices.h"
#include "foundation/gmutex.h"
#include "foundation/gnamedtext.h"
#include "foundation/gregistrykey.h"
#include "foundation/guiservices.h"
#include "platform/registry.h"
#include "security/gsignonsession.h"
#include "security/guserdatabase.h"
#include "security/guserentry.h"
#include "security/guserrecord.h"
#include "tools/terminaltext/gterminaltext.h"

namespace {

enum exitCode : int { exitOk = 0, exitUsage = 2, exitFailed = 3 };

constexpr char toolName[] = "orvant-users: ";
// How long a save waits for the settings store's file: another program's write holds it a while at most.
constexpr std::chrono::milliseconds storeWriteBound{60000};

void usage(std::ostream& out) {
    out << "usage: orvant-users add NAME LEVEL [SHIFT]   (the password is read as one line from standard input)\n"
           "       orvant-users list\n"
           "  LEVEL is 1 to 4 or none, operator, supervisor, administrator. add replaces the password\n"
           "  and level of an existing user. SHIFT is the length of the user's shift in seconds (0, the\n"
           "  default, for none). list prints each user's name and level, a tab between.\n"
           "  The user database is the one under $ORVANT_HOME/system, else the user's own data folder;\n"
           "  the program that uses that folder should not be running.\n";
}

// Messages and log lines of the security library go to standard error; a message box
// counts as a failure of the load or save it came from.
// The core's texts in the terminal's UTF-8, read as the log file reads them.
std::string terminalText(const gstr& text) {
    std::string out;
    gnamedText::appendUtf8(text, out);
    return out;
}

class consoleGui : public gguiServices {
public:
    int messageBox(const gstr& text, uint32_t) override {
        std::cerr << toolName << terminalText(text) << '\n';
        ++boxes;
        return gidOk;
    }
    void postMessageBox(const gstr& text, uint32_t type) override { messageBox(text, type); }
    void postLogLine(const gstr& line, int) override { std::cerr << toolName << terminalText(line) << '\n'; }

    int boxes = 0;
};

template <class Size>
void wipe(char* bytes, Size size) {
    if (bytes && size > 0) CryptoPP::SecureWipeBuffer(bytes, static_cast<size_t>(size));
}

std::optional<int32_t> parseLevel(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::pair<const char*, int32_t> names[] = {
        {"1", guserLevelNone},         {"none", guserLevelNone},
        {"2", guserLevelOperator},     {"operator", guserLevelOperator},
        {"3", guserLevelSupervisor},   {"supervisor", guserLevelSupervisor},
        {"4", guserLevelAdministrator}, {"administrator", guserLevelAdministrator},
    };
    for (const auto& [name, level] : names)
        if (text == name) return level;
    return std::nullopt;
}

// Loads the table; false (the reason printed) when the file is damaged or cannot be read,
// or, for a change, when it may not be written, so that nothing is written over it.
bool loadUsers(consoleGui& gui, bool forChange) {
    guserDatabase::load(gsecuritySession());
    if (gui.boxes != 0 || (forChange && guserDatabase::saveBlocked())) {
        std::cerr << toolName << guserDatabase::filePath() << " is left as it is\n";
        return false;
    }
    return true;
}

int listUsers() {
    gsignOnSession& session = gsecuritySession();
    std::vector<std::pair<std::string, int32_t>> users;
    {
        gmutexLock lock(session.mutex(), gtimeout::infinite);
        jhashIterator it(&session.users);
        guserEntry* user;
        while (it.get(user)) users.emplace_back(gterminalFromLatin1(user->name.view()), user->level);
    }
    std::sort(users.begin(), users.end());
    for (const auto& [name, level] : users) std::cout << name << '\t' << level << '\n';
    return exitOk;
}

int addUser(const std::string& name, int32_t level, uint32_t shiftMs, std::string& password) {
    gsignOnSession& session = gsecuritySession();
    gmutexLock lock(session.mutex(), gtimeout::infinite);
    const gstr userName(name.data(), static_cast<int32_t>(name.size()));
    guserEntry* user = session.users.find(userName);
    if (user && user->builtIn && level != guserLevelAdministrator) {
        std::cerr << toolName << "the built-in user " << gterminalFromLatin1(name) << " keeps level "
                  << guserLevelAdministrator << '\n';
        return exitUsage;
    }
    if (!user) {
        auto created = std::make_unique<guserEntry>(false);
        created->name.assignFrom(userName);
        user = created.get();
        if (!session.users.insert(created.get())) return exitFailed;
        created.release();
    }
    user->level = level;
    user->shiftLength = shiftMs;
    gstr secret(password.data(), static_cast<int32_t>(password.size()));
    passwordDigest(session.salt, user->userId, secret, user->digest);
    wipe(secret.buffer(), secret.length());
    wipe(password.data(), password.size());
    // The save says why the file could not be written (its log line); the salt it keeps in
    // the settings store is said here: passwords digested with a salt that was not kept fail.
    const gregistryWriteCheck check;
    const int saved = guserDatabase::save(session);
    // The store's thread writes the salt; its failure is known once it has.
    if (!platform::RegistryStore::instance().waitForWrites(storeWriteBound)) {
        std::cerr << toolName << "the settings store " << platform::RegistryStore::instance().path()
                  << " does not answer: the salt of the passwords may not be kept\n";
        return exitFailed;
    }
    if (check.failed())
        std::cerr << toolName << "cannot write the salt of the passwords in the settings store "
                  << platform::RegistryStore::instance().path() << ": " << check.reason() << '\n';
    if (!saved) {
        std::cerr << toolName << "cannot write " << guserDatabase::filePath() << '\n';
        return exitFailed;
    }
    return check.failed() ? exitFailed : exitOk;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        usage(std::cout);
        return exitOk;
    }
    const bool list = args.size() == 1 && args[0] == "list";
    const bool add = (args.size() == 3 || args.size() == 4) && args[0] == "add";
    if (!list && !add) {
        usage(std::cerr);
        return exitUsage;
    }

    std::optional<std::string> name;
    std::optional<int32_t> level;
    uint32_t shiftMs = 0;
    std::string password;
    if (add) {
        name = glatin1FromTerminal(args[1]);
        if (!name || name->empty() || name->find('\0') != std::string::npos) {
            std::cerr << toolName << "a user name is one or more characters of Latin-1\n";
            return exitUsage;
        }
        level = parseLevel(args[2]);
        if (!level) {
            std::cerr << toolName << "'" << args[2] << "' is not a level (1 to 4, none, operator, supervisor, administrator)\n";
            return exitUsage;
        }
        if (args.size() == 4) {
            // The longest shift a user entry holds is 4,294,967,295 ms.
            constexpr unsigned long longestShiftSeconds = UINT32_MAX / 1000;
            char* end = nullptr;
            const unsigned long seconds = std::strtoul(args[3].c_str(), &end, 10);
            if (args[3].empty() || !std::isdigit(static_cast<unsigned char>(args[3][0])) || *end != '\0' ||
                seconds > longestShiftSeconds) {
                std::cerr << toolName << "'" << args[3] << "' is not a shift length in seconds (0 to "
                          << longestShiftSeconds << ")\n";
                return exitUsage;
            }
            shiftMs = static_cast<uint32_t>(seconds * 1000);
        }
        std::string line;
        if (!std::getline(std::cin, line)) {
            std::cerr << toolName << "no password on standard input\n";
            return exitUsage;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::optional<std::string> converted = glatin1FromTerminal(line);
        wipe(line.data(), line.size());
        if (!converted || converted->empty()) {
            std::cerr << toolName << "a password is one or more characters of Latin-1\n";
            return exitUsage;
        }
        // The rule of the program's own password forms.
        if (converted->size() < static_cast<size_t>(gminimumPasswordLength)) {
            wipe(converted->data(), converted->size());
            std::cerr << toolName << "a password has at least " << gminimumPasswordLength << " characters\n";
            return exitUsage;
        }
        password = std::move(*converted);
    }

    // The salt of the passwords is kept in the settings store: a password digested with
    // another one would never work.
    const platform::RegistryStore& settings = platform::RegistryStore::instance();
    if (add && gregistryKey::storeUnreadable(settings)) {
        wipe(password.data(), password.size());
        std::cerr << toolName << "the settings store " << settings.path()
                  << (settings.state() == platform::RegistryState::damaged   ? std::string(" is damaged")
                      : settings.state() == platform::RegistryState::opening ? std::string(" does not answer")
                                                                             : " cannot be opened (" + settings.failure() + ")")
                  << "; it keeps the salt of the passwords, so no user is added\n";
        return exitFailed;
    }

    consoleGui gui;
    gfoundationServices services;
    services.gui = &gui;
    gfoundationServices::install(services);
    if (!loadUsers(gui, add)) return exitFailed;
    return list ? listUsers() : addUser(*name, *level, shiftMs, password);
}
