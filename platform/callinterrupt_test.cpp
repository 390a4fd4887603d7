#include "platform/callinterrupt.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <future>
#include <memory>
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

// What a test shares with the thread it makes wait on a pipe. The thread holds it as much as
// the test, so that a thread still waiting when a failed assertion ends the test uses nothing
// of the test's frame.
struct pipeWait {
    std::string pipe;
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
};

// Ends the waiting thread however its test ends (a std::thread destroyed while it runs ends
// the whole program, every later case unrun): the thread is asked to stop, the pipe gives its
// call what it waits for until the thread has ended, and it is joined; one that has not ended
// within the bound is left to itself, holding only what it shares. A test that returns
// normally has joined it already.
class pipeWaiterEnd {
public:
    // unblock: gives the thread's call what it waits for.
    pipeWaiterEnd(std::thread& thread, std::shared_ptr<pipeWait> shared, std::function<void()> unblock)
        : m_thread(thread), m_shared(std::move(shared)), m_unblock(std::move(unblock)) {}
    ~pipeWaiterEnd() {
        if (!m_thread.joinable()) return;
        m_shared->stop = true;
        if (platform::eventually([this] {
                m_unblock();
                return m_shared->ended.load();
            }))
            m_thread.join();
        else
            m_thread.detach();
    }
    pipeWaiterEnd(const pipeWaiterEnd&) = delete;
    pipeWaiterEnd& operator=(const pipeWaiterEnd&) = delete;

private:
    std::thread& m_thread;
    std::shared_ptr<pipeWait> m_shared;
    std::function<void()> m_unblock;
};

// What a reader of the pipe waits for: bytes, as many as fit at once (its reads want many).
void fillPipe(const std::string& pipe) {
    const int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    const std::vector<char> bytes(1 << 16, 'y');
    if (::write(fd, bytes.data(), bytes.size()) < 0) {
        // Full already: the reader has what it waits for.
    }
    ::close(fd);
}

// What a writer of the pipe waits for: room, made by reading what the pipe holds.
void drainPipe(const std::string& pipe) {
    const int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    std::vector<char> bytes(1 << 16);
    while (::read(fd, bytes.data(), bytes.size()) > 0) {
    }
    ::close(fd);
}

// The thread's calls wait as usual until interrupted; then each gives up at once, failing.
TEST_P(callInterrupts, AnInterruptEndsTheCallAThreadWaitsInOnAPipe) {
    const waitingCall& c = GetParam();
    auto shared = std::make_shared<pipeWait>();
    shared->pipe = folder.at("pipe");
    ASSERT_EQ(::mkfifo(shared->pipe.c_str(), 0600), 0);
    int peer = -1;
    if (c.peer == pipePeer::idleReader) peer = ::open(shared->pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct peerEnd {
        int& fd;
        ~peerEnd() {
            if (fd >= 0) ::close(fd);
        }
    } closePeer{peer};
    const bool reading = c.peer != pipePeer::idleReader;
    auto target = std::make_shared<std::promise<platform::CallInterrupt>>();
    std::future<platform::CallInterrupt> interruptOfTheThread = target->get_future();
    auto failed = std::make_shared<std::atomic<bool>>(false);
    std::thread waiter([shared, target, failed, reading] {
        pthread_setname_np(pthread_self(), "pipe waiter");
        target->set_value(platform::CallInterrupt::forCurrentThread());
        platform::File file;
        if (file.open(shared->pipe, reading ? platform::FileMode::read : platform::FileMode::write) ==
            platform::FileOpenError::none) {
            std::vector<char> bytes(1 << 16, 'x');
            while (!shared->stop) {
                const bool done =
                    reading ? file.read(bytes.data(), bytes.size()) >= 0 : file.write(bytes.data(), bytes.size());
                if (!done) break;
            }
        }
        failed->store(true);
        shared->ended = true;
    });
    const pipeWaiterEnd ending(waiter, shared, [shared, reading] {
        if (reading) fillPipe(shared->pipe);
        else drainPipe(shared->pipe);
    });
    const platform::CallInterrupt interrupt = interruptOfTheThread.get();
    if (c.peer == pipePeer::silentWriter) {
        ASSERT_TRUE(platform::eventually([] { return platform::threadWaitsInCall("pipe waiter", SYS_openat); }));
        peer = ::open(shared->pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(peer, 0);
    }
    ASSERT_TRUE(platform::eventually([&c] { return platform::threadWaitsInCall("pipe waiter", c.call); }))
        << c.what;
    // A signal that comes between two calls is lost: it is repeated until the thread gives up.
    ASSERT_TRUE(platform::eventually([&] {
        interrupt.interrupt();
        return failed->load();
    }));
    waiter.join();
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
    auto shared = std::make_shared<pipeWait>();
    shared->pipe = folder.at("pipe");
    ASSERT_EQ(::mkfifo(shared->pipe.c_str(), 0600), 0);
    (void)platform::CallInterrupt::forCurrentThread();
    auto got = std::make_shared<std::atomic<int64_t>>(-2);
    auto self = std::make_shared<std::promise<pthread_t>>();
    std::future<pthread_t> readerThread = self->get_future();
    std::thread reader([shared, got, self] {
        pthread_setname_np(pthread_self(), "pipe reader");
        self->set_value(pthread_self());
        platform::File file;
        if (file.open(shared->pipe, platform::FileMode::read) == platform::FileOpenError::none) {
            char byte = 0;
            got->store(file.read(&byte, 1));
        }
        shared->ended = true;
    });
    const pipeWaiterEnd ending(reader, shared, [shared] { fillPipe(shared->pipe); });
    const pthread_t thread = readerThread.get();
    ASSERT_TRUE(platform::eventually([] { return platform::threadWaitsInCall("pipe reader", SYS_openat); }));
    // The interrupt's signal, sent without the mark: the open is made again.
    pthread_kill(thread, platform::callInterruptSignal());
    const int writer = ::open(shared->pipe.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    struct writerEnd {
        int fd;
        ~writerEnd() { ::close(fd); }
    } closeWriter{writer};
    ASSERT_TRUE(platform::eventually([] { return platform::threadWaitsInCall("pipe reader", SYS_read); }));
    pthread_kill(thread, platform::callInterruptSignal());
    ASSERT_TRUE(platform::eventually([] { return platform::threadWaitsInCall("pipe reader", SYS_read); }));
    ASSERT_EQ(::write(writer, "x", 1), 1);
    reader.join();
    EXPECT_EQ(got->load(), 1);
}

}  // namespace
