#include "devices/gnetworkdevice.h"

#include <algorithm>
#include <condition_variable>
#include <future>

#include "devices/gdeviceservices.h"
#include "platform/testwait.h"
#include "registers/registertestsupport.h"
#include "resources/stringids.h"

namespace {

using namespace std::chrono_literals;
using platform::eventually;
using platform::pingResult;

// A host whose answers the test lays out one attempt after another.
struct ScriptedHost {
    std::mutex m;
    std::vector<pingResult> answers;
    int attempts = 0;
    uint32_t lastAddress = 0;
    bool hold = false;
    std::condition_variable released;
};
ScriptedHost* g_host = nullptr;

pingResult scriptedPing(uint32_t address, uint32_t) {
    std::unique_lock<std::mutex> lock(g_host->m);
    g_host->lastAddress = address;
    g_host->released.wait(lock, [] { return !g_host->hold; });
    const size_t i = static_cast<size_t>(g_host->attempts++);
    return i < g_host->answers.size() ? g_host->answers[i] : pingResult::noAnswer;
}

class NetworkDevice : public regtest::RegisterTest {
protected:
    void SetUp() override {
        RegisterTest::SetUp();
        gdevicesInstallKinds();
        g_host = &host;
        gnetworkDevice::pollingStart();
    }
    void TearDown() override {
        gnetworkDevice::pollingStop();
        gnetworkDevice::pollingStart();
        g_host = nullptr;
        RegisterTest::TearDown();
    }
    // A PING register with the given lines in its source block.
    gregister* pinged(const char* name, std::vector<std::string> lines, int* result = nullptr) {
        std::vector<std::string> all{"SOURCE PING"};
        all.insert(all.end(), lines.begin(), lines.end());
        all.push_back("END");
        return define("BISTATE_REG", name, all, result);
    }
    static gnetworkDevice& device(gregister* reg) {
        return static_cast<gnetworkDevice&>(*static_cast<gbistateSupplement*>(reg->getBistateSupplement())->source);
    }
    ScriptedHost host;
};

TEST_F(NetworkDevice, SettingsAndTheIntervalRule) {
    struct Case {
        std::vector<std::string> lines;
        int result;  // of the first refused line, else of the register's END
    } cases[] = {
        {{"ADDRESS 10.0.0.1", "INTERVAL 1.001"}, 1},
        {{"ADDRESS 10.0.0.1", "INTERVAL 1"}, 5},  // not above 500 x 1 + 500 ms
        {{"ADDRESS 10.0.0.1", "INTERVAL 0.9"}, 3},
        {{"ADDRESS 10.0.0.1", "TIMEOUT 2", "RETRIES 3", "INTERVAL 6.5"}, 5},
        {{"ADDRESS 10.0.0.1", "TIMEOUT 2", "RETRIES 3", "INTERVAL 6.501"}, 1},
        {{"ADDRESS 127.0.0.1", "INTERVAL 2"}, 1},
        {{"ADDRESS 0.1.2.3"}, 3},
        {{"ADDRESS 224.0.0.1"}, 3},
        {{"ADDRESS 127.0.0.2"}, 3},
        {{"ADDRESS 10.0.0.1, 5"}, 3},
        {{"ADDRESS 10.0.0.1", "ADDRESS 10.0.0.2"}, 4},
        {{"RETRIES 0"}, 3},
        {{"TIMEOUT 0"}, 3},
        {{"INTERVAL 2", "INTERVAL 3"}, 4},
        {{"ERROR_AS_ALARM MAYBE"}, 3},
        {{"ERROR_AS_ALARM YES", "ERROR_AS_ALARM NO"}, 4},
        {{"INTERVAL 2"}, 5},  // no address
    };
    int n = 0;
    for (const Case& c : cases) {
        int result = -1;
        pinged(("R" + std::to_string(n++)).c_str(), c.lines, &result);
        EXPECT_EQ(result, c.result) << c.lines.back();
    }
}

// PING is a kind of the bistate class alone.
TEST_F(NetworkDevice, OnlyBistateRegistersTakeAPingSource) {
    const std::pair<const char*, int> classes[] = {
        {"BISTATE_REG", 0}, {"DIGITAL_REG", 3}, {"ANALOG_REG", 3}, {"STRING_REG", 3}};
    int n = 0;
    for (auto& [kind, expected] : classes) {
        gobjectKind* k = gobjectKindTable().find(gstr(kind));
        ASSERT_NE(k, nullptr);
        auto* reg = static_cast<gregister*>(k->defineObject(gstr(("K" + std::to_string(n++)).c_str())));
        ASSERT_NE(reg, nullptr);
        EXPECT_EQ(reg->dispatchKeyword(keywordSource, gstr("PING")), expected) << kind;
    }
}

// RETRIES is the number of attempts in one poll; an ICMP error makes the register invalid
// at once unless ERROR_AS_ALARM counts it as silence.
TEST_F(NetworkDevice, AttemptsAndTheirOutcome) {
    enum class expect { on, off, invalid };
    const pingResult answered = pingResult::answered, silent = pingResult::noAnswer, error = pingResult::failed;
    struct Case {
        const char* settings;
        std::vector<pingResult> answers;
        int attempts;
        expect outcome;
    } cases[] = {
        {"NO", {silent, answered, silent}, 2, expect::off},
        {"NO", {silent, silent, silent}, 3, expect::on},
        {"NO", {error}, 1, expect::invalid},
        {"YES", {error, error, error}, 3, expect::on},
        {"YES", {error, answered}, 2, expect::off},
    };
    int n = 0;
    for (const Case& c : cases) {
        gregister* reg = pinged(("P" + std::to_string(n++)).c_str(),
                                {"ADDRESS 192.168.1.20", "INTERVAL 10", "RETRIES 3",
                                 std::string("ERROR_AS_ALARM ") + c.settings});
        ASSERT_NE(reg, nullptr);
        // A known state first, so that every outcome is a change.
        setAlarmField(*reg, &galarmState::invalid, 0);
        setAlarmField(*reg, &galarmState::condition, c.outcome == expect::on ? 0 : 1);
        host.answers = c.answers;
        host.attempts = 0;
        device(reg).sendEcho = &scriptedPing;
        device(reg).poll();
        drain();
        EXPECT_EQ(host.attempts, c.attempts) << n;
        EXPECT_EQ(host.lastAddress, 0xC0A80114u);
        switch (c.outcome) {
        case expect::on: EXPECT_EQ(reg->condition(), 1) << n; break;
        case expect::off: EXPECT_EQ(reg->condition(), 0) << n; break;
        case expect::invalid: EXPECT_EQ(reg->invalid(), 1) << n; break;
        }
    }
}

TEST_F(NetworkDevice, TheLoopbackHostAnswersAPoll) {
    if (platform::pingSocketKind() == 0)
        GTEST_SKIP() << "neither an ICMP datagram socket (net.ipv4.ping_group_range) nor a raw socket (root) here";
    gregister* reg = pinged("Loop", {"ADDRESS 127.0.0.1", "INTERVAL 5", "TIMEOUT 2"});
    ASSERT_NE(reg, nullptr);
    setAlarmField(*reg, &galarmState::condition, 1);
    device(reg).tick();
    EXPECT_TRUE(eventually([&] { return reg->invalid() == 0 && reg->condition() == 0; }));
}

// A masked register is not polled; unmasking makes it invalid through the normal path
// (its peers hear of it) and polls it at once.
TEST_F(NetworkDevice, MaskedRegistersWaitAndUnmaskingInvalidates) {
    gregister* reg = pinged("M", {"ADDRESS 10.1.1.1", "INTERVAL 10"});
    ASSERT_NE(reg, nullptr);
    device(reg).sendEcho = &scriptedPing;
    setAlarmField(*reg, &galarmState::invalid, 0);
    reg->setMaskedByUser(true, gregister::tell::quietly);
    device(reg).tick();
    drain();
    EXPECT_EQ(host.attempts, 0);

    regtest::TestConnection peer(600);
    clients.connections = {&peer};
    reg->setMaskedByUser(false, gregister::tell::quietly);
    EXPECT_EQ(reg->invalid(), 1);
    // The invalid message (8) with the register's name went out.
    const std::vector<uint8_t> sent = peer.take(), invalidMessage = regtest::cat({{8}, regtest::nameBytes("M")});
    EXPECT_NE(std::search(sent.begin(), sent.end(), invalidMessage.begin(), invalidMessage.end()), sent.end());
    clients.connections.clear();
}

// A computer that gives no ICMP socket is named once at the start of polling, and only when
// the station has PING sources.
TEST_F(NetworkDevice, StartingWithoutAnIcmpSocketSaysSo) {
    struct Case {
        bool withSource;
        int (*socketKind)();
        bool logged;
    } cases[] = {
        {false, [] { return 0; }, false},
        {true, [] { return 2; }, false},
        {true, [] { return 1; }, false},
        {true, [] { return 0; }, true},
    };
    gstr expected;
    expected.loadString(stringPingNoSocket);
    int n = 0;
    for (const Case& c : cases) {
        if (c.withSource) {
            ASSERT_NE(pinged(("N" + std::to_string(n)).c_str(), {"ADDRESS 10.1.1.3", "INTERVAL 10"}), nullptr);
        }
        gnetworkDevice::socketKind = c.socketKind;
        log->take();
        gnetworkDevice::pollingStart();
        gnetworkDevice::socketKind = &platform::pingSocketKind;
        int lines = 0;
        for (const regtest::LogLine& line : log->take())
            lines += line.text == std::string(expected.view()) && line.kind == plog::kindFailure ? 1 : 0;
        EXPECT_EQ(lines, c.logged ? 1 : 0) << n;
        ++n;
    }
}

// Closing the station waits for a poll that is still running.
TEST_F(NetworkDevice, StoppingWaitsForTheRunningPoll) {
    gregister* reg = pinged("S", {"ADDRESS 10.1.1.2", "INTERVAL 10"});
    ASSERT_NE(reg, nullptr);
    device(reg).sendEcho = &scriptedPing;
    {
        std::lock_guard<std::mutex> lock(host.m);
        host.hold = true;
    }
    device(reg).tick();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(host.m);
        return host.lastAddress != 0;
    }));
    auto stopping = std::async(std::launch::async, [] { gnetworkDevice::pollingStop(); });
    EXPECT_EQ(stopping.wait_for(50ms), std::future_status::timeout);
    {
        std::lock_guard<std::mutex> lock(host.m);
        host.hold = false;
    }
    host.released.notify_all();
    EXPECT_EQ(stopping.wait_for(5s), std::future_status::ready);
}

// A poll that the station's close finds between two attempts makes no further attempt and
// hands the closing station nothing. (The poll runs here on the test's thread, as a poll
// thread that started before the close would.)
TEST_F(NetworkDevice, APollStopsBetweenAttemptsWhenTheStationCloses) {
    gregister* reg = pinged("C", {"ADDRESS 10.1.1.4", "INTERVAL 10", "RETRIES 3"});
    ASSERT_NE(reg, nullptr);
    setAlarmField(*reg, &galarmState::invalid, 0);
    setAlarmField(*reg, &galarmState::condition, 0);
    device(reg).sendEcho = &scriptedPing;
    gnetworkDevice::pollingStop();
    device(reg).poll();
    drain();
    EXPECT_EQ(host.attempts, 1);
    EXPECT_EQ(reg->condition(), 0) << "a closing station was told the host is silent";
    EXPECT_EQ(reg->invalid(), 0);
}

}  // namespace
