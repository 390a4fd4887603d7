// The event sounds' way to the sound server: its own client library (libpulse), driven on one
// thread of the sounds' own by a plain main loop that this object owns. Every callback of the
// library runs on that thread, inside our own iteration of the loop, and every wait there has
// a bound: the loop polls at most a short tick, and a server that stops answering (a stream
// that never becomes ready, one that never plays out, a connection never made) is found out
// by the time its answer is late. Its connection is then dropped, on the thread, and made
// again with growing pauses, so that sounds play again within seconds of the server's
// return, however it left. Whatever the library may still call into (a stream, a pending
// operation, the connection) is freed only after its callbacks were taken away and it was
// disconnected, and the loop itself last of all.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct gsoundSamples;

class gsoundOutput {
public:
    // How long an answer of the server may take: to connect, to list the outputs, to make a
    // stream ready, and for a stream to play out beyond its own length.
    static constexpr std::chrono::milliseconds answerLimit{4000};
    // The pauses between connections: the first after a connection failed, doubled at each
    // failure that follows, up to the longest.
    static constexpr std::chrono::milliseconds shortestRetry{250};
    static constexpr std::chrono::milliseconds longestRetry{3000};
    // Speaker sequences played at once; a new one beyond them cuts the oldest short.
    static constexpr size_t toneLimit = 4;
    // Streams at a time, those being closed included; a sound beyond them is not played.
    static constexpr size_t streamLimit = 16;
    // The voice of the speaker's tones (several may play at once); an event's voice is its
    // number, and a new sound of a voice cuts its last one short.
    static constexpr int toneVoice = -1;

    struct listener {
        // On the sounds' thread, at the first answer and at every change: whether a
        // connection is made and lists an output (false: the server cannot be reached,
        // stopped answering, went, or offers no output).
        std::function<void(bool)> changed;
        // On the sounds' thread: the output has taken a sound whole.
        std::function<void()> heard;
        // On the sounds' thread, for tests: a sound was handed to the server whole, and its
        // stream waits for the server to play it out.
        std::function<void()> written;
        // On the sounds' thread, for tests: the pause set before the next connection, each
        // time a connection could not be made or went.
        std::function<void(std::chrono::milliseconds)> pausing;
    };

    // Starts the thread; null when it could not be started. clientName is what the server
    // shows for the program.
    static std::shared_ptr<gsoundOutput> start(const std::string& clientName, listener tell);
    ~gsoundOutput();
    gsoundOutput(const gsoundOutput&) = delete;
    gsoundOutput& operator=(const gsoundOutput&) = delete;

    // Any thread, never waiting: plays the samples as the voice's sound; null samples stop
    // the voice's sound. A sound asked while the server cannot be reached is not played.
    void play(int voice, std::shared_ptr<const gsoundSamples> samples);
    // Any thread: asks the thread to end, and waits for its end until the deadline. True
    // when it ended; one that has not holds itself, so nothing is freed under it.
    bool end(std::chrono::steady_clock::time_point deadline);

    // How many of these threads run (any thread).
    static int running();
    // Whether the sound server offers an output, as a thread of its own finds out; waits for
    // its first answer at most the limit (false then). Never on the window's thread.
    static bool offersOutput(std::chrono::milliseconds limit);

    struct impl;

private:
    gsoundOutput() = default;
    void run();

    std::mutex m_mutex;
    std::condition_variable m_endedSignal;
    // Posted by other threads, taken by the thread.
    std::vector<std::pair<int, std::shared_ptr<const gsoundSamples>>> m_posted;
    bool m_wakePending = false;
    bool m_ending = false;
    bool m_ended = false;
    // The loop, for waking it; null once freed (under m_mutex).
    struct pa_mainloop* m_loop = nullptr;
    std::string m_clientName;
    listener m_tell;
    // The thread's own hold on this object until its end.
    std::shared_ptr<gsoundOutput> m_self;
};
