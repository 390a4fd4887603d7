// The main of every test program: GoogleTest's, with a watch that names a case that never
// ends. A wait that nothing wakes (a bound lost, a thread that never answers) would otherwise
// hold the program until its runner kills it, and the runner names no case: the watch ends
// the program first, saying which case (or which part of the program's own set-up) it was in.
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/testmain/testwatch.h"

namespace {

using watchClock = std::chrono::steady_clock;

// The program's start, as near as this program can tell it: its runner's limit counts from
// there.
const watchClock::time_point programStart = watchClock::now();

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
        m_thread = std::thread([this] { watch(); });
    }
    void OnTestSuiteStart(const ::testing::TestSuite& suite) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_where = std::string("the set-up of ") + suite.name();
    }
    void OnTestStart(const ::testing::TestInfo& test) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_where = std::string(test.test_suite_name()) + "." + test.name();
        m_caseDeadline = watchClock::now() + m_caseLimit;
        m_changed.notify_all();
    }
    void OnTestEnd(const ::testing::TestInfo& test) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_where = std::string("the tear-down after ") + test.test_suite_name() + "." + test.name();
        m_caseDeadline.reset();
        m_changed.notify_all();
    }
    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_ended = true;
            m_changed.notify_all();
        }
        if (m_thread.joinable()) m_thread.join();
    }

private:
    void watch() {
        pthread_setname_np(pthread_self(), "test watch");
        std::unique_lock<std::mutex> hold(m_mutex);
        for (;;) {
            std::optional<watchClock::time_point> deadline = m_caseDeadline;
            if (m_runLimit && (!deadline || programStart + *m_runLimit < *deadline))
                deadline = programStart + *m_runLimit;
            if (!deadline) {
                m_changed.wait(hold);
            } else {
                m_changed.wait_until(hold, *deadline);
            }
            if (m_ended) return;
            const watchClock::time_point now = watchClock::now();
            const bool caseOver = m_caseDeadline && now >= *m_caseDeadline;
            const bool runOver = m_runLimit && now >= programStart + *m_runLimit;
            if (caseOver || runOver) giveUp(runOver && !caseOver);
        }
    }

    // Under the mutex, which it never gives back: the program ends here.
    [[noreturn]] void giveUp(bool byTheRunsLimit) const {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 byTheRunsLimit ? *m_runLimit : m_caseLimit).count();
        std::fprintf(stderr,
                     "\n%s has not ended: %s of %lld s has passed. It waits for what never comes; the program "
                     "ends here.\n",
                     m_where.c_str(), byTheRunsLimit ? "the program's run limit" : "a case's limit",
                     static_cast<long long>(seconds));
        std::fflush(stderr);
        std::abort();
    }

    const std::chrono::seconds m_caseLimit;
    const std::optional<std::chrono::seconds> m_runLimit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_where = "the program's set-up, before its first case";
    std::optional<watchClock::time_point> m_caseDeadline;
    bool m_ended = false;
    std::thread m_thread;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The list of listeners owns the watch, and frees it after the program's end.
    ::testing::UnitTest::GetInstance()->listeners().Append(new hungCaseWatch);
    return RUN_ALL_TESTS();
}
