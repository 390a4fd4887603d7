/*
 * Checks the station commands from their text to the open they cause, and the recent-station list
 * behind the menu entries. The command tests hand texts to the parser or to runStationCommand with
 * a recordingStationApp as the target and compare its recorded calls, so the order of asking,
 * closing and opening is checked as well as the result. The list tests run with a TestHome in
 * place and build further grecentStationList objects to read back what an earlier one stored,
 * which tells the stored state from the one in memory.
 */
#include "app/core/gstationcommands.h"

#include <gtest/gtest.h>

#include "app/core/grecentstations.h"
#include "app/core/stationcommandtestsupport.h"
#include "platform/registry.h"
#include "platform/testfolders.h"

namespace {

using calls_t = std::vector<std::string>;

// One row: the text, whether a station is open beforehand, what closeStation answers, then the
// expected result and calls. An empty calls list also asserts that a refused text leaves the open
// station alone.
struct commandCase {
    const char* text;
    bool stationOpen;
    int closeAnswer;
    bool recognised;
    calls_t calls;
};

TEST(StationCommands, OpenAndTestFormsCloseAsTheySayAndOpenTheNamedFile) {
    const commandCase cases[] = {
        {"[open(\"/st/a.stn\")]", false, 1, true, {"open /st/a.stn"}},
        {"[open(\"/st/a.stn\")]", true, 1, true, {"ask 0", "open /st/a.stn"}},
        // The user keeps the open station: the command is still recognised.
        {"[open(\"/st/a.stn\")]", true, 0, true, {"ask 0"}},
        // test closes without a question, even where the user would have refused.
        {"[test(\"/st/b.stn\")]", true, 0, true, {"close", "open /st/b.stn"}},
        {"[test(\"/st/b.stn\")]", false, 1, true, {"open /st/b.stn"}},
        // What follows the closing quote is ignored; nothing between the quotes still opens.
        {"[open(\"/st/c.stn\" and more", false, 1, true, {"open /st/c.stn"}},
        {"[open(\"\")]", false, 1, true, {"open "}},
        {"[open(\"/st/with blank.stn\")]", false, 1, true, {"open /st/with blank.stn"}},
        // Refused: other letter case, other commands, no closing quote, no opening quote.
        {"[OPEN(\"/st/a.stn\")]", true, 1, false, {}},
        {"[Test(\"/st/a.stn\")]", true, 1, false, {}},
        {"[close(\"/st/a.stn\")]", true, 1, false, {}},
        {"[open(\"/st/a.stn", true, 1, false, {}},
        {"[open(/st/a.stn)]", true, 1, false, {}},
        {"[open(", false, 1, false, {}},
        {"", false, 1, false, {}},
    };
    for (const commandCase& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh target for each row: a successful open leaves app.open true, which would make
        // the next row ask or close first.
        recordingStationApp app;
        app.open = c.stationOpen;
        app.closeAnswer = c.closeAnswer;
        EXPECT_EQ(runStationCommand(app, c.text), c.recognised);
        EXPECT_EQ(app.calls, c.calls);
    }
}

// The answer says whether the text was a command, so a target that returns gopenUnusable still
// gives true.
TEST(StationCommands, TheOpenResultDoesNotChangeTheAnswer) {
    for (int result : {gopenOk, gopenNothing, gopenUnusable}) {
        recordingStationApp app;
        app.openResult = result;
        EXPECT_TRUE(runStationCommand(app, "[open(\"/gone.stn\")]"));
    }
}

// Any path comes through whole: quotes (a first instance once opened "q/a" for q/a"b.stn),
// blanks, brackets and characters beyond ASCII.
TEST(StationCommands, TheOpenCommandOfAPathRunsAsAnOpenOfThatPath) {
    // A path of one quote becomes [open("""")]: after the prefix the parser meets the doubled
    // quote, keeps one, and stops at the next, which a bracket follows.
    for (const std::string path : {"/home/op/stations/plant (2).stn", "q/a\"b.stn", "\"", "end\"", "\"\")]x\"",
                                   "/st/ Bl\xC3\xA4tter \xE2\x80\x94 \xE6\xB0\xB4.stn", "C:\\st\\a.stn"}) {
        SCOPED_TRACE(path);
        const auto command = parseStationCommand(stationOpenCommand(path));
        // An assertion that ends the test, since the next lines read through the optional.
        ASSERT_TRUE(command.has_value());
        EXPECT_EQ(command->action, gstationCommand::kind::open);
        EXPECT_EQ(command->path, path);
        recordingStationApp app;
        EXPECT_TRUE(runStationCommand(app, stationOpenCommand(path)));
        EXPECT_EQ(app.calls, calls_t{"open " + path});
    }
}

class RecentStations : public ::testing::Test {
protected:
    platform::TestHome home;

    // Gives the raw bytes stored under the name, a terminating zero included, or nothing when
    // there is no such value, so that an absent entry differs from an empty one.
    static std::optional<std::string> storedEntry(const char* name) {
        const auto value = platform::RegistryStore::instance().getValue(platform::RegistryRoot::currentUser,
                                                                        grecentStationList::profileKey, name);
        if (!value) return std::nullopt;
        return std::string(value->data.begin(), value->data.end());
    }
};

TEST_F(RecentStations, NewestFirstWithoutRepeatsKeptToFourAndStoredInTheProfile) {
    grecentStationList list;
    EXPECT_EQ(list.count(), 0u);
    // After "/d.stn" the list is d, c, b, a. Adding "/b.stn" again moves it to the front (b, d, c,
    // a), "/e.stn" pushes "/a.stn" out, and the empty path is not taken.
    for (const char* path : {"/a.stn", "/b.stn", "/c.stn", "/d.stn", "/b.stn", "/e.stn", ""}) list.add(path);
    const std::vector<std::string> expected = {"/e.stn", "/b.stn", "/d.stn", "/c.stn"};
    EXPECT_EQ(list.entries(), expected);

    // The profile holds File1 to File4 as string values with their terminating zero.
    EXPECT_EQ(storedEntry("File1"), std::string("/e.stn", 7));
    // The lower-case name finds the value as well. Length 7 is the six characters of the path and
    // the zero.
    EXPECT_EQ(storedEntry("file4"), std::string("/c.stn", 7));
    EXPECT_EQ(grecentStationList().entries(), expected);

    // Removing a path that is not listed changes nothing.
    list.remove("/b.stn");
    list.remove("/not-listed.stn");
    EXPECT_EQ(grecentStationList().entries(), (std::vector<std::string>{"/e.stn", "/d.stn", "/c.stn"}));
    // With three entries left the fourth value has to go too, or the next list read from the
    // profile would hold "/c.stn" twice.
    EXPECT_EQ(storedEntry("File4"), std::nullopt);
}

TEST_F(RecentStations, EmptyAndMalformedProfileValuesAreSkipped) {
    auto& store = platform::RegistryStore::instance();
    const auto root = platform::RegistryRoot::currentUser;
    const uint32_t number = 7;
    // The three values are a string of just its zero, a number, and a string stored without a zero
    // (6 bytes). The last one still counts as an entry.
    store.setValue(root, grecentStationList::profileKey, "File1", platform::RegistryType::string, "", 1);
    store.setValue(root, grecentStationList::profileKey, "File2", platform::RegistryType::dword, &number, 4);
    store.setValue(root, grecentStationList::profileKey, "File3", platform::RegistryType::string, "/x.stn", 6);
    EXPECT_EQ(grecentStationList().entries(), std::vector<std::string>{"/x.stn"});
}

TEST_F(RecentStations, AnEntryWhoseFileIsUnusableIsRemovedAfterItsOpen) {
    grecentStationList list;
    for (const char* path : {"/c.stn", "/b.stn", "/a.stn"}) list.add(path);
    // The newest entry stands first, so the list is a, b, c and the second command means "/b.stn".
    const unsigned second = grecentStationList::firstCommand + 1;

    recordingStationApp kept;
    kept.openResult = gopenNothing;
    EXPECT_TRUE(runRecentStationCommand(kept, list, second));
    EXPECT_EQ(kept.calls, calls_t{"open /b.stn"});
    // gopenNothing does not blame the file, so its entry stays.
    EXPECT_EQ(list.count(), 3u);

    recordingStationApp unusable;
    unusable.openResult = gopenUnusable;
    EXPECT_TRUE(runRecentStationCommand(unusable, list, second));
    EXPECT_EQ(list.entries(), (std::vector<std::string>{"/a.stn", "/c.stn"}));
    // A list read afresh shows that the removal reached the profile.
    EXPECT_EQ(grecentStationList().entries(), list.entries());
}

TEST_F(RecentStations, TheOpenStationIsClosedFirstAndARefusalKeepsEverything) {
    grecentStationList list;
    list.add("/a.stn");

    recordingStationApp app;
    app.open = true;
    EXPECT_TRUE(runRecentStationCommand(app, list, grecentStationList::firstCommand));
    EXPECT_EQ(app.calls, (calls_t{"ask 0", "open /a.stn"}));

    recordingStationApp refusing;
    refusing.open = true;
    refusing.closeAnswer = 0;
    // Not reached: the refused close makes openStation return gopenNothing before this result is
    // used, so the entry is kept.
    refusing.openResult = gopenUnusable;
    EXPECT_TRUE(runRecentStationCommand(refusing, list, grecentStationList::firstCommand));
    EXPECT_EQ(refusing.calls, calls_t{"ask 0"});
    EXPECT_EQ(list.count(), 1u);

    // Commands past the list's end (the menu's range is wider) do nothing.
    recordingStationApp idle;
    // The list has one entry, so index 1 is already past its end.
    EXPECT_TRUE(runRecentStationCommand(idle, list, grecentStationList::firstCommand + 1));
    EXPECT_TRUE(runRecentStationCommand(idle, list, grecentStationList::lastCommand));
    EXPECT_TRUE(idle.calls.empty());
}

}  // namespace
