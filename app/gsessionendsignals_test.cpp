#include "app/gsessionendsignals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <csignal>
#include <vector>

#include "app/dialogs/apptestsupport.h"

namespace {

TEST(sessionEndSignals, EachSignalReachesTheGuiThreadInsteadOfEndingTheProcess) {
    std::vector<int> received;
    {
        gsessionEndSignals watcher([&](int signal) { received.push_back(signal); });
        ASSERT_TRUE(watcher.watching());
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(signal);
            const size_t before = received.size();
            // Left to its former handling, the signal would end the test program.
            ASSERT_EQ(raise(signal), 0);
            ASSERT_TRUE(apptest::spinUntil([&] { return received.size() > before; }));
            EXPECT_EQ(received.back(), signal);
        }
    }
    EXPECT_EQ(received.size(), 3u);
    // The former handling is back.
    struct sigaction now {};
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
