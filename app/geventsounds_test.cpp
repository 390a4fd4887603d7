// The sound events: their registration (only the first time), the speaker sequence, and a
// sound layer without an audio output.
#include "app/geventsounds.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSoundEffect>
#include <fstream>

#include "app/controls/ghelpfile.h"
#include "app/core/gpreferences.h"
#include "app/gguithread.h"
#include "app/gmainframelink.h"
#include "app/gqtguiservices.h"
#include "foundation/gfoundationservices.h"
#include "foundation/gregistrykey.h"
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
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(soundApplicationName(path), name) << path;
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
        ASSERT_EQ(frame.lines.size(), 1u);
        EXPECT_NE(frame.lines[0].find("no audio output"), std::string::npos) << frame.lines[0];

        for (const bool speaker : {false, true}) {
            gpreferences::useSpeaker = speaker;
            for (int i = 0; i < soundEventCount; ++i) playEventSound(i, true);
            playEventSoundNamed("ORVANT_Timeout");
            playEventSoundNamed("not an event");
            sounds.beep(1000);
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
            EXPECT_EQ(sounds.lastPlayed(), geventSounds::played::nothing);
        }
        gpreferences::useSpeaker = 0;
        EXPECT_EQ(frame.lines.size(), 1u);  // the line is written once, not at every sound
    }
    setMainFrameReceiver(nullptr);
}

TEST(SoundsWithOutput, EachEventTakesItsWay) {
    platform::TestHome home{"orvant-sounds"};
    registerSoundEvents("halvrun");
    const std::string file = "/nowhere/connect.wav";
    RegistryStore::instance().setValue(RegistryRoot::currentUser, std::string(appKey) + "\\ORVANT_Connect\\.current",
                                       "", RegistryType::string, file.data(), file.size());
    geventSounds sounds("halvrun", [] { return true; });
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
        sounds.play(c.event, c.allowDefault);
        EXPECT_EQ(sounds.lastPlayed(), c.expected) << soundEventName(c.event) << " speaker " << c.speaker;
    }
    gpreferences::useSpeaker = 0;
}

// A sound file of a few silent samples: 16-bit mono PCM in a RIFF WAVE file.
void writeSoundFile(const std::string& path) {
    constexpr uint32_t rate = 8000, samples = 8, bytesPerSample = 2, formatSize = 16;
    constexpr uint16_t pcm = 1, channels = 1, bits = 16;
    const auto u32 = [](std::string& out, uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
    };
    const auto u16 = [](std::string& out, uint16_t v) {
        out.push_back(char(v & 0xFF));
        out.push_back(char(v >> 8));
    };
    std::string wave = "RIFF";
    u32(wave, 36 + samples * bytesPerSample);
    wave += "WAVEfmt ";
    u32(wave, formatSize);
    u16(wave, pcm);
    u16(wave, channels);
    u32(wave, rate);
    u32(wave, rate * bytesPerSample);
    u16(wave, bytesPerSample);
    u16(wave, bits);
    wave += "data";
    u32(wave, samples * bytesPerSample);
    wave.append(samples * bytesPerSample, '\0');
    std::ofstream(path, std::ios::binary) << wave;
}

// The sound played is the file whose bytes the settings hold, whatever they are: a name in
// an older system's ISO 8859-1 bytes beside its UTF-8 twin, and a Cyrillic one. Each file
// reads as a sound only when it is the file named: the twin of the first is no sound file.
TEST(SoundsWithOutput, TheFileWhoseBytesAreStoredIsPlayed) {
    platform::TestHome home{"orvant-sounds"};
    platform::TempFolder folder{"orvant-sounds-files"};
    const std::string older = folder.at("\xc5sa.wav");
    const std::string twin = folder.at("\xc3\x85sa.wav");
    const std::string cyrillic = folder.at("\xd0\xbd\xd0\xb0\xd1\x81\xd0\xbe\xd1\x81.wav");
    writeSoundFile(older);
    writeSoundFile(cyrillic);
    // Long enough for the toolkit to read a whole header and refuse it (a shorter file would
    // keep it waiting for the rest).
    std::ofstream(twin) << std::string(256, 'x');
    registerSoundEvents("halvrun");
    const std::string current = std::string(appKey) + "\\ORVANT_Connect\\.current";
    geventSounds sounds("halvrun", [] { return true; });
    struct row {
        const std::string& path;
        QSoundEffect::Status read;
    };
    const row rows[] = {{older, QSoundEffect::Ready}, {twin, QSoundEffect::Error}, {cyrillic, QSoundEffect::Ready}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        RegistryStore::instance().setValue(RegistryRoot::currentUser, current, "", RegistryType::string, r.path.data(),
                                           r.path.size());
        sounds.play(gsoundEvent::connect, false);
        EXPECT_EQ(sounds.lastPlayed(), geventSounds::played::file);
        const QSoundEffect* effect = sounds.effect(gsoundEvent::connect);
        ASSERT_NE(effect, nullptr);
        const auto status = [&] { return effect->status(); };
        EXPECT_TRUE(platform::eventually([&] {
            QCoreApplication::processEvents();
            return status() == QSoundEffect::Ready || status() == QSoundEffect::Error;
        }));
        EXPECT_EQ(status(), r.read);
    }
}

// The Sounds message names every event (its example command is run in the registry
// commands' tests).
TEST(SoundsWithOutput, TheSoundsMessageNamesEveryEvent) {
    const std::string text = gsoundsMessage().marked().c_str();
    for (int e = 0; e < soundEventCount; ++e)
        EXPECT_NE(text.find(soundEventName(static_cast<gsoundEvent>(e))), std::string::npos) << e;
    EXPECT_NE(text.find(std::string(appKey) + "\\ORVANT_Alarm\\.current"), std::string::npos) << text;
}

}  // namespace
