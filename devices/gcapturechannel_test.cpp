#include "devices/gcapturechannel.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "devices/jportbase.h"
#include "devices/ports_test_support.h"

namespace {

using namespace porttest;

// The port base alone, as the capture window sees it.
class TestPort : public jportBase {
public:
    gobjectKind* getKind() const override { return nullptr; }
};

std::unique_ptr<gcaptureBlock> block(const char* text) {
    auto b = std::make_unique<gcaptureBlock>(1);
    (*b)[0].append(text, 2);
    return b;
}

TEST(gcaptureChannel, FlowControlAndDetach) {
    gcaptureChannel channel;
    channel.post(block("lost"), 1);  // no window: dropped at once
    EXPECT_EQ(channel.pending(), 0);
    channel.closeWindow();           // returns at once without a window

    CaptureCatcher window(channel);
    window.hold = true;
    channel.attach(&window);
    for (int i = 0; i < 11; ++i) channel.post(block(std::to_string(i).c_str()), 1);
    EXPECT_EQ(window.held.size(), 10u);  // the 11th was dropped
    EXPECT_EQ(channel.pending(), 10);
    channel.messageTaken();
    channel.post(block("again"), 1);
    EXPECT_EQ(window.held.size(), 11u);
    EXPECT_EQ(std::string(window.held.back()->at(0).segments[0].view()), "again");

    // Closing from another thread: the window is asked to close, detaches (freeing what
    // is still queued for it), and the closer is released.
    std::thread closer([&] { channel.closeWindow(); });
    ASSERT_TRUE(eventually([&] { return window.closeAsked.load(); }));
    int freed = 0;
    channel.detach([&] {
        freed = static_cast<int>(window.held.size());
        window.held.clear();
    });
    closer.join();
    EXPECT_EQ(freed, 11);
    EXPECT_EQ(channel.pending(), 0);
    EXPECT_FALSE(channel.hasWindow());
    channel.post(block("late"), 1);
    EXPECT_TRUE(window.held.empty());
}

// A window that closes as its frame does: on its own thread when asked from another, or
// at once when the close comes on its own thread.
class ThreadedWindow : public gcaptureWindow {
public:
    explicit ThreadedWindow(gcaptureChannel& channel, bool ownThread = false)
        : channel(channel), ownThread(ownThread) {}
    ~ThreadedWindow() override { joinCloser(); }
    void postCapture(std::unique_ptr<gcaptureBlock>, int32_t) override { channel.messageTaken(); }
    void postClose() override {
        closeAsked = true;
        std::lock_guard<std::mutex> lock(m);
        if (!closer.joinable()) closer = std::thread([this] { channel.detach(nullptr); });
    }
    bool onWindowThread() const override { return ownThread; }
    void closeNow() override {
        ++closedNow;
        channel.detach(nullptr);
    }
    void joinCloser() {
        std::lock_guard<std::mutex> lock(m);
        if (closer.joinable()) closer.join();
    }

    gcaptureChannel& channel;
    const bool ownThread;
    std::atomic<int> closedNow{0};
    std::atomic<bool> closeAsked{false};
    std::mutex m;
    std::thread closer;
};

// A close that found no window returns at once even when a window attaches meanwhile;
// one that found the window waits for that window only.
TEST(gcaptureChannel, AttachAndCloseDoNotCross) {
    for (int round = 0; round < 100; ++round) {
        gcaptureChannel channel;
        ThreadedWindow window(channel);
        std::atomic<int> ready{0};
        std::thread attacher([&] {
            ++ready;
            while (ready.load() < 2) std::this_thread::yield();
            channel.attach(&window);
        });
        auto closing = std::async(std::launch::async, [&] {
            ++ready;
            while (ready.load() < 2) std::this_thread::yield();
            channel.closeWindow();
        });
        attacher.join();
        if (closing.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "a close waited for a window attached after it looked, round " << round;
            channel.detach(nullptr);  // frees the closer
            return;
        }
        window.joinCloser();
        channel.detach(nullptr);
    }
}

// The port goes with a window still attached (it attached after the port's thread ended
// and closed what it found): the window is closed before the port is freed.
TEST(gcaptureChannel, APortClosesItsWindowWhenItGoes) {
    for (bool ownThread : {false, true}) {
        auto port = std::make_unique<TestPort>();
        ThreadedWindow window(port->captureChannel(), ownThread);
        port->attachCapture(&window, 10);
        port.reset();
        EXPECT_EQ(window.closedNow.load(), ownThread ? 1 : 0);
        EXPECT_EQ(window.closeAsked.load(), !ownThread);
        window.joinCloser();
    }
}

// A window whose thread does not come to it: it never takes a close, and while it asks its
// frame to close it holds the channel's window mutex until released.
class StalledWindow : public gcaptureWindow {
public:
    void postCapture(std::unique_ptr<gcaptureBlock>, int32_t) override { ++posted; }
    void postClose() override {
        closeAsked = true;
        std::unique_lock<std::mutex> hold(m);
        released.wait(hold, [this] { return release; });
    }
    bool onWindowThread() const override { return false; }
    void closeNow() override {}
    void letGo() {
        std::lock_guard<std::mutex> hold(m);
        release = true;
        released.notify_all();
    }
    std::atomic<int> posted{0};
    std::atomic<bool> closeAsked{false};
    std::mutex m;
    std::condition_variable released;
    bool release = false;
};

// The producers never wait for the window's thread without a bound: a post that cannot get
// the window mutex drops its block, and a close the window does not take ends at its bound;
// the window's later detach still frees an unbounded closer.
TEST(gcaptureChannel, ProducersWaitForAStalledWindowABoundOnly) {
    gcaptureChannel channel;
    StalledWindow window;
    channel.attach(&window);
    window.letGo();
    EXPECT_FALSE(channel.closeWindow(gtimeout(50)));
    EXPECT_TRUE(channel.hasWindow());

    {
        std::lock_guard<std::mutex> hold(window.m);
        window.release = false;
    }
    window.closeAsked = false;
    // A close that holds the window mutex while the window does not answer.
    auto closing = std::async(std::launch::async, [&] { return channel.closeWindow(gtimeout(50)); });
    ASSERT_TRUE(eventually([&] { return window.closeAsked.load(); }));
    auto posting = std::async(std::launch::async, [&] { channel.post(block("dropped"), 1); });
    EXPECT_EQ(posting.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "a post waited for the window mutex past its bound";
    EXPECT_EQ(window.posted.load(), 0);
    window.letGo();
    posting.wait();
    EXPECT_FALSE(closing.get());

    auto closer = std::async(std::launch::async, [&] { return channel.closeWindow(gtimeout::infinite); });
    channel.detach(nullptr);
    EXPECT_TRUE(closer.get());
    EXPECT_TRUE(channel.closeWindow(gtimeout(0)));
}

// A closer that gives no bound of its own still has one: a window that never goes holds it
// closeWaitMs, not for ever.
TEST(gcaptureChannel, ACloseWithoutABoundOfItsOwnEndsAtTheDefaultOne) {
    gcaptureChannel channel;
    StalledWindow window;
    channel.attach(&window);
    window.letGo();
    // Past a bound far beyond the default, the window goes, so that a close that waits
    // for it without end returns and fails.
    platform::boundWatch watch(std::chrono::milliseconds(20 * gcaptureChannel::closeWaitMs), [&] { channel.detach(nullptr); });
    EXPECT_FALSE(channel.closeWindow());
    EXPECT_FALSE(watch.standDown()) << "the close waited for the window without a bound";
    channel.detach(nullptr);
}

TEST(jportBase, CaptureTextForms) {
    TestPort port;
    gstr bytes("AB\r"), out;
    port.showHex(true);
    port.captureText(bytes, out);
    EXPECT_EQ(std::string(out.view()), "41 42 0D ");
    port.showHex(false);
    port.captureText(bytes, out);
    EXPECT_EQ(std::string(out.view()), "AB\\r");

    // A matched reply: leading bytes, prefix, data and suffix, each in its kind.
    CaptureCatcher window(port.captureChannel());
    port.captureChannel().attach(&window);
    const int32_t marks[4] = {2, 3, 5, 6};
    port.captureMatch(gstr("xx<ab>"), marks, 3, gstr("Reply"));
    port.captureErrorMatch(gstr("qqERR"), 2, 5, gstr("Error"));
    auto shown = window.text();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[1], "2:xx|4:<|5:ab|4:>");
    EXPECT_EQ(shown[3], "2:qq|6:ERR");
    port.captureChannel().detach(nullptr);
}

}  // namespace
