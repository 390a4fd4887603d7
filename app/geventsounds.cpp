#include "app/geventsounds.h"

#include <QApplication>
#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <numbers>
#include <utility>

#include "app/controls/guitext.h"
#include "app/core/gpreferences.h"
#include "app/core/gsoundfile.h"
#include "app/gguithread.h"
#include "app/gsoundoutput.h"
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

// The sounds' file readers that run (any thread): the reader, and those left in a read that
// did not come back.
std::atomic<int> s_readerThreads{0};

// A read under way this long waits on a file system that does not answer: its reader is left
// to it, and a new one reads the other events' files. The watch looks this often while a
// reader has work.
constexpr std::chrono::milliseconds readStuckLimit{5000};
constexpr std::chrono::milliseconds readWatchInterval{500};
// Readers left at a time: beyond them, files are not read until one comes back.
constexpr size_t leftReaderLimit = soundEventCount;

}  // namespace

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

// Reads and checks the events' sound files on a thread of its own, one request an event at
// a time (a newer request of an event replaces one not yet begun), and answers on the GUI
// thread. A file read before is read again only when it changed: the answer for an
// unchanged file is the one it had. The thread holds what it uses, so that a reader left in
// a read that does not come back has nothing freed under it; asked to end, it ends after
// the read under way, its answer untold.
class geventSounds::reader {
public:
    struct job {
        std::string path;
        bool allowDefault = false;
    };
    using jobs = std::map<int, job>;

    // Null when no thread could be started.
    static std::shared_ptr<reader> start(std::shared_ptr<answers> to, fileReader read, jobs pending) {
        auto r = std::make_shared<reader>();
        r->m_answers = std::move(to);
        r->m_read = std::move(read);
        r->m_pending = std::move(pending);
        s_readerThreads.fetch_add(1);
        if (!platform::startThread("sound files", platform::ThreadPriority::belowNormal, [r] { r->run(); })) {
            s_readerThreads.fetch_sub(1);
            return nullptr;
        }
        return r;
    }

    // GUI thread.
    void request(int event, const gstr& path, bool allowDefault) {
        {
            std::lock_guard lock(m_mutex);
            m_pending[event] = {std::string(path.view()), allowDefault};
        }
        m_wake.notify_one();
    }
    // Whether it has a request to read or a read under way.
    bool busy() {
        std::lock_guard lock(m_mutex);
        return !m_pending.empty() || m_reading;
    }
    // How long the read under way has taken, and its file (nothing when none).
    bool stuck(std::string& path) {
        std::lock_guard lock(m_mutex);
        if (!m_reading || std::chrono::steady_clock::now() - m_readSince < readStuckLimit) return false;
        path = m_readPath;
        return true;
    }
    // The file the reader is in, once it was left: it does not come back from it.
    bool holds(const std::string& path) {
        std::lock_guard lock(m_mutex);
        return !m_ended && m_reading && m_readPath == path;
    }
    // Asks the thread to end after the read under way; the requests not begun are handed back.
    jobs leave() {
        jobs left;
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            left.swap(m_pending);
        }
        m_wake.notify_one();
        return left;
    }
    bool waitEnded(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(m_mutex);
        return m_endedSignal.wait_until(lock, deadline, [this] { return m_ended; });
    }
    bool ended() {
        std::lock_guard lock(m_mutex);
        return m_ended;
    }

private:
    struct known {
        std::string path;
        std::shared_ptr<const gsoundFileRead> read;
    };

    void run() {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_wake.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
            if (m_stopping) break;
            const auto next = m_pending.begin();
            const int event = next->first;
            const job work = std::move(next->second);
            m_pending.erase(next);
            m_reading = true;
            m_readPath = work.path;
            m_readSince = std::chrono::steady_clock::now();
            lock.unlock();
            std::shared_ptr<const gsoundFileRead> read = readFor(event, work.path);
            lock.lock();
            m_reading = false;
            if (m_stopping) break;
            lock.unlock();
            m_answers->tell([event, path = work.path, allowDefault = work.allowDefault, read](geventSounds& sounds) {
                sounds.fileRead(event, gstr(path.data(), static_cast<int32_t>(path.size())), allowDefault, read);
            });
            lock.lock();
        }
        m_ended = true;
        s_readerThreads.fetch_sub(1);
        lock.unlock();
        m_endedSignal.notify_all();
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
        last.read = std::make_shared<const gsoundFileRead>(m_read ? m_read(path) : readSoundFile(path));
        return last.read;
    }

    std::shared_ptr<answers> m_answers;
    fileReader m_read;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_endedSignal;
    bool m_stopping = false;
    bool m_ended = false;
    bool m_reading = false;
    std::string m_readPath;
    std::chrono::steady_clock::time_point m_readSince{};
    jobs m_pending;
    std::map<int, known> m_known;  // this thread only
};

geventSounds::geventSounds(const std::string& applicationName, outputProbe probe, fileReader read)
    : m_application(applicationName), m_read(std::move(read)), m_answers(std::make_shared<answers>()) {
    m_answers->owner = this;
    s_instance = this;
    m_readWatch.setInterval(readWatchInterval);
    QObject::connect(&m_readWatch, &QTimer::timeout, this, [this] { watchReader(); });
    if (probe) {
        m_outputKnown = true;
        m_hasOutput = probe();
        if (m_hasOutput) m_reader = reader::start(m_answers, m_read, {});
        m_reads = m_hasOutput;
        return;
    }
    m_reader = reader::start(m_answers, m_read, {});
    m_reads = true;
    // The outputs are listed, and every sound played, on the output's own thread.
    gsoundOutput::listener tell;
    tell.changed = [answers = m_answers](bool any) {
        answers->tell([any](geventSounds& sounds) { sounds.outputChanged(any); });
    };
    tell.heard = [answers = m_answers] { answers->heard.fetch_add(1); };
    m_output = gsoundOutput::start(applicationName, std::move(tell));
    if (!m_output) outputChanged(false);
}

geventSounds::~geventSounds() {
    if (s_instance == this) s_instance = nullptr;
    {
        std::lock_guard lock(m_answers->mutex);
        m_answers->owner = nullptr;
    }
    m_readWatch.stop();
    // No answer of the reader or the output is left to run.
    QCoreApplication::removePostedEvents(this);
    const auto deadline = std::chrono::steady_clock::now() + soundEndLimit;
    if (m_reader) m_reader->leave();
    for (const std::shared_ptr<reader>& r : m_leftReaders) r->leave();
    // The output never waits on its server: it ends within its poll. A reader in a read
    // that does not come back, or a thread that does not end in time, is left holding what
    // it uses, and counts as running until it ends.
    if (m_output) m_output->end(deadline);
    if (m_reader) m_reader->waitEnded(deadline);
}

geventSounds* geventSounds::instance() { return s_instance; }

int geventSounds::threadsRunning() { return gsoundOutput::running() + s_readerThreads.load(); }

uint64_t geventSounds::soundsHeard() const { return m_answers->heard.load(); }

void geventSounds::logMissingOutput() {
    m_logOpen = true;
    if (!m_outputKnown || m_hasOutput || m_missingOutputLogged) return;
    m_missingOutputLogged = true;
    m_silenceSaid = true;
    plog::write(gui::tableText(stringNoAudioOutput), plog::kindPlain, plog::window::shown, plog::reach::local);
}

void geventSounds::outputChanged(bool any) {
    const bool first = !m_outputKnown;
    const bool had = m_hasOutput;
    m_outputKnown = true;
    m_hasOutput = any;
    if (first) {
        if (m_logOpen) logMissingOutput();
        return;
    }
    if (had == any || !m_logOpen) return;
    if (!any) {
        // The server went, or stopped answering: said once, until it answers again.
        if (m_silenceSaid) return;
        m_silenceSaid = true;
        plog::write(gui::tableText(stringSoundServerSilent), plog::kindPlain, plog::window::shown,
                    plog::reach::local);
    } else if (m_silenceSaid) {
        m_silenceSaid = false;
        plog::write(gui::tableText(stringSoundServerBack), plog::kindPlain, plog::window::shown, plog::reach::local);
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
    if (!m_reads) return;
    const gstr file = assignedSound(event);
    if (file.length() > 0) {
        request(static_cast<int>(event), file, allowDefault);
    } else {
        playDefault(allowDefault);
    }
}

void geventSounds::request(int event, const gstr& path, bool allowDefault) {
    watchReader();
    const std::string bytes(path.view());
    const bool held = std::any_of(m_leftReaders.begin(), m_leftReaders.end(),
                                  [&](const std::shared_ptr<reader>& r) { return r->holds(bytes); });
    if (held || !m_reader) {
        // Its file system does not answer (or no reader is to be had): the event sounds as
        // one without a file, without a wait.
        ++m_decided;
        m_lastFile = bytes;
        send(event, nullptr);
        playDefault(allowDefault);
        return;
    }
    m_reader->request(event, path, allowDefault);
    if (!m_readWatch.isActive()) m_readWatch.start();
}

void geventSounds::watchReader() {
    std::erase_if(m_leftReaders, [](const std::shared_ptr<reader>& r) { return r->ended(); });
    std::string path;
    if (m_reader && m_reader->stuck(path)) {
        // Left to its read; the other events' files go to a new reader.
        reader::jobs pending = m_reader->leave();
        m_leftReaders.push_back(std::move(m_reader));
        if (m_leftSaid.insert(path).second) {
            const gstr name(path.data(), static_cast<int32_t>(path.size()));
            plog::write(gnamedText::format(stringSoundReaderLeft, {gsystemName(name)}), plog::kindPlain,
                        plog::window::shown, plog::reach::local);
        }
        std::erase_if(pending, [&](const auto& entry) { return entry.second.path == path; });
        if (m_leftReaders.size() <= leftReaderLimit) m_reader = reader::start(m_answers, m_read, std::move(pending));
    }
    if (!m_reader || !m_reader->busy()) m_readWatch.stop();
}

void geventSounds::playDefault(bool allowDefault) {
    if (allowDefault) {
        QApplication::beep();
        m_last = played::defaultSound;
    } else {
        m_last = played::nothing;
    }
}

void geventSounds::send(int voice, std::shared_ptr<const gsoundSamples> samples) {
    if (!m_output) return;
    const bool sound = samples != nullptr;
    m_output->play(voice, std::move(samples));
    if (sound) ++m_sent;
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
    if (!m_reads) return;
    const std::vector<int16_t> tone = beepSamples(alarmBeepSequence(blinkIntervalMs), alarmBeepHz, beepSampleRate);
    auto samples = std::make_shared<gsoundSamples>();
    samples->sampleFormat = gsoundSamples::format::signed16;
    samples->rate = static_cast<uint32_t>(beepSampleRate);
    samples->channels = 1;
    samples->bytes.resize(tone.size() * sizeof(int16_t));
    std::memcpy(samples->bytes.data(), tone.data(), samples->bytes.size());
    send(gsoundOutput::toneVoice, std::move(samples));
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
