/*
 * Checks the splash through its static functions: which picture is loaded, when the window
 * appears, and what makes it go. The fixture enables the splash and gives each test a home folder
 * and an owner widget; its destructor hides what is left and disables the splash again, since that
 * state is shared by the whole process. Tests write a generated bitmap into the home folder when
 * they need a picture with known pixels. Deletion is deferred, so they watch it with a QPointer
 * while eventuallyWithEvents runs the queue.
 */
#include "app/controls/csplashwindow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <cstdint>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testfolders.h"
#include "platform/testsyscall.h"
#include "platform/testunreadpipe.h"
#include "platform/testwait.h"

namespace {

using namespace std::chrono_literals;

// An 8-bit .bmp of width x height pixels, all of colour index 1, which is (10, 20, 30).
std::vector<uint8_t> smallBitmap(int32_t width, int32_t height) {
    // Bitmap rows are padded to a multiple of four bytes: a width of 6 gives (6 + 3) & ~3 = 8.
    const int32_t stride = (width + 3) & ~3;
    // The pixels follow the 14-byte file header, the 40-byte info header and 256 palette entries
    // of 4 bytes, so they start at 1078. A 6 x 3 picture adds 8 * 3 = 24 bytes, 1102 in all.
    const uint32_t offset = 14 + 40 + 1024;
    std::vector<uint8_t> bytes;
    auto put = [&](uint32_t value, int size) {
        // Lowest byte first, as the format stores its numbers. The palette value 0x000a141e
        // therefore comes out as 30, 20, 10, 0.
        for (int i = 0; i < size; ++i) bytes.push_back(uint8_t(value >> (8 * i)));
    };
    bytes.push_back('B');
    bytes.push_back('M');
    put(offset + uint32_t(stride * height), 4);
    put(0, 4);
    put(offset, 4);
    put(40, 4);
    put(uint32_t(width), 4);
    put(uint32_t(height), 4);
    put(1, 2);
    put(8, 2);
    put(0, 4);
    put(uint32_t(stride * height), 4);
    put(0, 4);
    put(0, 4);
    put(256, 4);
    put(0, 4);
    for (int i = 0; i < 256; ++i) put(i == 1 ? 0x000a141e : 0, 4);  // blue, green, red, 0
    bytes.insert(bytes.end(), size_t(stride * height), 1);
    return bytes;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Lets posted events run, deferred deletions among them, until condition holds.
template <class Condition>
bool eventuallyWithEvents(Condition condition) {
    return platform::eventually([&] {
        QApplication::processEvents();
        // processEvents alone leaves deferred deletions queued while no event loop is running, so
        // they are sent explicitly.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return condition();
    });
}

// Counts the key presses and clicks it receives.
class inputTarget : public QWidget {
public:
    int keys = 0;
    int clicks = 0;

protected:
    void keyPressEvent(QKeyEvent*) override { ++keys; }
    void mousePressEvent(QMouseEvent*) override { ++clicks; }
};

class SplashWindow : public ::testing::Test {
protected:
    SplashWindow() { CSplashWindow::enableSplashScreen(1); }
    ~SplashWindow() override {
        CSplashWindow::hideSplashScreen();
        // The condition holds at once: this is one round of events, which deletes the hidden
        // splash before the owner and the home folder go.
        eventuallyWithEvents([] { return true; });
        CSplashWindow::enableSplashScreen(0);
    }
    platform::TestHome home;
    QWidget owner;
};

TEST_F(SplashWindow, ThePictureOfTheDataFolderElseTheBuiltInOne) {
    const QImage builtIn = CSplashWindow::loadPicture(home.path());
    ASSERT_FALSE(builtIn.isNull());
    // Wider than the 6 x 3 picture written below, so the two can't be confused.
    EXPECT_GT(builtIn.width(), 100);

    writeFile(home.at(CSplashWindow::pictureFileName), smallBitmap(6, 3));
    const QImage own = CSplashWindow::loadPicture(home.path());
    EXPECT_EQ(own.size(), QSize(6, 3));
    EXPECT_EQ(own.pixelColor(5, 2), QColor(10, 20, 30));

    // A file that is no 8-bit bitmap is passed over.
    std::ofstream(home.at(CSplashWindow::pictureFileName)) << "not a picture";
    EXPECT_EQ(CSplashWindow::loadPicture(home.path()), builtIn);
}

// The data folder on a share that stopped answering: the start shows the built-in picture at
// the read's bound, and the read left ends once the file answers.
TEST_F(SplashWindow, APictureFileThatDoesNotAnswerLeavesTheBuiltInPicture) {
    // Loaded before the pipe takes the picture's name, as a plain loadPicture would block on it.
    const QImage builtIn = CSplashWindow::loadPicture(home.path());
    constexpr int patienceMs = 20000;
    unreadPipe picture(home.at(CSplashWindow::pictureFileName), patienceMs, unreadPipe::windowOpens::forReading);
    CSplashWindow::showSplashScreen(&owner);
    picture.windowGoesOn();
    EXPECT_FALSE(picture.heldTheWindow()) << "the start waited for the picture file";
    ASSERT_TRUE(CSplashWindow::splashShown());
    EXPECT_EQ(CSplashWindow::current()->picture(), builtIn);

    // Opening and closing the write end gives the waiting reader an end of file. With O_NONBLOCK
    // the open fails instead of blocking when no reader is left.
    const int writer = ::open(picture.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    // The name is the one readPicture gives its thread.
    EXPECT_TRUE(platform::eventually([] { return !platform::threadNamed("splash picture"); }));
}

TEST_F(SplashWindow, ShowsItsPictureOnceAndOnlyWhenEnabled) {
    CSplashWindow::enableSplashScreen(0);
    CSplashWindow::showSplashScreen(&owner);
    EXPECT_FALSE(CSplashWindow::splashShown());

    writeFile(home.at(CSplashWindow::pictureFileName), smallBitmap(40, 30));
    CSplashWindow::enableSplashScreen(1);
    CSplashWindow::showSplashScreen(&owner);
    ASSERT_TRUE(CSplashWindow::splashShown());
    CSplashWindow* splash = CSplashWindow::current();
    EXPECT_TRUE(splash->isVisible());
    EXPECT_EQ(splash->size(), QSize(40, 30));
    // The last pixel of the last row shows that the picture is painted out to its far corner.
    EXPECT_EQ(splash->grab().toImage().pixelColor(39, 29), QColor(10, 20, 30));

    CSplashWindow::showSplashScreen(&owner);
    EXPECT_EQ(CSplashWindow::current(), splash);
}

TEST_F(SplashWindow, TheFirstKeyOrClickHidesItAndStillReachesItsWindow) {
    inputTarget target;
    struct inputCase {
        const char* name;
        bool key;
    };
    for (const inputCase c : {inputCase{"key", true}, inputCase{"click", false}}) {
        SCOPED_TRACE(c.name);
        CSplashWindow::showSplashScreen(&owner);
        ASSERT_TRUE(CSplashWindow::splashShown());
        // The QPointer turns null when the widget is really deleted, which comes later than
        // splashShown turning false.
        QPointer<CSplashWindow> splash = CSplashWindow::current();
        if (c.key) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
            // sendEvent passes the application's event filters before it reaches the target, so
            // the splash sees the press although it is meant for another widget.
            QApplication::sendEvent(&target, &press);
        } else {
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            QApplication::sendEvent(&target, &press);
        }
        EXPECT_FALSE(CSplashWindow::splashShown());
        EXPECT_TRUE(eventuallyWithEvents([&] { return splash.isNull(); }));
    }
    // One of each: the press that hid the splash was neither swallowed nor delivered twice.
    EXPECT_EQ(target.keys, 1);
    EXPECT_EQ(target.clicks, 1);

    // Once hidden, input goes on as before and no splash comes back.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
    QApplication::sendEvent(&target, &press);
    EXPECT_EQ(target.keys, 2);
    EXPECT_FALSE(CSplashWindow::splashShown());
}

TEST_F(SplashWindow, OtherEventsLeaveItAndItsTimeHidesIt) {
    CSplashWindow::showSplashScreen(&owner, 50ms);
    ASSERT_TRUE(CSplashWindow::splashShown());
    QPointer<CSplashWindow> splash = CSplashWindow::current();
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier);
    QApplication::sendEvent(&owner, &release);
    // The timer can fire only when events are processed, and none have been since the splash was
    // shown, so even a slow machine can't run out the 50 ms before this check.
    EXPECT_TRUE(CSplashWindow::splashShown());
    EXPECT_TRUE(eventuallyWithEvents([&] { return splash.isNull(); }));
    EXPECT_FALSE(CSplashWindow::splashShown());
}

}  // namespace
