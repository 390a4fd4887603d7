// The image library as a peer sends it (a version byte, then its items): what is
// received can be looked up, and sent on, received again and sent again as the same bytes.
#include "fuzz/fuzzsupport.h"
#include "screens/gimagecodec.h"
#include "station/gbitmaphashtable.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static gimageCodec codec;
    gstationServices::install({.pictureCodec = &codec});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t version = 0;
    if (!fuzz::takeVersion(data, size, version)) return 0;
    gbitmapHashtable library;
    gtransferProgress progress;
    progress.counting = 1;
    if (!fuzz::readAccepted(data, size, version, [&](gmemoryStream& s) { library.receive(s, progress); })) return 0;
    FUZZ_CHECK(library.defaultEntry() != nullptr);
    library.find(gstr("pump"));
    library.find(gstr("none"));
    // The library goes out behind a start byte that the connection reads itself.
    const fuzz::bytes once = fuzz::written(version, [&](gstream& s) { library.transmit(s); });
    FUZZ_CHECK(!once.empty());
    gbitmapHashtable copy;
    gtransferProgress quiet;
    FUZZ_CHECK(fuzz::readAccepted(once.data() + 1, once.size() - 1, version,
                                  [&](gmemoryStream& s) { copy.receive(s, quiet); }));
    FUZZ_CHECK(copy.count() == library.count());
    // Entry by entry, as the tables may list them in another order.
    jhashIterator walk(&library);
    gbitmapEntry* entry;
    while (walk.get(entry)) {
        gbitmapEntry* same = copy.find(entry->name);
        FUZZ_CHECK(same != copy.defaultEntry());
        FUZZ_CHECK(fuzz::written(version, [&](gstream& s) { same->transmit(s); }) ==
                   fuzz::written(version, [&](gstream& s) { entry->transmit(s); }));
    }
    return 0;
}
