// The program's six sound events (a new alarm; remote connections made, closed and lost;
// a serial port's time-out and its end), their registration in the user's sound settings,
// and the alarm's speaker sequence: 550 Hz beeps timed from the blink period, played
// instead of the alarm's sound when the user chose the speaker (gpreferences::useSpeaker,
// read at every alarm).
#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/controls/ghelpfile.h"  // soundApplicationName
#include "foundation/gstr.h"

class gsoundThread;
struct gsoundFileRead;
struct gsoundSamples;

enum class gsoundEvent : int { alarm = 0, connect, disconnect, loseConnection, timeout, timeoutClear };
inline constexpr int soundEventCount = 6;
// How long the sounds' end waits for its threads, all together.
inline constexpr int soundEndLimitMs = 2000;

// The event's name (its key in the sound settings) and whether it plays the desktop's
// default sound when the user assigned none.
const char* soundEventName(gsoundEvent event);
bool soundEventAllowsDefault(gsoundEvent event);

// Registers the events under the user's sound settings, once: a user who has them already
// keeps every choice. Below AppEvents\Schemes\Apps\<application> one key per event (and
// the machine's DefaultAlarmSound as the alarm's sound), below AppEvents\EventLabels
// each event's label. 1 when it registered now, 0 when they were there.
int registerSoundEvents(const std::string& applicationName);

// One beep of the speaker sequence and the silence after it.
struct gbeep {
    uint32_t toneMs;
    uint32_t pauseMs;
    bool operator==(const gbeep&) const = default;
};
inline constexpr uint32_t alarmBeepHz = 550;
// The beeps of one blink period of that many milliseconds: five parts of a fifth (three
// beeps) when a fifth lasts 100 ms or more, else three parts of a third (two beeps) when a
// third does, else one beep of the whole period.
std::vector<gbeep> alarmBeepSequence(uint32_t blinkIntervalMs);
// 16-bit mono samples of the sequence at the rate (tones as sine waves, pauses silent).
std::vector<int16_t> beepSamples(const std::vector<gbeep>& beeps, uint32_t hz, int sampleRate);

// Plays the sounds; lives in the GUI thread (made there by the application). The window's
// thread never opens, reads or decodes a sound file, and never calls into the toolkit's audio
// layer, whose calls may wait on a sound server that stopped answering: a thread of the
// object's own reads and checks each event's file (gsoundfile) and hands back complete
// samples; the sound threads (gsoundThread) list the outputs and make, start, stop and free
// the audio sinks that play them, and the window only posts to them. A file that cannot be
// played is said once in the log, and its event sounds as one without a file. Without an
// audio output everything stays silent.
class geventSounds : public QObject {
public:
    using outputProbe = std::function<bool()>;
    // Without a probe the sound threads ask the system whether there is an audio output;
    // with one (tests) its answer is taken at once and no sound thread starts.
    explicit geventSounds(const std::string& applicationName, outputProbe probe = {});
    // Ends the sound threads, waiting for them at most soundEndLimit: one that does not
    // answer (its sound server stopped) is left as it is, nothing of it freed.
    ~geventSounds() override;

    // The installed object, or null.
    static geventSounds* instance();
    // How many sound threads run (any thread): after the sounds' end, those left waiting on
    // their server, which the program's end must not free anything under.
    static int threadsRunning();

    // Whether the audio outputs have been listed yet, and whether there was one.
    bool outputKnown() const { return m_outputKnown; }
    bool hasOutput() const { return m_hasOutput; }
    // GUI thread, once the log and its window are open: without an audio output, says so in
    // the log, once (now, or when the outputs have been listed).
    void logMissingOutput();
    // GUI thread: plays the event's assigned sound file (as soon as it has been read and
    // checked); without one, or when it cannot be played, the default sound when allowed.
    // The alarm with the speaker chosen beeps instead.
    void play(gsoundEvent event, bool allowDefault);
    // GUI thread: the speaker sequence for the blink period now.
    void beep(uint32_t blinkIntervalMs);

    // What was last started (tests): a file, the default sound, a beep sequence, nothing.
    enum class played { nothing, file, defaultSound, beeps };
    played lastPlayed() const { return m_last; }
    // How many plays of a file have been decided (tests): each play of an event with a
    // file, once its file has been read (plays of an event that come while its file is
    // read are decided together).
    uint64_t decidedPlays() const { return m_decided; }
    // The file of the play decided last, as its bytes (tests).
    const std::string& lastFile() const { return m_lastFile; }
    // How many sounds were handed to a sound thread, and how many of those an output has
    // taken whole (tests; any thread).
    uint64_t soundsSent() const { return m_sent; }
    uint64_t soundsHeard() const;

private:
    friend class gsoundThread;
    class loader;
    struct answers;

    // The bytes of the event's sound file in the user's settings; empty for none.
    gstr assignedSound(gsoundEvent event) const;
    // GUI thread: the loader's answer for the event's file.
    void fileRead(int event, const gstr& path, bool allowDefault, const std::shared_ptr<const gsoundFileRead>& read);
    // GUI thread: the server thread's list of the outputs.
    void outputsListed(bool any);
    void playDefault(bool allowDefault);
    // Hands the samples to the player thread, as the event's sound (or a tone).
    void send(int voice, std::shared_ptr<const gsoundSamples> samples);
    // The player thread to post to, a new one when the last stopped answering (not more
    // often than the retry allows); null when none is to be had now.
    gsoundThread* player();

    std::string m_application;
    bool m_outputKnown = false;
    bool m_hasOutput = false;
    bool m_logOpen = false;
    bool m_missingOutputLogged = false;
    played m_last = played::nothing;
    uint64_t m_decided = 0;
    uint64_t m_sent = 0;
    std::string m_lastFile;
    // Per event: the file whose failure was said last (so it is said once).
    std::map<int, std::string> m_failureSaid;
    // Sounds asked before the outputs were listed, the latest of each voice.
    std::map<int, std::shared_ptr<const gsoundSamples>> m_early;
    // The threads of the toolkit's audio layer: the server thread, which lists the outputs
    // first and so is the home of the layer's own connection (and its retries); the player
    // thread, which plays; and players given up while they waited, to end when they answer.
    std::shared_ptr<gsoundThread> m_server;
    std::shared_ptr<gsoundThread> m_player;
    std::vector<std::shared_ptr<gsoundThread>> m_givenUp;
    int64_t m_nextPlayerMs = 0;
    int64_t m_retryMs = 0;
    std::shared_ptr<answers> m_answers;
    // Declared last, so destroyed first: its thread ends before anything its answers reach.
    std::unique_ptr<loader> m_loader;
};

// From any thread: plays the event (index 0 to 5) without waiting for it. Nothing without
// a sound layer.
void playEventSound(int index, bool allowDefault);
// The device layer's form: by the event's name, with the event's own default rule.
void playEventSoundNamed(const char* eventName);
