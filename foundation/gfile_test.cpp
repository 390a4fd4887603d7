#include "foundation/gfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/gdigest.h"
#include "foundation/gfoundationservices.h"
#include "foundation/gnamedtext.h"
#include "foundation/guiservices.h"
#include "platform/callinterrupt.h"
#include "platform/testchild.h"
#include "platform/testfolders.h"
#include "platform/testsyscallfilter.h"
#include "platform/testwait.h"

namespace {

using openMode = gfile::openMode;
using content = gfile::content;
using onFailure = gfile::onFailure;

// Answers message boxes from a script and remembers what they said.
class scriptedGui : public gguiServices {
public:
    std::vector<int> answers;
    std::vector<std::string> texts;
    std::vector<uint32_t> types;
    int messageBox(const gstr& text, uint32_t type) override {
        texts.emplace_back(gnamedText::withoutMarks(text).view());
        types.push_back(type);
        size_t i = texts.size() - 1;
        return i < answers.size() ? answers[i] : gidCancel;
    }
    void postMessageBox(const gstr&, uint32_t) override {}
};

class gfileTest : public ::testing::Test {
protected:
    std::string at(const std::string& name) const { return folder.at(name); }
    static gfileName named(const std::string& path) {
        gfileName n;
        n.path.assign(path.c_str());
        return n;
    }
    static void put(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Opens a file holding bytes.
    void openWith(gfile& f, const std::string& bytes, gfile::content kind = gfile::content::text,
                  gfile::openMode mode = gfile::openMode::read) {
        put(at("f"), bytes);
        ASSERT_EQ(f.openRetry(named(at("f")), mode, kind, gfile::onFailure::giveUp), 1);
    }
    platform::TempFolder folder{"gfiletest"};
};

std::string shown(const gstr& s) { return s.isNull() ? "<null>" : std::string(s.view()); }

TEST_F(gfileTest, OpenAsksRetryThenCancelWithTheCausesText) {
    scriptedGui gui;
    gui.answers = {gidRetry, gidCancel};
    gservicesScope<gfoundationServices> services({.gui = &gui});
    gfile f;
    std::string missing = at("missing.stn");
    EXPECT_EQ(f.openRetry(named(missing), openMode::read, content::text, onFailure::askUser), 0);
    ASSERT_EQ(gui.texts.size(), 2u) << "Retry tries again, Cancel ends";
    EXPECT_EQ(gui.texts[0], "Could not find the file " + missing + ".");
    EXPECT_EQ(gui.types[0] & 0x0F, uint32_t(gmbRetryCancel));
    EXPECT_FALSE(f.isOpen());

    // Without asking nothing is shown.
    EXPECT_EQ(f.openRetry(named(missing), openMode::read, content::text, onFailure::giveUp), 0);
    EXPECT_EQ(gui.texts.size(), 2u);

    // A file held by another open is "in use"; a missing folder is a bad path; a folder
    // named as the file cannot be opened (no permission would open it).
    gfile holder;
    ASSERT_EQ(holder.openRetry(named(at("held")), openMode::readWrite, content::binary, onFailure::giveUp), 1);
    ASSERT_EQ(::mkdir(at("folder.stn").c_str(), 0700), 0);
    gui.texts.clear();
    gui.answers.clear();
    EXPECT_EQ(f.openRetry(named(at("held")), openMode::read, content::binary, onFailure::askUser), 0);
    EXPECT_EQ(f.openRetry(named(at("no/such")), openMode::write, content::binary, onFailure::askUser), 0);
    EXPECT_EQ(f.openRetry(named(at("folder.stn")), openMode::read, content::text, onFailure::askUser), 0);
    ASSERT_EQ(gui.texts.size(), 3u);
    EXPECT_EQ(gui.texts[0], "The file " + at("held") + " is in use.");
    EXPECT_EQ(gui.texts[1], "The path " + at("no/such") + " is not valid.");
    EXPECT_EQ(gui.texts[2], "Could not open the file " + at("folder.stn") + ".");

    // Retry succeeds once the other open is gone.
    gui.texts.clear();
    gui.answers = {gidRetry};
    struct closer : scriptedGui {
        gfile* other = nullptr;
        int messageBox(const gstr& text, uint32_t type) override {
            other->close();
            return scriptedGui::messageBox(text, type);
        }
    } closing;
    closing.answers = {gidRetry};
    closing.other = &holder;
    gservicesScope<gfoundationServices> closingServices({.gui = &closing});
    EXPECT_EQ(f.openRetry(named(at("held")), openMode::read, content::binary, onFailure::askUser), 1);
    EXPECT_EQ(closing.texts.size(), 1u);
}

// A close that the system refuses (a network share that refused at the close what its writes
// took) is told as refused, not as a file closed whole; one it takes is told as taken.
TEST_F(gfileTest, ACloseTheSystemRefusesIsToldAsRefused) {
    const std::string path = at("refused-at-close");
    const platform::childOutcome outcome = platform::runInChild([&] {
        // The descriptors from the lowest free one on are the file's; the child's answer is below.
        const int firstFree = ::dup(0);
        if (firstFree < 0) return std::string("no descriptor");
        ::close(firstFree);
        gfile f;
        if (f.openRetry(named(path), openMode::write, content::binary, onFailure::giveUp) != 1) return std::string("not opened");
        if (f.write("lines", 5) != 5) return std::string("not written");
        if (!platform::refuseCloses(firstFree, EIO)) return std::string("no filter");
        return std::string(f.close() ? "closed" : "refused");
    });
    if (outcome.said == "no filter") GTEST_SKIP() << "this system filters no system calls";
    EXPECT_EQ(outcome.said, "refused");

    gfile f;
    ASSERT_EQ(f.openRetry(named(path), openMode::write, content::binary, onFailure::giveUp), 1);
    EXPECT_TRUE(f.close());
    EXPECT_TRUE(f.close()) << "a file no longer open closes as nothing to do";
}

TEST_F(gfileTest, ModeTwoCreatesAndStartsAtTheEnd) {
    gfile f;
    ASSERT_EQ(f.openRetry(named(at("log")), openMode::readWrite, content::text, onFailure::askUser), 1);
    EXPECT_EQ(f.getLength(), 0u);
    f.write("one\n", 4);
    f.close();
    ASSERT_EQ(f.openRetry(named(at("log")), openMode::readWrite, content::text, onFailure::giveUp), 1);
    EXPECT_EQ(f.getPosition(), 4u);
    f.write("two\n", 4);
    f.close();
    EXPECT_EQ(get(at("log")), "one\ntwo\n");

    ASSERT_EQ(f.openRetry(named(at("log")), openMode::write, content::binary, onFailure::giveUp), 1);
    EXPECT_EQ(f.getLength(), 0u) << "mode 1 empties the file";
    gfileName n = f.getFileName();
    EXPECT_EQ(shown(n.name), "log");
    EXPECT_EQ(shown(n.path), at("log"));
    EXPECT_EQ(shown(f.getFilePath()), at("log"));
}

TEST_F(gfileTest, ReadLineTrimsAndTellsEmptyFromEnd) {
    gfile f;
    openWith(f, "  abc  \n\n");
    gstr s;
    EXPECT_EQ(shown(f.readLine(s)), "abc");
    EXPECT_EQ(shown(f.readLine(s)), "");
    EXPECT_EQ(shown(f.readLine(s)), "<null>");
    f.close();

    // Station files written elsewhere carry a carriage return before the line feed.
    openWith(f, "KEY value \t\r\n\r\n  \r\nlast");
    EXPECT_EQ(shown(f.readLine(s)), "KEY value");
    EXPECT_EQ(shown(f.readLine(s)), "");
    EXPECT_EQ(shown(f.readLine(s)), "");
    EXPECT_EQ(shown(f.readLine(s)), "last");
    EXPECT_EQ(shown(f.readLine(s)), "<null>");
    f.close();

    openWith(f, "   ");
    EXPECT_EQ(shown(f.readLine(s)), "") << "blanks then the end: empty, not null";
}

TEST_F(gfileTest, ReadWordLeavesTheLineFeed) {
    gfile f;
    openWith(f, "ab cd\nef");
    gstr s;
    EXPECT_EQ(shown(f.readWord(s)), "ab");
    EXPECT_EQ(shown(f.readWord(s)), "cd");
    EXPECT_EQ(shown(f.readWord(s)), "");
    EXPECT_EQ(shown(f.readLine(s)), "");
    EXPECT_EQ(shown(f.readLine(s)), "ef");
    EXPECT_EQ(shown(f.readWord(s)), "<null>");
    f.close();

    openWith(f, "word\tnext ");
    EXPECT_EQ(shown(f.readWord(s)), "word");
    EXPECT_EQ(shown(f.readWord(s)), "next");
    EXPECT_EQ(shown(f.readWord(s)), "");
}

TEST_F(gfileTest, ReadUntilAndSkipPast) {
    gfile f;
    openWith(f, std::string("name\0pic,rest;", 14), gfile::content::binary);
    gstr s;
    EXPECT_EQ(shown(f.readUntil(s, '\0', nullptr, 0, 1, 0)), "name");
    EXPECT_EQ(shown(f.readUntil(s, ',', nullptr, '>', 0, 1)), ">pic,");
    EXPECT_EQ(f.getPosition(), 8u) << "the delimiter was pushed back";
    EXPECT_EQ(f.skipPast(',', nullptr, 1), 1);
    EXPECT_EQ(shown(f.readUntil(s, 0, gfile::isSpacePredicate, 0, 0, 0)), "rest;");
    EXPECT_EQ(shown(f.readUntil(s, ',', nullptr, 0, 1, 0)), "<null>");
    EXPECT_EQ(shown(f.readUntil(s, ',', nullptr, 'x', 1, 0)), "x");
    EXPECT_EQ(f.skipPast(',', nullptr, 1), 0);

    // A long text grows past the first steps intact.
    std::string longText(5000, 'q');
    f.close();
    openWith(f, longText + "\n");
    EXPECT_EQ(std::string(f.readUntil(s, '\n', nullptr, 0, 1, 0).view()), longText);
}

TEST_F(gfileTest, BufferedReadsJoinTheBufferAndTheFile) {
    std::string bytes;
    for (int i = 0; i < 10000; ++i) bytes.push_back(static_cast<char>('A' + i % 23));
    gfile f;
    openWith(f, bytes);
    std::vector<char> got(6000);
    ASSERT_EQ(f.read(got.data(), 4093), 4093u);
    // 3 bytes left in the buffer, then the first 7 of the next block.
    ASSERT_EQ(f.read(got.data(), 10), 10u);
    EXPECT_EQ(std::string(got.data(), 10), bytes.substr(4093, 10));
    EXPECT_EQ(f.getPosition(), 4103u);
    // A read of 4096 or more goes around the buffer after taking its bytes.
    ASSERT_EQ(f.read(got.data(), 5000), 5000u);
    EXPECT_EQ(std::string(got.data(), 5000), bytes.substr(4103, 5000));
    EXPECT_EQ(f.getPosition(), 9103u);
    EXPECT_EQ(f.read(got.data(), 6000), 897u);
    EXPECT_EQ(f.read(got.data(), 1), 0u);
}

TEST_F(gfileTest, SkipUngetAndSeekKeepThePosition) {
    std::string bytes;
    for (int i = 0; i < 9000; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
    for (gfile::content kind : {gfile::content::text, gfile::content::binary}) {
        gfile f;
        openWith(f, bytes, kind);
        char c = 0;
        ASSERT_EQ(f.read(&c, 1), 1u);
        ASSERT_EQ(f.skip(10), 1);
        ASSERT_EQ(f.read(&c, 1), 1u);
        EXPECT_EQ(c, bytes[11]);
        // Across the end of the buffered bytes.
        ASSERT_EQ(f.skip(5000), 1);
        EXPECT_EQ(f.getPosition(), 5012u);
        ASSERT_EQ(f.read(&c, 1), 1u);
        EXPECT_EQ(c, bytes[5012]);
        f.unget();
        f.unget();
        EXPECT_EQ(f.getPosition(), 5011u);
        ASSERT_EQ(f.read(&c, 1), 1u);
        EXPECT_EQ(c, bytes[5011]);
        ASSERT_EQ(f.seek(4095), 1);
        ASSERT_EQ(f.read(&c, 1), 1u);
        EXPECT_EQ(c, bytes[4095]);
        f.seekToEnd();
        EXPECT_EQ(f.getPosition(), 9000u);
        EXPECT_EQ(f.read(&c, 1), 0u);
        f.unget();
        ASSERT_EQ(f.read(&c, 1), 1u);
        EXPECT_EQ(c, bytes[8999]) << "binary " << (kind == gfile::content::binary);
    }
}

TEST_F(gfileTest, WritesAndLengthInReadWriteMode) {
    gfile f;
    openWith(f, "0123456789", gfile::content::text, gfile::openMode::readWrite);
    EXPECT_EQ(f.getPosition(), 10u);
    ASSERT_EQ(f.seek(2), 1);
    char c = 0;
    ASSERT_EQ(f.read(&c, 1), 1u);
    EXPECT_EQ(c, '2');
    ASSERT_EQ(f.seek(4), 1);
    f.write("xy", 2);
    EXPECT_EQ(f.setLength(7), 1);
    EXPECT_EQ(f.getPosition(), 7u);
    f.close();
    EXPECT_EQ(get(at("f")), "0123xy6");
}

std::string lines(int count, int length, char first = 'a') {
    std::string text;
    for (int i = 0; i < count; ++i) text += std::string(length - 1, static_cast<char>(first + i)) + "\n";
    return text;
}

TEST_F(gfileTest, TrimToHalfKeepsWholeNewestLines) {
    std::string text = lines(12, 100);
    gfile f;
    openWith(f, text, gfile::content::text, gfile::openMode::readWrite);
    f.trimToHalf(1000);
    EXPECT_EQ(f.getLength(), 400u);
    EXPECT_EQ(f.getPosition(), 400u);
    f.write("tail\n", 5);
    f.close();
    EXPECT_EQ(get(at("f")), text.substr(800) + "tail\n");

    // Larger than one 64 KB piece.
    std::string big = lines(3000, 60, '!');
    openWith(f, big, gfile::content::binary, gfile::openMode::readWrite);
    f.trimToHalf(150000);
    f.close();
    size_t cut = big.size() - 75000;
    size_t start = big.find('\n', cut) + 1;
    EXPECT_EQ(get(at("f")), big.substr(start));
}

TEST_F(gfileTest, TrimToHalfNeverWipesTheFileForOneLongLine) {
    struct Case {
        std::string text;
        unsigned maxSize;
        std::string kept;
    } cases[] = {
        // No line feed after the cut point at all.
        {std::string(50, 'o') + "\n" + std::string(150, 'n'), 100, std::string(50, 'n')},
        // The only line feed after the cut point ends the file.
        {std::string(50, 'o') + "\n" + std::string(149, 'n') + "\n", 100, std::string(49, 'n') + "\n"},
        // Everything already within the newest half.
        {"short\nfile\n", 100, "short\nfile\n"},
        // A zero limit keeps nothing.
        {"abc\n", 0, ""},
    };
    for (const Case& c : cases) {
        gfile f;
        openWith(f, c.text, gfile::content::text, gfile::openMode::readWrite);
        f.trimToHalf(c.maxSize);
        EXPECT_EQ(f.getPosition(), c.kept.size());
        f.close();
        EXPECT_EQ(get(at("f")), c.kept) << "max " << c.maxSize << " on " << c.text.size() << " bytes";
    }
}

// When the file cannot be replaced through a new file (here its name has gone elsewhere,
// so renaming over the name would hit another file) the bytes move within the file.
TEST_F(gfileTest, TrimToHalfInPlaceWhenTheFileCannotBeReplaced) {
    for (bool big : {false, true}) {
        std::string text = big ? lines(3000, 60, '!') : lines(12, 100);
        unsigned maxSize = big ? 150000 : 1000;
        put(at("f"), text);
        gfile f;
        ASSERT_EQ(f.openRetry(named(at("f")), openMode::readWrite, content::text, onFailure::giveUp), 1);
        ASSERT_EQ(::rename(at("f").c_str(), at("moved").c_str()), 0);
        f.trimToHalf(maxSize);
        f.write("+\n", 2);
        f.close();
        size_t start = text.find('\n', text.size() - maxSize / 2) + 1;
        EXPECT_EQ(get(at("moved")), text.substr(start) + "+\n");
        EXPECT_FALSE(std::filesystem::exists(at("f")));
    }
}

TEST_F(gfileTest, StatusDigestIsTheSha1OfTheStatusRecord) {
    put(at("station"), "abcdefg");
    struct timespec ts[2] = {{0, UTIME_OMIT}, {1700000000, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at("station").c_str(), ts, 0), 0);
    gfile f;
    ASSERT_EQ(f.openRetry(named(at("station")), openMode::read, content::text, onFailure::giveUp), 1);
    unsigned char digest[20];
    ASSERT_EQ(f.statusDigest(digest), 1);

    platform::File raw;
    ASSERT_EQ(raw.open(at("station"), platform::FileMode::read), platform::FileOpenError::none);
    platform::FileTimes t;
    ASSERT_TRUE(raw.times(t));
    EXPECT_EQ(t.lastWrite, platform::fileTicksFromUnix(1700000000, 500));
    unsigned char record[280] = {};
    for (int i = 0; i < 8; ++i) {
        record[i] = static_cast<unsigned char>(t.creation >> (8 * i));
        record[8 + i] = static_cast<unsigned char>(t.lastWrite >> (8 * i));
    }
    record[16] = 7;
    std::string path = at("station");
    std::memcpy(record + 20, path.data(), path.size());
    unsigned char expected[20];
    gsha1().CalculateDigest(expected, record, sizeof record);
    EXPECT_EQ(0, std::memcmp(digest, expected, 20));

    // Another version of the file (a changed last-write time) gives another digest.
    ts[1].tv_sec += 1;
    ASSERT_EQ(::utimensat(AT_FDCWD, at("station").c_str(), ts, 0), 0);
    unsigned char later[20];
    f.statusDigest(later);
    EXPECT_NE(0, std::memcmp(digest, later, 20));
}

// The writing end of a pipe, held by the test. Should a read wait for more than was written,
// the end is closed once the bound has passed, so that the read ends and the test fails rather
// than hangs.
class gfileHeldWriter {
public:
    explicit gfileHeldWriter(int fd) : m_fd(fd) {
        m_watch = std::thread([this] {
            if (platform::eventually([this] { return m_done.load(); })) return;
            std::lock_guard<std::mutex> hold(m_mutex);
            m_gaveUp = true;
            ::close(m_fd);
        });
    }
    ~gfileHeldWriter() { close(); }
    gfileHeldWriter(const gfileHeldWriter&) = delete;
    gfileHeldWriter& operator=(const gfileHeldWriter&) = delete;

    void put(const std::string& bytes) {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_gaveUp) return;
        EXPECT_EQ(::write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Closes the end: every reader then comes to the end. False when the bound closed it before.
    bool close() {
        if (!m_watch.joinable()) return !m_gaveUp;
        m_done = true;
        m_watch.join();
        if (!m_gaveUp) ::close(m_fd);
        return !m_gaveUp;
    }

private:
    int m_fd;
    std::atomic<bool> m_done{false};
    std::mutex m_mutex;
    bool m_gaveUp = false;
    std::thread m_watch;
};

// A text file on a pipe whose writer holds it open reads what has been written, without
// waiting for more; a pushed-back byte and a failed seek lose nothing; the end comes when the
// writer goes.
TEST_F(gfileTest, APipeReadsWhatItsWriterWroteAndEndsWhenTheWriterGoes) {
    const std::string pipe = at("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Held for writing (and reading, so that this open does not wait for a reader).
    const int end = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(end, 0);
    gfileHeldWriter writer(end);
    gfile f;
    ASSERT_EQ(f.openRetry(named(pipe), openMode::read, content::text, onFailure::giveUp), 1);
    EXPECT_TRUE(f.isStream());
    gstr s;
    writer.put("first line\nab");
    EXPECT_EQ(shown(f.readUntil(s, '\n', nullptr, 0, 1, 1)), "first line\n");
    char two[2] = {};
    ASSERT_EQ(f.read(two, 2), 2u);
    EXPECT_EQ(std::string(two, 2), "ab");
    // A line feed that comes alone is pushed back by the word reader: it ends the next line.
    writer.put("\n");
    EXPECT_EQ(shown(f.readWord(s)), "");
    writer.put("cd\nnext\n");
    EXPECT_EQ(shown(f.readLine(s)), "");
    EXPECT_EQ(shown(f.readLine(s)), "cd");
    // No position, no length; a seek or a skip fails, and the bytes read ahead stay.
    char n = 0;
    ASSERT_EQ(f.read(&n, 1), 1u);
    EXPECT_EQ(f.getPosition(), 0u);
    EXPECT_EQ(f.getLength(), 0u);
    EXPECT_EQ(f.seek(0), 0);
    f.seekToEnd();
    EXPECT_EQ(f.skip(100), 0);
    writer.put("last");
    ASSERT_TRUE(writer.close()) << "a read waited for more than the writer wrote";
    EXPECT_EQ(shown(f.readLine(s)), "ext");
    EXPECT_EQ(shown(f.readLine(s)), "last");
    EXPECT_EQ(shown(f.readLine(s)), "<null>");
    EXPECT_EQ(f.read(&n, 1), 0u);
}

TEST_F(gfileTest, FileNameCopiesKeepNullAndValues) {
    gfileName a;
    gfileName b(a);
    EXPECT_TRUE(b.name.isNull());
    EXPECT_TRUE(b.path.isNull());
    a.name.assign("x.log");
    a.path.assign("/p/x.log");
    b = a;
    EXPECT_EQ(shown(b.name), "x.log");
    EXPECT_EQ(shown(b.path), "/p/x.log");
}

}  // namespace

namespace {

enum class textReader { until, line, word };

const char* readerName(textReader r) {
    switch (r) {
    case textReader::until: return "readUntil";
    case textReader::line: return "readLine";
    case textReader::word: return "readWord";
    }
    return "?";
}

gstr& readText(gfile& f, textReader r, gstr& s) {
    switch (r) {
    case textReader::until: return f.readUntil(s, '\n', nullptr, 0, 1, 1);
    case textReader::line: return f.readLine(s);
    case textReader::word: return f.readWord(s);
    }
    return s;
}

// The process's memory split into this many mappings while it lives, each a line of its own
// in /proc/self/maps: a file of the system's that tells no length, whose text the test makes
// as long as it needs.
class gfileTestManyMappings {
public:
    explicit gfileTestManyMappings(size_t pages) : m_size(pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE))) {
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        void* at = ::mmap(nullptr, m_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED) return;
        m_at = static_cast<char*>(at);
        // Neighbours of other rights are never merged into one mapping.
        for (size_t i = 0; i < pages; i += 2) ::mprotect(m_at + i * page, page, PROT_READ);
    }
    ~gfileTestManyMappings() {
        if (m_at != nullptr) ::munmap(m_at, m_size);
    }
    gfileTestManyMappings(const gfileTestManyMappings&) = delete;
    gfileTestManyMappings& operator=(const gfileTestManyMappings&) = delete;

private:
    size_t m_size;
    char* m_at = nullptr;
};

}  // namespace

// A text whose delimiter never comes stops at the limit, marked, on every source: a file, a
// pipe whose writer sends more than the limit and goes, and a device that never ends. Each
// read runs in a child whose memory is watched: a read without the limit takes a pipe's line
// whole and grows on /dev/zero until the watch ends it.
// A whole read takes a file of the limit's length whole, and refuses one that holds more,
// though its length said less when the read began (it grew while read): the bytes read up
// to the limit are not the whole file. A file of the system's that tells no length (its
// length is 0 until read) grows so, every time: also when one read on ends exactly at the
// limit and more is still to come.
TEST_F(gfileTest, AWholeReadThatReachesPastTheLimitIsTooLarge) {
    constexpr uint64_t limit = 64;
    put(at("whole"), std::string(limit, 'w'));
    const std::string growing = "/proc/self/status";
    struct stat st {};
    ASSERT_EQ(::stat(growing.c_str(), &st), 0);
    ASSERT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(st.st_size, 0) << "the file tells its length: it does not grow while read";
    // A read on from nothing takes one step: a limit of a step's length is reached exactly
    // by the first read, with more to come.
    const std::string mappings = "/proc/self/maps";
    constexpr uint64_t step = platform::File::readRestStep;
    constexpr size_t splitPages = 8192;  // some 400 KiB of lines
    const gfileTestManyMappings split(splitPages);
    {
        gfileBytes all;
        ASSERT_EQ(gfile::readWhole(mappings, 1 << 24, all).result, gwholeRead::outcome::read);
        ASSERT_GT(all.bytes.size(), step + step / 2) << "the mappings' list is too short to read past a step";
    }
    const struct Case {
        std::string path;
        uint64_t limit;
        gwholeRead::outcome result;
    } cases[] = {
        {at("whole"), limit, gwholeRead::outcome::read},
        {growing, limit, gwholeRead::outcome::tooLarge},
        {growing, 1 << 20, gwholeRead::outcome::read},  // it does read, within a limit it keeps
        {mappings, step, gwholeRead::outcome::tooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " within " + std::to_string(c.limit));
        gfileBytes bytes;
        const gwholeRead why = gfile::readWhole(c.path, c.limit, bytes);
        EXPECT_EQ(why.result, c.result);
        if (c.result == gwholeRead::outcome::read) {
            EXPECT_GE(bytes.bytes.size(), limit);
        } else {
            EXPECT_TRUE(bytes.bytes.empty()) << "a part was kept as if whole";
        }
    }
}

TEST_F(gfileTest, ATextPastTheLimitStopsTheReadOnEverySource) {
    constexpr size_t over = gfile::longestText + size_t{1024} * 1024;
    constexpr size_t memoryBound = size_t{256} * 1024 * 1024;
    put(at("long"), std::string(over, 'x') + "\nnext\n");
    const std::string pipe = at("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    struct source {
        const char* what;
        std::string path;
        bool fed;
    };
    const source sources[] = {{"a file", at("long"), false}, {"a pipe", pipe, true}, {"/dev/zero", "/dev/zero", false}};
    for (const source& from : sources) {
        for (textReader reader : {textReader::until, textReader::line, textReader::word}) {
            const platform::boundedChildOutcome outcome = platform::runWithBoundedMemory(
                [&] {
                    ::signal(SIGPIPE, SIG_IGN);
                    // The feeder stops after the limit and a little more, and closes its end.
                    std::thread feeder;
                    if (from.fed) {
                        feeder = std::thread([&] {
                            const int end = ::open(from.path.c_str(), O_WRONLY | O_CLOEXEC);
                            const std::string bytes(over, 'x');
                            for (size_t sent = 0; end >= 0 && sent < bytes.size();) {
                                const ssize_t n = ::write(end, bytes.data() + sent, bytes.size() - sent);
                                if (n <= 0) break;
                                sent += static_cast<size_t>(n);
                            }
                            if (end >= 0) ::close(end);
                        });
                    }
                    gfile f;
                    std::string said = "not opened";
                    if (f.openRetry(named(from.path), openMode::read, content::text, onFailure::giveUp) == 1) {
                        gstr s;
                        readText(f, reader, s);
                        said = std::string(f.textTooLong() ? "too long, " : "whole, ") + std::to_string(s.length());
                    }
                    // The feeder's writes fail once nobody reads.
                    f.close();
                    if (feeder.joinable()) feeder.join();
                    return said;
                },
                memoryBound);
            EXPECT_FALSE(outcome.ranAway) << readerName(reader) << " on " << from.what << " grew past the bound";
            EXPECT_EQ(outcome.said, "too long, 0") << readerName(reader) << " on " << from.what;
        }
    }
    // The file reads on after the text that was too long: the rest of it, then the next line.
    gfile f;
    ASSERT_EQ(f.openRetry(named(at("long")), openMode::read, content::text, onFailure::giveUp), 1);
    gstr s;
    f.readLine(s);
    EXPECT_TRUE(f.textTooLong());
    EXPECT_EQ(f.readLine(s).length(), static_cast<int32_t>(over - gfile::longestText));
    EXPECT_FALSE(f.textTooLong());
    EXPECT_EQ(shown(f.readLine(s)), "next");
}

// A thread asked to give up its calls stops collecting even where no call waits: /dev/zero
// always has bytes, and the read ends at once, with nothing, not at the limit.
TEST_F(gfileTest, AnInterruptedThreadStopsCollectingASourceThatNeverWaits) {
    gfile f;
    ASSERT_EQ(f.openRetry(named("/dev/zero"), openMode::read, content::text, onFailure::giveUp), 1);
    std::mutex guard;
    platform::CallInterrupt target;
    std::atomic<bool> marked{false};
    std::string said;
    std::thread reader([&] {
        {
            std::lock_guard<std::mutex> lock(guard);
            target = platform::CallInterrupt::forCurrentThread();
        }
        ASSERT_TRUE(platform::eventually([&] { return platform::callsInterrupted(); }));
        marked = true;
        gstr s;
        f.readUntil(s, '\n', nullptr, 0, 1, 1);
        said = std::string(f.textTooLong() ? "too long" : "stopped") + ", " + shown(s);
        platform::clearCallInterrupt();
    });
    ASSERT_TRUE(platform::eventually([&] {
        std::lock_guard<std::mutex> lock(guard);
        if (target.valid()) target.interrupt();
        return marked.load();
    }));
    reader.join();
    EXPECT_EQ(said, "stopped, <null>");
}
