// The codec through which the image library makes its pictures: each picture is a
// gimage, decoded from and encoded to the library's run bytes. The application installs
// one gimageCodec at start-up (gstationServices::pictureCodec).
#pragma once

#include <memory>

#include "screens/gimage.h"
#include "station/gbitmaphashtable.h"

class gimagePicture : public gpicture {
public:
    gimage image;
};

class gimageCodec : public gpictureCodec {
public:
    std::unique_ptr<gpicture> decode(int32_t width, int32_t height, const gstr& bytes) override;
    void encode(const gpicture& picture, int32_t width, int32_t height, gstr& out) override;
    std::unique_ptr<gpicture> createDefaultPicture() override;
};

// The gimage of a library picture, or null when the picture is missing or was not made
// by this codec. A library entry is drawn at its anchor point (x, y) with
// gdc::blitImage(x, y, *gimageOf(entry.picture()), entry.bounds).
const gimage* gimageOf(const gpicture* picture) noexcept;
