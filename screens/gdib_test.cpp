/*
 * Builds a tiny .bmp in memory, loads it from a temporary file or straight from the bytes, and
 * compares the rows and palette that result. The refusal cases each spoil one thing in that same
 * valid picture, so a failure points to a single check in the loader. Each one runs against a gdib
 * that already holds a picture, which must survive.
 */
#include "screens/gdib.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testfolders.h"

namespace {

// Lowest byte first, the order in which the loader reads it; the vector must already reach at + 4.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A .bmp of 3 × 2 pixels, 8 bits: colour i of the table is (i, 2i, 255 - i); the bottom
// row (stored first) holds 1 2 3, the top row 4 5 6.
std::vector<uint8_t> smallBitmap(int32_t height = 2, uint16_t bits = 8, uint32_t compression = 0) {
    const size_t pixels = 8;   // two rows of 3 bytes padded to 4
    std::vector<uint8_t> b(14 + 40 + 1024 + pixels, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, uint32_t(b.size()));
    put32(b, 10, 14 + 40 + 1024);
    put32(b, 14, 40);
    put32(b, 18, 3);
    // A negative height wraps to its 32-bit pattern here and the loader's cast turns it back, so
    // -2 marks rows stored top first.
    put32(b, 22, uint32_t(height));
    b[26] = 1;
    b[28] = uint8_t(bits);
    put32(b, 30, compression);
    for (int i = 0; i < 256; ++i) {
        uint8_t* q = &b[54 + size_t(i) * 4];
        q[0] = uint8_t(255 - i);
        q[1] = uint8_t(2 * i);
        q[2] = uint8_t(i);
    }
    const uint8_t rows[8] = {1, 2, 3, 0, 4, 5, 6, 0};
    std::copy(rows, rows + 8, b.begin() + 54 + 1024);
    return b;
}

class gdibFile : public ::testing::Test {
protected:

    std::string write(const std::vector<uint8_t>& bytes) {
        // One name serves every call, and truncation keeps a shorter picture from retaining the
        // tail of a longer one.
        const std::string path = (m_dir / "picture.bmp").string();
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }

    platform::TempFolder m_folder{"gdib_test"};
    // Must stay declared after m_folder, whose path initialises it.
    std::filesystem::path m_dir{m_folder.path()};
};

TEST_F(gdibFile, LoadsPixelsTopRowFirstWithTheFilesPalette) {
    gdib dib;
    ASSERT_EQ(dib.loadFile(write(smallBitmap())), 1);
    const platform::IndexedImage& image = dib.bitmap();
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    // The rows keep their padding byte, so the stride is 4 for a width of 3.
    EXPECT_EQ(image.pixels, (std::vector<uint8_t>{4, 5, 6, 0, 1, 2, 3, 0}));
    ASSERT_EQ(dib.palette().size(), 256u);
    EXPECT_EQ(dib.palette()[7], (platform::DrawColor{7, 14, 248}));
    EXPECT_EQ(image.colors, dib.palette());

    gdib topDown;
    const std::vector<uint8_t> bytes = smallBitmap(-2);
    ASSERT_EQ(topDown.loadResource(bytes.data(), bytes.size()), 1);
    EXPECT_EQ(topDown.bitmap().pixels, (std::vector<uint8_t>{1, 2, 3, 0, 4, 5, 6, 0}));
}

TEST_F(gdibFile, RefusesWhatIsNotAnUncompressedEightBitBitmap) {
    struct Case {
        const char* why;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases = {
        {"24 bits per pixel", smallBitmap(2, 24)},
        {"compressed", smallBitmap(2, 8, 1)},
        {"zero height", smallBitmap(0)},
    };
    std::vector<uint8_t> shortTable = smallBitmap();
    // 1054 bytes, short of the 1078 that the headers and table need.
    shortTable.resize(14 + 40 + 1000);
    cases.push_back({"shorter than its colour table", shortTable});
    std::vector<uint8_t> fewRows = smallBitmap();
    // 1082 less the offset 1078 leaves 4 bytes, one row of the two.
    put32(fewRows, 2, uint32_t(fewRows.size() - 4));   // pixel bytes for one row only
    cases.push_back({"pixels for fewer rows than its height", fewRows});
    std::vector<uint8_t> claimsMore = smallBitmap();
    put32(claimsMore, 2, 0x7FFFFFF0u);
    cases.push_back({"claims more pixel bytes than it has", claimsMore});
    std::vector<uint8_t> wide = smallBitmap();
    put32(wide, 18, 0x40000000u);
    cases.push_back({"width beyond any picture", wide});
    std::vector<uint8_t> badOffset = smallBitmap();
    // Offset 1087 in a file of 1086 bytes: an unsigned subtraction without the check would wrap to
    // a huge size.
    put32(badOffset, 10, uint32_t(badOffset.size() + 1));
    cases.push_back({"pixel offset past the file size", badOffset});

    for (const Case& c : cases) {
        gdib dib;
        ASSERT_EQ(dib.loadFile(write(smallBitmap())), 1);
        EXPECT_EQ(dib.loadFile(write(c.bytes)), 0) << c.why;
        EXPECT_EQ(dib.loadResource(c.bytes.data(), c.bytes.size()), 0) << c.why;
        EXPECT_EQ(dib.bitmap().width, 3) << c.why;   // the earlier picture stays
    }
    gdib dib;
    EXPECT_EQ(dib.loadFile((m_dir / "missing.bmp").string()), 0);
    EXPECT_FALSE(dib.isLoaded());
}

}  // namespace
