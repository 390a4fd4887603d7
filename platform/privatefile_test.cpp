/*
 * Runs the private file functions on real files in a temporary folder and checks contents,
 * permission bits and what is left in place. The fixture clears the umask, so the bits seen come
 * from the code under test and not from the login. Symbolic links, a pipe and folders stand where
 * a file is expected, to show that they are refused or left alone.
 */
#include "platform/privatefile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/testfolders.h"

namespace {

using platform::PrivateReadResult;

class PrivateFile : public ::testing::Test {
protected:
    // The umask belongs to the whole process, so the old one is kept for TearDown to put back.
    void SetUp() override { oldMask = ::umask(0); }   // as lax as a login may be
    void TearDown() override { ::umask(oldMask); }

    void put(const std::string& name, const std::string& text, unsigned mode = 0644) {
        // The unnamed stream is destroyed at the end of this statement, which writes the text out
        // and closes the file before chmod.
        std::ofstream(at(name), std::ios::binary) << text;
        ASSERT_EQ(::chmod(at(name).c_str(), mode), 0);
    }
    std::string at(const std::string& name) const { return folder.at(name); }
    // Looks at a link itself rather than its target. A name that cannot be examined gives 01000,
    // which no value masked with 0777 can equal.
    unsigned permissions(const std::string& name) const {
        struct stat info {};
        return ::lstat(at(name).c_str(), &info) == 0 ? info.st_mode & 0777 : 01000;
    }
    // Follows links, so a link counts as existing only while its target does.
    bool exists(const std::string& name) const { return ::access(at(name).c_str(), F_OK) == 0; }

    platform::TempFolder folder{"orvant-private"};
    mode_t oldMask = 0;
};

TEST_F(PrivateFile, ReplacedFilesAreForTheOwnerAndReadBackWhole) {
    std::string error;
    // Four bytes with a zero among them: contents handled as a C string would end after two. The
    // limit of 16 below admits them, the limit of 3 does not.
    const std::vector<uint8_t> bytes = {1, 2, 0, 3};
    put("users", "old", 0644);
    ASSERT_TRUE(platform::replacePrivateFile(at("users"), bytes, error)) << error;
    EXPECT_EQ(permissions("users"), 0600u);

    std::vector<uint8_t> read;
    EXPECT_EQ(platform::readPrivateFile(at("users"), 16, read, error), PrivateReadResult::read);
    EXPECT_EQ(read, bytes);
    EXPECT_EQ(platform::readPrivateFile(at("users"), 3, read, error), PrivateReadResult::tooLarge);
    // The buffer still held the four bytes of the earlier read, so this shows that a refused read
    // clears it.
    EXPECT_TRUE(read.empty());
    EXPECT_EQ(platform::readPrivateFile(at("none"), 16, read, error), PrivateReadResult::missing);

    // A folder that cannot be written keeps the old file and says why.
    EXPECT_FALSE(platform::replacePrivateFile(at("no-folder/users"), bytes, error));
    EXPECT_FALSE(error.empty());
}

// A link planted in the file's place could make the program read a file of somebody else's
// choosing, or write through to one: it is neither read nor followed by a save.
TEST_F(PrivateFile, SymbolicLinksAreNotFollowed) {
    put("elsewhere", "planted");
    ASSERT_EQ(::symlink(at("elsewhere").c_str(), at("users").c_str()), 0);
    std::vector<uint8_t> read;
    std::string error;
    EXPECT_EQ(platform::readPrivateFile(at("users"), 100, read, error), PrivateReadResult::failed);
    EXPECT_EQ(error, "it is a symbolic link");
    EXPECT_TRUE(read.empty());

    // Nobody writes to this pipe, so an open that blocked would hang the test here.
    ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
    EXPECT_EQ(platform::readPrivateFile(at("pipe"), 100, read, error), PrivateReadResult::failed);
    EXPECT_EQ(error, "not a regular file");

    ASSERT_TRUE(platform::replacePrivateFile(at("users"), {7}, error));
    EXPECT_EQ(permissions("users"), 0600u);   // a file now, not the link
    std::ifstream planted(at("elsewhere"));
    // The save replaced the link, so the file it pointed to keeps its text.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(planted), {}), "planted");

    // Nor is a link made private in its target's stead.
    ASSERT_EQ(::symlink(at("elsewhere").c_str(), at("settings").c_str()), 0);
    EXPECT_FALSE(platform::makeOwnerOnly(at("settings")));
    platform::restrictToOwner(at("settings"));
    // Had either call followed the link, the target's 0644 would now be 0600.
    EXPECT_EQ(permissions("elsewhere"), 0644u);
}

TEST_F(PrivateFile, OnlyTheLeftoversOfASaveAreRemoved) {
    put("users", "kept");
    for (const char* name : {"users.a1B2c3", "users.ZZZZZZ", "users.000000"}) put(name, "half a save");
    // Names a save never makes, and things that are not this user's plain files.
    for (const char* name : {"users.a1B2c", "users.a1B2c34", "users.a1-2c3", "other.a1B2c3", "users.bak"})
        put(name, "somebody's");
    // "Folder" and "Linked" are six letters of the temporaries' alphabet, so these names match and
    // only the file type spares them.
    ASSERT_EQ(::mkdir(at("users.Folder").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(at("users").c_str(), at("users.Linked").c_str()), 0);

    EXPECT_EQ(platform::removeLeftoverTemporaries(at("users")), 3);
    EXPECT_TRUE(exists("users"));
    for (const char* name : {"users.a1B2c3", "users.ZZZZZZ", "users.000000"}) EXPECT_FALSE(exists(name)) << name;
    for (const char* name : {"users.a1B2c", "users.a1B2c34", "users.a1-2c3", "other.a1B2c3", "users.bak",
                             "users.Folder", "users.Linked"})
        EXPECT_TRUE(exists(name)) << name;
    // A folder that cannot be opened counts as nothing removed.
    EXPECT_EQ(platform::removeLeftoverTemporaries(at("missing-folder/users")), 0);
}

TEST_F(PrivateFile, MakeOwnerOnlyCreatesOrTightens) {
    ASSERT_TRUE(platform::makeOwnerOnly(at("new")));
    // With the umask at 0, these bits come from the mode given to open.
    EXPECT_EQ(permissions("new"), 0600u);
    put("old", "settings", 0664);
    ASSERT_TRUE(platform::makeOwnerOnly(at("old")));
    // 0664 without the group's and others' bits is 0600.
    EXPECT_EQ(permissions("old"), 0600u);
    std::ifstream in(at("old"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "settings");   // contents untouched
    put("shared", "x", 0666);
    platform::restrictToOwner(at("shared"));
    EXPECT_EQ(permissions("shared"), 0600u);
    platform::restrictToOwner(at("absent"));
    // Unlike makeOwnerOnly, restrictToOwner opens without O_CREAT, so an absent file stays absent.
    EXPECT_FALSE(exists("absent"));
    ASSERT_EQ(::mkdir(at("folder").c_str(), 0755), 0);
    EXPECT_FALSE(platform::makeOwnerOnly(at("folder")));
}

}  // namespace
