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

#include "foundation/gstr.h"

class QAudioSink;
struct gsoundFileRead;
struct gsoundSamples;

enum class gsoundEvent : int { alarm = 0, connect, disconnect, loseConnection, timeout, timeoutClear };
inline constexpr int soundEventCount = 6;

// The event's name (its key in the sound settings) and whether it plays the desktop's
// default sound when the user assigned none.
const char* soundEventName(gsoundEvent event);
bool soundEventAllowsDefault(gsoundEvent event);

// The application's name as the sound settings know it: the executable's file name
// without its extension.
std::string soundApplicationName(const std::string& executablePath);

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
// thread never opens, reads or decodes a sound file: a thread of the object's own reads and
// checks each event's file (gsoundfile) and hands back complete samples, which an audio
// sink of the event plays; a file that cannot be played is said once in the log, and its
// event sounds as one without a file. Without an audio output everything stays silent.
class geventSounds : public QObject {
public:
    using outputProbe = std::function<bool()>;
    // The probe tells whether there is an audio output; the default asks the system.
    explicit geventSounds(const std::string& applicationName, outputProbe probe = {});
    ~geventSounds() override;

    // The installed object, or null.
    static geventSounds* instance();

    bool hasOutput() const { return m_hasOutput; }
    // GUI thread, once the log and its window are open: without an audio output, says so in
    // the log, once.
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
    // The sink that plays the event's file, null before its first play (tests).
    const QAudioSink* sink(gsoundEvent event) const;

private:
    struct voice;
    class loader;

    // The bytes of the event's sound file in the user's settings; empty for none.
    gstr assignedSound(gsoundEvent event) const;
    // GUI thread: the loader's answer for the event's file.
    void fileRead(int event, const gstr& path, bool allowDefault, const std::shared_ptr<const gsoundFileRead>& read);
    void playDefault(bool allowDefault);
    std::unique_ptr<voice> startVoice(std::shared_ptr<const gsoundSamples> samples);

    std::string m_application;
    bool m_hasOutput = false;
    bool m_missingOutputLogged = false;
    played m_last = played::nothing;
    uint64_t m_decided = 0;
    std::string m_lastFile;
    // Per event: the file whose failure was said last (so it is said once), and the sound
    // playing now.
    std::map<int, std::string> m_failureSaid;
    std::map<int, std::unique_ptr<voice>> m_voices;
    std::vector<std::unique_ptr<voice>> m_tones;
    // Declared last, so destroyed first: its thread ends before anything its answers reach.
    std::unique_ptr<loader> m_loader;
};

// From any thread: plays the event (index 0 to 5) without waiting for it. Nothing without
// a sound layer.
void playEventSound(int index, bool allowDefault);
// The device layer's form: by the event's name, with the event's own default rule.
void playEventSoundNamed(const char* eventName);
