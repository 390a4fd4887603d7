/*
 * Runs the file system functions against real files in temporary folders, and checks that the
 * random numbers differ. Each file system test makes its own TempFolder and builds its paths with
 * at(), so the tests do not depend on one another. Within a test the order matters: later checks
 * use the files, links and modes that earlier steps left behind.
 */
#include "platform/filesystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "platform/random.h"
#include "platform/testfolders.h"

namespace {

using platform::TempFolder;

TEST(filesystem, MakeFoldersCreatesEveryMissingFolderForTheOwnerAlone) {
    TempFolder folder("orvant-fs");
    const std::string deep = folder.at("a/b/c");
    ASSERT_TRUE(platform::makeFolders(deep));
    for (const std::string& path : {folder.at("a"), folder.at("a/b"), deep}) {
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // The mask drops the file type bits. The folders above the deepest one come from the
        // recursion and must be just as private.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << path;
    }
    EXPECT_TRUE(platform::makeFolders(deep)) << "an existing folder is fine";
    std::ofstream(folder.at("file")) << "x";
    EXPECT_FALSE(platform::makeFolders(folder.at("file"))) << "a file in the folder's place";
    // The recursion reaches "file", finds that it is no folder and answers false, so no mkdir is
    // tried below it.
    EXPECT_FALSE(platform::makeFolders(folder.at("file/below")));
    EXPECT_FALSE(platform::makeFolders(""));
}

TEST(filesystem, AFolderKeepsItsIdentity) {
    TempFolder one("orvant-fs");
    const uint64_t first = platform::folderIdentity(one.path());
    EXPECT_NE(first, 0u);
    std::ofstream(one.at("file")) << "x";  // a change inside is no new folder
    EXPECT_EQ(platform::folderIdentity(one.path()), first);
    EXPECT_EQ(platform::folderIdentity(one.at("missing")), 0u);
}

TEST(filesystem, OnlyARegularFileOfTheFolderOwnerThatOthersCannotWriteCounts) {
    TempFolder folder("orvant-fs");
    const std::string file = folder.at("flag");
    std::ofstream(file) << "";
    // Reading by others does no harm, so 0644 counts; 0620 sets the group's write bit, 0602 that
    // of the others and 0666 both.
    struct {
        mode_t mode;
        bool counts;
    } cases[] = {{0600, true}, {0644, true}, {0400, true}, {0620, false}, {0602, false}, {0666, false}};
    for (const auto& c : cases) {
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        EXPECT_EQ(platform::isFileOfFolderOwner(file, folder.path()), c.counts) << std::oct << c.mode;
    }
    // The table ends with 0666, which is refused for its mode; with 0600 back, the link below can
    // only be refused for being a link.
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    const std::string link = folder.at("link");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    EXPECT_FALSE(platform::isFileOfFolderOwner(link, folder.path())) << "a link is not followed";
    EXPECT_FALSE(platform::isFileOfFolderOwner(folder.path(), folder.path())) << "a folder";
    EXPECT_FALSE(platform::isFileOfFolderOwner(folder.at("missing"), folder.path()));
    EXPECT_FALSE(platform::isFileOfFolderOwner(file, folder.at("missing")));

    EXPECT_TRUE(platform::removeFile(link));
    EXPECT_EQ(access(file.c_str(), F_OK), 0) << "removing a link leaves its file";
    EXPECT_TRUE(platform::removeFile(file));
    EXPECT_FALSE(platform::removeFile(file));
}

TEST(random, NumbersVary) {
    std::set<uint32_t> seen;
    // Equal draws may happen by chance, so the test asks for two different values among eight, not
    // for eight.
    for (int i = 0; i < 8; ++i) seen.insert(platform::random32());
    EXPECT_GT(seen.size(), 1u);
}

}  // namespace
