// The file work that follows a choice, on a file that does not answer (a pipe whose reader
// takes nothing, given more than it holds): the window's thread keeps serving, says the file does not
// answer, and the work ends once the file answers.
#include "app/controls/gfileaway.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/controls/guitext.h"
#include "platform/testunreadpipe.h"
#include "foundation/gfoundationservices.h"
#include "foundation/gnamedtext.h"
#include "foundation/gservices.h"
#include "foundation/guiservices.h"
#include "platform/testfolders.h"
#include "resources/stringids.h"

namespace {

// Only a fault waits this long.
constexpr int awayPatienceMs = 30000;

template <class Condition>
bool awaySpinUntil(Condition done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > awayPatienceMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Records the boxes said.
class awayBoxes : public gguiServices {
public:
    int messageBox(const gstr& text, uint32_t) override {
        std::lock_guard<std::mutex> hold(m);
        said.emplace_back(gnamedText::withoutMarks(text).c_str());
        return gidCancel;
    }
    void postMessageBox(const gstr& text, uint32_t type) override { messageBox(text, type); }
    bool saidStarting(const std::string& start) {
        std::lock_guard<std::mutex> hold(m);
        for (const std::string& text : said)
            if (text.rfind(start, 0) == 0) return true;
        return false;
    }
    std::mutex m;
    std::vector<std::string> said;
};

struct awayCase {
    const char* name;
    // Starts the work on the pipe; false when it was not started.
    bool (*start)(gfileAway& away, const std::string& path, std::atomic<int>& done);
    const char* startOfBytes;
};

// More than a pipe holds: the write waits for a reader.
constexpr size_t moreThanAPipeHolds = 1 << 20;

bool startWrite(gfileAway& away, const std::string& path, std::atomic<int>& done) {
    gfileName file;
    file.path = gstr(path.c_str());
    std::string lines;
    while (lines.size() < moreThanAPipeHolds) lines += "capture lines\r\n";
    return away.write(file, std::move(lines), stringFileWorkWrittenIfAnswers, [&done](bool written) { done = written ? 1 : 2; });
}

bool startPrint(gfileAway& away, const std::string& path, std::atomic<int>& done) {
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(path));
    return away.print(
        printer,
        [](QPrinter& pages) {
            // A picture of noise, which no compression makes smaller than a pipe holds.
            QImage noise(640, 640, QImage::Format_RGB32);
            uint32_t seed = 1;
            for (int y = 0; y < noise.height(); ++y)
                for (int x = 0; x < noise.width(); ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    noise.setPixel(x, y, seed >> 8);
                }
            QPainter painter(&pages);
            painter.drawImage(QRect(0, 0, 600, 600), noise);
        },
        [&done](bool written) { done = written ? 1 : 2; });
}

TEST(gfileAway, AFileThatDoesNotAnswerHoldsNeitherTheWindowNorItsWork) {
    const awayCase cases[] = {{"a capture's lines", startWrite, "capture lines\r\n"}, {"a PDF", startPrint, "%PDF"}};
    for (const awayCase& c : cases) {
        SCOPED_TRACE(c.name);
        awayBoxes boxes;
        gservicesScope<gfoundationServices> scope{[&] {
            gfoundationServices s = gfoundationServices::installed();
            s.gui = &boxes;
            return s;
        }()};
        platform::TempFolder folder;
        unreadPipe pipe(folder.path() + "/unread", awayPatienceMs);
        std::atomic<int> done{0};
        {
            gfileAway away;
            away.limit = std::chrono::milliseconds(50);
            ASSERT_TRUE(c.start(away, pipe.path, done));
            pipe.windowGoesOn();
            EXPECT_FALSE(pipe.heldTheWindow()) << "the window's thread waited in the file's open";
            // The window's thread serves its events, and says that the file does not answer.
            bool served = false;
            QMetaObject::invokeMethod(QCoreApplication::instance(), [&served] { served = true; }, Qt::QueuedConnection);
            EXPECT_TRUE(awaySpinUntil([&] { return served; }));
            EXPECT_TRUE(awaySpinUntil([&] { return boxes.saidStarting("The file " + pipe.path + " does not answer"); }));
            EXPECT_EQ(done.load(), 0);
            // The file answers: the work ends, and tells the window.
            const std::string bytes = pipe.readAll();
            EXPECT_EQ(bytes.rfind(c.startOfBytes, 0), 0u) << bytes.substr(0, 16);
            EXPECT_GT(bytes.size(), size_t{1} << 16);
            EXPECT_TRUE(awaySpinUntil([&] { return done.load() != 0; }));
            EXPECT_EQ(done.load(), 1);
        }
        EXPECT_TRUE(gawayAsker::waitUntilNoneRuns(std::chrono::milliseconds(awayPatienceMs)));
    }
}

// The installed services, with their boxes said to boxes.
gfoundationServices servicesSaying(awayBoxes& boxes) {
    gfoundationServices services = gfoundationServices::installed();
    services.gui = &boxes;
    return services;
}

// A file that answers in time: what the write did is told as it is (a write the disk refused
// part way is not written), and no box says the file does not answer, however late the
// window's thread serves the bound's timer.
TEST(gfileAway, AFileThatAnswersIsToldAsItIsAndNeverSaidNotToAnswer) {
    platform::TempFolder folder;
    struct caseRow {
        const char* what;
        std::string path;
        bool written;
    };
    const caseRow cases[] = {
        {"a file with room", folder.path() + "/capture.txt", true},
        {"a full disk", "/dev/full", false},
    };
    for (const caseRow& c : cases) {
        SCOPED_TRACE(c.what);
        awayBoxes boxes;
        gservicesScope<gfoundationServices> scope{servicesSaying(boxes)};
        std::atomic<int> done{0};
        gfileAway away;
        away.limit = std::chrono::milliseconds(1);
        gfileName file;
        file.path = gstr(c.path.c_str());
        const std::string lines = "capture lines\r\n";
        ASSERT_TRUE(away.write(file, lines, stringFileWorkWrittenIfAnswers, [&done](bool written) { done = written ? 1 : 2; }));
        // The file has answered before the window's thread serves the bound: the work has ended.
        ASSERT_TRUE(gawayAsker::waitUntilNoneRuns(std::chrono::milliseconds(awayPatienceMs)));
        bool pastTheBound = false;
        QTimer::singleShot(away.limit * 2, [&pastTheBound] { pastTheBound = true; });
        ASSERT_TRUE(awaySpinUntil([&] { return done.load() != 0 && pastTheBound; }));
        EXPECT_EQ(done.load(), c.written ? 1 : 2);
        EXPECT_TRUE(boxes.said.empty()) << boxes.said.front();
        if (c.written) {
            std::ifstream in(c.path, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), lines);
        }
    }
}

// The bound of an awaited answer: an answer marked on the work's thread before the window's
// thread serves the bound's timer, however late it serves it, is never said late; one not
// marked is said once; one whose context has gone is said never.
TEST(gawaitedAnswer, IsSaidLateOnceOnlyWhenTheBoundPassedWithoutIt) {
    struct caseRow {
        const char* what;
        bool answered;
        bool contextGoes;
        int saidLate;
    };
    const caseRow cases[] = {
        {"answered away before the bound", true, false, 0},
        {"not answered", false, false, 1},
        {"not answered, its context gone", false, true, 0},
    };
    for (const caseRow& c : cases) {
        SCOPED_TRACE(c.what);
        auto context = std::make_unique<QObject>();
        auto answer = std::make_shared<gawaitedAnswer>();
        int saidLate = 0;
        constexpr std::chrono::milliseconds bound{1};
        answer->bound(context.get(), bound, [&saidLate] { ++saidLate; });
        if (c.answered) {
            std::thread work([answer] { answer->answered(); });
            work.join();
        }
        if (c.contextGoes) context.reset();
        bool pastTheBound = false;
        QTimer::singleShot(bound * 2, [&pastTheBound] { pastTheBound = true; });
        ASSERT_TRUE(awaySpinUntil([&] { return pastTheBound; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(saidLate, c.saidLate);
    }
}

// The pages of a PDF are made without the temporary folder, which may be on a file system that
// stopped answering: nothing is made or opened there, and the PDF is written whole.
TEST(gfileAway, APdfIsMadeWithoutTheTemporaryFolder) {
    awayBoxes boxes;
    gservicesScope<gfoundationServices> scope{[&] {
        gfoundationServices s = gfoundationServices::installed();
        s.gui = &boxes;
        return s;
    }()};
    platform::TempFolder folder;
    const std::string temporary = folder.at("temporary");
    ASSERT_TRUE(std::filesystem::create_directory(temporary));
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, temporary.c_str(), IN_CREATE | IN_OPEN), 0);
    const char* const savedTemp = std::getenv("TMPDIR");
    const std::string saved = savedTemp != nullptr ? savedTemp : "";
    ::setenv("TMPDIR", temporary.c_str(), 1);
    std::atomic<int> done{0};
    const std::string target = folder.at("pages.pdf");
    bool started = false;
    {
        gfileAway away;
        started = startPrint(away, target, done);
        if (started) {
            EXPECT_TRUE(awaySpinUntil([&] { return done.load() != 0; }));
        }
    }
    if (savedTemp != nullptr) ::setenv("TMPDIR", saved.c_str(), 1);
    else ::unsetenv("TMPDIR");
    alignas(inotify_event) char events[4096];
    const ssize_t touched = ::read(watch, events, sizeof events);
    ::close(watch);
    EXPECT_LE(touched, 0) << "the temporary folder was used";
    ASSERT_TRUE(started) << "the PDF was not begun";
    EXPECT_EQ(done.load(), 1);
    std::ifstream made(target, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(made)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.rfind("%PDF", 0), 0u) << bytes.substr(0, 16);
    EXPECT_NE(bytes.find("%%EOF"), std::string::npos) << "the PDF is cut short";
    EXPECT_TRUE(boxes.said.empty()) << boxes.said.front();
    EXPECT_TRUE(gawayAsker::waitUntilNoneRuns(std::chrono::milliseconds(awayPatienceMs)));
}

}  // namespace
