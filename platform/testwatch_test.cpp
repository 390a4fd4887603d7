// The watch every test program's main keeps: a case that never ends ends the program, named.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/testfolders.h"
#include "platform/testmain/testwatch.h"
#include "platform/testwait.h"

extern char** environ;

namespace {

// Set for the program that runs the case below: elsewhere the case returns at once.
constexpr const char* hangVariable = "ORVANT_TEST_WATCH_HANG";

// A wait that nothing wakes, as a lost bound leaves one.
TEST(TestWatch, DISABLED_WaitsForWhatNeverComes) {
    if (std::getenv(hangVariable) == nullptr) GTEST_SKIP() << "run by the watch's own test only";
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock<std::mutex> hold(mutex);
    never.wait(hold, [] { return false; });
}

// The case above runs in a program of its own whose cases may take a second: the watch ends
// that program by itself, naming the case.
TEST(TestWatch, ACaseThatNeverEndsIsNamedAndEndsItsProgram) {
    const platform::TempFolder folder("testwatch");
    const std::string output = folder.at("said.txt");
    const std::string self = platform::programFile();
    ASSERT_FALSE(self.empty());
    std::vector<std::string> arguments = {self, "--gtest_filter=TestWatch.DISABLED_WaitsForWhatNeverComes",
                                          "--gtest_also_run_disabled_tests"};
    std::vector<std::string> environment = {std::string(hangVariable) + "=1",
                                            std::string(platform::testWatch::caseLimitVariable) + "=1"};
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        if (entry.rfind(std::string(platform::testWatch::caseLimitVariable) + "=", 0) != 0) environment.push_back(entry);
    }
    const auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> out;
        for (std::string& t : texts) out.push_back(t.data());
        out.push_back(nullptr);
        return out;
    };
    std::vector<char*> argv = pointers(arguments);
    std::vector<char*> envp = pointers(environment);
    posix_spawn_file_actions_t actions;
    ASSERT_EQ(posix_spawn_file_actions_init(&actions), 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = -1;
    const int started = posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(started, 0);

    int status = 0;
    const bool ended = platform::eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        ::kill(child, SIGKILL);
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    std::ifstream read(output);
    const std::string said((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(ended) << "the watch let the case wait\n" << said;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status << "\n" << said;
    EXPECT_NE(said.find("TestWatch.DISABLED_WaitsForWhatNeverComes has not ended: a case's limit of 1 s has passed"),
              std::string::npos)
        << said;
}

}  // namespace
