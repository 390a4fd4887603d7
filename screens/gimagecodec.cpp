/*
 * Puts gimage behind the picture library's codec interface: decoding wraps a new image in a
 * gpicture, and gimageOf gets it back for encoding or drawing.
 */
#include "screens/gimagecodec.h"

#include "foundation/gstr.h"
#include "resources/resources.h"

std::unique_ptr<gpicture> gimageCodec::decode(int32_t width, int32_t height, const gstr& bytes) {
    auto picture = std::make_unique<gimagePicture>();
    // On failure the half-made picture is destroyed with its pointer, and the caller gets null.
    if (!picture->image.decode(width, height, bytes)) return nullptr;
    return picture;
}

void gimageCodec::encode(const gpicture& picture, int32_t width, int32_t height, gstr& out) {
    const gimage* image = gimageOf(&picture);
    if (image == nullptr) {
        out.assign("", 0);
        return;
    }
    // A size that is not the picture's also leaves out empty, as gimage::encode clears it.
    image->encode(width, height, out);
}

// The picture shown for names the library does not have, built into the program in
// the library's own encoding.
std::unique_ptr<gpicture> gimageCodec::createDefaultPicture() {
    gstr bytes(reinterpret_cast<const char*>(orvant::resources::defaultPicture),
               static_cast<int32_t>(orvant::resources::defaultPictureSize));
    // The built-in bytes pass the same checks as stored ones, so bytes that do not fit the
    // built-in size give null.
    return decode(gbitmapEntry::builtInWidth, gbitmapEntry::builtInHeight, bytes);
}

const gimage* gimageOf(const gpicture* picture) noexcept {
    // The cast gives null both for a null picture and for one of another class.
    const auto* ours = dynamic_cast<const gimagePicture*>(picture);
    return ours != nullptr ? &ours->image : nullptr;
}
