#include "app/geventsounds.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QByteArray>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>
#include <cmath>
#include <numbers>

#include "app/controls/guitext.h"
#include "app/core/gpreferences.h"
#include "app/gguithread.h"
#include "foundation/gregistrykey.h"
#include "foundation/plog.h"
#include "platform/registry.h"
#include "resources/stringids.h"
#include "screens/gblink.h"

using platform::RegistryRoot;
using platform::RegistryStore;
using platform::RegistryType;

namespace {

struct eventEntry {
    const char* name;
    uint32_t label;
    bool allowsDefault;
};

constexpr eventEntry events[soundEventCount] = {
    {"ORVANT_Alarm", stringSoundEventAlarm, true},
    {"ORVANT_Connect", stringSoundEventConnect, false},
    {"ORVANT_Disconnect", stringSoundEventDisconnect, false},
    {"ORVANT_LoseConnection", stringSoundEventLoseConnection, true},
    {"ORVANT_Timeout", stringSoundEventTimeout, false},
    {"ORVANT_TimeoutClear", stringSoundEventTimeoutClear, false},
};

constexpr char appsKey[] = "AppEvents\\Schemes\\Apps\\";
constexpr char labelsKey[] = "AppEvents\\EventLabels\\";
constexpr char currentSoundKey[] = ".current";
constexpr char defaultAlarmSoundValue[] = "DefaultAlarmSound";
// A key's own (unnamed) value.
constexpr std::string_view defaultValue{""};

// The shortest part of a blink period that still makes a beep of its own.
constexpr uint32_t shortestBeepMs = 100;
constexpr uint32_t fifths = 5;
constexpr uint32_t thirds = 3;

constexpr int beepSampleRate = 22050;
constexpr double beepAmplitude = 0.5 * 32767;

geventSounds* s_instance = nullptr;  // GUI thread only

bool setString(RegistryRoot root, const std::string& key, const gstr& text, bool withTerminator) {
    return RegistryStore::instance().setValue(root, key, defaultValue, RegistryType::string, text.data(),
                                              static_cast<size_t>(text.length()) + (withTerminator ? 1 : 0));
}

}  // namespace

const char* soundEventName(gsoundEvent event) { return events[static_cast<int>(event)].name; }

bool soundEventAllowsDefault(gsoundEvent event) { return events[static_cast<int>(event)].allowsDefault; }

std::string soundApplicationName(const std::string& executablePath) {
    std::string name = executablePath;
    const size_t cut = name.find_last_of("/\\");
    if (cut != std::string::npos) {
        name.erase(0, cut + 1);
    } else if (const size_t colon = name.rfind(':'); colon != std::string::npos) {
        name.erase(0, colon + 1);
    }
    if (name.size() >= 4 && name[name.size() - 4] == '.') name.resize(name.size() - 4);
    return name;
}

int registerSoundEvents(const std::string& applicationName) {
    RegistryStore& store = RegistryStore::instance();
    const std::string appKey = appsKey + applicationName;
    // Registered already: the user's choices are never overwritten.
    if (store.keyExists(RegistryRoot::currentUser, appKey)) return 0;
    store.createKey(RegistryRoot::currentUser, appKey);
    setString(RegistryRoot::currentUser, appKey, gui::tableText(stringApplicationName), true);
    for (const eventEntry& e : events) {
        setString(RegistryRoot::currentUser, labelsKey + std::string(e.name), gui::tableText(e.label), true);
        store.createKey(RegistryRoot::currentUser, appKey + "\\" + e.name);
    }
    const gstr alarmSound = gregistryKey().readString(defaultAlarmSoundValue, nullptr);
    if (!alarmSound.isNull()) {
        const std::string key = appKey + "\\" + soundEventName(gsoundEvent::alarm) + "\\" + currentSoundKey;
        setString(RegistryRoot::currentUser, key, alarmSound, false);
    }
    return 1;
}

std::vector<gbeep> alarmBeepSequence(uint32_t blinkIntervalMs) {
    if (const uint32_t d = blinkIntervalMs / fifths; d >= shortestBeepMs) return {{d, d}, {d, d}, {d, 0}};
    if (const uint32_t d = blinkIntervalMs / thirds; d >= shortestBeepMs) return {{d, d}, {d, 0}};
    return {{blinkIntervalMs, 0}};
}

std::vector<int16_t> beepSamples(const std::vector<gbeep>& beeps, uint32_t hz, int sampleRate) {
    std::vector<int16_t> samples;
    const double step = 2 * std::numbers::pi * hz / sampleRate;
    for (const gbeep& b : beeps) {
        const size_t tone = static_cast<size_t>(b.toneMs) * sampleRate / 1000;
        const size_t pause = static_cast<size_t>(b.pauseMs) * sampleRate / 1000;
        for (size_t i = 0; i < tone; ++i) samples.push_back(static_cast<int16_t>(beepAmplitude * std::sin(step * i)));
        samples.insert(samples.end(), pause, 0);
    }
    return samples;
}

// One speaker sequence being played: its samples and the sink that plays them.
struct geventSounds::tone {
    QByteArray bytes;
    QBuffer buffer;
    std::unique_ptr<QAudioSink> sink;
};

// An event's sound file: the path's bytes, the file opened by them, and the effect that
// plays it. The toolkit opens a file only by a name it can spell (UTF-8), which a name of
// another system's bytes is not, or is as its twin: so it reads the file through the
// descriptor's own name, /proc/self/fd/N, which stays open (and N the same file) while the
// effect has it as its source. The effect goes before the descriptor.
struct geventSounds::soundFile {
    struct descriptor {
        int fd = -1;
        ~descriptor() {
            if (fd >= 0) ::close(fd);
        }
    };
    gstr path;
    descriptor file;
    QSoundEffect effect;

    // Plays the file of those bytes from now on (nothing when it cannot be opened). The new
    // file is opened before the old one closes, so that its name is another N; the effect
    // lets the old file go before it reads the new one (a sample is kept only while an
    // effect has it).
    void takeFile(const gstr& bytes) {
        path.assignFrom(bytes);
        const int next = ::open(bytes.c_str(), O_RDONLY | O_CLOEXEC);
        effect.setSource(next < 0 ? QUrl() : QUrl::fromLocalFile(QStringLiteral("/proc/self/fd/%1").arg(next)));
        if (file.fd >= 0) ::close(file.fd);
        file.fd = next;
    }
};

geventSounds::geventSounds(const std::string& applicationName, outputProbe probe) : m_application(applicationName) {
    m_hasOutput = probe ? probe() : !QMediaDevices::audioOutputs().isEmpty();
    if (!m_hasOutput) plog::write(gui::tableText(stringNoAudioOutput), plog::kindPlain, plog::window::shown, plog::reach::local);
    s_instance = this;
}

geventSounds::~geventSounds() {
    if (s_instance == this) s_instance = nullptr;
}

geventSounds* geventSounds::instance() { return s_instance; }

gstr geventSounds::assignedSound(gsoundEvent event) const {
    const std::string key = appsKey + m_application + "\\" + soundEventName(event) + "\\" + currentSoundKey;
    auto v = RegistryStore::instance().getValue(RegistryRoot::currentUser, key, defaultValue);
    if (!v || v->type != RegistryType::string) return {};
    size_t n = v->data.size();
    while (n > 0 && v->data[n - 1] == 0) --n;
    return gstr(reinterpret_cast<const char*>(v->data.data()), static_cast<int32_t>(n));
}

const QSoundEffect* geventSounds::effect(gsoundEvent event) const {
    const auto found = m_sounds.find(static_cast<int>(event));
    return found == m_sounds.end() ? nullptr : &found->second->effect;
}

void geventSounds::play(gsoundEvent event, bool allowDefault) {
    if (event == gsoundEvent::alarm && gpreferences::useSpeaker.load()) {
        beep(gblink::interval());
        return;
    }
    if (!m_hasOutput) return;
    const gstr file = assignedSound(event);
    if (file.length() > 0) {
        std::unique_ptr<soundFile>& sound = m_sounds[static_cast<int>(event)];
        if (!sound) sound = std::make_unique<soundFile>();
        // Another file, or one that could not be opened last time (it may be there now).
        if (sound->path.view() != file.view() || sound->file.fd < 0) sound->takeFile(file);
        sound->effect.play();
        m_last = played::file;
    } else if (allowDefault) {
        QApplication::beep();
        m_last = played::defaultSound;
    } else {
        m_last = played::nothing;
    }
}

void geventSounds::beep(uint32_t blinkIntervalMs) {
    if (!m_hasOutput) return;
    std::erase_if(m_tones, [](const std::unique_ptr<tone>& t) {
        return t->sink->state() == QAudio::IdleState || t->sink->state() == QAudio::StoppedState;
    });
    const std::vector<int16_t> samples = beepSamples(alarmBeepSequence(blinkIntervalMs), alarmBeepHz, beepSampleRate);
    QAudioFormat format;
    format.setSampleRate(beepSampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    auto t = std::make_unique<tone>();
    t->bytes = QByteArray(reinterpret_cast<const char*>(samples.data()),
                          static_cast<qsizetype>(samples.size() * sizeof(int16_t)));
    t->buffer.setData(t->bytes);
    t->buffer.open(QIODevice::ReadOnly);
    t->sink = std::make_unique<QAudioSink>(QMediaDevices::defaultAudioOutput(), format);
    t->sink->start(&t->buffer);
    m_tones.push_back(std::move(t));
    m_last = played::beeps;
}

void playEventSound(int index, bool allowDefault) {
    if (index < 0 || index >= soundEventCount) return;
    const auto event = static_cast<gsoundEvent>(index);
    gguiThread::post(makeGuiTask([event, allowDefault] {
        if (geventSounds* sounds = geventSounds::instance()) sounds->play(event, allowDefault);
    }));
}

void playEventSoundNamed(const char* eventName) {
    if (!eventName) return;
    for (int i = 0; i < soundEventCount; ++i) {
        if (std::string_view(eventName) == events[i].name) {
            playEventSound(i, events[i].allowsDefault);
            return;
        }
    }
}
