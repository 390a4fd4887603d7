// An event's sound file, read whole and checked before anything plays it: a RIFF (or RIFX)
// WAVE file of PCM samples of 8, 16, 24 or 32 bits or of 32-bit floating point, whose data
// chunk is all there. What it answers is complete samples in one of the forms an audio
// output takes, or why the file cannot be played; a file cut short, or not a sound at all,
// is an answer like any other and never a wait for the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"

// The samples of a sound, frames of interleaved channels in the machine's byte order.
struct gsoundSamples {
    enum class format { unsigned8, signed16, signed32, float32 };
    format sampleFormat = format::signed16;
    uint32_t rate = 0;
    uint16_t channels = 0;
    std::vector<uint8_t> bytes;

    uint32_t bytesPerSample() const;
    size_t frames() const { return bytes.size() / (bytesPerSample() * channels); }
};

// Why a sound file cannot be played.
enum class gsoundFileError {
    none,
    missing,      // nothing has that name
    notRegular,   // a folder, a pipe, a device: never opened
    unreadable,   // the system refused to read it (the reason says why)
    tooLarge,     // longer than soundFileLimit
    empty,        // no bytes at all
    notWave,      // not a RIFF WAVE file
    damaged,      // a WAVE file whose format chunk makes no sense
    unsupported,  // compressed samples, or of a size or rate no output plays
    cutShort,     // ends before its samples do
    noSamples,    // complete, and without a single frame
};

// The longest sound file read: a few minutes of CD quality, far more than an event needs.
inline constexpr size_t soundFileLimit = 64u << 20;
// The channels and the sample rates of a file that plays.
inline constexpr uint16_t soundChannelLimit = 8;
inline constexpr uint32_t soundRateMinimum = 1000;
inline constexpr uint32_t soundRateMaximum = 384000;

// Checks the bytes of a WAVE file and, when they make a sound, puts its samples in out.
gsoundFileError parseSoundFile(const uint8_t* data, size_t size, gsoundSamples& out);

// What reading a sound file gave: its samples, or the error (and the system's reason for an
// unreadable one), with the identity of the file read (when it was read).
struct gsoundFileRead {
    gsoundFileError error = gsoundFileError::none;
    std::string reason;
    platform::FileIdentity identity;
    std::shared_ptr<const gsoundSamples> samples;
};

// Reads and checks the file of that path (its bytes as the system gave them). It may wait
// for the disk: never on the window's thread.
gsoundFileRead readSoundFile(const std::string& path);
