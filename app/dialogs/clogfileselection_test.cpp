#include "app/dialogs/clogfileselection.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "app/dialogs/dialogtestsupport.h"
#include "foundation/gfile.h"
#include "foundation/gnamedtext.h"
#include "foundation/gregistrykey.h"
#include "platform/registry.h"
#include "platform/testfilesize.h"
#include "platform/testfolders.h"
#include "platform/testwait.h"
#include "resources/stringids.h"

namespace {

// Records the log window's lines beside the boxes and the file dialogs.
class logChoiceGui : public recordingGui {
public:
    void postLogLine(const gstr& line, int) override { lines.emplace_back(gnamedText::withoutMarks(line).view()); }
    std::vector<std::string> shownBoxes() const {
        std::vector<std::string> out;
        for (const std::string& box : boxes) out.emplace_back(gnamedText::withoutMarks(gstr(box.c_str())).view());
        return out;
    }
    std::vector<std::string> lines;
};

std::string formatted(uint32_t id, const std::string& path, const std::string& reason) {
    return std::string(gnamedText::withoutMarks(gnamedText::format(id, {gsystemName(gstr(path.c_str())),
                                                                        gsystemName(gstr(reason.c_str()))})
                                                    .marked())
                           .view());
}

class logFileChoice : public ::testing::Test {
protected:
    platform::TestHome home{"orvant-logchoice"};
    logChoiceGui gui;
    gservicesScope<gfoundationServices> services{{.gui = &gui}};
};

// A choice is only chosen: it is stored once the log has opened it. One that cannot be stored
// then (every write fails here for a file size limit, as on a full disk) is still the log's
// file, and is said: a box with the system's reason and a log line. A choice that was stored
// says nothing.
TEST_F(logFileChoice, AChoiceIsStoredOnlyWhenKeptAndOneThatCouldNotBeIsSaidWithTheReason) {
    const std::string reason = std::strerror(EFBIG);
    const std::string chosen = home.at("chosen.log");
    gui.answer = chosen;
    // The store is there and whole: only its writes fail.
    gregistryKey("Settings").writeInt("LogFileSize", 1);
    gfileName record;
    EXPECT_TRUE(selectLogFile(record));
    EXPECT_EQ(std::string(record.path.view()), chosen);
    EXPECT_EQ(gregistryKey("Settings").hasValue("LogFile"), 0);
    {
        platform::ScopedFileSizeLimit full(0);
        keepLogFileChoice(record);
        // The store's thread meets the failure after the choice returned, and it is said then.
        ASSERT_TRUE(platform::RegistryStore::instance().waitForWrites(platform::conditionWait));
    }
    EXPECT_EQ(gregistryKey("Settings").hasValue("LogFile"), 0);
    EXPECT_EQ(gui.shownBoxes(), std::vector<std::string>{formatted(stringLogFileNotKept, chosen, reason)});
    ASSERT_EQ(gui.lines.size(), 1u);
    EXPECT_NE(gui.lines[0].find(formatted(stringLogFileNotKeptLine, chosen, reason)), std::string::npos)
        << gui.lines[0];

    // Stored: nothing said.
    gui.boxes.clear();
    gui.lines.clear();
    keepLogFileChoice(record);
    ASSERT_TRUE(platform::RegistryStore::instance().waitForWrites(platform::conditionWait));
    EXPECT_TRUE(gui.boxes.empty());
    EXPECT_TRUE(gui.lines.empty());
    EXPECT_EQ(std::string(gregistryKey("Settings").readString("LogFile", "").view()), chosen);
}

}  // namespace
