// The records a peer sends about its user and its log, after a version byte and a byte
// that picks the record: the signed-on user's record, another computer's user, a remote
// log record (written to the open log file as a line), and the name and digest of a
// sign-on. A user record that is read writes, reads back and writes the same bytes and names.
#include "foundation/gdatetime.h"
#include "foundation/gfile.h"
#include "foundation/plog.h"
#include "fuzz/fuzzsupport.h"
#include "net/gsignonmessages.h"
#include "platform/testfolders.h"
#include "security/gsignonsession.h"
#include "security/guserrecord.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static platform::TestHome home("orvant-fuzz-peer");
    gfileName file;
    file.path.assign(home.at("fuzz.log").c_str());
    plog::open(file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t version = 0;
    if (!fuzz::takeVersion(data, size, version) || size == 0) return 0;
    const uint8_t which = data[0];
    ++data;
    --size;
    switch (which % 4) {
    case 0: {
        guserRecord record(false);
        if (!fuzz::readAccepted(data, size, version, [&](gmemoryStream& s) { record.read(s); })) break;
        const fuzz::bytes once = fuzz::written(version, [&](gstream& s) { record.write(s, 0, gdateTime::unset); });
        guserRecord back(false);
        FUZZ_CHECK(fuzz::readAccepted(once.data(), once.size(), version, [&](gmemoryStream& s) { back.read(s); }));
        // The level and shift end that go out are this computer's own, not the record's.
        FUZZ_CHECK(back.name == record.name && back.secondName == record.secondName);
        FUZZ_CHECK(fuzz::written(version, [&](gstream& s) { back.write(s, 0, gdateTime::unset); }) == once);
        break;
    }
    case 1: {
        guserRecord other(false);
        fuzz::readAccepted(data, size, version, [&](gmemoryStream& s) { other.readOther(s); });
        break;
    }
    case 2:
        fuzz::readAccepted(data, size, version, [](gmemoryStream& s) { plog::writeRemoteRecord(s, gstr("Peer")); });
        break;
    default: {
        gstr name;
        uint8_t digest[guserDigestSize] = {};
        fuzz::readAccepted(data, size, version,
                           [&](gmemoryStream& s) { gpeer::signOnChallenge(gsecuritySession(), name, digest, s); });
        break;
    }
    }
    return 0;
}
