#include "app/gsessionendsignals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "app/gprogramend.h"
#include "platform/testwait.h"

namespace {

struct receivedEnds {
    std::mutex mutex;
    std::vector<std::pair<gsessionEndSignals::cause, int>> ends;

    void add(gsessionEndSignals::cause why, int signal) {
        std::lock_guard<std::mutex> hold(mutex);
        ends.emplace_back(why, signal);
    }
    size_t size() {
        std::lock_guard<std::mutex> hold(mutex);
        return ends.size();
    }
    std::pair<gsessionEndSignals::cause, int> last() {
        std::lock_guard<std::mutex> hold(mutex);
        return ends.back();
    }
};

// Each signal reaches the watcher's thread, whatever the window's thread does meanwhile (here
// it never runs an event loop), instead of ending the process.
TEST(sessionEndSignals, EachSignalReachesTheWatchersThreadInsteadOfEndingTheProcess) {
    receivedEnds received;
    {
        gsessionEndSignals watcher([&](gsessionEndSignals::cause why, int signal) { received.add(why, signal); });
        ASSERT_TRUE(watcher.watching());
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(signal);
            const size_t before = received.size();
            // Left to its former handling, the signal would end the test program.
            ASSERT_EQ(raise(signal), 0);
            ASSERT_TRUE(platform::eventually([&] { return received.size() > before; }));
            EXPECT_EQ(received.last().first, gsessionEndSignals::cause::signal);
            EXPECT_EQ(received.last().second, signal);
        }
    }
    EXPECT_EQ(received.size(), 3u);
    // The end each signal asked for is taken back for the tests that follow.
    gprogramEnd::reset();
    // The former handling is back.
    struct sigaction now {};
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// The display's server closing the connection is told once, and the watcher never reads what
// the server sent (that is the toolkit's).
TEST(sessionEndSignals, TheDisplaysCloseIsToldOnceAndItsBytesAreLeftUnread) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    receivedEnds received;
    {
        gsessionEndSignals watcher([&](gsessionEndSignals::cause why, int signal) { received.add(why, signal); },
                                   pair[0]);
        ASSERT_TRUE(watcher.watching());
        // The server speaks: nothing is told.
        ASSERT_EQ(::write(pair[1], "x", 1), 1);
        const size_t before = received.size();
        ASSERT_EQ(raise(SIGTERM), 0);
        ASSERT_TRUE(platform::eventually([&] { return received.size() > before; }));
        EXPECT_EQ(received.last().first, gsessionEndSignals::cause::signal);
        // The server goes.
        ::close(pair[1]);
        ASSERT_TRUE(platform::eventually([&] { return received.size() > before + 1; }));
        EXPECT_EQ(received.last().first, gsessionEndSignals::cause::displayGone);
        // The connection stays readable, and is not told again; the server's byte is still there.
        ASSERT_EQ(raise(SIGTERM), 0);
        ASSERT_TRUE(platform::eventually([&] { return received.size() > before + 2; }));
        EXPECT_EQ(received.last().first, gsessionEndSignals::cause::signal);
    }
    EXPECT_EQ(received.size(), 3u);
    gprogramEnd::reset();
    char byte = 0;
    EXPECT_EQ(::read(pair[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
    ::close(pair[0]);
}

}  // namespace
