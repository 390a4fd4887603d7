#include "app/ginstancechannel.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QLocalSocket>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/stationcommandtestsupport.h"
#include "platform/testfolders.h"
#include "platform/testwait.h"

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

TEST(InstanceChannel, ASecondStartHandsItsCommandToTheFirstAndTheFirstRunsIt) {
    platform::TempFolder runtime("orvant-run");
    ginstanceChannel first(runtime.path());
    ASSERT_EQ(first.claim(), ginstanceChannel::claimResult::first);
    ASSERT_TRUE(first.listening()) << first.error();
    recordingStationApp app;
    first.setTarget(&app);

    // The socket is the owner's alone.
    struct stat info {};
    ASSERT_EQ(::stat(first.socketPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 077, 0u);

    ginstanceChannel second(runtime.path());
    EXPECT_EQ(second.claim(), ginstanceChannel::claimResult::running);
    EXPECT_FALSE(second.listening());
    ASSERT_TRUE(ginstanceChannel::handOver(runtime.path(), {ginstanceChannel::raiseCommand,
                                                            stationOpenCommand("/stations/plant.stn")}));
    const calls_t expected = {"raise", "open /stations/plant.stn"};
    EXPECT_TRUE(eventuallyWithEvents([&] { return app.calls == expected; })) << testing::PrintToString(app.calls);

    // Texts of other programs take the same way; refused ones change nothing.
    ASSERT_TRUE(ginstanceChannel::handOver(runtime.path(), {"[close()]", "[test(\"/stations/b.stn\")]"}));
    const calls_t afterTest = {"raise", "open /stations/plant.stn", "close", "open /stations/b.stn"};
    EXPECT_TRUE(eventuallyWithEvents([&] { return app.calls == afterTest; })) << testing::PrintToString(app.calls);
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
    ASSERT_TRUE(ginstanceChannel::handOver(runtime.path(), {ginstanceChannel::raiseCommand}));
    EXPECT_TRUE(eventuallyWithEvents([&] { return app.calls == calls_t{"raise"}; }));
}

TEST(InstanceChannel, WithoutARunningInstanceOrAFolderNothingIsHandedOver) {
    platform::TempFolder runtime("orvant-run");
    EXPECT_FALSE(ginstanceChannel::handOver(runtime.path(), {ginstanceChannel::raiseCommand}));

    std::ofstream(runtime.at("file")) << "in the way";
    ginstanceChannel blocked(runtime.at("file"));
    EXPECT_EQ(blocked.claim(), ginstanceChannel::claimResult::unavailable);
    EXPECT_FALSE(blocked.error().empty());
}

TEST(InstanceChannel, ConnectionsOfAnotherUserAreRefused) {
    platform::TempFolder runtime("orvant-run");
    // This instance accepts only another user, so our own connection stands for a stranger's.
    ginstanceChannel first(runtime.path(), ::geteuid() + 1);
    ASSERT_EQ(first.claim(), ginstanceChannel::claimResult::first);
    recordingStationApp app;
    app.open = true;
    first.setTarget(&app);

    QLocalSocket stranger;
    stranger.connectToServer(QString::fromStdString(first.socketPath()));
    ASSERT_TRUE(stranger.waitForConnected(5000));
    const char text[] = "[test(\"/tmp/other.stn\")]";
    stranger.write(text, sizeof text);  // with its NUL
    ASSERT_TRUE(stranger.waitForBytesWritten(5000));
    // The instance drops the connection without reading it.
    EXPECT_TRUE(eventuallyWithEvents([&] {
        stranger.waitForReadyRead(1);
        return stranger.state() == QLocalSocket::UnconnectedState;
    }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(app.calls.empty()) << testing::PrintToString(app.calls);
    EXPECT_TRUE(app.open);
}

TEST(InstanceChannel, ASecondStartSendsNothingToAnInstanceOfAnotherUser) {
    platform::TempFolder runtime("orvant-run");
    ginstanceChannel first(runtime.path());
    ASSERT_EQ(first.claim(), ginstanceChannel::claimResult::first);
    recordingStationApp app;
    first.setTarget(&app);
    EXPECT_FALSE(ginstanceChannel::handOver(runtime.path(), {ginstanceChannel::raiseCommand}, ::geteuid() + 1));
    // Our own texts still arrive, so the one above would have by now.
    ASSERT_TRUE(ginstanceChannel::handOver(runtime.path(), {stationOpenCommand("/mine.stn")}));
    EXPECT_TRUE(eventuallyWithEvents([&] { return app.calls == calls_t{"open /mine.stn"}; }))
        << testing::PrintToString(app.calls);
}

TEST(InstanceChannel, ATextTooLongEndsItsConnection) {
    platform::TempFolder runtime("orvant-run");
    ginstanceChannel first(runtime.path());
    ASSERT_EQ(first.claim(), ginstanceChannel::claimResult::first);
    recordingStationApp app;
    first.setTarget(&app);

    QLocalSocket sender;
    sender.connectToServer(QString::fromStdString(first.socketPath()));
    ASSERT_TRUE(sender.waitForConnected(5000));
    const std::string endless(ginstanceChannel::maxTextLength + 4096, 'x');
    sender.write(endless.data(), qint64(endless.size()));
    EXPECT_TRUE(eventuallyWithEvents([&] {
        if (sender.state() == QLocalSocket::ConnectedState) sender.waitForBytesWritten(1);
        return sender.state() == QLocalSocket::UnconnectedState;
    }));
    EXPECT_TRUE(app.calls.empty());
}

TEST(InstanceChannel, TextsEndAtTheirNulAndAnOverlongOneEndsTheConnection) {
    using namespace std::string_literals;
    struct framingCase {
        std::string received;
        calls_t texts;
        std::string rest;
        bool fits;
    };
    const std::string longest(ginstanceChannel::maxTextLength, 'x');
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
        EXPECT_EQ(ginstanceChannel::takeTexts(received, texts), c.fits);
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
