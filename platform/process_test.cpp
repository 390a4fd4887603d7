#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/testfolders.h"
#include "platform/testwait.h"

using namespace platform;
namespace fs = std::filesystem;

TEST(ProcessTest, SplitsCommandLines) {
    struct Case {
        const char* line;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"notepad", {"notepad"}},
        {"  a  b\tc ", {"a", "b", "c"}},
        {"viewer \"C:\\Log Files\\event.log\"", {"viewer", "C:\\Log Files\\event.log"}},
        {"a\"b c\"d e", {"ab cd", "e"}},
        {"say \"he said \\\"hi\\\"\"", {"say", "he said \"hi\""}},
        {"x \"\" y", {"x", "", "y"}},
        {"open \"unterminated text", {"open", "unterminated text"}},
        {"path\\to\\file", {"path\\to\\file"}},
    };
    for (const Case& c : cases) EXPECT_EQ(splitCommandLine(c.line), c.arguments) << c.line;
}

TEST(ProcessTest, FindsProgramsOnThePath) {
    EXPECT_FALSE(findProgram("touch").empty());
    EXPECT_EQ(findProgram("/bin/sh"), "/bin/sh");
    EXPECT_TRUE(findProgram("no-such-program-anywhere").empty());
    EXPECT_TRUE(findProgram("/no/such/program").empty());
    EXPECT_TRUE(findProgram("").empty());
}

class ProcessStartTest : public ::testing::Test {
protected:

    // A detached start on a busy machine may take seconds before its program runs.
    static bool appears(const fs::path& path) {
        return eventually([&] { return fs::exists(path); });
    }

    TempFolder folder{"orvant-process"};
    fs::path dir{folder.path()};
};

TEST_F(ProcessStartTest, MissingOrUnrunnableProgramsFail) {
    EXPECT_FALSE(startDetachedProcess({}));
    EXPECT_FALSE(startDetachedProcess({"no-such-program-anywhere"}));
    // Executable but not a program: the failure comes back from the exec itself.
    const fs::path script = dir / "not-a-program";
    std::ofstream(script) << "this is text\n";
    chmod(script.c_str(), 0755);
    EXPECT_FALSE(startDetachedProcess({script.string()}));
    // Nothing is left for us to reap.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProcessStartTest, RunsTheProgramWithItsArgumentsAndNoZombie) {
    const fs::path target = dir / "a file with blanks";
    ASSERT_TRUE(startDetachedProcess({"touch", target.string()}));
    EXPECT_TRUE(appears(target));
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST_F(ProcessStartTest, TheProgramInheritsNoDescriptorOfOurs) {
    const int leaked = open(dir.c_str(), O_RDONLY);  // without close-on-exec
    ASSERT_GE(leaked, 3);
    const fs::path listing = dir / "fds";
    const fs::path done = dir / "done";
    const std::string script = "ls /proc/$$/fd > '" + listing.string() + "'; touch '" + done.string() + "'";
    ASSERT_TRUE(startDetachedProcess({"/bin/sh", "-c", script}));
    ASSERT_TRUE(appears(done));
    close(leaked);
    std::ifstream in(listing);
    std::string fd;
    std::vector<std::string> fds;
    while (in >> fd) fds.push_back(fd);
    EXPECT_FALSE(fds.empty());
    for (const std::string& each : fds) EXPECT_NE(each, std::to_string(leaked));
}

namespace {

// Runs its action when the scope ends, however it ends (a failed assertion returns early).
class scopeEnd {
public:
    explicit scopeEnd(std::function<void()> action) : m_action(std::move(action)) {}
    ~scopeEnd() { m_action(); }
    scopeEnd(const scopeEnd&) = delete;
    scopeEnd& operator=(const scopeEnd&) = delete;

private:
    std::function<void()> m_action;
};

}  // namespace

// Waits (a bounded time) until a watched program's report is readable.
bool reportsItsEnd(int end) {
    pollfd watched{end, POLLIN, 0};
    return poll(&watched, 1, 10'000) == 1;
}

TEST_F(ProcessStartTest, AWatchedProgramReportsHowItEnded) {
    struct row {
        std::vector<std::string> arguments;
        int status;
    };
    const row rows[] = {
        {{"true"}, 0},
        {{"/bin/sh", "-c", "exit 3"}, 3},
        {{"/bin/sh", "-c", "kill -KILL $$"}, -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments.back());
        const int end = startWatchedProcess(r.arguments);
        ASSERT_GE(end, 0);
        ASSERT_TRUE(reportsItsEnd(end));
        EXPECT_EQ(readProcessEnd(end), r.status);
    }
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// A program that does not start says why, as the exec would: the caller tells the user.
TEST_F(ProcessStartTest, AWatchedProgramThatDoesNotStartSaysWhy) {
    const auto file = [this](const char* name, const char* text, fs::perms perms) {
        const fs::path path = dir / name;
        std::ofstream(path) << text;
        fs::permissions(path, perms);
        return path.string();
    };
    const struct {
        std::vector<std::string> arguments;
        int error;
    } rows[] = {
        {{}, ENOENT},
        {{"no-such-program-anywhere"}, ENOENT},
        {{(dir / "no such file").string()}, ENOENT},
        {{dir.string()}, EACCES},
        {{file("not executable", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write)}, EACCES},
        {{file("not a program", "this is text\n", fs::perms::owner_all)}, ENOEXEC},
        {{file("interpreter gone", "#!/no/such/shell\n", fs::perms::owner_all)}, ENOENT},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.arguments.empty() ? "(none)" : r.arguments.front());
        int error = 0;
        EXPECT_EQ(startWatchedProcess(r.arguments, &error), -1);
        EXPECT_EQ(error, r.error);
        EXPECT_EQ(startWatchedProcess(r.arguments), -1);
    }
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// While the program runs, neither it nor its watcher holds a descriptor of ours (a pipe
// whose writer we close reads its end at once), and the report comes when it ends. The
// program waits for a file in the test's folder: ended only by the test, it would loop for
// ever after a failure (the folder gone, the file never comes), so it is killed however the
// test ends, unless it has reported its end.
TEST_F(ProcessStartTest, AWatchedProgramAndItsWatcherHoldNoDescriptorOfOurs) {
    int ours[2];
    ASSERT_EQ(pipe(ours), 0);  // without close-on-exec
    const fs::path go = dir / "go", pidFile = dir / "pid";
    int end = startWatchedProcess({"/bin/sh", "-c", "echo $$ > '" + pidFile.string() + "'; while [ ! -e '" +
                                                        go.string() + "' ]; do sleep 0.01; done; exit 4"});
    ASSERT_GE(end, 0);
    const scopeEnd killTheProgram([&] {
        if (end < 0) return;
        // Not yet reported, so not yet reaped: its number is no other process's.
        pollfd report{end, POLLIN, 0};
        if (poll(&report, 1, 0) == 0) {
            EXPECT_TRUE(appears(pidFile)) << "the program never started";
            pid_t pid = 0;
            EXPECT_TRUE(eventually([&] { return (std::ifstream(pidFile) >> pid) && pid > 0; }));
            if (pid > 0) kill(pid, SIGKILL);
            EXPECT_TRUE(reportsItsEnd(end)) << "the program outlives its test";
        }
        close(end);
    });
    close(ours[1]);
    pollfd closed{ours[0], POLLIN, 0};
    ASSERT_EQ(poll(&closed, 1, 10'000), 1);
    char byte;
    EXPECT_EQ(read(ours[0], &byte, 1), 0) << "another process holds our pipe";
    close(ours[0]);
    pollfd running{end, POLLIN, 0};
    EXPECT_EQ(poll(&running, 1, 0), 0) << "reported before the program ended";
    std::ofstream(go.string()).put('\n');
    ASSERT_TRUE(reportsItsEnd(end));
    EXPECT_EQ(readProcessEnd(std::exchange(end, -1)), 4);
}
