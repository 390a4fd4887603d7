// A remote register as a peer describes it, after a version byte: the station record (its
// format, name, title, flags and the settings record of its class), then register messages
// until the bytes run out. Whatever the mirror became, its station record writes, reads
// into a fresh mirror and writes again as the same bytes.
#include "foundation/gworkqueue.h"
#include "fuzz/fuzzsupport.h"
#include "fuzz/stationsupport.h"
#include "platform/testfolders.h"
#include "registers/gregister.h"
#include "registers/gregisterservices.h"
#include "station/gkeyword.h"
#include "tests/robustness/readers.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static platform::TestHome home("orvant-fuzz-register");
    gregisterInstallKinds();
    stationKeywordTable();
    gworkQueue::instance().start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t version = 0;
    if (!fuzz::takeVersion(data, size, version)) return 0;
    gregister mirror;
    bool recordRead = false;
    fuzz::readAccepted(data, size, version, [&](gmemoryStream& s) { robust::readMirror(s, mirror, recordRead); });
    fuzz::drainWorkQueue();
    if (recordRead) {
        const fuzz::bytes once = fuzz::written(version, [&](gstream& s) { mirror.writeToStream(s); });
        gregister copy;
        bool copyRead = false;
        FUZZ_CHECK(fuzz::readAccepted(once.data(), once.size(), version,
                                      [&](gmemoryStream& s) { robust::readMirror(s, copy, copyRead); }));
        FUZZ_CHECK(copyRead);
        FUZZ_CHECK(fuzz::written(version, [&](gstream& s) { copy.writeToStream(s); }) == once);
        fuzz::drainWorkQueue();
    }
    return 0;
}
