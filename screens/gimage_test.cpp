/*
 * Checks the run encoding from both sides: bytes that must decode to given pixels and mask, bytes
 * that must be refused, and pictures that must encode to the fewest runs. The palette tests pin
 * known indexes and show that no colour repeats. The codec tests repeat the round trip through the
 * library's interface and decode the built-in default picture. Small helpers turn number lists
 * into bytes and call the image with its own size.
 */
#include "screens/gimage.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/gstr.h"
#include "screens/gimagecodec.h"
#include "screens/gpalette.h"

namespace {

// Takes ints so that the tests can list values such as 0xFF without a cast at each one.
std::vector<uint8_t> bytesOf(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(uint8_t(v));
    return out;
}

int decode(gimage& image, int32_t w, int32_t h, const std::vector<uint8_t>& bytes) {
    return image.decode(w, h, bytes.data(), bytes.size());
}

// A failed encode is reported but does not stop the test; the caller then gets the bytes left in
// out.
std::vector<uint8_t> encode(const gimage& image) {
    gstr out;
    EXPECT_EQ(image.encode(image.width(), image.height(), out), 1);
    return std::vector<uint8_t>(out.data(), out.data() + out.length());
}

TEST(gimage, DecodesRowsAndMaskOfAPictureWithATransparentPixel) {
    gimage image;
    // Row 0 is three pixels of index 5; row 1 is one transparent pixel and two of index 0. The
    // transparent pixel is stored as 0 too, so the mask alone sets it apart from its neighbours.
    ASSERT_EQ(decode(image, 3, 2, bytesOf({0x05, 0x02, 0xFF, 0x00, 0x00, 0x01})), 1);
    const platform::IndexedImage& p = image.image();
    EXPECT_EQ(p.stride, 4);
    EXPECT_EQ(p.pixels, bytesOf({5, 5, 5, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(image.hasMask());
    EXPECT_EQ(p.mask[0], 0x00);
    // The second mask row starts one mask stride in, and its first pixel is the top bit, 0x80.
    EXPECT_EQ(p.mask[size_t(p.maskStride)], 0x80);
    EXPECT_TRUE(p.transparent(0, 1));
    EXPECT_FALSE(p.transparent(1, 1));
    ASSERT_EQ(p.colors.size(), 216u);
    EXPECT_EQ(p.colors[5], (platform::DrawColor{255, 255, 255}));
}

TEST(gimage, APictureWithoutTransparentPixelsHasNoMask) {
    gimage image;
    ASSERT_EQ(decode(image, 3, 2, bytesOf({0x05, 0x02, 0x00, 0x02})), 1);
    EXPECT_FALSE(image.hasMask());
    // The same object is decoded again, which shows that a mask dropped for one picture returns
    // for the next.
    ASSERT_EQ(decode(image, 1, 1, bytesOf({0xFF, 0x00})), 1);
    EXPECT_TRUE(image.hasMask());
}

TEST(gimage, RefusesBadBytesAndSizesAndKeepsWhatItHad) {
    struct Case {
        const char* why;
        int32_t w, h;
        std::vector<uint8_t> bytes;
    };
    // Valid for 3 by 2, so the row with a negative height is refused for its size and not for its
    // bytes.
    const std::vector<uint8_t> rows3x2 = bytesOf({0x05, 0x02, 0x00, 0x02});
    const Case cases[] = {
        {"run longer than its row", 3, 1, bytesOf({0x05, 0x03})},
        {"run crossing into the next row", 3, 2, bytesOf({0x05, 0x04, 0x00, 0x00})},
        {"a byte left over", 3, 1, bytesOf({0x05, 0x02, 0x00})},
        {"a run left over", 3, 1, bytesOf({0x05, 0x02, 0x05, 0x00})},
        {"value 216", 1, 1, bytesOf({0xD8, 0x00})},
        {"value 254", 1, 1, bytesOf({0xFE, 0x00})},
        {"ends inside a run", 3, 2, bytesOf({0x05, 0x02, 0x00})},
        {"ends before the last row", 3, 2, bytesOf({0x05, 0x02})},
        {"no bytes", 1, 1, {}},
        {"zero width", 0, 2, {}},
        {"negative height", 3, -2, rows3x2},
        {"wider than a picture can be", 40000, 1, bytesOf({0x05, 0xFF})},
        {"too many pixels", 30000, 30000, bytesOf({0x05, 0xFF})},
        {"far too few bytes for its size", 4096, 4096, rows3x2},
    };
    // A picture is decoded first in each round, so the checks after the refusal can show that its
    // width and first pixel survive.
    for (const Case& c : cases) {
        gimage image;
        ASSERT_EQ(decode(image, 3, 2, rows3x2), 1);
        EXPECT_EQ(decode(image, c.w, c.h, c.bytes), 0) << c.why;
        EXPECT_EQ(image.width(), 3) << c.why;
        EXPECT_EQ(image.image().pixels[0], 5) << c.why;
    }
    gimage empty;
    // Two bytes would be enough for one pixel, so it is the null pointer that causes the refusal.
    EXPECT_EQ(empty.decode(1, 1, nullptr, 2), 0);
}

TEST(gimage, EncodesTheShortestRunsWithinEachRow) {
    gimage image;
    // 0xFF stands for 256 pixels and 0x2B for 44, together the 300 of the row. Equal neighbours at
    // the split must not be merged into a longer run.
    ASSERT_EQ(decode(image, 300, 1, bytesOf({0x07, 0xFF, 0x07, 0x2B})), 1);
    EXPECT_EQ(encode(image), bytesOf({0x07, 0xFF, 0x07, 0x2B}));

    // Three runs of one pixel are valid input, but they encode as a single run of three.
    ASSERT_EQ(decode(image, 3, 1, bytesOf({0x05, 0x00, 0x05, 0x00, 0x05, 0x00})), 1);
    EXPECT_EQ(encode(image), bytesOf({0x05, 0x02}));

    // Runs stop at the end of a row even when the next row goes on with the same value,
    // and transparent pixels come back as 255.
    const std::vector<uint8_t> mixed = bytesOf({0x05, 0x00, 0xFF, 0x01, 0xFF, 0x00, 0x05, 0x01, 0x22, 0x02});
    // The transparent run at the end of row 0 and the one at the start of row 1 stay separate,
    // since encoding starts afresh with each row.
    ASSERT_EQ(decode(image, 3, 3, mixed), 1);
    EXPECT_EQ(encode(image), mixed);
    gimage again;
    const std::vector<uint8_t> encoded = encode(image);
    ASSERT_EQ(decode(again, 3, 3, encoded), 1);
    EXPECT_EQ(again.image().pixels, image.image().pixels);
    EXPECT_EQ(again.image().mask, image.image().mask);
}

TEST(gimage, EncodeRefusesASizeThatIsNotThePictures) {
    gimage image;
    // The old text makes it visible that a refused encode empties the output.
    gstr out("old");
    EXPECT_EQ(image.encode(3, 1, out), 0);
    EXPECT_EQ(out.length(), 0);
    ASSERT_EQ(decode(image, 3, 1, bytesOf({0x05, 0x02})), 1);
    EXPECT_EQ(image.encode(4, 1, out), 0);
    EXPECT_EQ(image.encode(3, 2, out), 0);
}

TEST(gpalette, HoldsEveryColourOnceInItsFixedOrder) {
    struct Entry {
        int32_t index;
        platform::DrawColor colour;
    };
    const Entry known[] = {
        {0, {0x00, 0x00, 0x00}},   {5, {0xFF, 0xFF, 0xFF}},   {6, {0x00, 0x00, 0x33}},
        {10, {0x33, 0x00, 0x00}},  {34, {0xFF, 0x00, 0x00}},  {59, {0xFF, 0xCC, 0xFF}},
        {60, {0x00, 0x33, 0x66}},  {137, {0x66, 0x33, 0x66}}, {215, {0x66, 0x33, 0x99}},
        {216, {0x00, 0x00, 0x00}}, {-1, {0x00, 0x00, 0x00}},
    };
    // The last two entries lie just outside the palette on either side and must come back black.
    for (const Entry& e : known) EXPECT_EQ(gpaletteColor(e.index), e.colour) << e.index;
    std::vector<bool> seen(216, false);
    for (int32_t i = 0; i < gpaletteSize; ++i) {
        const platform::DrawColor c = gpaletteColor(i);
        ASSERT_TRUE(c.red % 0x33 == 0 && c.green % 0x33 == 0 && c.blue % 0x33 == 0) << i;
        // Maps the three colour steps, 0 to 5 each, to one number: FF-CC-FF gives 5 * 36 + 4 * 6 +
        // 5 = 209. With 216 possible keys and 216 colours, no repeat means that none is left out.
        const int key = c.red / 0x33 * 36 + c.green / 0x33 * 6 + c.blue / 0x33;
        EXPECT_FALSE(seen[size_t(key)]) << i;
        seen[size_t(key)] = true;
    }
    // Red is taken from the lowest byte: 0x99 red, 0x66 green, 0x33 blue. The top byte 0x02 does
    // not show in the colour.
    EXPECT_EQ(gpaletteRelativeColor(0x02336699u), (platform::DrawColor{0x99, 0x66, 0x33}));
}

TEST(gimageCodec, RoundTripsPicturesThroughTheLibraryInterface) {
    gimageCodec codec;
    gpictureCodec& library = codec;
    // The length is given because the bytes contain zeros, at which a plain literal would end.
    const std::string stored("\x05\x00\x05\x00\xFF\x00\x00\x02", 8);
    std::unique_ptr<gpicture> picture = library.decode(3, 2, gstr(stored));
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(gimageOf(picture.get()), nullptr);
    EXPECT_TRUE(gimageOf(picture.get())->hasMask());
    gstr out;
    library.encode(*picture, 3, 2, out);
    // The two single runs of index 5 come back merged, so 8 stored bytes become 6.
    EXPECT_EQ(std::string(out.data(), size_t(out.length())), std::string("\x05\x01\xFF\x00\x00\x02", 6));
    // A 3 by 2 picture needs at least 4 bytes, so these two give no picture.
    EXPECT_EQ(library.decode(3, 2, gstr("\x05\x03")), nullptr);
    EXPECT_EQ(gimageOf(nullptr), nullptr);
}

TEST(gimageCodec, TheDefaultPictureHasTheBuiltInSizeAndATransparentGround) {
    gimageCodec codec;
    std::unique_ptr<gpicture> picture = codec.createDefaultPicture();
    const gimage* image = gimageOf(picture.get());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), gbitmapEntry::builtInWidth);
    EXPECT_EQ(image->height(), gbitmapEntry::builtInHeight);
    EXPECT_TRUE(image->image().transparent(0, 0));
    EXPECT_FALSE(image->image().transparent(2, 1));
    gstr bytes;
    codec.encode(*picture, gbitmapEntry::builtInWidth, gbitmapEntry::builtInHeight, bytes);
    gimage again;
    // Decoding the encoded bytes with a plain gimage shows that the default picture also survives
    // a round trip.
    ASSERT_EQ(again.decode(gbitmapEntry::builtInWidth, gbitmapEntry::builtInHeight, bytes), 1);
    EXPECT_EQ(again.image().pixels, image->image().pixels);
}

}  // namespace
