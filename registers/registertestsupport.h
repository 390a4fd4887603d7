// What the register tests share: a registry in a temporary folder, the work queue, a
// record of log lines, of started programs and of what indicators were told, and
// registers built from station-file lines.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "foundation/fsocketerror.h"
#include "foundation/gdatetime.h"
#include "foundation/gmemorystream.h"
#include "foundation/gworkqueue.h"
#include "foundation/plog.h"
#include "platform/registry.h"
#include "platform/testfolders.h"
#include "registers/galarmtotals.h"
#include "registers/gbistatesupplement.h"
#include "registers/gdatalinkoutput.h"
#include "registers/gregister.h"
#include "registers/gregisterdata.h"
#include "registers/gregisterservices.h"
#include "station/gkeyword.h"
#include "station/gobjectkind.h"

// Puts one field of a register's alarm state straight to a value, with nothing set in
// motion: where a test starts from.
template <class T>
void setAlarmField(gregister& reg, T galarmState::*field, std::type_identity_t<T> value) {
    galarmState state = reg.alarmState();
    state.*field = value;
    reg.assumeAlarmState(state);
}

namespace regtest {

struct LogLine {
    std::string text;
    int kind;
    int noWindow;
};

class LogRecorder : public plogRecordSink {
public:
    void sendLogRecord(const gdateTime&, const gstr& text, int kind, int noWindow) override {
        std::lock_guard<std::mutex> hold(lock);
        lines.push_back({std::string(text.view()), kind, noWindow});
    }
    std::vector<LogLine> take() {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<LogLine> out;
        out.swap(lines);
        return out;
    }
    std::mutex lock;
    std::vector<LogLine> lines;
};

// An inline program block that takes any line up to its END.
class InlineBlock : public gstationObject {
public:
    int parseKeyword(int id, const gstr& value) override {
        int result = gstationObject::parseKeyword(id, value);
        return result == unknownKeyword ? accepted : result;
    }
};

// Records which control programs started, by the reference's field name.
class ProgramRecorder : public gregisterProgramServices {
public:
    gstationObject* createInlineProgram() override { return new InlineBlock; }
    int canStart() override { return allowed; }
    void startEventTask(gregister& reg, gdatabaseObject*, gstationObject* block) override {
        const char* which = block == reg.controlProgram(gregister::control::on).inlineBlock.get()       ? "ON"
                            : block == reg.controlProgram(gregister::control::off).inlineBlock.get()    ? "OFF"
                            : block == reg.controlProgram(gregister::control::ack).inlineBlock.get()    ? "ACK"
                            : block == reg.controlProgram(gregister::control::mask).inlineBlock.get()   ? "MASK"
                            : block == reg.controlProgram(gregister::control::unmask).inlineBlock.get() ? "UNMASK"
                            : block == reg.controlProgram(gregister::control::value).inlineBlock.get()  ? "VALUE"
                                                                           : "?";
        started.push_back(std::string(reg.name.view()) + ":" + which);
    }
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(started);
        return out;
    }
    int allowed = 1;
    std::vector<std::string> started;
};

class ListenerRecorder : public gregisterListener {
public:
    void stateChanged(int) override { ++redraws; }
    void refresh() override { ++refreshes; }
    void setBlinking(int on) override { blinking = on; ++blinkCalls; }
    void setAlarmPending(int p) override { pending = p; }
    int redraws = 0, refreshes = 0, blinkCalls = 0, blinking = -1, pending = -1;
};

// A client connection over a memory stream; failing makes every flush throw.
class TestConnection : public gregisterClientConnection {
public:
    explicit TestConnection(uint32_t version, int state = running) : state(state) { stream.setPeerVersion(version); }
    gmutexHandle& connectionMutex() override { return mutex; }
    gstream& connectionStream() override { return failing ? static_cast<gstream&>(broken) : stream; }
    int connectionState() override { return state; }
    void closeConnection() override {
        state = closed;
        ++closes;
    }
    std::vector<uint8_t> take() {
        stream.flush();
        std::vector<uint8_t> out = stream.bytes();
        stream.setBytes(std::vector<uint8_t>{});
        return out;
    }

    class BrokenStream : public gstream {
    public:
        void writeRaw(const void*, int32_t) override { throw fsocketError(fsocketError::closedOrReset); }
        void readRaw(void*, int32_t) override { throw fsocketError(fsocketError::closedOrReset); }
    };

    gmutex mutex;
    gmemoryStream stream;
    BrokenStream broken;
    int state;
    int failing = 0;
    int closes = 0;
};

class TestClients : public gregisterClientList {
public:
    gmutexHandle& listMutex() override { return mutex; }
    int32_t connectionCount() override { return static_cast<int32_t>(connections.size()); }
    gregisterClientConnection* connectionAt(int32_t i) override { return connections[i]; }
    gmutex mutex;
    std::vector<gregisterClientConnection*> connections;
};

// Bytes of a message as the stream writes them.
inline std::vector<uint8_t> nameBytes(const char* name) {
    gmemoryStream s;
    gstr(name).writeTo(s);
    s.flush();
    return s.bytes();
}

inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A work item that runs a function on the executor.
class RunOnExecutor : public grequest {
public:
    explicit RunOnExecutor(std::function<void()> work) : work(std::move(work)) {}
    void execute() override { work(); }
    std::function<void()> work;
};

// Runs the jobs on threads of their own, all at once, and waits for them all. Threads that
// wait for each other forever cannot be joined, so a hang stops the whole test program
// with the message.
inline void runTogether(const char* what, std::vector<std::function<void()>> jobs) {
    std::atomic<size_t> finished{0};
    std::vector<std::thread> threads;
    for (std::function<void()>& job : jobs) {
        threads.emplace_back([&finished, &job] {
            job();
            ++finished;
        });
    }
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (finished.load() < threads.size()) {
        if (std::chrono::steady_clock::now() > limit) {
            std::fprintf(stderr, "%s: the threads still wait for each other after 30 s\n", what);
            std::abort();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (std::thread& t : threads) t.join();
}

class RegisterTest : public ::testing::Test {
protected:
    void SetUp() override {
        setRegisterDataStationFile("/some/folder/site.stn");
        gregisterInstallKinds();
        stationKeywordTable();
        gworkQueue::instance().start();
        log = std::make_shared<LogRecorder>();
        plog::addRecordSink(log);
        resetLocalAlarmCounts();
        gundefinedObjects = 0;
        galarmSoundFlag = 0;
    }
    void TearDown() override {
        drain();
        plog::removeRecordSink(log.get());
        localRegisterTable().clear();
        resetLocalAlarmCounts();
        gundefinedObjects = 0;
    }

    // Runs everything posted so far (and what that posts in turn, one level deep), and writes
    // what it gave the data links.
    static void drain() {
        struct Nothing : grequest {
            void execute() override {}
        };
        for (int i = 0; i < 3; ++i) gworkQueue::instance().post(new Nothing, gworkQueue::posting::waitUntilRun);
        // The data links' batches are written by a thread of their own.
        gdataLinkOutput::waitUntilWritten();
    }

    // Lines "KEYWORD value"; END is added. Returns the register, or null when the block
    // was refused; result holds the first refusal (or the END's result).
    gregister* define(const char* kind, const char* name, std::vector<std::string> lines, int* result = nullptr) {
        gobjectKind* k = gobjectKindTable().find(gstr(kind));
        if (!k) return nullptr;
        auto* reg = static_cast<gregister*>(k->defineObject(gstr(name)));
        if (!reg) return nullptr;
        lines.push_back("END");
        for (const std::string& line : lines) {
            size_t cut = line.find(' ');
            std::string word = line.substr(0, cut);
            std::string value = cut == std::string::npos ? "" : line.substr(cut + 1);
            const gkeyword* keyword = gfindStationKeyword(gstr(word.c_str()));
            int r = keyword ? reg->dispatchKeyword(keyword->id, gstr(value.c_str())) : 2;
            if (r != 0 && r != 1) {
                if (result) *result = r;
                return nullptr;
            }
            if (result) *result = r;
        }
        return reg;
    }

    gregister* bistate(const char* name, std::vector<std::string> lines = {}) {
        return define("BISTATE_REG", name, std::move(lines));
    }

    platform::TestHome home{"orvant-registers"};
    std::shared_ptr<LogRecorder> log;
    ProgramRecorder programs;
    TestClients clients;

    // What every register test installs: the recorders above.
    gregisterServices registerServices() { return {.programs = &programs, .clients = &clients}; }
    gservicesScope<gregisterServices> services{registerServices()};
};

}  // namespace regtest
