// The sound events: their registration (only the first time), the speaker sequence, a sound
// layer without an audio output, and with one: every event's way, and no sound file that
// stops the window.
#include "app/geventsounds.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/controls/ghelpfile.h"
#include "app/gsoundoutput.h"
#include "app/core/gsoundfile.h"
#include "app/core/soundfiletestsupport.h"
#include "app/core/gpreferences.h"
#include "app/gguithread.h"
#include "app/gmainframelink.h"
#include "app/gqtguiservices.h"
#include "foundation/gfoundationservices.h"
#include "foundation/gregistrykey.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/testfolders.h"
#include "platform/testwait.h"
#include "resources/stringids.h"

namespace {

using platform::RegistryRoot;
using platform::RegistryStore;
using platform::RegistryType;

constexpr char appKey[] = "AppEvents\\Schemes\\Apps\\halvrun";

std::string stringAt(RegistryRoot root, const std::string& key) {
    auto v = RegistryStore::instance().getValue(root, key, "");
    if (!v || v->type != RegistryType::string) return "<none>";
    return std::string(v->data.begin(), v->data.end());
}

TEST(SoundRegistration, RegistersEveryEventOnceAndKeepsTheUsersChoices) {
    platform::TestHome home{"orvant-sounds"};
    const std::string alarm = "/usr/share/sounds/alarm.wav";
    gregistryKey().writeString("DefaultAlarmSound", alarm.c_str());

    EXPECT_EQ(registerSoundEvents("halvrun"), 1);
    EXPECT_EQ(stringAt(RegistryRoot::currentUser, appKey), std::string("ORVANT", 7));  // with its terminator
    const char* labels[soundEventCount] = {"Alarm", "Remote Connection Established", "Remote Connection Closed",
                                           "Remote Connection Lost", "Serial Port Timeout",
                                           "Serial Port Timeout Cleared"};
    for (int i = 0; i < soundEventCount; ++i) {
        const std::string name = soundEventName(static_cast<gsoundEvent>(i));
        EXPECT_EQ(stringAt(RegistryRoot::currentUser, "AppEvents\\EventLabels\\" + name), std::string(labels[i]) + '\0');
        EXPECT_TRUE(RegistryStore::instance().keyExists(RegistryRoot::currentUser, std::string(appKey) + "\\" + name));
    }
    const std::string current = std::string(appKey) + "\\ORVANT_Alarm\\.current";
    EXPECT_EQ(stringAt(RegistryRoot::currentUser, current), alarm);  // written without a terminator

    // The user picks another sound; later starts leave it, and the machine's default too.
    const std::string chosen = "/home/op/siren.wav";
    RegistryStore::instance().setValue(RegistryRoot::currentUser, current, "", RegistryType::string, chosen.data(),
                                       chosen.size());
    gregistryKey().writeString("DefaultAlarmSound", "/other.wav");
    EXPECT_EQ(registerSoundEvents("halvrun"), 0);
    EXPECT_EQ(stringAt(RegistryRoot::currentUser, current), chosen);
}

TEST(SoundRegistration, WithoutAMachineDefaultTheAlarmHasNoSound) {
    platform::TestHome home{"orvant-sounds"};
    EXPECT_EQ(registerSoundEvents("halvrun"), 1);
    EXPECT_FALSE(RegistryStore::instance().keyExists(RegistryRoot::currentUser,
                                                      std::string(appKey) + "\\ORVANT_Alarm\\.current"));
}

TEST(SoundRegistration, TheApplicationIsNamedAfterItsFileWithoutExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/halvrun", "halvrun"}, {"/opt/orvant/Halvrun.exe", "Halvrun"}, {"C:halvrun.exe", "halvrun"},
        {"halvrun.x", "halvrun.x"},      {"/a.b/run", "run"},
        // Names as their bytes, whatever the locale makes of them.
        {"/usr/bin/h\xe4lvrun", "h\xe4lvrun"}, {"/opt/bin\xe4/halvrun", "halvrun"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(soundApplicationName(path), name) << path;
    EXPECT_EQ(programSoundName(), "app_tests");
}

// Set in the copy of this program that the case below runs, which then plays its own part.
constexpr char replacedCopyMark[] = "ORVANT_TEST_REPLACED_COPY";
constexpr char replacedCopyName[] = "soundname-copy";
constexpr char copyReady[] = "ready\n";
constexpr std::chrono::seconds replacedCopyBound{120};

void copyProgram(const std::filesystem::path& to) {
    std::filesystem::copy_file(platform::programFile(), to, std::filesystem::copy_options::overwrite_existing);
}

// The program's file replaced while it runs (an upgrade renames a new file over it): the
// Sounds message still names the key the sounds read, the one of the name taken at the start,
// never the system's name of a replaced file ("... (deleted)"). A copy of this program runs
// this case in a folder of the test's own, and the copy's file is replaced under it.
TEST(SoundsMessage, NamesTheStartsKeyAfterTheProgramFileIsReplaced) {
    if (std::getenv(replacedCopyMark) != nullptr) {
        // The copy: its name taken, it waits for its file's replacement.
        EXPECT_EQ(programSoundName(), replacedCopyName);
        std::cout << copyReady << std::flush;
        std::string line;
        std::getline(std::cin, line);
        EXPECT_TRUE(platform::programFile().ends_with(" (deleted)")) << platform::programFile();
        const std::string text = gsoundsMessage().marked().c_str();
        EXPECT_NE(text.find(std::string("AppEvents\\Schemes\\Apps\\") + replacedCopyName + "\\ORVANT_Alarm"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("(deleted)"), std::string::npos) << text;
        return;
    }
    platform::TempFolder folder;
    const std::filesystem::path copy = std::filesystem::path(folder.path()) / replacedCopyName;
    copyProgram(copy);
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(replacedCopyMark, "1");
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QString::fromStdString(copy.string()),
                  {"--gtest_filter=SoundsMessage.NamesTheStartsKeyAfterTheProgramFileIsReplaced"});
    constexpr int boundMs = std::chrono::milliseconds(replacedCopyBound).count();
    ASSERT_TRUE(program.waitForStarted(boundMs));
    QByteArray said;
    while (!said.contains(copyReady) && program.state() == QProcess::Running && program.waitForReadyRead(boundMs))
        said += program.readAllStandardOutput();
    ASSERT_TRUE(said.contains(copyReady)) << said.toStdString();
    std::filesystem::path fresh = copy;
    fresh += ".new";
    copyProgram(fresh);
    std::filesystem::rename(fresh, copy);
    program.write("replaced\n");
    program.closeWriteChannel();
    const bool ended = program.waitForFinished(boundMs);
    said += program.readAllStandardOutput();
    if (!ended) {
        program.kill();
        program.waitForFinished(boundMs);
    }
    ASSERT_TRUE(ended) << said.toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << said.toStdString();
}

TEST(AlarmBeeps, TheSequenceFillsOneBlinkPeriod) {
    struct caseRow {
        uint32_t interval;
        std::vector<gbeep> beeps;
    };
    const caseRow cases[] = {
        {1000, {{200, 200}, {200, 200}, {200, 0}}},
        {500, {{100, 100}, {100, 100}, {100, 0}}},  // a fifth of exactly 100 ms still counts
        {400, {{133, 133}, {133, 0}}},
        {300, {{100, 100}, {100, 0}}},
        {250, {{250, 0}}},
        {0, {{0, 0}}},
    };
    for (const caseRow& c : cases) EXPECT_EQ(alarmBeepSequence(c.interval), c.beeps) << c.interval;
}

TEST(AlarmBeeps, SamplesHoldTheTonesAndSilences) {
    const int rate = 8000;
    const std::vector<int16_t> s = beepSamples({{10, 5}, {10, 0}}, alarmBeepHz, rate);
    ASSERT_EQ(s.size(), size_t(8000 * 25 / 1000));
    const auto loud = [&](size_t from, size_t to) {
        int16_t peak = 0;
        for (size_t i = from; i < to; ++i) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(s[i])));
        return peak;
    };
    EXPECT_GT(loud(0, 80), 10000);
    EXPECT_EQ(loud(80, 120), 0);
    EXPECT_GT(loud(120, 200), 10000);
}

class collectingFrame : public gmainFrameReceiver {
public:
    QWidget* window() override { return nullptr; }
    void addLogLine(const gstr& line, int) override { lines.emplace_back(line.data(), size_t(line.length())); }
    std::vector<std::string> lines;
};

// Without an audio output every sound is silent, and the program says so once, when the
// log is there to take it (not while the sound layer starts, before the log file and its
// window exist).
TEST(SoundsWithoutOutput, OneLogLineAndSilence) {
    platform::TestHome home{"orvant-sounds"};
    gguiThread gui;
    gqtGuiServices services;
    gservicesScope<gfoundationServices> installed{{.gui = &services}};
    collectingFrame frame;
    setMainFrameReceiver(&frame);
    registerSoundEvents("halvrun");
    const std::string current = std::string(appKey) + "\\ORVANT_Connect\\.current";
    const std::string file = "/nowhere/connect.wav";
    RegistryStore::instance().setValue(RegistryRoot::currentUser, current, "", RegistryType::string, file.data(),
                                       file.size());
    {
        geventSounds sounds("halvrun", [] { return false; });
        EXPECT_FALSE(sounds.hasOutput());
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(frame.lines.size(), 0u);
        sounds.logMissingOutput();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        ASSERT_EQ(frame.lines.size(), 1u);
        EXPECT_NE(frame.lines[0].find("no audio output"), std::string::npos) << frame.lines[0];

        for (const bool speaker : {false, true}) {
            gpreferences::useSpeaker = speaker;
            for (int i = 0; i < soundEventCount; ++i) playEventSound(i, true);
            playEventSoundNamed("ORVANT_Timeout");
            playEventSoundNamed("not an event");
            sounds.beep(1000);
            sounds.logMissingOutput();
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
            EXPECT_EQ(sounds.lastPlayed(), geventSounds::played::nothing);
        }
        gpreferences::useSpeaker = 0;
        EXPECT_EQ(frame.lines.size(), 1u);  // the line is written once, not at every sound
    }
    setMainFrameReceiver(nullptr);
}

// A sound file on a file system that does not answer silences no other event, and holds no
// end: its read is left to itself past its bound, said once in the log, and a new reader
// reads the other events' files; a later play of that file sounds as one without a file at
// once. The sounds' end waits for the reader left no longer than its bound, and the reader
// counts as running (the program's end then leaves it alone) until its read comes back.
TEST(SoundsWithAFileSystemThatDoesNotAnswer, TheReaderIsLeftAndTheOtherEventsPlay) {
    platform::TestHome home{"orvant-sounds"};
    platform::TempFolder folder{"orvant-sounds-files"};
    gguiThread gui;
    gqtGuiServices services;
    gservicesScope<gfoundationServices> installed{{.gui = &services}};
    collectingFrame frame;
    setMainFrameReceiver(&frame);
    registerSoundEvents("halvrun");
    const std::string stuck = folder.at("on-a-dead-mount.wav");
    const std::string good = folder.at("connect.wav");
    std::ofstream(good, std::ios::binary) << soundtest::toneFile(441);
    const auto assign = [](gsoundEvent event, const std::string& path) {
        const std::string key = std::string(appKey) + "\\" + soundEventName(event) + "\\.current";
        RegistryStore::instance().setValue(RegistryRoot::currentUser, key, "", RegistryType::string, path.data(),
                                           path.size());
    };
    assign(gsoundEvent::alarm, stuck);
    assign(gsoundEvent::connect, good);

    // The read of the stuck file comes back only when the test lets it (at the latest when a
    // watch gives up on the test, so that a fault fails it rather than holding it).
    struct gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        void let() {
            {
                std::lock_guard lock(mutex);
                open = true;
            }
            opened.notify_all();
        }
    };
    auto held = std::make_shared<gate>();
    const auto read = [held, stuck](const std::string& path) {
        if (path == stuck) {
            std::unique_lock lock(held->mutex);
            held->opened.wait(lock, [&] { return held->open; });
        }
        return readSoundFile(path);
    };
    std::thread watch([held] {
        std::unique_lock lock(held->mutex);
        if (!held->opened.wait_for(lock, platform::conditionWait, [&] { return held->open; })) {
            lock.unlock();
            std::fprintf(stderr, "FAILED: the stuck read held the test\n");
            held->let();
        }
    });
    {
        auto sounds = std::make_unique<geventSounds>("halvrun", [] { return true; }, read);
        sounds->play(gsoundEvent::alarm, true);
        sounds->play(gsoundEvent::connect, false);
        ASSERT_TRUE(platform::eventually([&] {
            QCoreApplication::processEvents();
            return sounds->decidedPlays() > 0;
        })) << "the other event's file was never read";
        EXPECT_EQ(sounds->lastFile(), good);
        EXPECT_EQ(sounds->lastPlayed(), geventSounds::played::file);
        EXPECT_EQ(geventSounds::threadsRunning(), 2) << "the reader left and the new one";
        const auto naming = [&] {
            QCoreApplication::processEvents();
            return std::count_if(frame.lines.begin(), frame.lines.end(), [&](const std::string& l) {
                return l.find(stuck) != l.npos && l.find("does not answer") != l.npos;
            });
        };
        EXPECT_EQ(naming(), 1);
        // Played again: at once as without a file, and no other reader is left to it.
        const uint64_t decided = sounds->decidedPlays();
        sounds->play(gsoundEvent::alarm, true);
        EXPECT_EQ(sounds->decidedPlays(), decided + 1);
        EXPECT_EQ(sounds->lastPlayed(), geventSounds::played::defaultSound);
        sounds->play(gsoundEvent::connect, false);
        EXPECT_TRUE(platform::eventually([&] {
            QCoreApplication::processEvents();
            return sounds->decidedPlays() > decided + 1;
        }));
        EXPECT_EQ(sounds->lastPlayed(), geventSounds::played::file);
        EXPECT_EQ(geventSounds::threadsRunning(), 2);
        EXPECT_EQ(naming(), 1) << "the reader left is said once";
        sounds.reset();
        EXPECT_EQ(geventSounds::threadsRunning(), 1) << "only the reader left is still in its read";
    }
    held->let();
    watch.join();
    EXPECT_TRUE(platform::eventually([] { return geventSounds::threadsRunning() == 0; }))
        << "the reader left never ended once its read came back";
    setMainFrameReceiver(nullptr);
}

// A read of a sound file that comes back only when the test lets it, and says when it began.
struct heldSoundRead {
    std::mutex mutex;
    std::condition_variable changed;
    bool began = false;
    bool open = false;
    void wait() {
        std::unique_lock lock(mutex);
        began = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    bool waitBegun() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, platform::conditionWait, [&] { return began; });
    }
    void let() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
};

// The sounds' end while an alarm's file read does not come back, before the watch has left
// its reader (an alarm a moment before the program ends): the end waits for that reader no
// longer than its bound, and leaves it in its read, counted as running.
TEST(SoundsWithAFileSystemThatDoesNotAnswer, AnEndDuringTheReadWaitsOnlyItsBound) {
    platform::TestHome home{"orvant-sounds"};
    platform::TempFolder folder{"orvant-sounds-files"};
    gguiThread gui;
    gqtGuiServices services;
    gservicesScope<gfoundationServices> installed{{.gui = &services}};
    registerSoundEvents("halvrun");
    const std::string stuck = folder.at("on-a-dead-mount.wav");
    const std::string key = std::string(appKey) + "\\" + soundEventName(gsoundEvent::alarm) + "\\.current";
    RegistryStore::instance().setValue(RegistryRoot::currentUser, key, "", RegistryType::string, stuck.data(),
                                       stuck.size());
    auto held = std::make_shared<heldSoundRead>();
    const auto read = [held, stuck](const std::string& path) {
        if (path == stuck) held->wait();
        return readSoundFile(path);
    };
    auto sounds = std::make_unique<geventSounds>("halvrun", [] { return true; }, read);
    sounds->play(gsoundEvent::alarm, true);
    ASSERT_TRUE(held->waitBegun()) << "the alarm's file was never read";
    {
        platform::boundWatch watch(platform::conditionWait, [held] { held->let(); });
        sounds.reset();
        EXPECT_FALSE(watch.standDown()) << "the sounds' end waited for a read that did not come back";
    }
    EXPECT_EQ(geventSounds::threadsRunning(), 1) << "the reader in its read counts as running";
    held->let();
    EXPECT_TRUE(platform::eventually([] { return geventSounds::threadsRunning() == 0; }))
        << "the reader never ended once its read came back";
}

// The tests that play through a real audio output. app_tests_sound_server runs them with a
// sound server of its own, whose only output is a null sink, and names it in this variable;
// a plain run skips them, so that no test reaches the sound server of somebody's session.
constexpr char soundServerVariable[] = "ORVANT_TEST_SOUND_SERVER";
// The sound server's process, which a test may stop and let go on.
constexpr char soundServerPidVariable[] = "ORVANT_TEST_SOUND_SERVER_PID";

class SoundsWithOutput : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv(soundServerVariable) == nullptr)
            GTEST_SKIP() << "played through a sound server of its own by app_tests_sound_server";
        ASSERT_TRUE(gsoundOutput::offersOutput(gsoundOutput::answerLimit)) << "the test's sound server offers no output";
        setMainFrameReceiver(&frame);
        registerSoundEvents("halvrun");
    }
    void TearDown() override { setMainFrameReceiver(nullptr); }

    static void assign(gsoundEvent event, const std::string& path) {
        const std::string key = std::string(appKey) + "\\" + soundEventName(event) + "\\.current";
        RegistryStore::instance().setValue(RegistryRoot::currentUser, key, "", RegistryType::string, path.data(),
                                           path.size());
    }
    // Plays the event and waits (events running) until its play is decided.
    static void playAndWait(geventSounds& sounds, gsoundEvent event, bool allowDefault) {
        const uint64_t before = sounds.decidedPlays();
        sounds.play(event, allowDefault);
        ASSERT_TRUE(platform::eventually([&] {
            QCoreApplication::processEvents();
            return sounds.decidedPlays() > before;
        })) << "the play of " << soundEventName(event) << " was never decided";
    }
    // The lines of the log window that name the file.
    size_t linesNaming(const std::string& path) {
        QCoreApplication::processEvents();
        return static_cast<size_t>(std::count_if(frame.lines.begin(), frame.lines.end(),
                                                  [&](const std::string& l) { return l.find(path) != l.npos; }));
    }
    // Waits until the outputs are listed, so that what follows plays at once.
    static void waitUntilListed(geventSounds& sounds) {
        ASSERT_TRUE(platform::eventually([&] {
            QCoreApplication::processEvents();
            return sounds.outputKnown();
        })) << "the outputs were never listed";
        ASSERT_TRUE(sounds.hasOutput());
    }
    // Waits until the output has taken a sound more than it had.
    static bool reachesTheOutput(const geventSounds& sounds, uint64_t heardBefore) {
        return platform::eventually([&] {
            QCoreApplication::processEvents();
            return sounds.soundsHeard() > heardBefore;
        });
    }

    platform::TestHome home{"orvant-sounds"};
    platform::TempFolder folder{"orvant-sounds-files"};
    gguiThread gui;
    gqtGuiServices services;
    gservicesScope<gfoundationServices> installed{{.gui = &services}};
    collectingFrame frame;
};

TEST_F(SoundsWithOutput, EachEventTakesItsWay) {
    const std::string file = folder.at("connect.wav");
    std::ofstream(file, std::ios::binary) << soundtest::toneFile(441);
    assign(gsoundEvent::connect, file);
    geventSounds sounds("halvrun");
    waitUntilListed(sounds);
    struct caseRow {
        gsoundEvent event;
        bool allowDefault;
        bool speaker;
        geventSounds::played expected;
    };
    const caseRow cases[] = {
        {gsoundEvent::connect, false, false, geventSounds::played::file},
        {gsoundEvent::timeout, false, false, geventSounds::played::nothing},  // no sound, no default: silent
        {gsoundEvent::alarm, true, false, geventSounds::played::defaultSound},
        {gsoundEvent::alarm, true, true, geventSounds::played::beeps},  // the speaker instead of the sound
        {gsoundEvent::connect, false, true, geventSounds::played::file},  // the speaker is for the alarm only
    };
    for (const caseRow& c : cases) {
        gpreferences::useSpeaker = c.speaker;
        if (c.expected == geventSounds::played::file) playAndWait(sounds, c.event, c.allowDefault);
        else sounds.play(c.event, c.allowDefault);
        EXPECT_EQ(sounds.lastPlayed(), c.expected) << soundEventName(c.event) << " speaker " << c.speaker;
    }
    gpreferences::useSpeaker = 0;
    EXPECT_TRUE(reachesTheOutput(sounds, 0));
}

// The sound played is the file whose bytes the settings hold, whatever they are: a name in
// an older system's ISO 8859-1 bytes beside its UTF-8 twin, and a Cyrillic one. Each file
// reads as a sound only when it is the file named: the twin of the first is no sound file.
TEST_F(SoundsWithOutput, TheFileWhoseBytesAreStoredIsPlayed) {
    const std::string older = folder.at("\xc5sa.wav");
    const std::string twin = folder.at("\xc3\x85sa.wav");
    const std::string cyrillic = folder.at("\xd0\xbd\xd0\xb0\xd1\x81\xd0\xbe\xd1\x81.wav");
    std::ofstream(older, std::ios::binary) << soundtest::toneFile(8);
    std::ofstream(cyrillic, std::ios::binary) << soundtest::toneFile(8);
    std::ofstream(twin) << std::string(256, 'x');
    geventSounds sounds("halvrun");
    const std::pair<const std::string&, geventSounds::played> rows[] = {{older, geventSounds::played::file},
                                                                        {twin, geventSounds::played::nothing},
                                                                        {cyrillic, geventSounds::played::file}};
    for (const auto& [path, expected] : rows) {
        SCOPED_TRACE(path);
        assign(gsoundEvent::connect, path);
        playAndWait(sounds, gsoundEvent::connect, false);
        EXPECT_EQ(sounds.lastPlayed(), expected);
    }
    EXPECT_EQ(linesNaming("sa.wav"), 1u);
}

// The window's heartbeat: a timer of the window's thread, and a watch that ends the run at
// once, naming what was under way, when the timer stands still longer than any busy machine
// would hold the thread. A frozen window's thread is never let go, so a test could only
// wait for it for ever.
class windowWatch {
public:
    using clock = std::chrono::steady_clock;
    static constexpr auto tick = std::chrono::milliseconds(10);
    static constexpr auto standstill = std::chrono::seconds(30);

    windowWatch() {
        QObject::connect(&m_heartbeat, &QTimer::timeout, [this] { m_lastTick = clock::now().time_since_epoch().count(); });
        m_heartbeat.start(tick);
        m_watch = std::thread([this] { watch(); });
    }
    ~windowWatch() {
        m_done = true;
        m_watch.join();
    }
    void now(const std::string& what) {
        std::lock_guard lock(m_mutex);
        m_what = what;
    }

private:
    void watch() {
        while (!m_done) {
            std::this_thread::sleep_for(tick);
            const auto still = clock::now() - clock::time_point(clock::duration(m_lastTick.load()));
            if (still <= standstill) continue;
            std::lock_guard lock(m_mutex);
            std::fprintf(stderr, "FAILED: the window's thread stood still for %lld s while %s\n",
                         static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(still).count()),
                         m_what.c_str());
            std::fflush(stderr);
            std::_Exit(EXIT_FAILURE);
        }
    }

    QTimer m_heartbeat;
    std::atomic<int64_t> m_lastTick{clock::now().time_since_epoch().count()};
    std::atomic<bool> m_done{false};
    std::mutex m_mutex;
    std::string m_what = "starting";
    std::thread m_watch;
};

// No sound file stops the window, whatever it holds or is: each is set as the alarm's sound
// and played at three blinks, then changed to a good file and back, while the window's
// heartbeat must keep beating. A file that cannot be played is said once in the log, and the
// alarm beeps as without a file; the good file reaches the output every time.
TEST_F(SoundsWithOutput, NoSoundFileStopsTheWindow) {
    const std::string goodBytes = soundtest::toneFile(4410);
    ASSERT_EQ(goodBytes.size(), 8864u);
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder.at(name), std::ios::binary) << bytes;
        return folder.at(name);
    };
    const std::string good = write("good.wav", goodBytes);
    std::vector<std::string> bad = {
        write("empty.wav", ""),
        write("cut20.wav", goodBytes.substr(0, 20)),
        write("header.wav", goodBytes.substr(0, 44)),
        write("cut1000.wav", goodBytes.substr(0, 1000)),
        write("half.wav", goodBytes.substr(0, goodBytes.size() / 2)),
        write("one-short.wav", goodBytes.substr(0, goodBytes.size() - 1)),
        write("text.wav", "not a sound, a text file\n"),
        folder.at("missing.wav"),
        folder.at("folder.wav"),
        folder.at("pipe.wav"),
    };
    ASSERT_EQ(::mkdir(folder.at("folder.wav").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(folder.at("pipe.wav").c_str(), 0600), 0);

    windowWatch window;
    geventSounds sounds("halvrun");
    waitUntilListed(sounds);
    const auto playsGood = [&](const std::string& when) {
        window.now("the good file played " + when);
        assign(gsoundEvent::alarm, good);
        const uint64_t heard = sounds.soundsHeard();
        playAndWait(sounds, gsoundEvent::alarm, true);
        EXPECT_EQ(sounds.lastPlayed(), geventSounds::played::file) << when;
        EXPECT_TRUE(reachesTheOutput(sounds, heard)) << "the good file played " << when;
    };
    playsGood("first");
    for (const std::string& path : bad) {
        SCOPED_TRACE(path);
        window.now("the alarm played " + path);
        assign(gsoundEvent::alarm, path);
        const uint64_t sent = sounds.soundsSent();
        for (int blink = 0; blink < 3; ++blink) {
            playAndWait(sounds, gsoundEvent::alarm, true);
            EXPECT_EQ(sounds.lastPlayed(), geventSounds::played::defaultSound);
        }
        EXPECT_EQ(sounds.soundsSent(), sent) << "no sound is played of a file that cannot be";
        EXPECT_EQ(linesNaming(path), 1u) << "a file that cannot be played is said once";
        playsGood("after " + path);
        window.now("the alarm played " + path + " once more");
        assign(gsoundEvent::alarm, path);
        playAndWait(sounds, gsoundEvent::alarm, true);
        EXPECT_EQ(sounds.lastPlayed(), geventSounds::played::defaultSound);
    }
    // Posted from another thread, as the registers post an alarm's sound.
    window.now("an alarm posted from another thread");
    assign(gsoundEvent::alarm, good);
    const uint64_t before = sounds.decidedPlays();
    std::thread([] { playEventSound(static_cast<int>(gsoundEvent::alarm), true); }).join();
    EXPECT_TRUE(platform::eventually([&] {
        QCoreApplication::processEvents();
        return sounds.decidedPlays() > before;
    }));
    EXPECT_EQ(sounds.lastPlayed(), geventSounds::played::file);
}

// A sound file replaced under its name, in place (as cp does: the same file, new bytes),
// is read anew at the next play, whether its size changed or only its times.
TEST_F(SoundsWithOutput, AFileReplacedInPlaceIsReadAgain) {
    const std::string path = folder.at("alarm.wav");
    const std::string good = soundtest::toneFile(441);
    std::string sameSizeBroken = good;
    sameSizeBroken[3] = 'Q';  // "RIFQ"
    struct row {
        std::string bytes;
        geventSounds::played expected;
    };
    const row rows[] = {
        {good, geventSounds::played::file},
        {"not a sound\n", geventSounds::played::defaultSound},
        {good, geventSounds::played::file},
        {sameSizeBroken, geventSounds::played::defaultSound},  // the same size: only the times tell
        {soundtest::toneFile(882), geventSounds::played::file},
    };
    assign(gsoundEvent::alarm, path);
    geventSounds sounds("halvrun");
    platform::FileIdentity first{};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.bytes.size() << " bytes");
        platform::FileIdentity before{};
        const bool existed = platform::fileIdentity(path, before);
        // Written again until the file's times have moved on from the last play's.
        ASSERT_TRUE(platform::eventually([&] {
            std::ofstream(path, std::ios::binary | std::ios::trunc) << r.bytes;
            platform::FileIdentity now{};
            return platform::fileIdentity(path, now) && (!existed || !(now == before));
        }));
        platform::FileIdentity now{};
        ASSERT_TRUE(platform::fileIdentity(path, now));
        if (!existed) first = now;
        ASSERT_EQ(now.inode, first.inode) << "replaced in place";
        playAndWait(sounds, gsoundEvent::alarm, true);
        EXPECT_EQ(sounds.lastPlayed(), r.expected);
    }
}

// Stops the test's own sound server (SIGSTOP: a hung session service, a debugger) while it
// lives, and lets it go on however the test ends.
class stoppedServer {
public:
    explicit stoppedServer(pid_t server) : m_server(server), m_stopped(::kill(server, SIGSTOP) == 0) {}
    ~stoppedServer() { resume(); }
    stoppedServer(const stoppedServer&) = delete;
    stoppedServer& operator=(const stoppedServer&) = delete;
    bool stopped() const { return m_stopped; }
    void resume() {
        if (m_stopped) ::kill(m_server, SIGCONT);
        m_stopped = false;
    }

private:
    pid_t m_server;
    bool m_stopped;
};

// The test's sound server: its process (as its runner wrote it down), a new one on the same
// socket, and the streams it plays (pactl, bounded).
pid_t soundServerProcess() {
    const char* file = std::getenv("ORVANT_TEST_SOUND_SERVER_PID_FILE");
    if (file == nullptr) return 0;
    long pid = 0;
    std::ifstream(file) >> pid;
    return static_cast<pid_t>(pid);
}
bool startSoundServer() {
    const char* start = std::getenv("ORVANT_TEST_SOUND_SERVER_START");
    return start != nullptr && std::system(start) == 0;
}
int soundServerStreams() {
    FILE* p = ::popen("timeout 10 pactl list short sink-inputs 2>/dev/null", "r");
    if (p == nullptr) return -1;
    int lines = 0;
    for (int c = std::fgetc(p); c != EOF; c = std::fgetc(p)) lines += c == '\n' ? 1 : 0;
    return ::pclose(p) == 0 ? lines : -1;
}

// A sound server that stops answering, goes or is not there at the start never holds the
// window, and sounds come back once it answers again. Started with the server stopped, the
// window's timer ticks at once and sounds play once it goes on. Stopped while alarms sound
// at every blink, the sounds find it out by the bound of its answers, say once that they
// fell silent and, once it goes on, that they came back; killed and started again on the
// same socket, the same. Meanwhile the sound threads stay two (the output's and the file
// reader), and the streams on the server go once nothing plays. The sounds' end comes
// within its bound with the server still stopped and a sound waiting on it.
TEST_F(SoundsWithOutput, AServerThatStopsAnsweringNeverHoldsTheWindow) {
    ASSERT_GT(soundServerProcess(), 0) << "the sound server's runner names its process";
    const std::string good = folder.at("good.wav");
    std::ofstream(good, std::ios::binary) << soundtest::toneFile(4410);
    assign(gsoundEvent::alarm, good);

    windowWatch window;
    uint64_t ticks = 0;
    QTimer ticking;
    QObject::connect(&ticking, &QTimer::timeout, [&ticks] { ++ticks; });
    ticking.start(windowWatch::tick);
    const auto windowTicks = [&](uint64_t count) {
        const uint64_t until = ticks + count;
        return platform::eventually([&] {
            QCoreApplication::processEvents();
            return ticks >= until;
        });
    };
    int mostThreads = 0;
    // An alarm at every blink until the condition holds. The blinks are longer than the
    // test server's output takes to play the sound out (its null sink plays in blocks of
    // two seconds), so that a blink's sound is not cut short by the next.
    const uint64_t blinkTicks = 300;
    const auto blink = [&](geventSounds& sounds, const std::function<bool()>& condition) {
        playAndWait(sounds, gsoundEvent::alarm, true);
        const uint64_t until = ticks + blinkTicks;
        while (ticks < until) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
            mostThreads = std::max(mostThreads, geventSounds::threadsRunning());
            if (condition()) return true;
        }
        return false;
    };
    const auto blinkUntil = [&](geventSounds& sounds, const std::function<bool()>& condition) {
        return platform::eventually([&] { return blink(sounds, condition); }, std::chrono::minutes(2));
    };
    const auto linesSaying = [&](const char* text) {
        QCoreApplication::processEvents();
        return std::count_if(frame.lines.begin(), frame.lines.end(),
                             [&](const std::string& l) { return l.find(text) != l.npos; });
    };
    const char silent[] = "does not answer or has gone";
    const char back[] = "The sound server answers again";
    {
        window.now("the sounds started with the sound server stopped");
        stoppedServer stopped(soundServerProcess());
        ASSERT_TRUE(stopped.stopped());
        geventSounds sounds("halvrun");
        sounds.logMissingOutput();
        EXPECT_TRUE(windowTicks(20));
        stopped.resume();
        window.now("the sound server went on after the sounds started");
        const uint64_t heard = sounds.soundsHeard();
        EXPECT_TRUE(blinkUntil(sounds, [&] { return sounds.soundsHeard() > heard; }))
            << "no sound once a server stopped at the start went on";
    }
    window.now("the sound server answered");
    auto sounds = std::make_unique<geventSounds>("halvrun");
    sounds->logMissingOutput();
    waitUntilListed(*sounds);
    uint64_t heard = sounds->soundsHeard();
    playAndWait(*sounds, gsoundEvent::alarm, true);
    ASSERT_TRUE(reachesTheOutput(*sounds, heard));
    EXPECT_EQ(geventSounds::threadsRunning(), 2) << "the output's thread and the file reader";
    // Said once when the sounds fell silent, and once when they came back.
    // (An output missing at the start is said as such.)
    const auto silences = [&] { return linesSaying(silent) + linesSaying("There is no audio output"); };
    const auto saidInTurn = [&](const char* when) { EXPECT_EQ(linesSaying(back), silences()) << when; };
    saidInTurn("at the start");
    const auto silentBefore = silences();
    {
        stoppedServer stopped(soundServerProcess());
        ASSERT_TRUE(stopped.stopped());
        window.now("alarms played with the sound server stopped");
        EXPECT_TRUE(blinkUntil(*sounds, [&] { return !sounds->hasOutput(); }))
            << "the sounds never found the server stopped";
        for (int more = 0; more < 3; ++more) blink(*sounds, [] { return false; });
        EXPECT_EQ(silences(), silentBefore + 1);
        EXPECT_EQ(linesSaying(back), silentBefore);
    }
    window.now("alarms played after the sound server went on");
    heard = sounds->soundsHeard();
    EXPECT_TRUE(blinkUntil(*sounds, [&] { return sounds->soundsHeard() > heard; })) << "no sound after the server went on";
    saidInTurn("after the server went on");
    EXPECT_TRUE(platform::eventually([] { return soundServerStreams() == 0; }))
        << soundServerStreams() << " streams stay on the server with nothing to play";

    window.now("alarms played with the sound server killed");
    ASSERT_EQ(::kill(soundServerProcess(), SIGKILL), 0);
    const auto silentBeforeKill = silences();
    EXPECT_TRUE(blinkUntil(*sounds, [&] { return !sounds->hasOutput(); })) << "the sounds never found the server gone";
    EXPECT_EQ(silences(), silentBeforeKill + 1);
    ASSERT_TRUE(startSoundServer()) << "the sound server did not start again";
    window.now("alarms played after the sound server started again");
    heard = sounds->soundsHeard();
    EXPECT_TRUE(blinkUntil(*sounds, [&] { return sounds->soundsHeard() > heard; }))
        << "no sound after the server started again";
    saidInTurn("after the server started again");
    EXPECT_TRUE(platform::eventually([] { return soundServerStreams() == 0; }))
        << soundServerStreams() << " streams stay on the new server with nothing to play";
    EXPECT_LE(mostThreads, 2) << "sound threads grew while the server stopped answering";

    stoppedServer stopped(soundServerProcess());
    ASSERT_TRUE(stopped.stopped());
    window.now("an alarm played with the sound server stopped");
    sounds->play(gsoundEvent::alarm, true);
    EXPECT_TRUE(windowTicks(5));
    window.now("the sounds ended with the sound server stopped");
    sounds.reset();
    EXPECT_EQ(geventSounds::threadsRunning(), 0) << "a sound thread outlived the sounds' end";
    EXPECT_TRUE(windowTicks(5));
}

// What an output thread of the tests' own tells, kept for the test's thread to wait for.
struct toldByTheOutput {
    std::mutex mutex;
    std::condition_variable changed;
    bool output = false;
    int written = 0;
    int heard = 0;
    std::vector<std::chrono::milliseconds> pauses;

    gsoundOutput::listener listener(const std::shared_ptr<toldByTheOutput>& self) {
        gsoundOutput::listener tell;
        const auto note = [self](const std::function<void(toldByTheOutput&)>& change) {
            {
                std::lock_guard lock(self->mutex);
                change(*self);
            }
            self->changed.notify_all();
        };
        tell.changed = [note](bool any) { note([any](toldByTheOutput& t) { t.output = any; }); };
        tell.written = [note] { note([](toldByTheOutput& t) { ++t.written; }); };
        tell.heard = [note] { note([](toldByTheOutput& t) { ++t.heard; }); };
        tell.pausing = [note](std::chrono::milliseconds pause) {
            note([pause](toldByTheOutput& t) { t.pauses.push_back(pause); });
        };
        return tell;
    }
    bool waitUntil(const std::function<bool(const toldByTheOutput&)>& condition) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, platform::conditionWait, [&] { return condition(*this); });
    }
};

// The test's sound server, started again however a test that killed it ends.
struct soundServerStartedAgain {
    bool started = false;
    bool start() {
        started = startSoundServer();
        return started;
    }
    ~soundServerStartedAgain() {
        if (!started) startSoundServer();
    }
};

// A sound server that stays away: the pause before each new connection doubles from the
// shortest up to the longest and stays there, so that sounds come back within the longest
// pause of the server's return however long it was away.
TEST_F(SoundsWithOutput, ThePauseBetweenConnectionsGrowsToTheLongestAndNoFurther) {
    ASSERT_GT(soundServerProcess(), 0) << "the sound server's runner names its process";
    auto told = std::make_shared<toldByTheOutput>();
    const std::shared_ptr<gsoundOutput> out = gsoundOutput::start("pause test", told->listener(told));
    ASSERT_TRUE(out);
    ASSERT_TRUE(told->waitUntil([](const toldByTheOutput& t) { return t.output; })) << "no output at the start";
    {
        std::lock_guard lock(told->mutex);
        told->pauses.clear();
    }
    soundServerStartedAgain server;
    ASSERT_EQ(::kill(soundServerProcess(), SIGKILL), 0);
    // Enough failed connections for the pauses to reach the longest and stay: one more
    // doubling past it would be the fault.
    constexpr size_t pausesSeen = 6;
    const auto pastTheLongest = [](const toldByTheOutput& t) {
        return std::any_of(t.pauses.begin(), t.pauses.end(),
                           [](std::chrono::milliseconds p) { return p > gsoundOutput::longestRetry; });
    };
    ASSERT_TRUE(told->waitUntil([&](const toldByTheOutput& t) { return t.pauses.size() >= pausesSeen || pastTheLongest(t); }))
        << "the output stopped trying to connect";
    std::vector<std::chrono::milliseconds> pauses;
    {
        std::lock_guard lock(told->mutex);
        pauses = told->pauses;
    }
    ASSERT_GE(pauses.size(), 2u);
    EXPECT_EQ(pauses.front(), gsoundOutput::shortestRetry);
    for (size_t i = 1; i < pauses.size(); ++i) {
        EXPECT_EQ(pauses[i], std::min(2 * pauses[i - 1], std::chrono::milliseconds(gsoundOutput::longestRetry)))
            << "pause " << i << " of " << testing::PrintToString(pauses);
    }
    EXPECT_EQ(pauses.back(), gsoundOutput::longestRetry) << testing::PrintToString(pauses);
    {
        std::lock_guard lock(told->mutex);
        told->output = false;
    }
    ASSERT_TRUE(server.start()) << "the sound server did not start again";
    EXPECT_TRUE(told->waitUntil([](const toldByTheOutput& t) { return t.output; }))
        << "no output once the server was back";
    EXPECT_TRUE(out->end(std::chrono::steady_clock::now() + platform::conditionWait));
}

// Sounds of one voice, each cut short by the next while the server plays it out: a stream
// that goes has the library's callbacks into it taken away and its wait for the play-out
// cancelled first, so that the server's answers that come after it (the play-out's, the
// stream's end) reach nothing freed (the sanitizer build stops at a use of freed memory). The
// last plays out whole.
TEST_F(SoundsWithOutput, ASoundCutShortWhileItPlaysOutLeavesNothingForTheServerToCall) {
    const std::string file = soundtest::toneFile(44100);  // a second
    auto samples = std::make_shared<gsoundSamples>();
    ASSERT_EQ(parseSoundFile(reinterpret_cast<const uint8_t*>(file.data()), file.size(), *samples),
              gsoundFileError::none);
    auto told = std::make_shared<toldByTheOutput>();
    const std::shared_ptr<gsoundOutput> out = gsoundOutput::start("cut test", told->listener(told));
    ASSERT_TRUE(out);
    ASSERT_TRUE(told->waitUntil([](const toldByTheOutput& t) { return t.output; })) << "no output";
    constexpr int voice = static_cast<int>(gsoundEvent::alarm);
    constexpr int soundsPlayed = 4;
    for (int i = 1; i <= soundsPlayed; ++i) {
        out->play(voice, samples);
        ASSERT_TRUE(told->waitUntil([i](const toldByTheOutput& t) { return t.written >= i; }))
            << "sound " << i << " was never handed to the server whole";
    }
    EXPECT_TRUE(told->waitUntil([](const toldByTheOutput& t) { return t.heard >= 1; }))
        << "the last sound never played out";
    EXPECT_TRUE(platform::eventually([] { return soundServerStreams() == 0; }))
        << soundServerStreams() << " streams stay on the server with nothing to play";
    EXPECT_TRUE(out->end(std::chrono::steady_clock::now() + platform::conditionWait));
}

// The output ends, or its server dies, while a sound plays out: the connection goes with the
// stream on it, and the library's last word to the stream (its end, as the connection goes)
// reaches nothing freed (the sanitizer build stops at a use of freed memory).
TEST_F(SoundsWithOutput, AConnectionThatGoesWhileASoundPlaysLeavesNothingForTheLibraryToCall) {
    const std::string file = soundtest::toneFile(10 * 44100);  // ten seconds
    auto samples = std::make_shared<gsoundSamples>();
    ASSERT_EQ(parseSoundFile(reinterpret_cast<const uint8_t*>(file.data()), file.size(), *samples),
              gsoundFileError::none);
    for (const bool serverDies : {false, true}) {
        SCOPED_TRACE(serverDies ? "the server dies" : "the output ends");
        auto told = std::make_shared<toldByTheOutput>();
        const std::shared_ptr<gsoundOutput> out = gsoundOutput::start("gone test", told->listener(told));
        ASSERT_TRUE(out);
        ASSERT_TRUE(told->waitUntil([](const toldByTheOutput& t) { return t.output; })) << "no output";
        out->play(static_cast<int>(gsoundEvent::alarm), samples);
        ASSERT_TRUE(platform::eventually([] { return soundServerStreams() == 1; })) << "the sound never played";
        if (serverDies) {
            soundServerStartedAgain server;
            {
                std::lock_guard lock(told->mutex);
                told->pauses.clear();
            }
            ASSERT_EQ(::kill(soundServerProcess(), SIGKILL), 0);
            // The connection was dropped: the output waits to try again.
            EXPECT_TRUE(told->waitUntil([](const toldByTheOutput& t) { return !t.pauses.empty(); }))
                << "the connection to a dead server stays";
            ASSERT_TRUE(server.start()) << "the sound server did not start again";
        }
        EXPECT_TRUE(out->end(std::chrono::steady_clock::now() + platform::conditionWait));
    }
}

// The Sounds message names every event (its example command is run in the registry
// commands' tests).
// (A name of other bytes is spelled for the shell: the registry commands' test runs it.)
TEST(SoundsMessage, NamesEveryEventAndTheKeyOfTheProgramsOwnName) {
    for (const std::string name : {"halvrun", "orvant-station"}) {
        const std::string text = gsoundsMessage(name).marked().c_str();
        for (int e = 0; e < soundEventCount; ++e)
            EXPECT_NE(text.find(soundEventName(static_cast<gsoundEvent>(e))), std::string::npos) << e;
        EXPECT_NE(text.find("AppEvents\\Schemes\\Apps\\" + name + "\\ORVANT_Alarm\\.current"), std::string::npos)
            << text;
    }
    // The program's own, by default.
    EXPECT_EQ(gsoundsMessage().marked(), gsoundsMessage("app_tests").marked());
}

// A PATH or program folder on a share that does not answer: the message comes at the look's
// bound with the tool's plain name, and names the tool as found once the look returns,
// which runs only once.
TEST(SoundsMessage, ALookForTheRegistryToolThatDoesNotAnswerLeavesThePlainName) {
    platform::heldGate folders;
    std::atomic<int> looks{0};
    gregistryCommandLook look([&folders, &looks] {
        ++looks;
        folders.pass();
        return std::string("/found/orvant-registry");
    });
    {
        platform::boundWatch watch(std::chrono::seconds(20), [&folders] { folders.release(); });
        const std::string text = gsoundsMessage("halvrun", look, std::chrono::milliseconds(50)).marked().c_str();
        EXPECT_FALSE(watch.standDown()) << "the message waited for the look";
        EXPECT_NE(text.find("orvant-registry "), std::string::npos) << text;
        EXPECT_EQ(text.find("/found/"), std::string::npos) << text;
    }
    folders.release();
    EXPECT_TRUE(platform::eventually([&] {
        return std::string(gsoundsMessage("halvrun", look, std::chrono::milliseconds(50)).marked().c_str())
                   .find("/found/orvant-registry") != std::string::npos;
    }));
    EXPECT_EQ(looks.load(), 1);
}

}  // namespace
