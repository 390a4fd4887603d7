#include "app/core/gstationcommands.h"

#include "app/core/grecentstations.h"

namespace {

// Both forms are exactly this long, their opening double quote included.
constexpr std::string_view openPrefix = "[open(\"";
constexpr std::string_view testPrefix = "[test(\"";
static_assert(openPrefix.size() == testPrefix.size());
constexpr char quote = '"';

}  // namespace

std::optional<gstationCommand> parseStationCommand(std::string_view text) {
    gstationCommand command;
    if (text.starts_with(openPrefix)) command.action = gstationCommand::kind::open;
    else if (text.starts_with(testPrefix)) command.action = gstationCommand::kind::test;
    else return std::nullopt;
    // A doubled quote stands for a quote of the path, so that any path (a file name may hold
    // quotes) comes through whole; a single quote ends it.
    std::string_view rest = text.substr(openPrefix.size());
    for (;;) {
        const size_t end = rest.find(quote);
        if (end == std::string_view::npos) return std::nullopt;
        command.path.append(rest.substr(0, end));
        if (end + 1 >= rest.size() || rest[end + 1] != quote) return command;
        command.path.push_back(quote);
        rest.remove_prefix(end + 2);
    }
}

std::string stationOpenCommand(std::string_view path) {
    std::string text(openPrefix);
    for (const char c : path) {
        text.push_back(c);
        if (c == quote) text.push_back(quote);
    }
    text.append("\")]");
    return text;
}

bool runStationCommand(gstationCommandTarget& target, std::string_view text) {
    const std::optional<gstationCommand> command = parseStationCommand(text);
    if (!command) return false;
    // The open reads the file before it closes anything: a file that cannot be read is
    // refused with the open station still running.
    gfileName file;
    file.path.assign(command->path.data(), static_cast<int32_t>(command->path.size()));
    if (command->action == gstationCommand::kind::open) target.openStation(file);
    else target.openStationClosingWithoutAsking(file);
    return true;
}

bool runRecentStationCommand(gstationCommandTarget& target, grecentStationList& list, unsigned commandId) {
    if (commandId < grecentStationList::firstCommand || commandId > grecentStationList::lastCommand) return true;
    const size_t index = commandId - grecentStationList::firstCommand;
    if (index >= list.count()) return true;
    const std::string path = list.entry(index);
    gfileName file;
    file.path.assign(path.data(), static_cast<int32_t>(path.size()));
    if (target.openStation(file) == gopenUnusable) list.remove(path);
    return true;
}

bool gtakeStationCommandTexts(std::string& received, std::vector<std::string>& texts) {
    size_t start = 0;
    for (size_t end; (end = received.find(gstationCommandEnd, start)) != std::string::npos; start = end + 1) {
        if (end - start > gstationCommandMaxLength) {
            received.clear();
            return false;
        }
        texts.push_back(received.substr(start, end - start));
    }
    received.erase(0, start);
    if (received.size() <= gstationCommandMaxLength) return true;
    received.clear();
    return false;
}
