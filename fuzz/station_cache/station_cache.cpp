// The station cache file: its header and check digest, and the station body it holds read
// into a remote station as a connect would read it. Inputs rarely carry a right check
// digest, so the body is also read as if the check had passed.
#include "fuzz/fuzzsupport.h"
#include "net/gremotestation.h"
#include "net/gstationcache.h"
#include "platform/testfolders.h"
#include "registers/gregisterservices.h"
#include "screens/gscreen.h"
#include "station/gkeyword.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static platform::TestHome home("orvant-fuzz-station-cache");
    stationKeywordTable();
    gregisterInstallKinds();
    gscreenInstallKinds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 60000) return 0;
    const std::vector<uint8_t> bytes(data, data + size);
    uint8_t digest[gpeer::digestSize] = {};
    if (size >= sizeof digest) std::copy(data, data + sizeof digest, digest);
    gstationCache::content checked;
    if (gstationCache::decode(bytes, digest, checked)) FUZZ_CHECK(gstationCache::encode(digest, checked) == bytes);

    if (size < static_cast<size_t>(gstationCache::headerSize)) return 0;
    gstationCache::content unchecked;
    unchecked.version = static_cast<uint32_t>(data[20]) | static_cast<uint32_t>(data[21]) << 8;
    if (unchecked.version < gpeer::legacyMarksBelow || unchecked.version > gpeer::ownVersion) unchecked.version = gpeer::ownVersion;
    unchecked.itemCount = static_cast<uint32_t>(data[24]) << 24 | static_cast<uint32_t>(data[27]);
    unchecked.body.assign(data + gstationCache::headerSize, data + size);
    gremoteStationMirror mirror;
    if (!gstationCache::loadMirror(mirror, unchecked)) {
        FUZZ_CHECK(mirror.registerCount() == 0 && mirror.screenCount() == 0);
        FUZZ_CHECK(mirror.registerTable.count() == 0 && mirror.screenTable.count() == 0);
    }
    return 0;
}
