// The sound file's check: the forms that play and the samples they give, every way a file
// fails (cut short anywhere, not a sound, not a file), and that a file that is no regular
// file is never waited on.
#include "app/core/gsoundfile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include "app/core/soundfiletestsupport.h"
#include "platform/testfolders.h"

namespace {

using soundtest::waveFile;
using soundtest::waveSpec;

gsoundFileError check(const std::string& bytes, gsoundSamples* samples = nullptr) {
    gsoundSamples out;
    const gsoundFileError e = parseSoundFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
    if (samples) *samples = std::move(out);
    return e;
}

// Each form a file plays in, and what its samples become: 24 bits widened to 32, RIFX's
// big-endian numbers in the machine's order, the extensible form as its sub-format.
TEST(SoundFile, TheFormsThatPlayGiveTheirSamples) {
    const std::string two = std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", 12);
    struct row {
        waveSpec spec;
        gsoundSamples::format format;
        std::vector<uint8_t> first;  // the first sample's bytes as played
        size_t frames;
    };
    const row rows[] = {
        {{.bits = 8}, gsoundSamples::format::unsigned8, {0x01}, 12},
        {{.channels = 2, .bits = 16}, gsoundSamples::format::signed16, {0x01, 0x02}, 3},
        {{.bits = 24}, gsoundSamples::format::signed32, {0x00, 0x01, 0x02, 0x03}, 4},
        {{.bits = 32}, gsoundSamples::format::signed32, {0x01, 0x02, 0x03, 0x04}, 3},
        {{.tag = 3, .bits = 32}, gsoundSamples::format::float32, {0x01, 0x02, 0x03, 0x04}, 3},
        {{.bits = 16, .bigEndian = true}, gsoundSamples::format::signed16, {0x02, 0x01}, 6},
        {{.bits = 24, .bigEndian = true}, gsoundSamples::format::signed32, {0x00, 0x03, 0x02, 0x01}, 4},
        {{.channels = 3, .bits = 16, .extensible = true}, gsoundSamples::format::signed16, {0x01, 0x02}, 2},
        {{.tag = 3, .bits = 32, .extensible = true}, gsoundSamples::format::float32, {0x01, 0x02, 0x03, 0x04}, 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "bits " << r.spec.bits << " tag " << r.spec.tag << " channels "
                                        << r.spec.channels << " big-endian " << r.spec.bigEndian);
        gsoundSamples s;
        ASSERT_EQ(check(waveFile(r.spec, two), &s), gsoundFileError::none);
        EXPECT_EQ(s.sampleFormat, r.format);
        EXPECT_EQ(s.channels, r.spec.channels);
        EXPECT_EQ(s.rate, r.spec.rate);
        EXPECT_EQ(s.frames(), r.frames);
        ASSERT_GE(s.bytes.size(), r.first.size());
        uint32_t value = 0, expected = 0;
        std::memcpy(&value, s.bytes.data(), r.first.size());
        std::memcpy(&expected, r.first.data(), r.first.size());
        // The bytes as the machine reads a sample of that size (little-endian here).
        EXPECT_EQ(value, expected);
    }
}

// A file cut short at any place is refused as cut short, however little or much is there;
// other damage is told apart. Chunks before and after the format, of odd lengths, are
// skipped as RIFF pads them.
TEST(SoundFile, EveryDamageIsToldAndNothingWaits) {
    const std::string good = soundtest::toneFile(4410);
    for (size_t cut : {size_t(1), size_t(4), size_t(11), size_t(12), size_t(20), size_t(36), size_t(44),
                       size_t(1000), good.size() / 2, good.size() - 1}) {
        EXPECT_EQ(check(good.substr(0, cut)), gsoundFileError::cutShort) << cut;
    }
    EXPECT_EQ(check(good), gsoundFileError::none);

    std::string withExtras = good;
    // A "LIST" chunk of odd length (padded) before the format chunk.
    withExtras.insert(12, std::string("LIST\x03\x00\x00\x00" "abc\0", 12));
    EXPECT_EQ(check(withExtras), gsoundFileError::none);

    const auto patched = [&](size_t at, const std::string& bytes) {
        std::string b = good;
        b.replace(at, bytes.size(), bytes);
        return b;
    };
    struct row {
        std::string bytes;
        gsoundFileError expected;
    };
    const row rows[] = {
        {"", gsoundFileError::empty},
        {std::string(256, 'x'), gsoundFileError::notWave},
        {"RIFQ\x01", gsoundFileError::notWave},
        {"RIFX\x01", gsoundFileError::cutShort},
        {patched(8, "AVI "), gsoundFileError::notWave},
        {patched(20, std::string("\x02\x00", 2)), gsoundFileError::unsupported},        // ADPCM
        {patched(34, std::string("\x0c\x00", 2)), gsoundFileError::unsupported},        // 12 bits
        {waveFile({.channels = 9}, std::string(18, '\0')), gsoundFileError::unsupported},
        // 64-bit floating point: no output takes it, and no shift makes it one that does.
        {waveFile({.tag = 3, .bits = 64}, std::string(16, '\0')), gsoundFileError::unsupported},
        {waveFile({.tag = 3, .bits = 64, .extensible = true}, std::string(16, '\0')), gsoundFileError::unsupported},
        {patched(24, std::string("\x10\x00\x00\x00", 4)), gsoundFileError::unsupported},  // 16 Hz
        {patched(22, std::string("\x00\x00", 2)), gsoundFileError::damaged},            // no channel
        {patched(32, std::string("\x03\x00", 2)), gsoundFileError::damaged},            // frame size wrong
        {patched(16, std::string("\x0e\x00\x00\x00", 4)), gsoundFileError::damaged},    // format too short
        {patched(12, "junk"), gsoundFileError::damaged},                                // data before a format
        {patched(40, std::string("\x01\x00\x00\x00", 4)), gsoundFileError::noSamples},  // half a frame
        {waveFile({}, ""), gsoundFileError::noSamples},
        {patched(40, std::string("\xff\xff\xff\xff", 4)), gsoundFileError::cutShort},
    };
    for (const row& r : rows) EXPECT_EQ(check(r.bytes), r.expected) << testing::PrintToString(r.bytes.substr(0, 48));
}

// Read from the disk: a regular file (through a link too) plays; a folder, a pipe with no
// writer, a missing name and a file past the limit are refused at once, the pipe never
// opened for a wait.
TEST(SoundFile, OnlyARegularFileIsRead) {
    platform::TempFolder folder{"orvant-soundfile"};
    std::ofstream(folder.at("tone.wav"), std::ios::binary) << soundtest::toneFile(100);
    ASSERT_EQ(::symlink(folder.at("tone.wav").c_str(), folder.at("link.wav").c_str()), 0);
    ASSERT_EQ(::mkdir(folder.at("folder.wav").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(folder.at("pipe.wav").c_str(), 0600), 0);
    {
        std::ofstream big(folder.at("big.wav"), std::ios::binary);
        big.seekp(static_cast<std::streamoff>(soundFileLimit));
        big.put('\0');
    }
    struct row {
        const char* name;
        gsoundFileError expected;
    };
    const row rows[] = {
        {"tone.wav", gsoundFileError::none},          {"link.wav", gsoundFileError::none},
        {"folder.wav", gsoundFileError::notRegular},  {"pipe.wav", gsoundFileError::notRegular},
        {"missing.wav", gsoundFileError::missing},    {"big.wav", gsoundFileError::tooLarge},
        {"tone.wav/x", gsoundFileError::missing},
    };
    for (const row& r : rows) {
        const gsoundFileRead read = readSoundFile(folder.at(r.name));
        EXPECT_EQ(read.error, r.expected) << r.name;
        EXPECT_EQ(read.samples != nullptr, r.expected == gsoundFileError::none) << r.name;
    }
    const gsoundFileRead tone = readSoundFile(folder.at("tone.wav"));
    ASSERT_NE(tone.samples, nullptr);
    EXPECT_EQ(tone.samples->frames(), 100u);

    // A file its reader may not read says why, in the system's words.
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(folder.at("tone.wav").c_str(), 0), 0);
        const gsoundFileRead refused = readSoundFile(folder.at("tone.wav"));
        EXPECT_EQ(refused.error, gsoundFileError::unreadable);
        EXPECT_FALSE(refused.reason.empty());
    }
}

}  // namespace
