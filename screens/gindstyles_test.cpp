#include "screens/gindstyles.h"

#include <gtest/gtest.h>

#include "foundation/fsocketerror.h"
#include "foundation/gmemorystream.h"
#include "platform/qt/offscreenimage.h"
#include "screens/gindfont.h"
#include "station/gkeyword.h"

namespace {

template <class Member>
void roundTrip(const Member& sent, Member& received) {
    gmemoryStream out;
    sent.transmit(out);
    out.flush();
    gmemoryStream in;
    in.setBytes(out.bytes());
    received.receive(in);
}

template <class Member>
int receiveBytes(Member& member, std::vector<uint8_t> bytes) {
    gmemoryStream in;
    in.setBytes(std::move(bytes));
    try {
        member.receive(in);
        return 0;
    } catch (const fsocketError& e) {
        return e.code();
    }
}

class StyleTest : public ::testing::Test {
protected:
    void SetUp() override { stationKeywordTable(); }
};

TEST_F(StyleTest, LineStyleValues) {
    const std::pair<const char*, int> rows[] = {
        {"SOLID, 1, 00-00-00", 0},       {"dashed,3,FF-00-00", 0},   {"BREAK LINE, 2, 10-20-30", 0},
        {"SOLID, 0, 00-00-00", 3},       {"SOLID, 1", 3},            {"SOLID, 1, 00-00-00, 5", 3},
        {"HEAVY, 1, 00-00-00", 3},       {"EMPTY, 1, 00-00-00", 3},  {"SOLID 1 00-00-00", 3},
        {"SOLID, 32767, 00-00-00", 0},   {"SOLID, 32768, 00-00-00", 3},
        {"SOLID, 2147483647, 00-00-00", 3},
    };
    for (auto [text, result] : rows) {
        gindLineStyle style;
        EXPECT_EQ(style.parseKeyword(gstr(text)), result) << text;
        EXPECT_EQ(style.pen != nullptr, result == 0) << text;
        EXPECT_EQ(style.parseKeyword(gstr("SOLID, 1, 00-00-00")), result == 0 ? 4 : 0) << text;
    }
}

TEST_F(StyleTest, FillStyleValues) {
    const std::pair<const char*, int> rows[] = {
        {"EMPTY", 0},
        {"EMPTY, 1", 3},
        {"color, 80-80-80", 0},
        {"Color, 80-80-80", 0},
        {"COLOR", 3},
        {"PATTERN, 21, FF-FF-FF, 00-00-00", 0},
        {"PATTERN, 22, FF-FF-FF, 00-00-00", 3},
        {"PATTERN, -1, FF-FF-FF, 00-00-00", 3},
        {"PATTERN, 3, FF-FF-FF", 3},
        {"COLOR PATTERN, 4", 0},
        {"COLOR PATTERN, 5", 3},
        {"SOLID", 3},
    };
    for (auto [text, result] : rows) {
        gindFillStyle style;
        EXPECT_EQ(style.parseKeyword(gstr(text)), result) << text;
        EXPECT_EQ(style.brush.brush != nullptr, result == 0) << text;
    }
}

TEST_F(StyleTest, ExtentGrowsByHalfTheWidthRoundedUp) {
    for (auto [width, grow] : std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {2, 1}, {3, 2}}) {
        gindLineStyle style;
        style.width = width;
        EXPECT_EQ(style.extent(grect(10, 10, 20, 20)), grect(10 - grow, 10 - grow, 20 + grow, 20 + grow));
    }
}

TEST_F(StyleTest, StreamFormsAndRefusedCodes) {
    gindStyleInfo info;
    ASSERT_EQ(info.parseKeyword(keywordLineStyle, gstr("DOTTED, 2, 01-02-03")), 0);
    ASSERT_EQ(info.parseKeyword(keywordFillStyle, gstr("PATTERN, 7, 04-05-06, 07-08-09")), 0);
    gmemoryStream out;
    info.transmit(out);
    out.flush();
    const std::vector<uint8_t> expected = {3, 0, 0, 0, 2, 1, 1, 2, 3, 3, 0, 0, 0, 7, 1, 4, 5, 6, 1, 7, 8, 9};
    EXPECT_EQ(out.bytes(), expected);
    gindStyleInfo back;
    gmemoryStream in;
    in.setBytes(out.bytes());
    back.receive(in, nullptr);
    EXPECT_EQ(back.lineStyle.pen, info.lineStyle.pen);
    EXPECT_EQ(back.fillStyle.brush.brush, info.fillStyle.brush.brush);
    EXPECT_EQ(back.fillStyle.brush.foreground, info.fillStyle.brush.foreground);

    gindLineStyle none, line;
    roundTrip(none, line);  // code 0: one byte, no pen
    EXPECT_EQ(line.pen, nullptr);

    // Codes and indexes from a peer choose table entries: past the tables they are
    // protocol errors.
    gindLineStyle l;
    gindFillStyle f;
    EXPECT_EQ(receiveBytes(l, {6, 0, 0, 0, 1, 0}), fsocketError::protocolError);
    // A width only sizes a pen and grows bounds: outside 1 to the widest pen it is refused
    // before any arithmetic on it.
    EXPECT_EQ(receiveBytes(l, {1, 0x7F, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}), fsocketError::protocolError);
    EXPECT_EQ(receiveBytes(l, {1, 0, 0, 0x80, 0x00, 1, 0, 0, 0}), fsocketError::protocolError);
    EXPECT_EQ(receiveBytes(l, {1, 0, 0, 0, 0, 1, 0, 0, 0}), fsocketError::protocolError);
    EXPECT_EQ(receiveBytes(l, {1, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}), fsocketError::protocolError);
    EXPECT_EQ(receiveBytes(l, {1, 0, 0, 0x7F, 0xFF, 1, 0, 0, 0}), 0);
    EXPECT_EQ(l.extent(grect(0, 0, 10, 10)), grect(-16384, -16384, 16394, 16394));
    EXPECT_EQ(receiveBytes(f, {5}), fsocketError::protocolError);
    EXPECT_EQ(receiveBytes(f, {3, 0, 0, 0, 22, 0, 0}), fsocketError::protocolError);
    EXPECT_EQ(receiveBytes(f, {4, 0xFF, 0xFF, 0xFF, 0xFF}), fsocketError::protocolError);
    EXPECT_EQ(receiveBytes(f, {4, 0, 0, 0, 4}), 0);
}

TEST_F(StyleTest, AStyleInfoNeedsBothStyles) {
    gindStyleInfo info;
    EXPECT_EQ(info.parseKeyword(keywordLineStyle, gstr("SOLID, 1, 00-00-00")), 0);
    EXPECT_EQ(info.parseKeyword(keywordEnd, gstr("")), gstationObject::invalid);
    grect imageRect;
    EXPECT_THROW(info.getBitmap(imageRect), std::logic_error);
    gindLineInfo line;
    EXPECT_EQ(line.parseKeyword(keywordEnd, gstr("")), gstationObject::invalid);
}

TEST_F(StyleTest, ADialStyleDrawsItsRectangleInclusive) {
    gindDialStyle style;
    ASSERT_EQ(style.parseKeyword(keywordLineStyle, gstr("SOLID, 1, 00-00-FF")), 0);
    ASSERT_EQ(style.parseKeyword(keywordFillStyle, gstr("COLOR, FF-00-00")), 0);
    platform::OffscreenImage image(20, 20);
    {
        gdc dc(image.device());
        style.draw(dc, grect(2, 2, 10, 10));
    }
    EXPECT_EQ(image.pixel(2, 2), (platform::DrawColor{0, 0, 255}));
    EXPECT_EQ(image.pixel(10, 10), (platform::DrawColor{0, 0, 255}));
    EXPECT_EQ(image.pixel(6, 6), (platform::DrawColor{255, 0, 0}));
    EXPECT_EQ(image.pixel(11, 11), (platform::DrawColor{255, 255, 255}));
}

// --- fonts

TEST_F(StyleTest, FontValues) {
    const std::pair<const char*, int> rows[] = {
        {"SANS SERIF, BOLD, 12, CENTER, 00-00-00", 0}, {"sans serif, bold, 12, center, 00-00-00", 0},
        {"COURIER, BOLD ITALIC, 7, RIGHT, 10-20-30", 0}, {"TIMES, NORMAL, 6, LEFT, 00-00-00", 3},
        {"ARIAL, NORMAL, 10, LEFT, 00-00-00", 3},        {"TIMES, HEAVY, 10, LEFT, 00-00-00", 3},
        {"TIMES, NORMAL, 10, MIDDLE, 00-00-00", 3},      {"TIMES, NORMAL, 10, LEFT", 3},
    };
    for (auto [text, result] : rows) {
        gindFont font;
        EXPECT_EQ(font.parseKeyword(gstr(text)), result) << text;
        EXPECT_EQ(font.textStyle.font != nullptr, result == 0) << text;
    }
    gindFont font;
    ASSERT_EQ(font.parseKeyword(gstr("SANS SERIF, BOLD ITALIC, 12, CENTER, 00-00-FF")), 0);
    EXPECT_EQ(font.parseKeyword(gstr("SANS SERIF, BOLD, 12, CENTER, 00-00-00")), 4);
    EXPECT_EQ(font.textStyle.font->weight, 700);
    EXPECT_TRUE(font.textStyle.font->italic);
    EXPECT_EQ(font.textStyle.format & 3u, platform::textFormat::center);
    EXPECT_EQ(font.textStyle.colour, 0x02FF0000u);
}

TEST_F(StyleTest, ReceivedFontWithAnUnknownFamilyUsesDefault) {
    gindFont font;
    ASSERT_EQ(font.parseKeyword(gstr("TIMES, ITALIC, 9, RIGHT, 01-02-03")), 0);
    gindFont back;
    roundTrip(font, back);
    EXPECT_EQ(back.family, font.family);
    EXPECT_EQ(back.textStyle.font, font.textStyle.font);

    gmemoryStream out;
    gstr("GOTHIC").writeTo(out);
    out.writeByte(0);
    out.writeInt32(10);
    out.writeByte(0);
    gcolor().write(out);
    out.flush();
    gmemoryStream in;
    in.setBytes(out.bytes());
    back.receive(in);
    EXPECT_EQ(back.family, &gfontFamily::defaultFamily());
}

TEST_F(StyleTest, ExponentFormat) {
    struct row {
        std::vector<std::pair<int, const char*>> lines;
        int result;
    };
    const row rows[] = {
        {{{keywordSize, "-4, 3"}}, 1},
        {{{keywordSize, "2, 0"}}, 3},
        {{{keywordSize, "-1, -1"}}, 3},
        {{{keywordWidth, "0"}, {keywordWidth, "0"}}, 1},
        {{{keywordWidth, "2"}, {keywordWidth, "2"}}, 4},
        {{{keywordFont, "ARIAL"}}, 3},
        {{{keywordFont, "TIMES"}, {keywordFont, "TIMES"}}, 4},
    };
    for (const row& r : rows) {
        gindTextFormat format;
        int result = 0;
        for (auto [id, value] : r.lines) result = format.dispatchKeyword(id, gstr(value));
        if (result == 0) result = format.dispatchKeyword(keywordEnd, gstr(""));
        EXPECT_EQ(result, r.result) << r.lines[0].second;
    }

    gindTextFormat format;
    EXPECT_EQ(format.setText(gstr("")), 0);
    EXPECT_EQ(format.setText(gstr("\"x10\"")), 1);
    format.dispatchKeyword(keywordSize, gstr("-5, 3"));
    format.dispatchKeyword(keywordEnd, gstr(""));
    EXPECT_EQ(format.formatExponent(0), gstr("+0"));
    EXPECT_EQ(format.formatExponent(-3), gstr("-3"));
    gindFont font;
    ASSERT_EQ(font.parseKeyword(gstr("TIMES, NORMAL, 9, LEFT, 00-00-00")), 0);
    EXPECT_EQ(format.applyTo(font), 3);
    EXPECT_EQ(font.size, 7);

    gindTextFormat noPlus;
    noPlus.dispatchKeyword(keywordPlusSign, gstr("NO"));
    noPlus.dispatchKeyword(keywordWidth, gstr("2"));
    noPlus.dispatchKeyword(keywordEnd, gstr(""));
    EXPECT_EQ(noPlus.formatExponent(0), gstr("00"));

    gindTextFormat back;
    roundTrip(format, back);
    EXPECT_EQ(back.text, gstr("x10"));
    EXPECT_EQ(back.sizeReduction, 5);
    EXPECT_EQ(back.raise, 3);
    gindTextFormat empty;
    EXPECT_EQ(receiveBytes(empty, {0xFF, 0xFF, 0xFF, 0xFF}), fsocketError::protocolError);
}

}  // namespace
