// Sound files that a user names for an event: any bytes. A file is played only when it
// passes the check, and what the check gives is whole frames in the output's form, at a
// rate and of channels an output takes, never read past the file's end; a file cut short
// gives no more samples than the whole.
#include <cstdint>
#include <cstring>

#include "app/core/gsoundfile.h"
#include "fuzz/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gsoundSamples samples;
    const gsoundFileError error = parseSoundFile(data, size, samples);
    if (error != gsoundFileError::none) {
        FUZZ_CHECK(samples.bytes.empty());
        return 0;
    }
    FUZZ_CHECK(samples.channels >= 1 && samples.channels <= soundChannelLimit);
    FUZZ_CHECK(samples.rate >= soundRateMinimum && samples.rate <= soundRateMaximum);
    FUZZ_CHECK(samples.frames() > 0);
    FUZZ_CHECK(samples.bytes.size() == samples.frames() * samples.channels * samples.bytesPerSample());
    // The samples come from inside the file: no more of them than its bytes could hold.
    FUZZ_CHECK(samples.frames() * samples.channels <= size);

    // A cut inside the samples is refused; one past them (other chunks follow) plays them.
    for (const size_t cut : {size_t(0), size / 2, size - 1}) {
        if (cut >= size) continue;
        gsoundSamples part;
        const gsoundFileError e = parseSoundFile(data, cut, part);
        FUZZ_CHECK(e != gsoundFileError::none || part.bytes == samples.bytes);
    }
    return 0;
}
