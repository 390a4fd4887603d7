// The image library file: the input is written to a file that becomes this computer's
// library, which a station's library then reads and decodes picture by picture. Opening
// never fails for a bad file (the built-in default stands in), every name answers a usable
// entry, and a picture that decodes keeps the size its header gave.
#include <string>
#include <vector>

#include "fuzz/fuzzsupport.h"
#include "platform/testfolders.h"
#include "screens/gimagecodec.h"
#include "station/gbitmaphashtable.h"
#include "station/gimagelibrary.h"

namespace {

fuzz::memoryFile* libraryFile = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static platform::TestHome home("orvant-fuzz-images");
    static gimageCodec codec;
    gstationServices::install({.pictureCodec = &codec});
    static fuzz::memoryFile library("fuzz.lib");
    libraryFile = &library;
    gfileName file;
    file.path.assign(library.path().c_str());
    gimageLibrary::setFileName(file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    libraryFile->replace(data, size);

    gbitmapHashtable library;
    FUZZ_CHECK(library.openFile(0) == 1);
    FUZZ_CHECK(library.defaultEntry() != nullptr);
    std::vector<std::string> names;
    jhashIterator walk(&library);
    gbitmapEntry* entry;
    while (walk.get(entry)) names.emplace_back(entry->name.view());
    for (const std::string& name : names) {
        gbitmapEntry* found = library.find(gstr(name.data(), static_cast<int32_t>(name.size())));
        FUZZ_CHECK(found != nullptr && found->state != gbitmapEntry::unusable);
        if (found != library.defaultEntry() && found->picture() != nullptr) {
            const gimage* image = gimageOf(found->picture());
            FUZZ_CHECK(image != nullptr && image->width() == found->width() && image->height() == found->height());
        }
    }
    FUZZ_CHECK(library.find(gstr("no such picture")) == library.defaultEntry());
    library.closeFile();
    return 0;
}
