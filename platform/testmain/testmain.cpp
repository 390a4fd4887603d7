// The main of every test program: GoogleTest's, with a watch that names a case that never
// ends. A wait that nothing wakes (a bound lost, a thread that never answers) would otherwise
// hold the program until its runner kills it, and the runner names no case: the watch ends
// the program first, saying which case (or which part of the program's own set-up) it was in.
//
// The watch is a timer of the process's whose signal's handler says so and ends the program,
// never a thread: a test that forks keeps a child of one thread (which a thread sanitizer
// needs of a child that starts threads), and no child inherits the timer.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/testmain/testwatch.h"

namespace {

using watchClock = std::chrono::steady_clock;

// The signal of the watch's timer, which nothing else in the tests uses.
constexpr int watchSignal = SIGALRM;

// The program's start, as near as this program can tell it: its runner's limit counts from
// there.
const watchClock::time_point programStart = watchClock::now();

// What the handler says, made before the timer is set for it: two texts, the one in force
// named by an index the handler reads at once, so that a signal that comes while the other is
// written reads a whole text.
constexpr size_t watchTextSize = 2048;
char watchTexts[2][watchTextSize];
size_t watchTextLengths[2];
std::atomic<int> watchTextInForce{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void sayAndEnd(int) {
    const int i = watchTextInForce.load();
    for (size_t said = 0; said < watchTextLengths[i];) {
        const ssize_t n = ::write(STDERR_FILENO, watchTexts[i] + said, watchTextLengths[i] - said);
        if (n <= 0) break;
        said += static_cast<size_t>(n);
    }
    std::abort();
}

// The seconds an environment variable gives, when it gives a whole number of them.
std::optional<std::chrono::seconds> secondsFrom(const char* variable) {
    const char* text = std::getenv(variable);
    if (text == nullptr || *text == '\0') return std::nullopt;
    char* end = nullptr;
    const long long seconds = std::strtoll(text, &end, 10);
    if (*end != '\0' || seconds < 0) {
        std::fprintf(stderr, "%s=%s is no number of seconds: ignored\n", variable, text);
        return std::nullopt;
    }
    return std::chrono::seconds(seconds);
}

class hungCaseWatch : public ::testing::EmptyTestEventListener {
public:
    hungCaseWatch()
        : m_caseLimit(secondsFrom(platform::testWatch::caseLimitVariable).value_or(platform::testWatch::caseLimit)),
          m_runLimit(secondsFrom(platform::testWatch::runLimitVariable)) {}

    void OnTestProgramStart(const ::testing::UnitTest&) override {
        struct sigaction on {};
        on.sa_handler = sayAndEnd;
        sigemptyset(&on.sa_mask);
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = watchSignal;
        if (::sigaction(watchSignal, &on, nullptr) != 0 || ::timer_create(CLOCK_MONOTONIC, &event, &m_timer) != 0) {
            std::perror("the test watch could not be set up; cases that never end are not named");
            return;
        }
        m_set = true;
        watch("the program's set-up, before its first case", std::nullopt);
    }
    void OnTestSuiteStart(const ::testing::TestSuite& suite) override {
        watch(std::string("the set-up of ") + suite.name(), std::nullopt);
    }
    void OnTestStart(const ::testing::TestInfo& test) override {
        watch(std::string(test.test_suite_name()) + "." + test.name(), watchClock::now() + m_caseLimit);
    }
    void OnTestEnd(const ::testing::TestInfo& test) override {
        watch(std::string("the tear-down after ") + test.test_suite_name() + "." + test.name(), std::nullopt);
    }
    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        if (!m_set) return;
        ::timer_delete(m_timer);
        m_set = false;
    }

private:
    // Sets the timer for the nearer of the case's deadline and the run's, with what it says.
    void watch(const std::string& where, std::optional<watchClock::time_point> caseDeadline) {
        if (!m_set) return;
        std::optional<watchClock::time_point> deadline = caseDeadline;
        bool byTheRun = false;
        if (m_runLimit && (!deadline || programStart + *m_runLimit < *deadline)) {
            deadline = programStart + *m_runLimit;
            byTheRun = true;
        }
        const long long seconds = (byTheRun ? *m_runLimit : m_caseLimit).count();
        const int next = 1 - watchTextInForce.load();
        const int length = std::snprintf(watchTexts[next], watchTextSize,
                                         "\n%s has not ended: %s of %lld s has passed. It waits for what never "
                                         "comes; the program ends here.\n",
                                         where.c_str(), byTheRun ? "the program's run limit" : "a case's limit",
                                         seconds);
        watchTextLengths[next] = std::min(static_cast<size_t>(std::max(length, 0)), watchTextSize - 1);
        watchTextInForce.store(next);
        itimerspec when{};
        if (deadline) {
            const auto left = std::max(std::chrono::nanoseconds(1),
                                       std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - watchClock::now()));
            when.it_value.tv_sec = static_cast<time_t>(left.count() / 1000000000);
            when.it_value.tv_nsec = static_cast<long>(left.count() % 1000000000);
        }
        ::timer_settime(m_timer, 0, &when, nullptr);
    }

    const std::chrono::seconds m_caseLimit;
    const std::optional<std::chrono::seconds> m_runLimit;
    timer_t m_timer{};
    bool m_set = false;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The list of listeners owns the watch.
    ::testing::UnitTest::GetInstance()->listeners().Append(new hungCaseWatch);
    return RUN_ALL_TESTS();
}
