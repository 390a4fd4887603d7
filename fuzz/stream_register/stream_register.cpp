// A remote register as a peer describes it, after a version byte: the station record (its
// format, name, title, flags and the settings record of its class), then register messages
// until the bytes run out. Whatever the mirror became, its station record writes, reads
// into a fresh mirror and writes again as the same bytes.
#include "foundation/gworkqueue.h"
#include "fuzz/fuzzsupport.h"
#include "platform/testfolders.h"
#include "registers/gregister.h"
#include "station/gkeyword.h"

namespace {

// Lets the work queue run everything the mirror posted, so that nothing outlives it.
void drain() {
    struct nothing : grequest {
        void execute() override {}
    };
    for (int i = 0; i < 3; ++i) gworkQueue::instance().post(new nothing, 1);
}

// The station record into the mirror; the message code and name before each message are
// read here as the connection reads them.
void readRecordAndMessages(gmemoryStream& s, gregister& mirror, bool& recordRead) {
    uint8_t format = 0;
    s.readByte(format);
    mirror.name.readFrom(s);
    mirror.readFromStream(s, format);
    recordRead = true;
    for (int i = 0; i < 32 && s.remaining() > 0; ++i) {
        uint8_t code = 0;
        s.readByte(code);
        gstr name;
        name.readFrom(s);
        if (code == 6) mirror.readValueMessage(s);
        else if (code == 11) mirror.readFlagsMessage(s);
        else mirror.receiveMessage(s, code);
    }
}

void readRecord(gmemoryStream& s, gregister& mirror) {
    uint8_t format = 0;
    s.readByte(format);
    mirror.name.readFrom(s);
    mirror.readFromStream(s, format);
}

}  // namespace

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
    fuzz::readAccepted(data, size, version, [&](gmemoryStream& s) { readRecordAndMessages(s, mirror, recordRead); });
    drain();
    if (recordRead) {
        const fuzz::bytes once = fuzz::written(version, [&](gstream& s) { mirror.writeToStream(s); });
        gregister copy;
        FUZZ_CHECK(fuzz::readAccepted(once.data(), once.size(), version, [&](gmemoryStream& s) { readRecord(s, copy); }));
        FUZZ_CHECK(fuzz::written(version, [&](gstream& s) { copy.writeToStream(s); }) == once);
        drain();
    }
    return 0;
}
