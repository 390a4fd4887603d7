// Driver programs run as data processors where a second-family driver has one compute a
// value: the PROCESSOR check value of a command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/family2/family2_station_test.h"
#include "devices/family2/g2crtemplate.h"
#include "devices/family2/g2driver.h"
#include "devices/gdeviceservices.h"
#include "programs/gstationprograms.h"

namespace {

class DriverPrograms : public g2stationTest {
protected:
    void SetUp() override {
        g2stationTest::SetUp();
        m_saved = gdeviceServices::installed();
        gdeviceServices services = m_saved;
        services.driverPrograms = &gstationPrograms::instance();
        gdeviceServices::install(services);
    }
    void TearDown() override {
        gdeviceServices::install(m_saved);
        g2stationTest::TearDown();
    }

    // The bytes the template's command elements build, with no parameter values.
    static std::string frameOf(const g2crTemplate& shape) {
        struct noValues : g2buildContext {
            const gregisterValue* parameterValue(int32_t, const gstr&) const override { return nullptr; }
            const gcommandElementList* dataBlock(const gstr&) const override { return nullptr; }
        } context;
        std::vector<gsendRow> rows;
        gbuildElements(context, shape.commandElements, rows);
        std::string out;
        for (const gsendRow& row : rows)
            for (const gstr& s : row.strings) out += std::string(s.view());
        return out;
    }

private:
    gdeviceServices m_saved;
};

const std::string programs =
    "G2DRIVER Proto\n"
    "PROGRAM Sum\nCODE \"RESULT = CHKSUM(BUFFER$) + SEED\"\nEND\n"
    "PROGRAM Half\nCODE \"RESULT = 2.5\"\nEND\n";

std::string checksum(const char* program, const char* ownLines = "") {
    return std::string("COMMAND_ELEMENT CHECKSUM\nCHECKSUM PROCESSOR\nPROGRAM\n") + program + "END\n" + ownLines +
           "TYPE BYTE\nWIDTH 1\nEND\n";
}

// A PROCESSOR check value is the program's RESULT over the bytes before it, the
// arguments given; a program that leaves no whole number sends zeros.
TEST_F(DriverPrograms, ProcessorChecksumsRunTheDriversProgram) {
    const std::string text = programs + "CR_TEMPLATE T\nCOMMAND_ELEMENT FIXED STRING\nSTRING \"AB\"\nEND\n" +
                             checksum("PROGRAM Sum\nARGUMENT SEED, 1\n") + checksum("PROGRAM Half\n", "SKIP_LAST 1\n") +
                             "END\nEND\n";
    int32_t line = -1;
    ASSERT_EQ(load(text, &line), gloadOk) << "line " << line;
    auto* shape = static_cast<g2crTemplate*>(driver("Proto")->templates.find(gstr("T")));
    ASSERT_NE(shape, nullptr);
    // 'A' + 'B' + 1 = 0x84.
    EXPECT_EQ(frameOf(*shape), std::string("AB\x84\x00", 4));
}

TEST_F(DriverPrograms, ProgramBlocksOfChecksumsAreChecked) {
    const std::string head = programs + "CR_TEMPLATE T\nCOMMAND_ELEMENT CHECKSUM\n";
    // The driver's text takes 7 lines; the checksum's first line is 9.
    expectLoads({
        {head + "CHECKSUM MOD 256\nPROGRAM\nPROGRAM Sum\nEND\nTYPE BYTE\nWIDTH 1\nEND\nEND\nEND\n", gloadInvalidObject, 16,
         "a program for a kind that computes its own value"},
        {head + "CHECKSUM PROCESSOR\nPROGRAM Sum\nEND\nEND\nEND\n", gloadBadValue, 11, "PROGRAM with a value"},
        {head + "CHECKSUM PROCESSOR\nPROGRAM\nPROGRAM Sum\nPROGRAM Half\n", gloadGivenTwice, 13, "two programs"},
        {head + "CHECKSUM PROCESSOR\nPROGRAM\nPROGRAM Sum\nEND\nPROGRAM\n", gloadGivenTwice, 14, "a second block"},
        {head + "CHECKSUM PROCESSOR\nPROGRAM\nARGUMENT SEED, 1\nARGUMENT seed, 2\n", gloadGivenTwice, 13,
         "an argument twice"},
        {head + "CHECKSUM PROCESSOR\nPROGRAM\nEND\n", gloadInvalidObject, 12, "a block without its program"},
    });
}

}  // namespace
