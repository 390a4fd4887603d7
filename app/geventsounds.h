// The program's six sound events (a new alarm; remote connections made, closed and lost;
// a serial port's time-out and its end), their registration in the user's sound settings,
// and the alarm's speaker sequence: 550 Hz beeps timed from the blink period, played
// instead of the alarm's sound when the user chose the speaker (gpreferences::useSpeaker,
// read at every alarm).
#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/controls/gsoundname.h"  // soundApplicationName
#include "foundation/gstr.h"
#include "platform/endbounds.h"

class gsoundOutput;
struct gsoundFileRead;
struct gsoundSamples;

enum class gsoundEvent : int { alarm = 0, connect, disconnect, loseConnection, timeout, timeoutClear };
inline constexpr int soundEventCount = 6;
// How long the sounds' end waits for its threads, all together.
inline constexpr std::chrono::milliseconds soundEndLimit = platform::endBounds::sounds;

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
// thread never opens, reads or decodes a sound file, and never calls into the sound server,
// which may stop answering: a thread of the object's own reads and checks each event's file
// (gsoundfile) and hands back complete samples, and the output's thread (gsoundOutput)
// lists the outputs and plays the samples; the window only posts to them. A file that cannot
// be played is said once in the log, and its event sounds as one without a file; a read that
// does not come back (a file system that does not answer) leaves its reader to it, says so
// once, and a new reader reads the other events' files. Without an audio output everything
// stays silent; the log says once when the sounds fell silent and once when they came back.
class geventSounds : public QObject {
public:
    using outputProbe = std::function<bool()>;
    // How a sound file is read (tests may stand in for the file system).
    using fileReader = std::function<gsoundFileRead(const std::string& path)>;
    // Without a probe the output's thread asks the sound server whether there is an audio
    // output; with one (tests) its answer is taken at once and no output thread starts.
    explicit geventSounds(const std::string& applicationName, outputProbe probe = {}, fileReader read = {});
    // Ends the sound threads, waiting for them at most soundEndLimit: one that does not
    // end in time (a reader in a read that does not come back) is left as it is, nothing of
    // it freed.
    ~geventSounds() override;

    // The installed object, or null.
    static geventSounds* instance();
    // How many sound threads run (any thread): the output's and the file readers; after the
    // sounds' end, those left waiting, which the program's end must not free anything under.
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
    class reader;
    struct answers;

    // The bytes of the event's sound file in the user's settings; empty for none.
    gstr assignedSound(gsoundEvent event) const;
    // GUI thread: asks the reader for the event's file.
    void request(int event, const gstr& path, bool allowDefault);
    // GUI thread: a reader in a read past its bound is left, and a new one takes its requests.
    void watchReader();
    // GUI thread: the reader's answer for the event's file.
    void fileRead(int event, const gstr& path, bool allowDefault, const std::shared_ptr<const gsoundFileRead>& read);
    // GUI thread: the output's thread found an output, or lost it.
    void outputChanged(bool any);
    void playDefault(bool allowDefault);
    // Hands the samples to the output's thread, as the event's sound (or a tone).
    void send(int voice, std::shared_ptr<const gsoundSamples> samples);

    std::string m_application;
    fileReader m_read;
    bool m_reads = false;
    bool m_outputKnown = false;
    bool m_hasOutput = false;
    bool m_logOpen = false;
    bool m_missingOutputLogged = false;
    // The sounds' silence was said, and their return is to be said.
    bool m_silenceSaid = false;
    played m_last = played::nothing;
    uint64_t m_decided = 0;
    uint64_t m_sent = 0;
    std::string m_lastFile;
    // Per event: the file whose failure was said last (so it is said once).
    std::map<int, std::string> m_failureSaid;
    std::shared_ptr<answers> m_answers;
    // The output's thread; the file reader, and readers left in a read that did not come
    // back (each holds what it uses); the files whose reader was said to be left.
    std::shared_ptr<gsoundOutput> m_output;
    std::shared_ptr<reader> m_reader;
    std::vector<std::shared_ptr<reader>> m_leftReaders;
    std::set<std::string> m_leftSaid;
    QTimer m_readWatch;
};

// From any thread: plays the event (index 0 to 5) without waiting for it. Nothing without
// a sound layer.
void playEventSound(int index, bool allowDefault);
// The device layer's form: by the event's name, with the event's own default rule.
void playEventSoundNamed(const char* eventName);
