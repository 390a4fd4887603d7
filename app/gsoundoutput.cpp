#include "app/gsoundoutput.h"

#include <pulse/context.h>
#include <pulse/def.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/sample.h>
#include <pulse/stream.h>

#include <algorithm>
#include <utility>

#include "app/core/gsoundfile.h"
#include "platform/thread.h"

namespace {

using outputClock = std::chrono::steady_clock;

// The output threads that run (any thread).
std::atomic<int> s_outputThreads{0};

// The longest the loop polls when no bound is near: it still looks at its bounds now and then.
constexpr std::chrono::milliseconds idlePoll{1000};

pa_sample_format_t pulseFormat(gsoundSamples::format format) {
    switch (format) {
    case gsoundSamples::format::unsigned8: return PA_SAMPLE_U8;
    case gsoundSamples::format::signed16: return PA_SAMPLE_S16NE;
    case gsoundSamples::format::signed32: return PA_SAMPLE_S32NE;
    case gsoundSamples::format::float32: return PA_SAMPLE_FLOAT32NE;
    }
    return PA_SAMPLE_INVALID;
}

}  // namespace

// One sound being played: a stream of the connection, fed its samples as the server asks
// for them, then drained. The library's callbacks only set its flags; what follows from them
// is done by the loop, outside the library's dispatch.
struct gsoundStreamState {
    int voice = 0;
    std::shared_ptr<const gsoundSamples> samples;
    size_t written = 0;
    pa_stream* stream = nullptr;
    pa_operation* drain = nullptr;
    // Not ready by then, or not played out by then: the server does not answer.
    outputClock::time_point deadline;
    bool ready = false;
    bool failed = false;
    bool drained = false;
    bool deadlineFromReady = false;
    // Cut short by a newer sound: closed as soon as the server made it ready (or failed it).
    bool cut = false;
};

struct gsoundOutput::impl {
    gsoundOutput& owner;
    pa_mainloop* loop;
    pa_context* context = nullptr;
    bool contextReady = false;
    bool contextFailed = false;
    outputClock::time_point connectDeadline{};
    pa_operation* listing = nullptr;
    bool listingDone = false;
    bool anyOutput = false;
    // The connection is made and has an output: sounds play.
    bool playing = false;
    outputClock::time_point nextConnect{};
    std::chrono::milliseconds retry = shortestRetry;
    std::vector<std::unique_ptr<gsoundStreamState>> streams;
    // Sounds asked while a connection is being made: the latest of each voice.
    std::map<int, std::shared_ptr<const gsoundSamples>> waiting;
    bool told = false;
    bool toldOutput = false;

    impl(gsoundOutput& o, pa_mainloop* l) : owner(o), loop(l) {}

    void tell(bool output) {
        if (told && toldOutput == output) return;
        told = true;
        toldOutput = output;
        if (owner.m_tell.changed) owner.m_tell.changed(output);
    }

    static void contextChanged(pa_context* c, void* data) {
        auto* self = static_cast<impl*>(data);
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY: self->contextReady = true; break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED: self->contextFailed = true; break;
        default: break;
        }
    }
    static void outputListed(pa_context*, const pa_sink_info*, int last, void* data) {
        auto* self = static_cast<impl*>(data);
        if (last != 0) self->listingDone = true;
        else self->anyOutput = true;
    }
    static void streamChanged(pa_stream* s, void* data) {
        auto* v = static_cast<gsoundStreamState*>(data);
        switch (pa_stream_get_state(s)) {
        case PA_STREAM_READY: v->ready = true; break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED: v->failed = true; break;
        default: break;
        }
    }
    static void streamDrained(pa_stream*, int success, void* data) {
        auto* v = static_cast<gsoundStreamState*>(data);
        if (success != 0) v->drained = true;
        else v->failed = true;
    }

    // The stream's callbacks go first, then its pending drain, then the stream: nothing of
    // the library calls into it afterwards.
    static void release(gsoundStreamState& v) {
        if (v.drain != nullptr) {
            pa_operation_cancel(v.drain);
            pa_operation_unref(v.drain);
            v.drain = nullptr;
        }
        if (v.stream != nullptr) {
            pa_stream_set_state_callback(v.stream, nullptr, nullptr);
            if (pa_stream_get_state(v.stream) == PA_STREAM_READY) pa_stream_disconnect(v.stream);
            pa_stream_unref(v.stream);
            v.stream = nullptr;
        }
    }

    // Drops the connection and everything of it, and makes the next after the pause.
    void drop(outputClock::time_point now) {
        dropAll();
        pauseBeforeConnecting(now, retry);
    }

    // The next connection comes after the pause, and the one after a further failure after
    // twice the pause, never after more than the longest: a server back after a long outage
    // plays again within the longest pause.
    void pauseBeforeConnecting(outputClock::time_point now, std::chrono::milliseconds pause) {
        nextConnect = now + pause;
        retry = std::min(2 * pause, std::chrono::milliseconds(longestRetry));
        if (owner.m_tell.pausing) owner.m_tell.pausing(pause);
    }

    // Everything of the connection goes, the library's callbacks into it first.
    void dropAll() {
        for (const std::unique_ptr<gsoundStreamState>& v : streams) release(*v);
        streams.clear();
        waiting.clear();
        if (listing != nullptr) {
            pa_operation_cancel(listing);
            pa_operation_unref(listing);
            listing = nullptr;
        }
        if (context != nullptr) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
        contextReady = contextFailed = listingDone = anyOutput = playing = false;
    }

    void connect(outputClock::time_point now) {
        context = pa_context_new(pa_mainloop_get_api(loop), owner.m_clientName.c_str());
        if (context == nullptr) {
            pauseBeforeConnecting(now, longestRetry);
            tell(false);
            return;
        }
        pa_context_set_state_callback(context, &impl::contextChanged, this);
        // Never a server started on our behalf: the user's own, or none.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            drop(now);
            tell(false);
            return;
        }
        connectDeadline = now + answerLimit;
    }

    // A sound asked by another thread.
    void ask(int voice, std::shared_ptr<const gsoundSamples> samples, outputClock::time_point now) {
        if (!playing) {
            // Kept for the connection being made; dropped when none is.
            if (context == nullptr) return;
            if (samples) waiting[voice] = std::move(samples);
            else waiting.erase(voice);
            return;
        }
        if (voice == toneVoice) {
            std::vector<gsoundStreamState*> tones;
            for (const std::unique_ptr<gsoundStreamState>& v : streams) {
                if (v->voice == toneVoice && !v->cut) tones.push_back(v.get());
            }
            if (samples && tones.size() >= toneLimit) tones.front()->cut = true;
        } else {
            for (const std::unique_ptr<gsoundStreamState>& v : streams) {
                if (v->voice == voice) v->cut = true;
            }
        }
        if (!samples || streams.size() >= streamLimit) return;
        pa_sample_spec spec{};
        spec.format = pulseFormat(samples->sampleFormat);
        spec.rate = samples->rate;
        spec.channels = static_cast<uint8_t>(samples->channels);
        if (pa_sample_spec_valid(&spec) == 0 || samples->bytes.empty()) return;
        auto v = std::make_unique<gsoundStreamState>();
        v->voice = voice;
        v->samples = std::move(samples);
        v->stream = pa_stream_new(context, "event sound", &spec, nullptr);
        if (v->stream == nullptr) return;
        pa_stream_set_state_callback(v->stream, &impl::streamChanged, v.get());
        if (pa_stream_connect_playback(v->stream, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0) {
            release(*v);
            return;
        }
        v->deadline = now + answerLimit;
        streams.push_back(std::move(v));
    }

    // Feeds the stream; false when its server does not answer in time.
    bool feed(gsoundStreamState& v, outputClock::time_point now) {
        if (!v.ready) return now < v.deadline;
        const gsoundSamples& s = *v.samples;
        if (!v.deadlineFromReady) {
            // Played out within its own length and the answer's bound.
            v.deadlineFromReady = true;
            const auto length = std::chrono::microseconds(
                static_cast<int64_t>(static_cast<double>(s.frames()) * 1e6 / static_cast<double>(s.rate)));
            v.deadline = now + std::chrono::duration_cast<outputClock::duration>(length) + answerLimit;
        }
        const size_t frame = static_cast<size_t>(s.bytesPerSample()) * s.channels;
        while (v.written < s.bytes.size()) {
            size_t n = pa_stream_writable_size(v.stream);
            if (n == static_cast<size_t>(-1)) {
                v.failed = true;
                return true;
            }
            n = std::min(n, s.bytes.size() - v.written);
            n -= n % frame;
            if (n == 0) break;
            if (pa_stream_write(v.stream, s.bytes.data() + v.written, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                v.failed = true;
                return true;
            }
            v.written += n;
        }
        if (s.bytes.size() - v.written < frame && v.drain == nullptr && !v.drained) {
            v.drain = pa_stream_drain(v.stream, &impl::streamDrained, &v);
            if (v.drain == nullptr) v.failed = true;
            else if (owner.m_tell.written) owner.m_tell.written();
        }
        return v.drained || v.failed || now < v.deadline;
    }

    // What the answers that came mean, and the bounds that passed.
    void step(outputClock::time_point now) {
        if (context != nullptr) {
            if (contextFailed) {
                drop(now);
                tell(false);
            } else if (!contextReady) {
                if (now >= connectDeadline) {
                    drop(now);
                    tell(false);
                }
            } else if (!playing && listing == nullptr) {
                listing = pa_context_get_sink_info_list(context, &impl::outputListed, this);
                connectDeadline = now + answerLimit;
                if (listing == nullptr) {
                    drop(now);
                    tell(false);
                }
            } else if (listing != nullptr && listingDone) {
                pa_operation_unref(listing);
                listing = nullptr;
                if (anyOutput) {
                    playing = true;
                    retry = shortestRetry;
                    tell(true);
                    auto asked = std::move(waiting);
                    for (auto& [voice, samples] : asked) ask(voice, std::move(samples), now);
                } else {
                    // A server without an output: asked again after the longest pause.
                    retry = longestRetry;
                    drop(now);
                    tell(false);
                }
            } else if (listing != nullptr && now >= connectDeadline) {
                drop(now);
                tell(false);
            }
        }
        if (context == nullptr && now >= nextConnect) connect(now);
        if (!playing) return;
        bool answering = true;
        for (const std::unique_ptr<gsoundStreamState>& v : streams) {
            if (v->cut && (v->ready || v->failed)) continue;
            if (!v->failed && !feed(*v, now)) answering = false;
        }
        if (!answering) {
            drop(now);
            tell(false);
            return;
        }
        std::erase_if(streams, [this](const std::unique_ptr<gsoundStreamState>& v) {
            const bool done = v->drained || v->failed || (v->cut && v->ready);
            if (!done) return false;
            if (v->drained && !v->cut && owner.m_tell.heard) owner.m_tell.heard();
            release(*v);
            return true;
        });
    }

    // How long the loop may poll before a bound of ours passes.
    std::chrono::milliseconds untilNextBound(outputClock::time_point now) const {
        outputClock::time_point next = now + idlePoll;
        if (context == nullptr) next = std::min(next, nextConnect);
        else if (!playing) next = std::min(next, connectDeadline);
        for (const std::unique_ptr<gsoundStreamState>& v : streams) next = std::min(next, v->deadline);
        if (next <= now) return std::chrono::milliseconds(0);
        return std::min(std::chrono::ceil<std::chrono::milliseconds>(next - now), std::chrono::milliseconds(idlePoll));
    }
};

std::shared_ptr<gsoundOutput> gsoundOutput::start(const std::string& clientName, listener tell) {
    std::shared_ptr<gsoundOutput> out(new gsoundOutput());
    out->m_clientName = clientName;
    out->m_tell = std::move(tell);
    out->m_loop = pa_mainloop_new();
    if (out->m_loop == nullptr) return nullptr;
    out->m_self = out;
    s_outputThreads.fetch_add(1);
    if (!platform::startThread("sound output", platform::ThreadPriority::normal, [o = out.get()] { o->run(); })) {
        s_outputThreads.fetch_sub(1);
        out->m_self.reset();
        return nullptr;
    }
    return out;
}

gsoundOutput::~gsoundOutput() {
    // A loop whose thread never ran.
    if (m_loop != nullptr) pa_mainloop_free(m_loop);
}

int gsoundOutput::running() { return s_outputThreads.load(); }

bool gsoundOutput::offersOutput(std::chrono::milliseconds limit) {
    struct firstAnswer {
        std::mutex mutex;
        std::condition_variable signal;
        bool told = false;
        bool output = false;
    };
    auto answer = std::make_shared<firstAnswer>();
    listener tell;
    tell.changed = [answer](bool output) {
        {
            std::lock_guard lock(answer->mutex);
            if (answer->told) return;
            answer->told = true;
            answer->output = output;
        }
        answer->signal.notify_all();
    };
    const std::shared_ptr<gsoundOutput> out = start("output probe", std::move(tell));
    if (!out) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool output = false;
    {
        std::unique_lock lock(answer->mutex);
        if (answer->signal.wait_until(lock, deadline, [&] { return answer->told; })) output = answer->output;
    }
    out->end(deadline);
    return output;
}

void gsoundOutput::play(int voice, std::shared_ptr<const gsoundSamples> samples) {
    std::lock_guard lock(m_mutex);
    if (m_ending || m_loop == nullptr) return;
    m_posted.emplace_back(voice, std::move(samples));
    if (!m_wakePending) {
        m_wakePending = true;
        pa_mainloop_wakeup(m_loop);
    }
}

bool gsoundOutput::end(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(m_mutex);
    if (!m_ending) {
        m_ending = true;
        if (m_loop != nullptr) pa_mainloop_wakeup(m_loop);
    }
    return m_endedSignal.wait_until(lock, deadline, [this] { return m_ended; });
}

void gsoundOutput::run() {
    impl state(*this, m_loop);
    for (;;) {
        std::vector<std::pair<int, std::shared_ptr<const gsoundSamples>>> posted;
        {
            std::lock_guard lock(m_mutex);
            if (m_ending) break;
            posted.swap(m_posted);
            m_wakePending = false;
        }
        auto now = outputClock::now();
        for (auto& [voice, samples] : posted) state.ask(voice, std::move(samples), now);
        state.step(now);
        now = outputClock::now();
        const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(state.untilNextBound(now));
        if (pa_mainloop_prepare(m_loop, static_cast<int>(wait.count())) < 0) break;
        if (pa_mainloop_poll(m_loop) < 0) continue;
        pa_mainloop_dispatch(m_loop);
    }
    // Everything of the connection goes on this thread, the loop after it.
    state.dropAll();
    std::shared_ptr<gsoundOutput> self;
    {
        std::lock_guard lock(m_mutex);
        pa_mainloop_free(m_loop);
        m_loop = nullptr;
        self = std::move(m_self);
        s_outputThreads.fetch_sub(1);
        m_ended = true;
    }
    m_endedSignal.notify_all();
}
