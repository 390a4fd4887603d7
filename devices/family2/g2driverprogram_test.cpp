/*
 * Feeds keyword lines to a driver as a station file would and checks both the answer to each line
 * and the program that results. The lines go through the driver's dispatch, so the tests also
 * cover how a nested encoder or decoder takes lines until its END.
 */
#include "devices/family2/g2driverprogram.h"

#include <gtest/gtest.h>

#include "devices/gdeviceservices.h"
#include "registers/gregisterservices.h"
#include "station/gkeyword.h"
#include "station/gkeywordids.h"
#include "station/gobjectkind.h"

namespace {

class DriverProgram : public ::testing::Test {
protected:
    void SetUp() override {
        stationKeywordTable();
        gregisterInstallKinds();
        gdevicesInstallKinds();
        // The count and the driver table are global, so they are put back around each test.
        gundefinedObjects = 0;
        driver = static_cast<g2driver*>(gobjectKind::g2driver().defineObject(gstr("D")));
        ASSERT_NE(driver, nullptr);
    }
    void TearDown() override {
        gobjectKind::g2driver().table.clear();
        gundefinedObjects = 0;
    }
    int line(int id, const char* value) { return driver->dispatchKeyword(id, gstr(value)); }
    g2driverProgram* program(const char* name) {
        return static_cast<g2driverProgram*>(driver->programs.find(gstr(name)));
    }
    g2driver* driver = nullptr;
};

TEST_F(DriverProgram, CodeTableLinesAndTheirRefusals) {
    ASSERT_EQ(line(keywordProgram, "Sum"), 0);
    // The rows are one running block, not separate cases: each answer depends on the rows before
    // it, so their order matters. Encoder 1 must be closed by its END before the second "ENCODER
    // 1" can reach the program and be refused. Decoder 1 is accepted beside it because the two
    // kinds are numbered apart.
    struct Case {
        int id;
        const char* value;
        int result;
    } cases[] = {
        {keywordCode, "10 X = 1", 0},
        {keywordCode, "", 0},  // adds nothing
        {keywordCode, "\"20 PRINT 1, 2\"", 0},
        {keywordCode, "20 PRINT 1, 2", 3},  // a comma outside quotes
        {keywordLimit, "0", 3},
        {keywordLimit, "500", 0},
        {keywordLimit, "600", 4},
        {keywordInternal, "MAYBE", 3},
        {keywordEncoder, "1 STRING", 3},     // no comma
        {keywordEncoder, "1, PARAMETER", 3},  // no encoder kind
        {keywordEncoder, "1, STRING", 0},
        {keywordWidth, "4, RIGHT, 0", 0},  // the encoder's own line
        {keywordEnd, "", 0},
        {keywordEncoder, "1, BISTATE", 4},
        {keywordDecoder, "1, DIGITAL NUMBER", 0},
        {keywordType, "DECIMAL", 0},
        {keywordEnd, "", 0},
        {keywordDecoder, "2, FIXED STRING", 3},
    };
    for (const Case& c : cases) EXPECT_EQ(line(c.id, c.value), c.result) << c.value;
    // The refused decoder of the last row opened nothing, so this END closes the program itself.
    EXPECT_EQ(line(keywordEnd, ""), 0);  // the program's END

    g2driverProgram* sum = program("Sum");
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(sum->defined, 1);
    EXPECT_EQ(sum->internal, 0);
    EXPECT_EQ(sum->code.limit, 500);
    // The empty line and the refused one left no trace, and the quotes are gone.
    EXPECT_EQ(sum->code.text.view(), "10 X = 1\n20 PRINT 1, 2");
    ASSERT_NE(sum->code.encoder(1), nullptr);
    EXPECT_EQ(sum->code.encoder(2), nullptr);
    ASSERT_NE(sum->code.decoder(1), nullptr);
    gvalue v;
    v.setString(gstr("ab"));
    gstr out("");
    EXPECT_EQ(sum->code.encoder(1)->encode(v, out), 1);
    // WIDTH 4, RIGHT, 0 fills the two missing places on the left.
    EXPECT_EQ(out.view(), "00ab");

    // INTERNAL once; a program without CODE has the empty text.
    ASSERT_EQ(line(keywordProgram, "Empty"), 0);
    EXPECT_EQ(line(keywordInternal, "YES"), 0);
    EXPECT_EQ(line(keywordInternal, "NO"), 4);
    EXPECT_EQ(line(keywordEnd, ""), 0);
    EXPECT_EQ(program("Empty")->internal, 1);
    EXPECT_FALSE(program("Empty")->code.text.isNull());
    EXPECT_EQ(program("Empty")->code.text.length(), 0);
}

}  // namespace
