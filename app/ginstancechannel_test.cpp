#include "app/ginstancechannel.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDialog>
#include <QLocalSocket>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/stationcommandtestsupport.h"
#include "app/gguithread.h"
#include "foundation/gfile.h"
#include "foundation/plog.h"
#include "app/handovertestsupport.h"
#include "platform/awaycall.h"
#include "platform/file.h"
#include "platform/testfolders.h"
#include "platform/testsyscall.h"
#include "platform/testwait.h"
#include "scl/sclthreadtask.h"

namespace {

using calls_t = std::vector<std::string>;

// Lets the channel's socket events run until condition holds.
template <class Condition>
bool eventuallyWithEvents(Condition condition) {
    return platform::eventually([&] {
        QCoreApplication::processEvents();
        return condition();
    });
}

// Connects to the socket as a program of our own would, writes bytes, and answers whether
// the instance then ended the connection.
bool droppedAfterSending(const std::string& socketPath, const std::string& bytes) {
    QLocalSocket sender;
    sender.connectToServer(QString::fromStdString(socketPath));
    if (!sender.waitForConnected(5000)) return false;
    sender.write(bytes.data(), qint64(bytes.size()));
    return eventuallyWithEvents([&] {
        if (sender.state() == QLocalSocket::ConnectedState) {
            sender.waitForBytesWritten(1);
            sender.waitForReadyRead(1);
        }
        return sender.state() == QLocalSocket::UnconnectedState;
    });
}

// A peer of our own that speaks the channel's bytes directly, as any program of the user may.
class rawPeer {
public:
    explicit rawPeer(const std::string& socketPath) : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
        connected = m_fd >= 0 && ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~rawPeer() {
        if (m_fd >= 0) ::close(m_fd);
    }
    rawPeer(const rawPeer&) = delete;
    rawPeer& operator=(const rawPeer&) = delete;
    bool send(const std::string& bytes) {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // What the instance sent, up to its end of the connection, while its events run; the
    // bytes so far once it answered at least once and wantEnd is false.
    std::string received(bool wantEnd) {
        std::string bytes;
        bool ended = false;
        eventuallyWithEvents([&] {
            pollfd ready{m_fd, POLLIN, 0};
            while (::poll(&ready, 1, 1) == 1) {
                char chunk[64];
                const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
                if (got <= 0) {
                    ended = got == 0 || errno != EAGAIN;
                    break;
                }
                bytes.append(chunk, size_t(got));
            }
            return ended || (!wantEnd && !bytes.empty());
        });
        return bytes;
    }
    int descriptor() const { return m_fd; }
    // Whether the instance has read every byte sent so far.
    bool allRead() const {
        int unread = 0;
        return ::ioctl(m_fd, SIOCOUTQ, &unread) == 0 && unread == 0;
    }
    bool connected = false;

private:
    int m_fd;
};

// A first instance that listens in a folder of its own and runs what it receives against
// a recording application object.
class RunningInstance : public ::testing::Test {
protected:
    explicit RunningInstance(uid_t allowedUid = ::geteuid()) : first(runtime.path(), allowedUid) {}
    void SetUp() override {
        ASSERT_EQ(first.claim(), ginstanceChannel::claimResult::first);
        ASSERT_TRUE(first.listening()) << first.error();
        first.setTarget(&app);
    }
    bool receivedExactly(const calls_t& calls) {
        return eventuallyWithEvents([&] { return app.calls == calls; });
    }

    platform::TempFolder runtime{"orvant-run"};
    ginstanceChannel first;
    recordingStationApp app;
};

TEST_F(RunningInstance, ASecondStartHandsItsCommandToTheFirstAndTheFirstRunsIt) {
    // The socket is the owner's alone.
    struct stat info {};
    ASSERT_EQ(::stat(first.socketPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 077, 0u);

    ginstanceChannel second(runtime.path());
    EXPECT_EQ(second.claim(), ginstanceChannel::claimResult::running);
    EXPECT_FALSE(second.listening());
    ASSERT_TRUE(apptest::handOverServed(runtime.path(), ginstanceChannel::startTexts("/stations/plant.stn")));
    EXPECT_TRUE(receivedExactly({"raise", "open /stations/plant.stn"})) << testing::PrintToString(app.calls);

    // Texts of other programs take the same way; refused ones change nothing.
    ASSERT_TRUE(apptest::handOverServed(runtime.path(), {"[close()]", "[test(\"/stations/b.stn\")]"}));
    EXPECT_TRUE(receivedExactly({"raise", "open /stations/plant.stn", "close", "open /stations/b.stn"}))
        << testing::PrintToString(app.calls);
}

TEST_F(RunningInstance, ASecondStartSendsNothingToAnInstanceOfAnotherUser) {
    EXPECT_FALSE(apptest::handOverServed(runtime.path(), {ginstanceChannel::raiseCommand}, ::geteuid() + 1));
    // Our own texts still arrive, so the one above would have by now.
    ASSERT_TRUE(apptest::handOverServed(runtime.path(), {stationOpenCommand("/mine.stn")}));
    EXPECT_TRUE(receivedExactly({"open /mine.stn"})) << testing::PrintToString(app.calls);
}

TEST_F(RunningInstance, ATextTooLongEndsItsConnection) {
    EXPECT_TRUE(droppedAfterSending(first.socketPath(), std::string(gstationCommandMaxLength + 4096, 'x')));
    EXPECT_TRUE(app.calls.empty());
}

// A later start waits for the instance's answer; one that does not come within its limit (the
// instance hangs: here it serves no events while the start waits) fails the hand-over, and
// what that start sent never runs once the instance runs again.
TEST_F(RunningInstance, AHandOverThatIsNotAnsweredFailsAndNeverRunsLater) {
    constexpr std::chrono::milliseconds shortLimit{200};
    EXPECT_EQ(ginstanceChannel::handOver(runtime.path(), ginstanceChannel::startTexts("/stations/late.stn"),
                                         ::geteuid(), shortLimit),
              ginstanceChannel::handOverResult::notAnswered);
    // The instance reads the connection now; only the next start's text runs.
    ASSERT_TRUE(apptest::handOverServed(runtime.path(), {stationOpenCommand("/stations/next.stn")}));
    EXPECT_TRUE(receivedExactly({"open /stations/next.stn"})) << testing::PrintToString(app.calls);
}

// The conversation as a sender may hold it: an older sender's texts run as they come; a
// sender that asked for the answer has its texts run only once it confirms after the answer.
TEST_F(RunningInstance, TextsThatAskForTheAnswerRunOnlyOnceConfirmed) {
    using namespace std::string_literals;
    const std::string asked = "[answer]\0[open(\"/a.stn\")]\0[end]\0"s;
    struct conversationCase {
        const char* name;
        std::string sent;
        bool answered;           // the instance answers that it took the texts
        std::string afterAnswer;  // what the sender sends once answered
        calls_t run;
    };
    const conversationCase cases[] = {
        {"an older sender", "[open(\"/old.stn\")]\0"s, false, "", {"open /old.stn"}},
        {"confirmed", asked, true, "[confirm]\0"s, {"open /a.stn"}},
        {"given up after the answer", asked, true, "", {}},
        {"answered with another text", asked, true, "[open(\"/b.stn\")]\0"s, {}},
        {"never ended", "[answer]\0[open(\"/a.stn\")]\0"s, false, "", {}},
    };
    for (const conversationCase& c : cases) {
        SCOPED_TRACE(c.name);
        app.calls.clear();
        app.open = false;
        {
            QLocalSocket sender;
            sender.connectToServer(QString::fromStdString(first.socketPath()));
            ASSERT_TRUE(sender.waitForConnected(5000));
            sender.write(c.sent.data(), qint64(c.sent.size()));
            sender.flush();
            if (c.answered) {
                QByteArray answer;
                ASSERT_TRUE(eventuallyWithEvents([&] {
                    sender.waitForReadyRead(1);
                    answer += sender.readAll();
                    return !answer.isEmpty();
                }));
                EXPECT_EQ(answer, QByteArray(1, ghandOverConversation::textsTaken));
                sender.write(c.afterAnswer.data(), qint64(c.afterAnswer.size()));
                sender.flush();
            }
            sender.disconnectFromServer();
        }
        // A later start's text runs after whatever this conversation let run.
        if (!c.run.empty()) {
            ASSERT_TRUE(receivedExactly(c.run)) << testing::PrintToString(app.calls);
            app.open = false;  // the next text opens without asking
        }
        ASSERT_TRUE(apptest::handOverServed(runtime.path(), {stationOpenCommand("/next.stn")}));
        calls_t expected = c.run;
        expected.push_back("open /next.stn");
        EXPECT_TRUE(receivedExactly(expected)) << testing::PrintToString(app.calls);
    }
}

// An instance whose end has begun takes no hand-over: a later start of this program is told
// so; one of a program that waits only for the byte that says "taken" gets another byte and
// the connection's end, so it fails too; a conversation under way when the end began is
// refused the same way, and texts waiting to run never run. Later starts still waiting in
// the socket's backlog when the channel closes are refused as well.
TEST_F(RunningInstance, AnInstanceWhoseEndHasBegunRefusesEveryLaterStart) {
    using namespace std::string_literals;
    using reply = ghandOverConversation::reply;
    const std::string whole = "[answer]\0[open(\"/a.stn\")]\0[end]\0"s;
    app.underWay = true;  // station commands wait
    ASSERT_TRUE(apptest::handOverServed(runtime.path(), {stationOpenCommand("/waiting.stn")}));
    rawPeer begun(first.socketPath());
    ASSERT_TRUE(begun.connected);
    ASSERT_TRUE(begun.send("[answer]\0[open(\"/begun.stn\")]\0"s));
    // The instance has taken the connection and read what it said so far: the conversation is
    // under way, its texts held until their end.
    ASSERT_FALSE(begun.allRead());
    ASSERT_TRUE(eventuallyWithEvents([&] { return begun.allRead(); }));
    ASSERT_EQ(first.waitingTexts(), 1u);

    first.beginEnd();
    EXPECT_EQ(begun.received(true), std::string(1, ghandOverConversation::textsRefused));
    rawPeer older(first.socketPath());
    ASSERT_TRUE(older.connected);
    older.send(whole);
    const std::string olderGot = older.received(true);
    ASSERT_EQ(olderGot.size(), 1u);
    EXPECT_NE(olderGot[0], ghandOverConversation::textsTaken);
    EXPECT_EQ(ghandOverConversation::readAnswer(olderGot[0]), reply::refused);
    EXPECT_EQ(apptest::handOverResultServed(runtime.path(), ginstanceChannel::startTexts("/late.stn")),
              ginstanceChannel::handOverResult::refusedEnding);
    EXPECT_NE(ginstanceChannel::handOverFailureText(ginstanceChannel::handOverResult::refusedEnding, runtime.path())
                  .find("ORVANT is ending"),
              std::string::npos);

    // A later start that the window's loop no longer serves learns it at the close.
    std::future<ginstanceChannel::handOverResult> unserved = std::async(std::launch::async, [this] {
        return ginstanceChannel::handOver(runtime.path(), ginstanceChannel::startTexts("/unserved.stn"));
    });
    ASSERT_TRUE(platform::eventually([&] {
        return unserved.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready ||
               [&] {
                   // Connected and waiting: the socket's backlog holds it.
                   std::ifstream table("/proc/net/unix");
                   std::string line;
                   size_t mentions = 0;
                   while (std::getline(table, line)) mentions += line.find(first.socketPath()) != std::string::npos;
                   return mentions >= 2;
               }();
    }));
    first.close();
    EXPECT_EQ(unserved.get(), ginstanceChannel::handOverResult::refusedEnding);
    app.underWay = false;
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(app.calls.empty()) << testing::PrintToString(app.calls);
    EXPECT_EQ(first.waitingTexts(), 0u);
}

// A running program that does not speak the conversation (an older one) reads the texts and
// runs them as they come, and never answers: a later start says so, not that nothing was
// read. One that read nothing (stopped) is told apart.
TEST(InstanceChannel, ALaterStartBesideAnOlderProgramSaysThatItReadTheTextsUnanswered) {
    using namespace std::string_literals;
    platform::TempFolder runtime("orvant-run");
    const std::string path = runtime.at(ginstanceChannel::socketName);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    constexpr std::chrono::milliseconds shortLimit{300};
    for (const bool reads : {true, false}) {
        SCOPED_TRACE(reads ? "an older program" : "a stopped one");
        std::promise<std::string> readBytes;
        std::thread older([&] {
            const int fd = ::accept(listener, nullptr, nullptr);
            std::string bytes;
            const std::string end = "[end]\0"s;
            char chunk[256];
            ssize_t got = 0;
            while (reads && bytes.find(end) == std::string::npos && (got = ::recv(fd, chunk, sizeof chunk, 0)) > 0)
                bytes.append(chunk, size_t(got));
            readBytes.set_value(bytes);
            // It holds the connection without a word until the later start gives up.
            ::recv(fd, chunk, 1, 0);
            ::close(fd);
        });
        const auto result =
            ginstanceChannel::handOver(runtime.path(), ginstanceChannel::startTexts("/old.stn"), ::geteuid(), shortLimit);
        older.join();
        const std::string bytes = readBytes.get_future().get();
        if (reads) {
            EXPECT_NE(bytes.find("[open(\"/old.stn\")]"), std::string::npos);
            EXPECT_EQ(result, ginstanceChannel::handOverResult::readNotAnswered);
            const std::string said = ginstanceChannel::handOverFailureText(result, runtime.path(), shortLimit);
            EXPECT_NE(said.find("read the command line on " + path), std::string::npos) << said;
            EXPECT_NE(said.find("older version"), std::string::npos) << said;
        } else {
            EXPECT_EQ(result, ginstanceChannel::handOverResult::notAnswered);
            const std::string said = ginstanceChannel::handOverFailureText(result, runtime.path(), shortLimit);
            EXPECT_NE(said.find("did not answer on " + path), std::string::npos) << said;
        }
    }
    ::close(listener);
}

// A later start's limit is the whole conversation's: an instance that takes the texts a piece
// at a time, each piece well within the limit of one wait, still has the start give up at the
// limit, the rest unsent.
TEST(InstanceChannel, ALaterStartGivesUpAtItsLimitHoweverSlowlyTheInstanceTakesItsTexts) {
    platform::TempFolder runtime("orvant-run");
    const std::string path = runtime.at(ginstanceChannel::socketName);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);

    constexpr std::chrono::milliseconds shortLimit{400};
    // The slow instance's pace: four pieces within one limit.
    constexpr std::chrono::milliseconds pace = shortLimit / 4;
    constexpr size_t piece = 64 * 1024;
    // Far more than the socket's buffer holds: the start waits on the instance piece by piece.
    const std::string text(4 * 1024 * 1024, 'x');
    std::atomic<size_t> taken{0};
    std::atomic<bool> ended{false};
    std::thread slowInstance([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        std::vector<char> bytes(piece);
        // As many pieces as the whole text and as many again: a start that went on past them
        // is cut off here, and fails below.
        for (size_t step = 0; fd >= 0 && step < 2 * text.size() / piece; ++step) {
            std::this_thread::sleep_for(pace);
            const ssize_t got = ::recv(fd, bytes.data(), bytes.size(), MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                ended = true;
                break;
            }
            if (got > 0) taken += size_t(got);
        }
        if (fd >= 0) ::close(fd);
    });
    std::future<ginstanceChannel::handOverResult> result = std::async(std::launch::async, [&] {
        return ginstanceChannel::handOver(runtime.path(), {text}, ::geteuid(), shortLimit);
    });
    EXPECT_TRUE(platform::eventually(
        [&] { return result.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready; }));
    slowInstance.join();
    ::close(listener);
    EXPECT_EQ(result.get(), ginstanceChannel::handOverResult::notAnswered);
    EXPECT_TRUE(ended.load()) << "the start kept the connection";
    // Cut off at the limit: what had gone into the socket's buffer by then, not the whole.
    EXPECT_LT(taken.load(), text.size() / 2);
}

// A program of the user that holds connections until the instance's descriptors are (nearly)
// all in use: the socket rests, leaving the last few to the program's other work, and says so
// once in the log; it stays, and serves again, the waiting connections first, once
// descriptors are free.
TEST(InstanceChannel, DescriptorsRunningOutPauseTheSocketWhichServesAgainOnceTheyAreFree) {
    using namespace std::string_literals;
    platform::TestHome home{"orvant-descriptors"};
    gfileName logFile;
    logFile.path.assign(home.at("events.log").c_str());
    ASSERT_EQ(plog::open(logFile), 1);
    ginstanceChannel first(home.at("run"));
    ASSERT_EQ(first.claim(), ginstanceChannel::claimResult::first);
    recordingStationApp app;
    first.setTarget(&app);

    // Descriptors run out in this process: a limit a little above those open, the rest
    // filled; the limit and the descriptors come back when it goes, however the test ends.
    struct descriptorsFilled {
        rlimit saved{};
        std::vector<int> fillers;
        void fill(int from) {
            for (int fd; (fd = ::dup(from)) >= 0;) fillers.push_back(fd);
        }
        void free() {
            for (const int fd : fillers) ::close(fd);
            fillers.clear();
            ::setrlimit(RLIMIT_NOFILE, &saved);
        }
        ~descriptorsFilled() { free(); }
    } filled;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &filled.saved), 0);
    {
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        constexpr int spare = 64;
        rlimit lowered = filled.saved;
        lowered.rlim_cur = rlim_t(highest + spare);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    constexpr int waiting = 4;
    std::vector<std::unique_ptr<rawPeer>> peers;
    for (int i = 0; i < waiting; ++i) {
        peers.push_back(std::make_unique<rawPeer>(first.socketPath()));
        ASSERT_TRUE(peers.back()->connected);
        ASSERT_TRUE(peers.back()->send("[answer]\0[raise]\0[end]\0"s));
    }
    struct logDescriptor {
        int fd;
        ~logDescriptor() { ::close(fd); }
    } readLog{::open(logFile.path.c_str(), O_RDONLY | O_CLOEXEC)};
    ASSERT_GE(readLog.fd, 0);
    filled.fill(readLog.fd);
    ASSERT_EQ(errno, EMFILE);
    // A few stay free: fewer than the channel leaves to the program's other work.
    for (int i = 0; i < ginstanceChannel::descriptorsReserve / 2; ++i) {
        ::close(filled.fillers.back());
        filled.fillers.pop_back();
    }

    // The log is read through a descriptor taken before they ran out.
    const auto logged = [log = readLog.fd] {
        std::string bytes;
        char chunk[4096];
        ssize_t got = 0;
        for (off_t at = 0; (got = ::pread(log, chunk, sizeof chunk, at)) > 0; at += got) bytes.append(chunk, size_t(got));
        size_t count = 0;
        for (size_t at = 0; (at = bytes.find("cannot take a connection", at)) != std::string::npos; ++at) ++count;
        return count;
    };
    EXPECT_TRUE(eventuallyWithEvents([&] { return logged() >= 1; }));
    // Several rests and tries.
    const auto resting = std::chrono::steady_clock::now() + 4 * ginstanceChannel::acceptRetry;
    while (std::chrono::steady_clock::now() < resting) QCoreApplication::processEvents();
    EXPECT_TRUE(first.listening());
    struct stat info {};
    EXPECT_EQ(::stat(first.socketPath().c_str(), &info), 0);

    filled.free();
    // A rest that never ends would leave each peer's wait to its bound: the first says it.
    const std::string taken(1, ghandOverConversation::textsTaken);
    const bool servedAgain = peers.front()->received(false) == taken;
    EXPECT_TRUE(servedAgain) << "the socket did not serve again once descriptors were free";
    for (size_t i = 1; servedAgain && i < peers.size(); ++i) EXPECT_EQ(peers[i]->received(false), taken) << i;
    ASSERT_TRUE(apptest::handOverServed(home.at("run"), {stationOpenCommand("/after.stn")}));
    EXPECT_TRUE(eventuallyWithEvents([&] { return app.calls == calls_t{"open /after.stn"}; }))
        << testing::PrintToString(app.calls);
    EXPECT_EQ(logged(), 1u);
    plog::close();
}

// A program of the user that opens more connections than the channel holds at once gets no
// more of the program's descriptors: the rest wait in the socket's backlog and are taken as
// places come free.
TEST_F(RunningInstance, ConnectionsBeyondTheLimitWaitForAPlace) {
    using namespace std::string_literals;
    constexpr size_t beyond = 4;
    std::vector<std::unique_ptr<rawPeer>> peers;
    for (size_t i = 0; i < ginstanceChannel::connectionsLimit + beyond; ++i) {
        peers.push_back(std::make_unique<rawPeer>(first.socketPath()));
        ASSERT_TRUE(peers.back()->connected);
        ASSERT_TRUE(peers.back()->send("[answer]\0[raise]\0[end]\0"s));
    }
    const auto answeredCount = [&](std::vector<bool>& answered) {
        for (size_t i = 0; i < peers.size(); ++i) {
            char byte = 0;
            if (!answered[i] && peers[i]) answered[i] = ::recv(peers[i]->descriptor(), &byte, 1, MSG_DONTWAIT) == 1;
        }
        return size_t(std::count(answered.begin(), answered.end(), true));
    };
    std::vector<bool> answered(peers.size(), false);
    ASSERT_TRUE(eventuallyWithEvents([&] { return answeredCount(answered) == ginstanceChannel::connectionsLimit; }));
    // The loop's passes go on; nobody else is answered while the places are held.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(answeredCount(answered), ginstanceChannel::connectionsLimit);
    // Answered ones leave (still counted): as many places come free as wait.
    size_t left = 0;
    for (size_t i = 0; i < peers.size() && left < beyond; ++i) {
        if (!answered[i]) continue;
        peers[i].reset();
        ++left;
    }
    EXPECT_TRUE(eventuallyWithEvents([&] { return answeredCount(answered) == peers.size(); }));
}

// A connection that says nothing holds its place only until its limit: then it ends unanswered.
TEST_F(RunningInstance, ASilentConnectionEndsAtItsLimit) {
    rawPeer silent(first.socketPath());
    ASSERT_TRUE(silent.connected);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(silent.received(true), "");
    // Not at once (the limit's timer is a coarse one: it may fire a little early).
    EXPECT_GE(std::chrono::steady_clock::now() - start, ginstanceChannel::connectionLimit / 2);
    char byte = 0;
    EXPECT_EQ(::recv(silent.descriptor(), &byte, 1, MSG_DONTWAIT), 0) << "still open";
}

// The descriptors this process holds open.
size_t channelTestOpenDescriptors() {
    return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// The objects that the toolkit keeps beside the window's loop: a single-shot timer of a function
// stays there, due, until it fires, even when the object it was given for is gone.
size_t channelTestLoopObjects() { return QAbstractEventDispatcher::instance()->children().size(); }

// A program of the user that opens connections and drops them as fast as it can: each
// connection's time limit goes with the connection, so that the flood leaves no timers due on
// the window's thread long after it (thousands of them starved the window and the later starts
// behind them), and a later start is answered as usual.
TEST_F(RunningInstance, AFloodOfDroppedConnectionsLeavesNoTimerBehind) {
    // What is counted: a timer due beside the loop, whose object has gone, is still there.
    {
        const size_t before = channelTestLoopObjects();
        auto gone = std::make_unique<QObject>();
        QTimer::singleShot(ginstanceChannel::connectionLimit, gone.get(), [] {});
        gone.reset();
        ASSERT_EQ(channelTestLoopObjects(), before + 1) << "the toolkit keeps such timers elsewhere now";
    }
    const size_t objectsBefore = channelTestLoopObjects();
    const size_t descriptorsBefore = channelTestOpenDescriptors();
    constexpr size_t flood = 2000;
    std::atomic<size_t> made{0};
    std::atomic<bool> done{false};
    std::thread flooder([&] {
        for (size_t i = 0; i < flood; ++i) made += rawPeer(first.socketPath()).connected ? 1 : 0;
        done = true;
    });
    // The flood waits in the socket's backlog for the loop; the test's limit ends a loop that
    // never takes it.
    ASSERT_TRUE(eventuallyWithEvents([&] { return done.load(); }));
    flooder.join();
    EXPECT_EQ(made.load(), flood);
    // The backlog is read in order: the flood is taken before this start is answered.
    ASSERT_TRUE(apptest::handOverServed(runtime.path(), {stationOpenCommand("/after.stn")}));
    EXPECT_TRUE(receivedExactly({"open /after.stn"})) << testing::PrintToString(app.calls);
    // Every connection of the flood has ended.
    ASSERT_TRUE(eventuallyWithEvents([&] { return channelTestOpenDescriptors() <= descriptorsBefore; }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // None of them left a timer behind (a few of the loop's own may come and go).
    constexpr size_t fewLeft = flood / 100;
    EXPECT_LT(channelTestLoopObjects(), objectsBefore + fewLeft);
}

// This instance accepts only another user, so that our own connections stand for a stranger's.
class StrangersInstance : public RunningInstance {
protected:
    StrangersInstance() : RunningInstance(::geteuid() + 1) {}
};

TEST_F(StrangersInstance, ConnectionsOfAnotherUserAreRefusedUnread) {
    app.open = true;
    const char text[] = "[test(\"/tmp/other.stn\")]";
    EXPECT_TRUE(droppedAfterSending(first.socketPath(), std::string(text, sizeof text)));  // with its NUL
    QCoreApplication::processEvents();
    EXPECT_TRUE(app.calls.empty()) << testing::PrintToString(app.calls);
    EXPECT_TRUE(app.open);
}

// Texts that come before the target is set wait for it; station commands that come while it
// opens or closes its station wait for that to end (the window still comes forward at once);
// then they run in the order they came, none dropped.
TEST(InstanceChannel, TextsWaitForTheTargetAndForItsOpenOrClose) {
    platform::TempFolder runtime{"orvant-run"};
    ginstanceChannel first(runtime.path());
    ASSERT_EQ(first.claim(), ginstanceChannel::claimResult::first);
    recordingStationApp app;
    ASSERT_TRUE(apptest::handOverServed(runtime.path(), ginstanceChannel::startTexts("/st/a.stn")));
    ASSERT_TRUE(eventuallyWithEvents([&] { return first.waitingTexts() == 2; }));

    app.underWay = true;
    first.setTarget(&app);
    ASSERT_TRUE(apptest::handOverServed(runtime.path(), {"[test(\"/st/b.stn\")]"}));
    ASSERT_TRUE(eventuallyWithEvents([&] { return first.waitingTexts() == 2; }));
    EXPECT_EQ(app.calls, calls_t{"raise"});

    app.underWay = false;
    EXPECT_TRUE(eventuallyWithEvents([&] { return app.calls == calls_t{"raise", "open /st/a.stn", "close", "open /st/b.stn"}; }))
        << testing::PrintToString(app.calls);
    EXPECT_EQ(first.waitingTexts(), 0u);
}

// A station command waits while a modal window of the program is open, also one that no
// open or close has shown, and runs once it is gone; a prompt of the station's controls
// holds nothing (the close the command brings takes it away), unless a modal window lies
// beneath it. The window's request to come forward runs at once in every case.
TEST(InstanceChannel, StationCommandsWaitForModalWindowsButNotForAControlsPrompt) {
    const struct {
        const char* name;
        bool plainModal;     // a modal dialog of the program's own
        bool controlPrompt;  // a modal window shown for the controls' prompts
        bool held;
    } rows[] = {
        {"a modal dialog", true, false, true},
        {"a control's prompt", false, true, false},
        {"a control's prompt above a modal dialog", true, true, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        platform::TempFolder runtime{"orvant-run"};
        ginstanceChannel first(runtime.path());
        ASSERT_EQ(first.claim(), ginstanceChannel::claimResult::first);
        recordingStationApp app;
        first.setTarget(&app);
        QDialog plain;
        plain.setModal(true);
        if (r.plainModal) plain.show();
        QDialog prompt;
        prompt.setModal(true);
        gmarkWindowOwner(prompt, sclThreadTask::promptOwner().get());
        if (r.controlPrompt) prompt.show();

        ASSERT_TRUE(apptest::handOverServed(runtime.path(), ginstanceChannel::startTexts("/st/b.stn")));
        const calls_t all{"raise", "open /st/b.stn"};
        ASSERT_TRUE(eventuallyWithEvents([&] { return app.calls.size() + first.waitingTexts() == all.size(); }));
        // The pass that the last text's arrival asked for runs now.
        QCoreApplication::processEvents();
        if (r.held) EXPECT_EQ(app.calls, calls_t{"raise"});
        else EXPECT_TRUE(eventuallyWithEvents([&] { return app.calls == all; }));
        plain.hide();
        prompt.hide();
        EXPECT_TRUE(eventuallyWithEvents([&] { return app.calls == all; })) << testing::PrintToString(app.calls);
        EXPECT_EQ(first.waitingTexts(), 0u);
    }
}

// A file handed over behind a modal window is not said as waiting while nothing is read
// (the target does not take it); once that wait turns into another file's read (File > Open
// chose a file that does not answer), it is said as waiting for it, and it opens after it.
TEST(InstanceChannel, AFileHandedOverBehindAModalWindowIsSaidOnceTheWaitTurnsIntoARead) {
    class readingApp : public recordingStationApp {
    public:
        bool reading = false;  // another file's bytes are awaited
        bool stationCommandWaits(const gfileName& file) override {
            if (!reading) return false;
            calls.push_back("waits " + std::string(file.path.view()));
            return true;
        }
    };
    platform::TempFolder runtime{"orvant-run"};
    ginstanceChannel first(runtime.path());
    ASSERT_EQ(first.claim(), ginstanceChannel::claimResult::first);
    readingApp app;
    first.setTarget(&app);
    QDialog chooser;
    chooser.setModal(true);
    chooser.show();
    ASSERT_TRUE(apptest::handOverServed(runtime.path(), ginstanceChannel::startTexts("/st/b.stn")));
    ASSERT_TRUE(eventuallyWithEvents([&] { return app.calls == calls_t{"raise"} && first.waitingTexts() == 1; }));

    // The box closes on a choice whose read does not answer.
    app.reading = true;
    app.underWay = true;
    chooser.hide();
    ASSERT_TRUE(eventuallyWithEvents([&] { return app.calls.size() == 2; })) << testing::PrintToString(app.calls);
    EXPECT_EQ(app.calls, (calls_t{"raise", "waits /st/b.stn"}));

    app.reading = false;
    app.underWay = false;
    EXPECT_TRUE(eventuallyWithEvents([&] { return app.calls.size() == 3; }));
    EXPECT_EQ(app.calls, (calls_t{"raise", "waits /st/b.stn", "open /st/b.stn"}));
}

TEST(InstanceChannel, TheLockGoesWithTheFirstInstanceAndAStaleSocketIsReplaced) {
    platform::TempFolder runtime("orvant-run");
    {
        ginstanceChannel first(runtime.path());
        ASSERT_EQ(first.claim(), ginstanceChannel::claimResult::first);
    }
    // A crashed instance leaves its socket file behind.
    std::ofstream(runtime.at(ginstanceChannel::socketName)) << "stale";
    ginstanceChannel next(runtime.path());
    ASSERT_EQ(next.claim(), ginstanceChannel::claimResult::first);
    EXPECT_TRUE(next.listening()) << next.error();
    recordingStationApp app;
    next.setTarget(&app);
    ASSERT_TRUE(apptest::handOverServed(runtime.path(), {ginstanceChannel::raiseCommand}));
    EXPECT_TRUE(eventuallyWithEvents([&] { return app.calls == calls_t{"raise"}; }));
}

// The socket's path and its NUL must fit in a local socket's address. A folder whose path
// leaves no room for them is refused, with a message that names the path: the lock still keeps
// the program to one instance there, but no later start reaches it. One that just fits is used.
TEST(InstanceChannel, AFolderWhoseSocketPathTheAddressCannotHoldIsRefusedWithAMessage) {
    platform::TempFolder runtime("orvant-run");
    constexpr size_t holds = sizeof(sockaddr_un::sun_path) - 1;
    // A folder in runtime whose socket path is that long.
    const auto folderFor = [&](size_t socketPathLength) {
        const size_t around = runtime.path().size() + 2 + std::strlen(ginstanceChannel::socketName);
        EXPECT_LT(around, holds) << runtime.path();
        return runtime.at(std::string(socketPathLength - around, 'f'));
    };
    {
        const std::string folder = folderFor(holds);
        ginstanceChannel fits(folder);
        ASSERT_EQ(fits.claim(), ginstanceChannel::claimResult::first);
        EXPECT_EQ(fits.socketPath().size(), holds);
        EXPECT_TRUE(fits.listening()) << fits.error();
        EXPECT_TRUE(fits.error().empty()) << fits.error();
        recordingStationApp app;
        fits.setTarget(&app);
        ASSERT_TRUE(apptest::handOverServed(folder, {ginstanceChannel::raiseCommand}));
        EXPECT_TRUE(eventuallyWithEvents([&] { return app.calls == calls_t{"raise"}; }));
        fits.setTarget(nullptr);
    }
    for (const size_t length : {holds + 1, holds + 100}) {
        SCOPED_TRACE(length);
        const std::string folder = folderFor(length);
        ginstanceChannel tooLong(folder);
        ASSERT_EQ(tooLong.claim(), ginstanceChannel::claimResult::first);
        EXPECT_EQ(tooLong.socketPath().size(), length);
        EXPECT_FALSE(tooLong.listening());
        EXPECT_NE(tooLong.error().find(tooLong.socketPath() + ": the path is longer than the " + std::to_string(holds) +
                                       " bytes a local socket's address holds"),
                  std::string::npos)
            << tooLong.error();
        EXPECT_FALSE(apptest::handOverServed(folder, {ginstanceChannel::raiseCommand}));
        EXPECT_EQ(ginstanceChannel(folder).claim(), ginstanceChannel::claimResult::running);
    }
}

// How long a test lets a folder call hold before it gives the call its answer: a claim or a
// close that waited for the folder then returns late and fails by name.
constexpr std::chrono::seconds folderHoldWatch{20};

// A folder on a share that stops answering: the start goes on as the first instance within
// the claim's bound and says so; once the folder answers, the lock its calls took late is
// kept (a later start is not a second first instance) and the late socket is gone again.
TEST(InstanceChannel, AFolderThatDoesNotAnswerTheClaimIsLeftAndTheStartGoesOnAsTheFirst) {
    platform::TempFolder runtime("orvant-run");
    platform::heldGate folder;
    {
        ginstanceChannel channel(runtime.path(), ::geteuid(), {.beforeFolderCalls = [&folder] { folder.pass(); }});
        channel.fileLimit = std::chrono::milliseconds(100);
        platform::boundWatch watch(folderHoldWatch, [&folder] { folder.release(); });
        EXPECT_EQ(channel.claim(), ginstanceChannel::claimResult::first);
        EXPECT_FALSE(watch.standDown()) << "the claim waited for its folder";
        EXPECT_TRUE(channel.folderNotAnswered());
        EXPECT_FALSE(channel.listening());
        EXPECT_NE(channel.error().find("The single-instance folder " + runtime.path() + " does not answer (0 s)"),
                  std::string::npos)
            << channel.error();
        folder.release();
        ASSERT_TRUE(platform::eventually([] { return !platform::threadNamed("instance claim"); }));
    }
    EXPECT_EQ(ginstanceChannel(runtime.path()).claim(), ginstanceChannel::claimResult::running);
    EXPECT_FALSE(std::filesystem::exists(runtime.at(ginstanceChannel::socketName)));
}

// The end's removal of the socket file and release of the lock wait for the folder no longer
// than their bound; the calls left end once the folder answers.
TEST(InstanceChannel, TheCloseLeavesAFolderThatDoesNotAnswerAtItsBound) {
    platform::TempFolder runtime("orvant-run");
    platform::heldGate folder;
    // The folder answers the claim, and stops answering before the close. The calls left to
    // their threads ask it after the channel has gone: it lives as long as the test.
    std::atomic<bool> silent{false};
    {
        ginstanceChannel channel(runtime.path(), ::geteuid(), {.beforeFolderCalls = [&folder, &silent] {
                                     if (silent.load()) folder.pass();
                                 }});
        ASSERT_EQ(channel.claim(), ginstanceChannel::claimResult::first);
        ASSERT_TRUE(channel.listening()) << channel.error();
        EXPECT_FALSE(channel.folderNotAnswered());
        silent.store(true);
        platform::boundWatch watch(folderHoldWatch, [&folder] { folder.release(); });
        channel.close();
        EXPECT_FALSE(watch.standDown()) << "the close waited for its folder";
        EXPECT_FALSE(channel.listening());
    }
    folder.release();
    ASSERT_TRUE(platform::eventually([] {
        return !platform::threadNamed("instance unlink") && !platform::threadNamed("instance unlock");
    }));
    EXPECT_FALSE(std::filesystem::exists(runtime.at(ginstanceChannel::socketName)));
    // The lock goes with its descriptor's close, a moment after its thread is seen to end.
    EXPECT_TRUE(platform::eventually([&runtime] {
        return ginstanceChannel(runtime.path()).claim() == ginstanceChannel::claimResult::first;
    })) << "the lock left to its thread is not released once the folder answers";
}

TEST(InstanceChannel, WithoutARunningInstanceOrAFolderNothingIsHandedOver) {
    platform::TempFolder runtime("orvant-run");
    EXPECT_FALSE(apptest::handOverServed(runtime.path(), {ginstanceChannel::raiseCommand}));

    std::ofstream(runtime.at("file")) << "in the way";
    ginstanceChannel blocked(runtime.at("file"));
    EXPECT_EQ(blocked.claim(), ginstanceChannel::claimResult::unavailable);
    EXPECT_FALSE(blocked.error().empty());
}

TEST(InstanceChannel, TextsEndAtTheirNulAndAnOverlongOneEndsTheConnection) {
    using namespace std::string_literals;
    struct framingCase {
        std::string received;
        calls_t texts;
        std::string rest;
        bool fits;
    };
    const std::string longest(gstationCommandMaxLength, 'x');
    const framingCase cases[] = {
        {"", {}, "", true},
        {"[raise]\0[open(\"/a\")]\0[te"s, {"[raise]", "[open(\"/a\")]"}, "[te", true},
        {"\0\0"s, {"", ""}, "", true},
        {longest, {}, longest, true},
        {longest + "\0"s, {longest}, "", true},
        {longest + "y", {}, "", false},
        {"a\0"s + longest + "y\0b\0"s, {"a"}, "", false},
    };
    for (const framingCase& c : cases) {
        std::string received = c.received;
        calls_t texts;
        EXPECT_EQ(gtakeStationCommandTexts(received, texts), c.fits);
        // Compared as truth values: the long texts would fill the report.
        EXPECT_TRUE(texts == c.texts) << texts.size() << " texts";
        EXPECT_TRUE(received == c.rest) << received.size() << " bytes left";
    }
}

TEST(InstanceChannel, ALaterStartAsksToComeToTheFrontAndOpensItsFileByItsFullPath) {
    EXPECT_EQ(ginstanceChannel::startTexts(""), calls_t{ginstanceChannel::raiseCommand});
    EXPECT_EQ(ginstanceChannel::startTexts("/st/a.stn"),
              (calls_t{ginstanceChannel::raiseCommand, "[open(\"/st/a.stn\")]"}));
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(ginstanceChannel::startTexts("sub/b.stn").at(1), "[open(\"" + cwd + "/sub/b.stn\")]");
}

// The "." and ".." of a later start's station path are resolved where the folders answer;
// where one does not (a share that stopped answering), the start is not held past its bound
// and hands over the path absolute as named, which the running instance's open resolves as
// the system would have here.
TEST_F(RunningInstance, ALaterStartHandsOverItsPathAsNamedWhenItsFoldersDoNotAnswer) {
    platform::TempFolder stations("orvant-stations");
    std::filesystem::create_directories(stations.at("sub"));
    const std::string throughSub = stations.at("sub/../b.stn");
    const std::string resolved = std::filesystem::canonical(stations.path()).string() + "/b.stn";
    EXPECT_EQ(ginstanceChannel::startTexts(throughSub).at(1), stationOpenCommand(resolved));

    const auto folders = std::make_shared<platform::heldGate>();
    const auto held = [folders](const std::string& path) {
        folders->pass();
        return platform::absolutePath(path);
    };
    constexpr std::chrono::milliseconds shortBound{50};
    const std::string cwd = std::filesystem::current_path().string();
    for (const std::string& named : {throughSub, std::string("sub/./../c.stn")}) {
        SCOPED_TRACE(named);
        std::vector<std::string> texts;
        {
            platform::boundWatch watch(platform::conditionWait, [folders] { folders->release(); });
            texts = ginstanceChannel::startTexts(named, shortBound, held);
            ASSERT_FALSE(watch.standDown()) << "the start waited for the folders";
        }
        const std::string absolute = named[0] == '/' ? named : cwd + "/" + named;
        EXPECT_EQ(texts, (calls_t{ginstanceChannel::raiseCommand, stationOpenCommand(absolute)}));
        ASSERT_TRUE(apptest::handOverServed(runtime.path(), texts));
        EXPECT_TRUE(eventuallyWithEvents([&] { return !app.calls.empty() && app.calls.back() == "open " + absolute; }))
            << testing::PrintToString(app.calls);
    }
    // The resolving left behind ends once the folders answer.
    folders->release();
    EXPECT_TRUE(platform::eventually([] {
        const std::vector<std::string> running = platform::awayCallsRunningNames();
        return std::find(running.begin(), running.end(), "path resolve") == running.end();
    }));
}

// The folder is used by its bytes: one named with an older system's byte C5 beside its UTF-8
// twin, which reads alike, and a Cyrillic one. Each instance listens in its own folder, owner
// only; a later start reaches the instance of the folder it names; and the socket goes with
// its instance, the twin's staying.
TEST(InstanceChannel, AFolderNamedOutsideAsciiIsUsedByItsBytes) {
    platform::TempFolder runtime("orvant-run");
    const std::string folders[] = {runtime.at("\xc5sa"), runtime.at("\xc3\x85sa"),
                                   runtime.at("\xd0\xb4\xd0\xbe\xd0\xbc")};
    std::vector<std::unique_ptr<ginstanceChannel>> channels;
    std::vector<std::unique_ptr<recordingStationApp>> apps;
    for (const std::string& folder : folders) {
        channels.push_back(std::make_unique<ginstanceChannel>(folder));
        ASSERT_EQ(channels.back()->claim(), ginstanceChannel::claimResult::first) << folder;
        ASSERT_TRUE(channels.back()->listening()) << channels.back()->error();
        apps.push_back(std::make_unique<recordingStationApp>());
        channels.back()->setTarget(apps.back().get());
    }
    for (size_t i = 0; i < std::size(folders); ++i) {
        SCOPED_TRACE(folders[i]);
        struct stat info {};
        ASSERT_EQ(::stat((folders[i] + "/" + ginstanceChannel::socketName).c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(info.st_mode & 077, 0u);
        const std::string path = "/st/" + std::to_string(i) + ".stn";
        ASSERT_TRUE(apptest::handOverServed(folders[i], {stationOpenCommand(path)}));
        EXPECT_TRUE(eventuallyWithEvents([&] { return apps[i]->calls == calls_t{"open " + path}; }))
            << testing::PrintToString(apps[i]->calls);
    }
    for (size_t i = 0; i < std::size(folders); ++i) EXPECT_EQ(apps[i]->calls.size(), 1u) << folders[i];
    channels[0].reset();
    EXPECT_FALSE(std::filesystem::exists(folders[0] + "/" + ginstanceChannel::socketName));
    EXPECT_TRUE(std::filesystem::exists(folders[1] + "/" + ginstanceChannel::socketName));
    EXPECT_FALSE(apptest::handOverServed(folders[0], {ginstanceChannel::raiseCommand}));
}

TEST(InstanceChannel, TheFolderIsTheProgramFolderElseTheRuntimeFolder) {
    platform::TestHome home;
    EXPECT_EQ(ginstanceChannel::defaultFolder(), home.path());
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedRuntime = saved ? saved : "";
    ::unsetenv("ORVANT_HOME");
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    EXPECT_EQ(ginstanceChannel::defaultFolder(), "/run/user/4242");
    if (saved) ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("ORVANT_HOME", home.path().c_str(), 1);
}

}  // namespace
