#include "platform/callinterrupt.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/testfolders.h"
#include "platform/testsyscall.h"
#include "platform/testwait.h"

namespace {

using namespace std::chrono_literals;

// What the waiting thread does with the pipe, the call it then waits in, and what the test
// holds of the pipe's other end meanwhile.
enum class pipePeer { none, silentWriter, idleReader };
struct waitingCall {
    const char* what;
    pipePeer peer;
    long call;
};

class callInterrupts : public ::testing::TestWithParam<waitingCall> {
protected:
    platform::TempFolder folder{"orvant-interrupt"};
};

// The thread's calls wait as usual until interrupted; then each gives up at once, failing.
TEST_P(callInterrupts, AnInterruptEndsTheCallAThreadWaitsInOnAPipe) {
    const waitingCall& c = GetParam();
    const std::string pipe = folder.at("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    int peer = -1;
    if (c.peer == pipePeer::idleReader) peer = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::promise<platform::CallInterrupt> target;
    std::atomic<bool> failed{false};
    std::thread waiter([&] {
        pthread_setname_np(pthread_self(), "pipe waiter");
        target.set_value(platform::CallInterrupt::forCurrentThread());
        platform::File file;
        const bool reading = c.peer != pipePeer::idleReader;
        if (file.open(pipe, reading ? platform::FileMode::read : platform::FileMode::write) !=
            platform::FileOpenError::none) {
            failed = true;
            return;
        }
        std::vector<char> bytes(1 << 16, 'x');
        for (;;) {
            const bool done = reading ? file.read(bytes.data(), bytes.size()) >= 0 : file.write(bytes.data(), bytes.size());
            if (!done) break;
        }
        failed = true;
    });
    const platform::CallInterrupt interrupt = target.get_future().get();
    if (c.peer == pipePeer::silentWriter) {
        ASSERT_TRUE(platform::eventually([] { return platform::threadWaitsInCall("pipe waiter", SYS_openat); }));
        peer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(peer, 0);
    }
    ASSERT_TRUE(platform::eventually([&c] { return platform::threadWaitsInCall("pipe waiter", c.call); }))
        << c.what;
    // A signal that comes between two calls is lost: it is repeated until the thread gives up.
    ASSERT_TRUE(platform::eventually([&] {
        interrupt.interrupt();
        return failed.load();
    }));
    waiter.join();
    if (peer >= 0) ::close(peer);
}

INSTANTIATE_TEST_SUITE_P(
    pipes, callInterrupts,
    ::testing::Values(waitingCall{"an open for reading of a pipe nobody writes", pipePeer::none, SYS_openat},
                      waitingCall{"a read of a pipe whose writer sends nothing", pipePeer::silentWriter, SYS_read},
                      waitingCall{"a write of a pipe whose reader stops reading", pipePeer::idleReader, SYS_write}));

// Another signal that ends a call (one handled without SA_RESTART, as a session's end may be)
// leaves a thread that was not interrupted waiting: the call is made again.
TEST(callInterrupt, AnotherSignalLeavesTheCallWaiting) {
    platform::TempFolder folder{"orvant-interrupt"};
    const std::string pipe = folder.at("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    (void)platform::CallInterrupt::forCurrentThread();
    std::atomic<int64_t> got{-2};
    std::promise<pthread_t> self;
    std::thread reader([&] {
        pthread_setname_np(pthread_self(), "pipe reader");
        self.set_value(pthread_self());
        platform::File file;
        if (file.open(pipe, platform::FileMode::read) != platform::FileOpenError::none) return;
        char byte = 0;
        got = file.read(&byte, 1);
    });
    const pthread_t thread = self.get_future().get();
    ASSERT_TRUE(platform::eventually([] { return platform::threadWaitsInCall("pipe reader", SYS_openat); }));
    // The interrupt's signal, sent without the mark: the open is made again.
    pthread_kill(thread, platform::callInterruptSignal());
    const int writer = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(platform::eventually([] { return platform::threadWaitsInCall("pipe reader", SYS_read); }));
    pthread_kill(thread, platform::callInterruptSignal());
    ASSERT_TRUE(platform::eventually([] { return platform::threadWaitsInCall("pipe reader", SYS_read); }));
    ASSERT_EQ(::write(writer, "x", 1), 1);
    reader.join();
    EXPECT_EQ(got.load(), 1);
    ::close(writer);
}

}  // namespace
