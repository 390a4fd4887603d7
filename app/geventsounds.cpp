#include "app/geventsounds.h"

#include <QApplication>
#include <QCoreApplication>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QByteArray>
#include <QMediaDevices>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <numbers>
#include <utility>

#include "app/controls/guitext.h"
#include "app/core/gpreferences.h"
#include "app/core/gsoundfile.h"
#include "app/gguithread.h"
#include "foundation/gnamedtext.h"
#include "foundation/gregistrykey.h"
#include "foundation/plog.h"
#include "platform/file.h"
#include "platform/registry.h"
#include "platform/thread.h"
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

// A sound being played: its samples, read by the sink through a buffer over them. The sink
// is stopped before it goes: the toolkit's sink runs the thread's events as it is destroyed,
// and a feed of a sink still playing, queued among them, would reach its closed stream. So a
// voice goes only where nothing is half changed (that run of events may play a sound).
struct geventSounds::voice {
    std::shared_ptr<const gsoundSamples> samples;
    QBuffer buffer;
    std::unique_ptr<QAudioSink> sink;

    voice() = default;
    voice(const voice&) = delete;
    voice& operator=(const voice&) = delete;
    ~voice() {
        if (sink) sink->stop();
    }
};

// Reads and checks the events' sound files on a thread of its own, one request an event at
// a time (a newer request of an event replaces one not yet begun), and answers on the GUI
// thread. A file read before is read again only when it changed: the answer for an
// unchanged file is the one it had.
class geventSounds::loader {
public:
    explicit loader(geventSounds& owner) : m_owner(owner) {
        m_thread.start("event sounds", platform::ThreadPriority::belowNormal, [this] { run(); });
    }
    ~loader() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    // GUI thread.
    void request(int event, const gstr& path, bool allowDefault) {
        {
            std::lock_guard lock(m_mutex);
            m_pending[event] = {std::string(path.view()), allowDefault};
        }
        m_wake.notify_one();
    }

private:
    struct job {
        std::string path;
        bool allowDefault = false;
    };
    struct known {
        std::string path;
        std::shared_ptr<const gsoundFileRead> read;
    };

    void run() {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_wake.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
            if (m_stopping) return;
            const auto next = m_pending.begin();
            const int event = next->first;
            const job work = std::move(next->second);
            m_pending.erase(next);
            lock.unlock();
            std::shared_ptr<const gsoundFileRead> read = readFor(event, work.path);
            QMetaObject::invokeMethod(
                &m_owner,
                [owner = &m_owner, event, path = gstr(work.path.data(), static_cast<int32_t>(work.path.size())),
                 allowDefault = work.allowDefault, read] { owner->fileRead(event, path, allowDefault, read); },
                Qt::QueuedConnection);
            lock.lock();
        }
    }

    // This thread: the event's file read anew, or as it was when it has not changed since.
    std::shared_ptr<const gsoundFileRead> readFor(int event, const std::string& path) {
        known& last = m_known[event];
        platform::FileIdentity now;
        const bool exists = platform::fileIdentity(path, now);
        if (last.read && last.path == path && exists && last.read->error != gsoundFileError::missing &&
            last.read->identity == now)
            return last.read;
        last.path = path;
        last.read = std::make_shared<const gsoundFileRead>(readSoundFile(path));
        return last.read;
    }

    geventSounds& m_owner;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::map<int, job> m_pending;
    std::map<int, known> m_known;  // this thread only
    platform::Thread m_thread;
};

geventSounds::geventSounds(const std::string& applicationName, outputProbe probe) : m_application(applicationName) {
    m_hasOutput = probe ? probe() : !QMediaDevices::audioOutputs().isEmpty();
    if (m_hasOutput) m_loader = std::make_unique<loader>(*this);
    s_instance = this;
}

geventSounds::~geventSounds() {
    if (s_instance == this) s_instance = nullptr;
    m_loader.reset();
    // No answer of the loader is left to run, and the voices go while the object is whole.
    QCoreApplication::removePostedEvents(this);
    auto voices = std::move(m_voices);
    auto tones = std::move(m_tones);
}

geventSounds* geventSounds::instance() { return s_instance; }

void geventSounds::logMissingOutput() {
    if (m_hasOutput || m_missingOutputLogged) return;
    m_missingOutputLogged = true;
    plog::write(gui::tableText(stringNoAudioOutput), plog::kindPlain, plog::window::shown, plog::reach::local);
}

gstr geventSounds::assignedSound(gsoundEvent event) const {
    const std::string key = appsKey + m_application + "\\" + soundEventName(event) + "\\" + currentSoundKey;
    auto v = RegistryStore::instance().getValue(RegistryRoot::currentUser, key, defaultValue);
    if (!v || v->type != RegistryType::string) return {};
    size_t n = v->data.size();
    while (n > 0 && v->data[n - 1] == 0) --n;
    return gstr(reinterpret_cast<const char*>(v->data.data()), static_cast<int32_t>(n));
}

const QAudioSink* geventSounds::sink(gsoundEvent event) const {
    const auto found = m_voices.find(static_cast<int>(event));
    return found == m_voices.end() ? nullptr : found->second->sink.get();
}

void geventSounds::play(gsoundEvent event, bool allowDefault) {
    if (event == gsoundEvent::alarm && gpreferences::useSpeaker.load()) {
        beep(gblink::interval());
        return;
    }
    if (!m_hasOutput) return;
    const gstr file = assignedSound(event);
    if (file.length() > 0) {
        m_loader->request(static_cast<int>(event), file, allowDefault);
    } else {
        playDefault(allowDefault);
    }
}

void geventSounds::playDefault(bool allowDefault) {
    if (allowDefault) {
        QApplication::beep();
        m_last = played::defaultSound;
    } else {
        m_last = played::nothing;
    }
}

namespace {

// Why a sound file cannot be played, as the log says it.
gnamedText soundFileProblem(const gsoundFileRead& read) {
    switch (read.error) {
    case gsoundFileError::none: break;
    case gsoundFileError::missing: return gnamedText(gui::tableText(stringSoundFileMissing));
    case gsoundFileError::notRegular: return gnamedText(gui::tableText(stringSoundFileNotRegular));
    case gsoundFileError::unreadable:
        return gnamedText::format(stringSoundFileUnreadable, {gsystemName(gstr(std::string_view(read.reason)))});
    case gsoundFileError::tooLarge: return gnamedText(gui::tableText(stringSoundFileTooLarge));
    case gsoundFileError::empty: return gnamedText(gui::tableText(stringSoundFileEmpty));
    case gsoundFileError::notWave: return gnamedText(gui::tableText(stringSoundFileNotWave));
    case gsoundFileError::damaged: return gnamedText(gui::tableText(stringSoundFileDamaged));
    case gsoundFileError::unsupported: return gnamedText(gui::tableText(stringSoundFileUnsupported));
    case gsoundFileError::cutShort: return gnamedText(gui::tableText(stringSoundFileCutShort));
    case gsoundFileError::noSamples: return gnamedText(gui::tableText(stringSoundFileNoSamples));
    }
    return {};
}

}  // namespace

void geventSounds::fileRead(int event, const gstr& path, bool allowDefault,
                            const std::shared_ptr<const gsoundFileRead>& read) {
    ++m_decided;
    m_lastFile.assign(path.view());
    // A play of the event while its sound still plays starts it again; the old voice goes
    // last.
    std::unique_ptr<voice> previous = std::exchange(m_voices[event], nullptr);
    if (read->samples) {
        m_failureSaid.erase(event);
        m_voices[event] = startVoice(read->samples);
        m_last = played::file;
        return;
    }
    std::string& said = m_failureSaid[event];
    if (said != path.view()) {
        said.assign(path.view());
        const gnamedText problem = soundFileProblem(*read);
        plog::write(gnamedText::format(stringSoundFileNotPlayed,
                                       {gsystemName(path), gui::tableText(events[event].label), problem}),
                    plog::kindPlain, plog::window::shown, plog::reach::local);
    }
    m_voices.erase(event);
    playDefault(allowDefault);
}

std::unique_ptr<geventSounds::voice> geventSounds::startVoice(std::shared_ptr<const gsoundSamples> samples) {
    QAudioFormat format;
    format.setSampleRate(static_cast<int>(samples->rate));
    format.setChannelCount(samples->channels);
    switch (samples->sampleFormat) {
    case gsoundSamples::format::unsigned8: format.setSampleFormat(QAudioFormat::UInt8); break;
    case gsoundSamples::format::signed16: format.setSampleFormat(QAudioFormat::Int16); break;
    case gsoundSamples::format::signed32: format.setSampleFormat(QAudioFormat::Int32); break;
    case gsoundSamples::format::float32: format.setSampleFormat(QAudioFormat::Float); break;
    }
    auto v = std::make_unique<voice>();
    v->samples = std::move(samples);
    v->buffer.setData(QByteArray::fromRawData(reinterpret_cast<const char*>(v->samples->bytes.data()),
                                              static_cast<qsizetype>(v->samples->bytes.size())));
    v->buffer.open(QIODevice::ReadOnly);
    v->sink = std::make_unique<QAudioSink>(QMediaDevices::defaultAudioOutput(), format);
    v->sink->start(&v->buffer);
    return v;
}

void geventSounds::beep(uint32_t blinkIntervalMs) {
    if (!m_hasOutput) return;
    // The sequences played out go last.
    std::vector<std::unique_ptr<voice>> ended;
    for (std::unique_ptr<voice>& t : m_tones) {
        if (t->sink->state() == QAudio::IdleState || t->sink->state() == QAudio::StoppedState) ended.push_back(std::move(t));
    }
    std::erase(m_tones, nullptr);
    const std::vector<int16_t> tone = beepSamples(alarmBeepSequence(blinkIntervalMs), alarmBeepHz, beepSampleRate);
    auto samples = std::make_shared<gsoundSamples>();
    samples->sampleFormat = gsoundSamples::format::signed16;
    samples->rate = static_cast<uint32_t>(beepSampleRate);
    samples->channels = 1;
    samples->bytes.resize(tone.size() * sizeof(int16_t));
    std::memcpy(samples->bytes.data(), tone.data(), samples->bytes.size());
    m_tones.push_back(startVoice(std::move(samples)));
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
