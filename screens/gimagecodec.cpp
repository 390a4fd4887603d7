#include "screens/gimagecodec.h"

#include <vector>

#include "foundation/gstr.h"

std::unique_ptr<gpicture> gimageCodec::decode(int32_t width, int32_t height, const gstr& bytes) {
    auto picture = std::make_unique<gimagePicture>();
    if (!picture->image.decode(width, height, bytes)) return nullptr;
    return picture;
}

void gimageCodec::encode(const gpicture& picture, int32_t width, int32_t height, gstr& out) {
    const gimage* image = gimageOf(&picture);
    if (image == nullptr) {
        out.assign("", 0);
        return;
    }
    image->encode(width, height, out);
}

// The picture shown for names the library does not have: a white page with a black
// border and a red cross, on a transparent ground.
std::unique_ptr<gpicture> gimageCodec::createDefaultPicture() {
    constexpr int32_t w = gbitmapEntry::builtInWidth;
    constexpr int32_t h = gbitmapEntry::builtInHeight;
    constexpr uint8_t clear = gimage::transparentValue;
    constexpr uint8_t black = 0;
    constexpr uint8_t white = 5;
    constexpr uint8_t red = 34;
    std::vector<uint8_t> values(size_t(w) * h, clear);
    auto at = [&](int32_t x, int32_t y) -> uint8_t& { return values[size_t(y) * w + size_t(x)]; };
    for (int32_t y = 1; y <= 23; ++y) {
        for (int32_t x = 2; x <= 21; ++x) at(x, y) = (y == 1 || y == 23 || x == 2 || x == 21) ? black : white;
    }
    for (int32_t t = 0; t < 14; ++t) {
        at(5 + t, 5 + t) = red;
        at(18 - t, 5 + t) = red;
    }
    auto picture = std::make_unique<gimagePicture>();
    if (!picture->image.fromValues(w, h, values.data())) return nullptr;
    return picture;
}

const gimage* gimageOf(const gpicture* picture) noexcept {
    const auto* ours = dynamic_cast<const gimagePicture*>(picture);
    return ours != nullptr ? &ours->image : nullptr;
}
