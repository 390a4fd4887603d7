// The start guard ends the program in its own words only where the display went: each case runs
// in a process of its own (a death test), with a socket server of its own standing for the
// display's.
#include "app/gdisplayprobe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QtGlobal>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/controls/guitext.h"
#include "resources/stringids.h"

namespace {

// The status the guard is given, and the one of the action that was there before it: both
// unlike any status a sanitizer or the C library ends with.
constexpr int guardedStatus = 42;
constexpr int formerActionStatus = 7;
// What exit() is called with where the guard must leave it alone.
constexpr int ownExitStatus = 3;
constexpr char guardLine[] = "display-probe-test: the display went\n";
constexpr char guardWords[] = "display-probe-test: the display went";
constexpr char formerActionWords[] = "the former action";

// goingSoon: the server closes the connection and stops listening a moment after the start's
// end began, as an ending X server whose error failed the toolkit's own connection first.
enum class displayState { up, upWithDataToRead, ending, gone, goingSoon };
// How long after the start's end began the server of a display going soon closes.
constexpr std::chrono::milliseconds goingAfter{300};
// The guard's wait for a display to show that it goes: short where it stays, and long where it
// goes soon, so that the test waits for the close itself however busy the machine.
constexpr std::chrono::milliseconds shortGoingWait{50};
constexpr std::chrono::milliseconds longGoingWait{30000};
enum class startEnd { raised, processorFault, fatalMessage, exitCall };
enum class guardState { standing, released };

void formerFaultAction(int, siginfo_t*, void*) {
    constexpr char said[] = "the former action\n";
    (void)!::write(STDERR_FILENO, said, sizeof said - 1);
    ::_exit(formerActionStatus);
}

// The fault actions of a process: the default's, or a handler of its own (as a sanitizer's).
enum class formerAction { byDefault, ownHandler };

void installFormer(formerAction former) {
    // A fault's default end leaves no core file in the test's folder.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    if (former == formerAction::ownHandler) {
        action.sa_sigaction = formerFaultAction;
        action.sa_flags = SA_SIGINFO;
    } else {
        action.sa_handler = SIG_DFL;
    }
    for (int signal : {SIGSEGV, SIGBUS, SIGABRT}) sigaction(signal, &action, nullptr);
}

// A connection standing for the display's, to a server listening on an address of its own:
// the server closes it and stops listening when the display went; a server that is ending
// may stop listening a moment before it closes its clients'; data the server sent and nobody
// read yet is no loss.
int displayConnection(displayState state) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract address (a leading zero byte), this process's own.
    const std::string name = "orvant-display-probe-test-" + std::to_string(getpid());
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const auto* at = reinterpret_cast<const sockaddr*>(&address);
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server < 0 || client < 0 || ::bind(server, at, length) != 0 || ::listen(server, SOMAXCONN) != 0 ||
        ::connect(client, at, length) != 0)
        std::_Exit(EXIT_FAILURE);
    const int served = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    if (served < 0) std::_Exit(EXIT_FAILURE);
    if (state == displayState::upWithDataToRead && ::write(served, "x", 1) != 1) std::_Exit(EXIT_FAILURE);
    if (state == displayState::gone || state == displayState::ending) ::close(server);
    if (state == displayState::gone) ::close(served);
    if (state == displayState::goingSoon) {
        std::thread([server, served] {
            std::this_thread::sleep_for(goingAfter);
            ::close(served);
            ::close(server);
        }).detach();
    }
    return client;
}

void endTheStart(startEnd end, int signal) {
    switch (end) {
        case startEnd::raised:
            ::raise(signal);
            break;
        case startEnd::processorFault: {
            // A write to a page that allows none: the processor's own fault, which comes again
            // each time the handler returns.
            const long page = sysconf(_SC_PAGESIZE);
            void* locked = mmap(nullptr, static_cast<size_t>(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (locked == MAP_FAILED) std::_Exit(EXIT_FAILURE);
            *static_cast<volatile char*>(locked) = 1;
            break;
        }
        case startEnd::fatalMessage:
            qFatal("the toolkit's fatal message");
        case startEnd::exitCall:
            std::exit(ownExitStatus);
    }
    std::_Exit(EXIT_FAILURE);
}

void guardedStart(formerAction former, displayState display, guardState guard, startEnd end, int signal,
                  std::chrono::milliseconds goingWait = gtoolkitStartGuard::displayGoingWait) {
    installFormer(former);
    // The test program's own objects are not to be destroyed under its application object: an
    // exit ends with its status where it gets past the guard's hook (run before this one).
    if (end == startEnd::exitCall) std::atexit([] { std::_Exit(ownExitStatus); });
    gtoolkitStartGuard start(guardLine, displayConnection(display), guardedStatus, goingWait);
    if (guard == guardState::released) start.release();
    endTheStart(end, signal);
}

struct startCase {
    const char* name;
    formerAction former;
    startEnd end;
    int signal;
    // How the process ends where the display is there, or where the guard was released.
    int ownSignal;  // 0: by the status below
    int ownStatus;
    const char* ownWords;
};

const std::array<startCase, 8> startCases = {{
    {"SIGSEGV sent, a handler before", formerAction::ownHandler, startEnd::raised, SIGSEGV, 0, formerActionStatus,
     formerActionWords},
    {"SIGBUS sent, a handler before", formerAction::ownHandler, startEnd::raised, SIGBUS, 0, formerActionStatus,
     formerActionWords},
    {"SIGABRT sent, a handler before", formerAction::ownHandler, startEnd::raised, SIGABRT, 0, formerActionStatus,
     formerActionWords},
    {"a processor's fault, a handler before", formerAction::ownHandler, startEnd::processorFault, SIGSEGV, 0,
     formerActionStatus, formerActionWords},
    {"SIGSEGV sent, the default before", formerAction::byDefault, startEnd::raised, SIGSEGV, SIGSEGV, 0, ""},
    {"a processor's fault, the default before", formerAction::byDefault, startEnd::processorFault, SIGSEGV, SIGSEGV, 0,
     ""},
    {"the toolkit's fatal message", formerAction::byDefault, startEnd::fatalMessage, 0, SIGABRT, 0,
     "the toolkit's fatal message"},
    {"exit()", formerAction::byDefault, startEnd::exitCall, 0, 0, ownExitStatus, ""},
}};

bool endedOwnWay(const startCase& c, int status) {
    if (c.ownSignal != 0) return WIFSIGNALED(status) && WTERMSIG(status) == c.ownSignal;
    return WIFEXITED(status) && WEXITSTATUS(status) == c.ownStatus;
}

class StartGuard : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StartGuard, EndsInItsOwnWordsOnlyWhereTheDisplayWent) {
    for (const startCase& c : startCases) {
        SCOPED_TRACE(c.name);
        for (displayState gone : {displayState::ending, displayState::gone}) {
            EXPECT_EXIT(guardedStart(c.former, gone, guardState::standing, c.end, c.signal),
                        testing::ExitedWithCode(guardedStatus), testing::HasSubstr(guardWords));
        }
        for (displayState up : {displayState::up, displayState::upWithDataToRead}) {
            EXPECT_EXIT(guardedStart(c.former, up, guardState::standing, c.end, c.signal, shortGoingWait),
                        [&c](int status) { return endedOwnWay(c, status); },
                        testing::AllOf(testing::HasSubstr(c.ownWords), testing::Not(testing::HasSubstr(guardWords))));
        }
    }
}

TEST_F(StartGuard, AnEndOfTheToolkitsOwnWaitsForADisplayThatGoesAMomentLater) {
    for (const startCase& c : startCases) {
        SCOPED_TRACE(c.name);
        if (c.end == startEnd::raised) {
            // A signal sent is no sign of the display: its end is its own, at once.
            EXPECT_EXIT(guardedStart(c.former, displayState::goingSoon, guardState::standing, c.end, c.signal,
                                     longGoingWait),
                        [&c](int status) { return endedOwnWay(c, status); },
                        testing::AllOf(testing::HasSubstr(c.ownWords), testing::Not(testing::HasSubstr(guardWords))));
        } else {
            EXPECT_EXIT(guardedStart(c.former, displayState::goingSoon, guardState::standing, c.end, c.signal,
                                     longGoingWait),
                        testing::ExitedWithCode(guardedStatus), testing::HasSubstr(guardWords));
        }
    }
}

TEST_F(StartGuard, OnceReleasedLeavesEveryEndItsOwnEvenWithTheDisplayGone) {
    for (const startCase& c : startCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(guardedStart(c.former, displayState::gone, guardState::released, c.end, c.signal),
                    [&c](int status) { return endedOwnWay(c, status); },
                    testing::AllOf(testing::HasSubstr(c.ownWords), testing::Not(testing::HasSubstr(guardWords))));
    }
}

TEST_F(StartGuard, WithoutAConnectionToTheDisplayNothingIsTakenForItsLoss) {
    EXPECT_EXIT(
        {
            installFormer(formerAction::ownHandler);
            gtoolkitStartGuard start(guardLine, -1, guardedStatus);
            ::raise(SIGSEGV);
        },
        testing::ExitedWithCode(formerActionStatus), testing::Not(testing::HasSubstr(guardWords)));
}

TEST(DisplayCheck, APlatformWithoutADisplayHoldsNoConnectionAndItsStartLossNamesNone) {
    std::array<char*, 3> argv = {const_cast<char*>("halvrun"), const_cast<char*>("-platform"),
                                 const_cast<char*>("offscreen")};
    gdisplayCheck check(static_cast<int>(argv.size()), argv.data());
    EXPECT_TRUE(check.missing().isNull());
    EXPECT_EQ(check.reached(), "");
    EXPECT_EQ(check.descriptor(), -1);
    EXPECT_EQ(check.lostAtStart().view(), gui::tableText(stringDisplayLostAtStartUnnamed).view());
    EXPECT_THAT(std::string(check.lostAtStart().view()), testing::Not(testing::HasSubstr("display :")));
}

}  // namespace
