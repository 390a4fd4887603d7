#include "app/geventsounds.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QByteArray>
#include <QMediaDevices>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <deque>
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

namespace {

// The sound threads that run (any thread).
std::atomic<int> s_soundThreads{0};

int64_t soundClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A player busy this long with one task waits on its sound server: it is given up, and the
// next sound goes to a new player. New players follow each other at first after the
// shortest retry, then after twice as long each time, up to the longest: a player given up
// may wait for good (the toolkit's sink waits for a stream that its server let time out),
// and a server stopped for hours must not cost a thread a second.
constexpr int64_t playerStuckMs = 3000;
constexpr int64_t shortestRetryMs = 3000;
constexpr int64_t longestRetryMs = 60000;

// The voice of the speaker's tones; the events' voices are their numbers.
constexpr int toneVoice = -1;

}  // namespace

// A sound being played: its samples, read by the sink through a buffer over them. The sink
// is stopped before it goes: the toolkit's sink runs the thread's events as it is destroyed,
// and a feed of a sink still playing, queued among them, would reach its closed stream.
struct gsoundVoice {
    std::shared_ptr<const gsoundSamples> samples;
    QBuffer buffer;
    std::unique_ptr<QAudioSink> sink;

    gsoundVoice() = default;
    gsoundVoice(const gsoundVoice&) = delete;
    gsoundVoice& operator=(const gsoundVoice&) = delete;
    ~gsoundVoice() {
        if (sink) sink->stop();
    }
};

// What the sound threads tell the GUI object, which may have gone: through this, never
// to it directly. Counts the sounds an output took whole.
struct geventSounds::answers {
    std::mutex mutex;
    geventSounds* owner = nullptr;
    std::atomic<uint64_t> heard{0};

    // Any thread: runs the call on the GUI thread, unless the object has gone.
    void tell(std::function<void(geventSounds&)> call) {
        std::lock_guard lock(mutex);
        if (owner == nullptr) return;
        QMetaObject::invokeMethod(
            owner, [target = owner, call = std::move(call)] { call(*target); }, Qt::QueuedConnection);
    }
};

// A thread of the toolkit's audio layer: an event loop of its own (the sinks' timers run
// there) that runs the tasks posted to it in turn. Every call that may wait on the sound
// server runs on such a thread; whoever posts never waits on it, and can tell how long the
// task under way has run. Asked to end, it ends after the task under way, freeing its sinks
// itself; until then it holds itself, so that a thread that never comes back has nothing
// freed under it.
class gsoundThread {
public:
    using task = std::function<void(gsoundThread&)>;

    // Null when no thread could be started.
    static std::shared_ptr<gsoundThread> start(const char* name, std::shared_ptr<geventSounds::answers> answers) {
        std::shared_ptr<gsoundThread> t(new gsoundThread(std::move(answers)));
        t->m_self = t;
        s_soundThreads.fetch_add(1);
        if (!platform::startThread(name, platform::ThreadPriority::normal, [raw = t.get()] { raw->run(); })) {
            s_soundThreads.fetch_sub(1);
            t->m_self.reset();
            return nullptr;
        }
        return t;
    }

    // Any thread: false when the thread is ending.
    bool post(task work) {
        std::lock_guard lock(m_mutex);
        if (m_ending) return false;
        m_tasks.push_back(std::move(work));
        if (m_home != nullptr) wakeLocked();
        return true;
    }
    // How long the task under way has run; 0 when none runs.
    int64_t busyMs() const {
        const int64_t since = m_busySince.load();
        return since == 0 ? 0 : std::max<int64_t>(soundClockMs() - since, 1);
    }
    // Any thread: the thread ends after the task under way; the tasks not begun are dropped.
    void end() {
        std::lock_guard lock(m_mutex);
        if (m_ending) return;
        m_ending = true;
        m_tasks.clear();
        if (m_home != nullptr) wakeLocked();
    }
    bool ended() {
        std::lock_guard lock(m_mutex);
        return m_ended;
    }
    bool waitEnded(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(m_mutex);
        return m_endedSignal.wait_until(lock, deadline, [this] { return m_ended; });
    }

    // This thread: plays the samples as the voice's sound, in place of the one before;
    // without samples the voice falls silent.
    void playVoice(int key, std::shared_ptr<const gsoundSamples> samples);

private:
    explicit gsoundThread(std::shared_ptr<geventSounds::answers> answers) : m_answers(std::move(answers)) {}

    void wakeLocked() {
        QMetaObject::invokeMethod(m_home, [this] { runTasks(); }, Qt::QueuedConnection);
    }

    void run() {
        {
            QEventLoop loop;
            QObject home;
            {
                std::lock_guard lock(m_mutex);
                m_home = &home;
                m_loop = &loop;
                wakeLocked();
            }
            loop.exec();
            {
                std::lock_guard lock(m_mutex);
                m_home = nullptr;
                m_loop = nullptr;
            }
            // The sinks go on the thread that made them; the events they run take no task.
            m_inTask = true;
            m_voices.clear();
            m_tones.clear();
        }
        const std::shared_ptr<gsoundThread> self = std::move(m_self);
        {
            std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        m_endedSignal.notify_all();
        s_soundThreads.fetch_sub(1);
    }

    void runTasks() {
        // A sink that goes runs the thread's events: the tasks go on in the run that was
        // under way.
        if (m_inTask) return;
        for (;;) {
            task work;
            {
                std::lock_guard lock(m_mutex);
                if (m_ending) {
                    if (m_loop != nullptr) m_loop->quit();
                    return;
                }
                if (m_tasks.empty()) return;
                work = std::move(m_tasks.front());
                m_tasks.pop_front();
                m_busySince = soundClockMs();
            }
            m_inTask = true;
            work(*this);
            m_inTask = false;
            m_busySince = 0;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_endedSignal;
    std::deque<task> m_tasks;
    QObject* m_home = nullptr;
    QEventLoop* m_loop = nullptr;
    bool m_ending = false;
    bool m_ended = false;
    std::atomic<int64_t> m_busySince{0};
    std::shared_ptr<geventSounds::answers> m_answers;
    std::shared_ptr<gsoundThread> m_self;
    // This thread only.
    bool m_inTask = false;
    std::map<int, std::unique_ptr<gsoundVoice>> m_voices;
    std::vector<std::unique_ptr<gsoundVoice>> m_tones;
};

void gsoundThread::playVoice(int key, std::shared_ptr<const gsoundSamples> samples) {
    if (!samples) {
        m_voices.erase(key);
        return;
    }
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) return;
    QAudioFormat format;
    format.setSampleRate(static_cast<int>(samples->rate));
    format.setChannelCount(samples->channels);
    switch (samples->sampleFormat) {
    case gsoundSamples::format::unsigned8: format.setSampleFormat(QAudioFormat::UInt8); break;
    case gsoundSamples::format::signed16: format.setSampleFormat(QAudioFormat::Int16); break;
    case gsoundSamples::format::signed32: format.setSampleFormat(QAudioFormat::Int32); break;
    case gsoundSamples::format::float32: format.setSampleFormat(QAudioFormat::Float); break;
    }
    auto v = std::make_unique<gsoundVoice>();
    v->samples = std::move(samples);
    v->buffer.setData(QByteArray::fromRawData(reinterpret_cast<const char*>(v->samples->bytes.data()),
                                              static_cast<qsizetype>(v->samples->bytes.size())));
    v->buffer.open(QIODevice::ReadOnly);
    v->sink = std::make_unique<QAudioSink>(device, format);
    // Played out: the output has taken every sample.
    QAudioSink* sink = v->sink.get();
    QObject::connect(sink, &QAudioSink::stateChanged, sink,
                     [sink, answers = m_answers, counted = false](QAudio::State state) mutable {
                         if (counted || state != QAudio::IdleState || sink->processedUSecs() <= 0) return;
                         counted = true;
                         answers->heard.fetch_add(1);
                     });
    sink->start(&v->buffer);
    if (key == toneVoice) {
        // The sequences played out go last.
        std::vector<std::unique_ptr<gsoundVoice>> ended;
        for (std::unique_ptr<gsoundVoice>& t : m_tones) {
            const QAudio::State state = t->sink->state();
            if (state == QAudio::IdleState || state == QAudio::StoppedState) ended.push_back(std::move(t));
        }
        std::erase(m_tones, nullptr);
        m_tones.push_back(std::move(v));
        return;
    }
    // A play of the event while its sound still plays starts it again; the old voice goes
    // last.
    const std::unique_ptr<gsoundVoice> previous = std::exchange(m_voices[key], std::move(v));
}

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

geventSounds::geventSounds(const std::string& applicationName, outputProbe probe)
    : m_application(applicationName), m_retryMs(shortestRetryMs), m_answers(std::make_shared<answers>()) {
    m_answers->owner = this;
    s_instance = this;
    if (probe) {
        m_outputKnown = true;
        m_hasOutput = probe();
        if (m_hasOutput) m_loader = std::make_unique<loader>(*this);
        return;
    }
    m_loader = std::make_unique<loader>(*this);
    // The first call into the audio layer makes its connection to the server, whose
    // retries then run on this thread's loop: the server thread does that and nothing that
    // plays, so that a player given up never takes them with it.
    m_server = gsoundThread::start("sound server", m_answers);
    if (!m_server) {
        outputsListed(false);
        return;
    }
    m_server->post([answers = m_answers](gsoundThread&) {
        const bool any = !QMediaDevices::audioOutputs().isEmpty();
        answers->tell([any](geventSounds& sounds) { sounds.outputsListed(any); });
    });
}

geventSounds::~geventSounds() {
    if (s_instance == this) s_instance = nullptr;
    {
        std::lock_guard lock(m_answers->mutex);
        m_answers->owner = nullptr;
    }
    m_loader.reset();
    // No answer of the loader or the sound threads is left to run.
    QCoreApplication::removePostedEvents(this);
    std::vector<std::shared_ptr<gsoundThread>> threads = std::move(m_givenUp);
    for (std::shared_ptr<gsoundThread>* t : {&m_player, &m_server}) {
        if (*t) threads.push_back(std::move(*t));
    }
    for (const std::shared_ptr<gsoundThread>& t : threads) t->end();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(soundEndLimitMs);
    // One that does not end in time waits on its server; it holds itself.
    for (const std::shared_ptr<gsoundThread>& t : threads) t->waitEnded(deadline);
}

geventSounds* geventSounds::instance() { return s_instance; }

int geventSounds::threadsRunning() { return s_soundThreads.load(); }

uint64_t geventSounds::soundsHeard() const { return m_answers->heard.load(); }

void geventSounds::logMissingOutput() {
    m_logOpen = true;
    if (!m_outputKnown || m_hasOutput || m_missingOutputLogged) return;
    m_missingOutputLogged = true;
    plog::write(gui::tableText(stringNoAudioOutput), plog::kindPlain, plog::window::shown, plog::reach::local);
}

void geventSounds::outputsListed(bool any) {
    m_outputKnown = true;
    m_hasOutput = any;
    if (m_logOpen) logMissingOutput();
    auto early = std::move(m_early);
    if (any) {
        for (auto& [voice, samples] : early) send(voice, std::move(samples));
    }
}

gstr geventSounds::assignedSound(gsoundEvent event) const {
    const std::string key = appsKey + m_application + "\\" + soundEventName(event) + "\\" + currentSoundKey;
    auto v = RegistryStore::instance().getValue(RegistryRoot::currentUser, key, defaultValue);
    if (!v || v->type != RegistryType::string) return {};
    size_t n = v->data.size();
    while (n > 0 && v->data[n - 1] == 0) --n;
    return gstr(reinterpret_cast<const char*>(v->data.data()), static_cast<int32_t>(n));
}

void geventSounds::play(gsoundEvent event, bool allowDefault) {
    if (event == gsoundEvent::alarm && gpreferences::useSpeaker.load()) {
        beep(gblink::interval());
        return;
    }
    if (!m_loader) return;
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

gsoundThread* geventSounds::player() {
    const int64_t now = soundClockMs();
    std::erase_if(m_givenUp, [](const std::shared_ptr<gsoundThread>& t) { return t->ended(); });
    if (m_player && m_player->busyMs() > playerStuckMs) {
        m_player->end();
        m_givenUp.push_back(std::move(m_player));
    }
    if (m_player) {
        if (m_player->busyMs() == 0) m_retryMs = shortestRetryMs;
        return m_player.get();
    }
    if (now < m_nextPlayerMs) return nullptr;
    m_player = gsoundThread::start("sound player", m_answers);
    m_nextPlayerMs = now + m_retryMs;
    m_retryMs = std::min(2 * m_retryMs, longestRetryMs);
    return m_player.get();
}

void geventSounds::send(int voice, std::shared_ptr<const gsoundSamples> samples) {
    if (!m_server) return;
    if (!m_outputKnown) {
        m_early[voice] = std::move(samples);
        return;
    }
    gsoundThread* to = player();
    if (to == nullptr) return;
    const bool sound = samples != nullptr;
    if (to->post([voice, samples = std::move(samples)](gsoundThread& t) { t.playVoice(voice, samples); }) && sound)
        ++m_sent;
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
    if (read->samples) {
        m_failureSaid.erase(event);
        send(event, read->samples);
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
    send(event, nullptr);
    playDefault(allowDefault);
}

void geventSounds::beep(uint32_t blinkIntervalMs) {
    if (!m_loader) return;
    const std::vector<int16_t> tone = beepSamples(alarmBeepSequence(blinkIntervalMs), alarmBeepHz, beepSampleRate);
    auto samples = std::make_shared<gsoundSamples>();
    samples->sampleFormat = gsoundSamples::format::signed16;
    samples->rate = static_cast<uint32_t>(beepSampleRate);
    samples->channels = 1;
    samples->bytes.resize(tone.size() * sizeof(int16_t));
    std::memcpy(samples->bytes.data(), tone.data(), samples->bytes.size());
    send(toneVoice, std::move(samples));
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
