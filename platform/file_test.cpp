#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testfolders.h"

#include "platform/clock.h"

namespace {

using platform::File;
using platform::FileMode;
using platform::FileOpenError;

class FileTest : public ::testing::Test {
protected:
    std::string at(const std::string& name) const { return folder.at(name); }
    static void put(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    platform::TempFolder folder{"filetest"};
    const std::string& dir = folder.path();
};

TEST_F(FileTest, ModesCreateKeepOrEmpty) {
    File f;
    EXPECT_EQ(f.open(at("missing"), FileMode::read), FileOpenError::notFound);
    EXPECT_FALSE(f.isOpen());
    EXPECT_FALSE(std::filesystem::exists(at("missing")));

    put(at("a"), "hello");
    ASSERT_EQ(f.open(at("a"), FileMode::readWrite), FileOpenError::none);
    EXPECT_EQ(f.length(), 5);
    EXPECT_EQ(f.position(), 0);
    ASSERT_TRUE(f.close());
    EXPECT_EQ(get(at("a")), "hello");

    ASSERT_EQ(f.open(at("a"), FileMode::write), FileOpenError::none);
    EXPECT_EQ(f.length(), 0);
    EXPECT_TRUE(f.write("xy", 2));
    // A file opened for writing reads back what it holds.
    ASSERT_EQ(f.seek(0, File::From::start), 0);
    char buf[4] = {};
    EXPECT_EQ(f.read(buf, 4), 2);
    EXPECT_EQ(std::string(buf, 2), "xy");
    f.close();

    ASSERT_EQ(f.open(at("new"), FileMode::readWrite), FileOpenError::none);
    EXPECT_TRUE(std::filesystem::exists(at("new")));
    EXPECT_EQ(f.path(), at("new"));
}

TEST_F(FileTest, OpenFailureCauses) {
    File f;
    ASSERT_EQ(::mkdir(at("sub").c_str(), 0700), 0);
    put(at("plain"), "x");
    EXPECT_EQ(f.open(at("nofolder/x"), FileMode::read), FileOpenError::badPath);
    EXPECT_EQ(f.open(at("nofolder/x"), FileMode::write), FileOpenError::badPath);
    EXPECT_EQ(f.open(at("plain/x"), FileMode::read), FileOpenError::badPath);
    EXPECT_EQ(f.open("", FileMode::read), FileOpenError::badPath);
    EXPECT_EQ(f.open(at("plain") + std::string(1, '\0') + "x", FileMode::read), FileOpenError::badPath);
    // A folder cannot be opened as a file, whatever it allows: not a matter of permission.
    for (const FileMode mode : {FileMode::read, FileMode::write, FileMode::readWrite})
        EXPECT_EQ(f.open(at("sub"), mode), FileOpenError::generic) << static_cast<int>(mode);
    EXPECT_FALSE(f.isOpen());

    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(at("plain").c_str(), 0), 0);
        EXPECT_EQ(f.open(at("plain"), FileMode::read), FileOpenError::accessDenied);
    }

    struct Case { int err; FileOpenError cause; } cases[] = {
        {EMFILE, FileOpenError::tooManyOpenFiles}, {ENFILE, FileOpenError::tooManyOpenFiles},
        {EACCES, FileOpenError::accessDenied},     {EROFS, FileOpenError::accessDenied},
        {EIO, FileOpenError::hardwareError},       {ENAMETOOLONG, FileOpenError::badPath},
        {EWOULDBLOCK, FileOpenError::sharingViolation}, {ENOSPC, FileOpenError::generic},
        {EISDIR, FileOpenError::generic},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::classifyOpenError(c.err, "/x"), c.cause) << "errno " << c.err;
    EXPECT_EQ(platform::classifyOpenError(ENOENT, at("x").c_str()), FileOpenError::notFound);
    EXPECT_EQ(platform::classifyOpenError(ENOENT, at("none/x").c_str()), FileOpenError::badPath);
}

// Reading may share with reading; anything that writes excludes every other open.
TEST_F(FileTest, ShareRules) {
    put(at("s"), "keep me");
    struct Case { FileMode first, second; bool allowed; } cases[] = {
        {FileMode::read, FileMode::read, true},
        {FileMode::read, FileMode::write, false},
        {FileMode::read, FileMode::readWrite, false},
        {FileMode::readWrite, FileMode::read, false},
        {FileMode::readWrite, FileMode::readWrite, false},
        {FileMode::write, FileMode::read, false},
        {FileMode::readWrite, FileMode::write, false},
    };
    for (const Case& c : cases) {
        File a, b;
        ASSERT_EQ(a.open(at("s"), c.first), FileOpenError::none);
        FileOpenError second = b.open(at("s"), c.second);
        EXPECT_EQ(second, c.allowed ? FileOpenError::none : FileOpenError::sharingViolation)
            << int(c.first) << " then " << int(c.second);
        a.close();
        b.close();
        if (c.first != FileMode::write) {
            EXPECT_EQ(get(at("s")), "keep me") << "a refused open must not empty the file";
        }
        put(at("s"), "keep me");
    }
    // Closing releases the file.
    File a, b;
    ASSERT_EQ(a.open(at("s"), FileMode::readWrite), FileOpenError::none);
    a.close();
    EXPECT_EQ(b.open(at("s"), FileMode::readWrite), FileOpenError::none);
}

// A whole read (the sounds' files and the station files both go through it) takes only a
// regular file, a link to one included, and never opens anything else; it keeps to its limit,
// follows the share rules, and answers the identity of the file read. A name that leads
// nowhere, one holding a NUL among them (no file has such a name, whatever a shorter name
// holds), is missing.
TEST_F(FileTest, AWholeReadTakesOnlyARegularFileWithinItsLimit) {
    constexpr size_t limit = 16;
    put(at("whole"), std::string(limit, 'w'));
    put(at("short"), "abc");
    put(at("long"), std::string(limit + 1, 'l'));
    put(at("held"), "held");
    ASSERT_EQ(::symlink(at("short").c_str(), at("link").c_str()), 0);
    ASSERT_EQ(::mkdir(at("folder").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
    File writer;
    ASSERT_EQ(writer.open(at("held"), FileMode::readWrite), FileOpenError::none);
    struct row {
        std::string path;
        platform::WholeFileRead expected;
        std::string bytes;
    };
    const row rows[] = {
        {at("whole"), platform::WholeFileRead::read, std::string(limit, 'w')},
        {at("short"), platform::WholeFileRead::read, "abc"},
        {at("link"), platform::WholeFileRead::read, "abc"},
        {at("long"), platform::WholeFileRead::tooLarge, ""},
        {at("folder"), platform::WholeFileRead::notRegular, ""},
        {at("pipe"), platform::WholeFileRead::notRegular, ""},
        {at("missing"), platform::WholeFileRead::missing, ""},
        {at("short") + "/below", platform::WholeFileRead::missing, ""},
        {at("short") + std::string(1, '\0') + "more", platform::WholeFileRead::missing, ""},
        {at("held"), platform::WholeFileRead::failed, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        std::string bytes = "left over";
        platform::FileIdentity identity{};
        std::string error;
        EXPECT_EQ(platform::readWholeFile(r.path, limit, bytes, identity, error), r.expected);
        EXPECT_EQ(bytes, r.bytes);
        EXPECT_EQ(error.empty(), r.expected != platform::WholeFileRead::failed) << error;
        platform::FileIdentity named{};
        if (r.expected == platform::WholeFileRead::read) {
            ASSERT_TRUE(platform::fileIdentity(r.path, named));
            EXPECT_TRUE(identity == named);
        }
    }
}

TEST_F(FileTest, SixtyFourBitPositionsAndLength) {
    File f;
    ASSERT_EQ(f.open(at("big"), FileMode::readWrite), FileOpenError::none);
    const int64_t beyond = (int64_t(5) << 30) + 3;  // past 4 GiB, sparse
    ASSERT_TRUE(f.setLength(beyond));
    EXPECT_EQ(f.length(), beyond);
    EXPECT_EQ(f.position(), 0) << "changing the length leaves the position";
    EXPECT_EQ(f.seek(-1, File::From::end), beyond - 1);
    ASSERT_TRUE(f.write("z", 1));
    EXPECT_EQ(f.position(), beyond);
    EXPECT_EQ(f.seek(-1, File::From::current), beyond - 1);
    char c = 0;
    EXPECT_EQ(f.read(&c, 1), 1);
    EXPECT_EQ(c, 'z');
    EXPECT_EQ(f.read(&c, 1), 0);
    EXPECT_EQ(f.seek(-1, File::From::start), -1);
    ASSERT_TRUE(f.setLength(2));
    EXPECT_EQ(f.length(), 2);
}

TEST_F(FileTest, TimesAreTicksSince1601) {
    EXPECT_EQ(platform::fileTicksFromUnix(0, 0), 116444736000000000ull);
    EXPECT_EQ(platform::fileTicksFromUnix(1, 250), 116444736010000002ull);
    EXPECT_EQ(platform::fileTicksFromUnix(-11644473601LL, 0), 0u);

    uint64_t before = platform::utcTicks();
    File f;
    ASSERT_EQ(f.open(at("t"), FileMode::write), FileOpenError::none);
    ASSERT_TRUE(f.write("x", 1));
    platform::FileTimes t;
    ASSERT_TRUE(f.times(t));
    uint64_t after = platform::utcTicks();
    // File system clocks may run a tick of the kernel behind the wall clock.
    const uint64_t slack = 20000000;  // 2 s
    EXPECT_GE(t.creation + slack, before);
    EXPECT_LE(t.creation, after + slack);
    EXPECT_LE(t.creation, t.lastWrite + slack);

    // The last-write time is the file's modification time.
    struct timespec ts[2] = {{0, UTIME_OMIT}, {1000000000, 123456700}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at("t").c_str(), ts, 0), 0);
    ASSERT_TRUE(f.times(t));
    EXPECT_EQ(t.lastWrite, platform::fileTicksFromUnix(1000000000, 123456700));
    // The creation time does not follow a changed modification time.
    EXPECT_GE(t.creation + slack, before);
}

// A path splits at its last "/" into its folder and its last part, their bytes kept as they
// are (a name outside ASCII and outside UTF-8 among them).
TEST(PathParts, SplitAtTheLastSlash) {
    struct row {
        std::string_view path;
        std::string_view folder;
        std::string_view last;
    };
    const row rows[] = {
        {"/home/op/site.stn", "/home/op", "site.stn"},
        {"/site.stn", "/", "site.stn"},
        {"site.stn", ".", "site.stn"},
        {"sub/site.stn", "sub", "site.stn"},
        {"/home/op/", "/home/op", ""},
        {"/", "/", ""},
        {"", ".", ""},
        {"//net", "/", "net"},
        {"a\\b/c\\d", "a\\b", "c\\d"},  // a backslash is a byte of a name
        {"/bin\xE4/h\xC3\xA4lvrun", "/bin\xE4", "h\xC3\xA4lvrun"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.path));
        EXPECT_EQ(platform::folderOf(r.path), r.folder);
        EXPECT_EQ(platform::lastPart(r.path), r.last);
    }
}

// The absolute path names the file that the system opens for the path as given, there and
// later from any other folder (a recent list keeps it): a ".." after a link goes up from where
// the link leads, as the system takes it, not back over the link by name.
TEST_F(FileTest, AbsolutePathNamesTheFileTheSystemOpens) {
    std::filesystem::create_directories(at("real/sub"));
    put(at("x.stn"), "beside the link");
    put(at("real/x.stn"), "where the link leads");
    put(at("real/sub/y.stn"), "through the link");
    ASSERT_EQ(::symlink("real/sub", at("lnk").c_str()), 0);
    // The folder the paths are given in, for the life of the scope.
    struct inFolder {
        explicit inFolder(const std::string& folder) : saved(std::filesystem::current_path()) {
            std::filesystem::current_path(folder);
        }
        ~inFolder() { std::filesystem::current_path(saved); }
        std::filesystem::path saved;
    };
    std::optional<inFolder> there(std::in_place, dir);
    const std::string here = std::filesystem::current_path().string();
    const std::string base = std::filesystem::path(dir).filename().string();
    const std::string rows[] = {"lnk/../x.stn",  "lnk/./../x.stn", "lnk//../x.stn", "./lnk/../x.stn",
                                "lnk/../../../" + base + "/x.stn", "x.stn", "./x.stn", "real/sub/../x.stn",
                                "real/./x.stn",  "lnk/y.stn", "lnk/./y.stn", here + "/lnk/../x.stn"};
    // Each path's absolute form and the contents the system gave for the path.
    std::vector<std::pair<std::string, std::string>> made;
    for (const std::string& path : rows) {
        SCOPED_TRACE(path);
        const std::string absolute = platform::absolutePath(path);
        ASSERT_FALSE(get(path).empty());
        EXPECT_EQ(get(absolute), get(path));
        EXPECT_EQ(absolute.front(), '/');
        for (const char* part : {"/./", "/../", "//"}) EXPECT_EQ(absolute.find(part), std::string::npos) << absolute;
        made.emplace_back(absolute, get(path));
    }
    // A link in a part that is not followed by "." or ".." stays a link.
    EXPECT_EQ(platform::absolutePath("lnk/y.stn"), here + "/lnk/y.stn");
    EXPECT_EQ(platform::absolutePath("x/y"), here + "/x/y");
    there.reset();
    for (const auto& [absolute, contents] : made) EXPECT_EQ(get(absolute), contents) << absolute;

    EXPECT_EQ(platform::absolutePath(""), "");
    const struct {
        const char* path;
        const char* absolute;
    } fixed[] = {
        // Normal paths are given back as they are.
        {"/", "/"}, {"/a", "/a"}, {"/a/b.c", "/a/b.c"}, {"/.hidden/..x/...", "/.hidden/..x/..."},
        // Separators in a row are one; one at the end asks for a folder and stays.
        {"/a//b", "/a/b"}, {"//a", "/a"}, {"/a/b/", "/a/b/"},
        {"/.", "/"}, {"/..", "/"}, {"/../..", "/"},
        // A folder the system cannot find: nothing by that path opens, and it stays as named.
        {"/orvant-none/./b/../c", "/orvant-none/./b/../c"}, {"/orvant-none/b/../../..", "/orvant-none/b/../../.."},
    };
    for (const auto& f : fixed) EXPECT_EQ(platform::absolutePath(f.path), f.absolute) << f.path;
}

TEST_F(FileTest, ReplaceWithTailKeepsTheOpenFileLockAndLink) {
    put(at("log"), "0123456789");
    ASSERT_EQ(::chmod(at("log").c_str(), 0640), 0);
    ASSERT_EQ(::symlink(at("log").c_str(), at("link").c_str()), 0);
    File f;
    ASSERT_EQ(f.open(at("link"), FileMode::readWrite), FileOpenError::none);
    ASSERT_TRUE(f.replaceWithTail(6));
    EXPECT_EQ(get(at("log")), "6789");
    EXPECT_EQ(f.length(), 4);
    EXPECT_EQ(f.position(), 4);
    EXPECT_TRUE(std::filesystem::is_symlink(at("link")));
    struct stat st {};
    ASSERT_EQ(::stat(at("log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The object goes on with the renamed file, still locked against other opens.
    ASSERT_TRUE(f.write("AB", 2));
    EXPECT_EQ(get(at("log")), "6789AB");
    File other;
    EXPECT_EQ(other.open(at("log"), FileMode::read), FileOpenError::sharingViolation);
    // No temporary file is left behind.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) (void)e, ++entries;
    EXPECT_EQ(entries, 2);
}

TEST_F(FileTest, ReplaceWithTailRefusesWhenItCannotBeSafe) {
    put(at("r"), "abcdef");
    File f;
    ASSERT_EQ(f.open(at("r"), FileMode::read), FileOpenError::none);
    EXPECT_FALSE(f.replaceWithTail(2)) << "a file open for reading is not rewritten";
    f.close();

    ASSERT_EQ(f.open(at("r"), FileMode::readWrite), FileOpenError::none);
    // The name now leads to another file: renaming over it would destroy that one.
    ASSERT_EQ(::rename(at("r").c_str(), at("moved").c_str()), 0);
    put(at("r"), "other");
    EXPECT_FALSE(f.replaceWithTail(2));
    EXPECT_EQ(get(at("r")), "other");
    EXPECT_EQ(get(at("moved")), "abcdef");
    f.close();

    if (::geteuid() != 0) {
        ASSERT_EQ(f.open(at("moved"), FileMode::readWrite), FileOpenError::none);
        ASSERT_EQ(::chmod(dir.c_str(), 0500), 0);
        EXPECT_FALSE(f.replaceWithTail(2)) << "a folder we may not write";
        ::chmod(dir.c_str(), 0700);
        EXPECT_EQ(get(at("moved")), "abcdef");
    }
}

}  // namespace
