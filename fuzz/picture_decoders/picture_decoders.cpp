// The picture decoders, by the first byte: the image library's run bytes (a 16-bit width
// and height, then the runs) and a .bmp file (the rest of the input). A picture that
// decodes encodes into runs no longer than those it came from, which decode to the same
// pixels and mask; a bitmap that loads holds the pixels its size needs.
#include "foundation/gstr.h"
#include "fuzz/fuzzsupport.h"
#include "screens/gdib.h"
#include "screens/gimage.h"

namespace {

void runs(const uint8_t* data, size_t size) {
    if (size < 4) return;
    const int32_t width = static_cast<int16_t>(data[0] << 8 | data[1]);
    const int32_t height = static_cast<int16_t>(data[2] << 8 | data[3]);
    gimage image;
    if (!image.decode(width, height, data + 4, size - 4)) {
        FUZZ_CHECK(!image.isDecoded());
        return;
    }
    FUZZ_CHECK(image.width() == width && image.height() == height);
    gstr encoded;
    FUZZ_CHECK(image.encode(width, height, encoded) == 1);
    FUZZ_CHECK(static_cast<size_t>(encoded.length()) <= size - 4);
    gimage again;
    FUZZ_CHECK(again.decode(width, height, encoded) == 1);
    FUZZ_CHECK(again.image().pixels == image.image().pixels);
    FUZZ_CHECK(again.image().mask == image.image().mask);
    gstr twice;
    FUZZ_CHECK(again.encode(width, height, twice) == 1 && twice == encoded);
}

void bitmap(const uint8_t* data, size_t size) {
    gdib dib;
    if (!dib.loadResource(data, size)) {
        FUZZ_CHECK(!dib.isLoaded());
        return;
    }
    const auto& b = dib.bitmap();
    FUZZ_CHECK(b.width > 0 && b.height > 0 && b.stride >= b.width);
    FUZZ_CHECK(b.pixels.size() >= size_t(b.stride) * size_t(b.height));
    FUZZ_CHECK(dib.palette().size() == 256);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] % 2 == 0) runs(data + 1, size - 1);
    else bitmap(data + 1, size - 1);
    return 0;
}
