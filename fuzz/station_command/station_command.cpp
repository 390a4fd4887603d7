// The command texts that other programs send to the running instance: the input is a
// stream as it arrives on the channel, cut into reads by its first byte; every complete
// text is run as a station command against a stand-in application. A refused text calls
// nothing, a recognised one opens exactly once the path it names, and the open command
// made for that path names it again.
#include <string>
#include <string_view>
#include <vector>

#include "app/core/gstationcommands.h"
#include "app/core/stationcommandtestsupport.h"
#include "fuzz/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t readSize = size_t(data[0] % 64) + 1;
    const bool stationOpen = (data[0] & 0x80) != 0;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::string received;
    std::vector<std::string> texts;
    size_t taken = 0;
    for (size_t at = 0; at < stream.size(); at += readSize) {
        received.append(stream.substr(at, readSize));
        if (!gtakeStationCommandTexts(received, texts)) {
            FUZZ_CHECK(received.empty());
            break;
        }
        FUZZ_CHECK(received.find('\0') == std::string::npos);
        for (; taken < texts.size(); ++taken) FUZZ_CHECK(texts[taken].size() <= gstationCommandMaxLength);
    }

    for (const std::string& text : texts) {
        recordingStationApp app;
        app.open = stationOpen;
        const auto command = parseStationCommand(text);
        const bool recognised = runStationCommand(app, text);
        FUZZ_CHECK(recognised == command.has_value());
        if (!command) {
            FUZZ_CHECK(app.calls.empty());
            continue;
        }
        FUZZ_CHECK(!app.calls.empty() && app.calls.back() == "open " + command->path);
        const auto again = parseStationCommand(stationOpenCommand(command->path));
        FUZZ_CHECK(again && again->path == command->path && again->action == gstationCommand::kind::open);
    }
    return 0;
}
