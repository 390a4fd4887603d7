// Driver programs run as data processors where a second-family driver has one compute a
// value: the PROCESSOR check value of a command and the value of a driver object. A
// device's own controls run as the device's programs.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "devices/family2/family2_station_test.h"
#include "devices/family2/g2crtemplate.h"
#include "devices/family2/g2driver.h"
#include "devices/family2/g2driverobject.h"
#include "devices/family2/g2objectsource.h"
#include "devices/family2/g2objectvalue.h"
#include "devices/gdeviceservices.h"
#include "platform/testwait.h"
#include "programs/gprogramobject.h"
#include "programs/gstationprograms.h"
#include "scl/sclerror.h"
#include "scl/sclservices.h"
#include "scl/sclthreadtask.h"

namespace {

class DriverPrograms : public g2stationTest {
protected:
    void SetUp() override {
        g2stationTest::SetUp();
        m_saved = gdeviceServices::installed();
        gdeviceServices services = m_saved;
        services.driverPrograms = &gstationPrograms::instance();
        services.programs = &gstationPrograms::instance();
        gdeviceServices::install(services);
        gprogramInstallKind();
        m_savedScl = gsclServices::installed();
        gsclServices scl = m_savedScl;
        scl.ui = &user;
        gsclServices::install(scl);
    }
    void TearDown() override {
        sclThreadTask::stopAll(0);
        sclThreadTask::kill();
        gsclServices::install(m_savedScl);
        gdeviceServices::install(m_saved);
        g2stationTest::TearDown();
    }

    // What the controls print and report, each a line.
    struct recordingUser : sclUserInterface {
        void showError(const gstr& report, const gstr&, int32_t, sclReportMode) override { add(report); }
        void message(const gstr&, sclMessageKind, const gstr& text) override { add(text); }
        int confirm(const gstr&, bool, const gstr&) override { return 0; }
        int input(const gstr&, const gstr&, gstr&) override { return 0; }
        void add(const gstr& text) {
            std::lock_guard<std::mutex> hold(mutex);
            lines.emplace_back(text.view());
        }
        std::vector<std::string> seen() {
            std::lock_guard<std::mutex> hold(mutex);
            return lines;
        }
        std::mutex mutex;
        std::vector<std::string> lines;
    } user;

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
    gsclServices m_savedScl;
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

// A PROCESSOR object takes from its program the result of the object's type; a result
// the program leaves unset delivers nothing.
TEST_F(DriverPrograms, ProcessorObjectsTakeTheResultOfTheirType) {
    const std::string text =
        programs + "PROGRAM Text\nCODE \"RESULT$ = BUFFER$ + BUFFER$\"\nEND\n" +
        "PROGRAM Count\nCODE \"RESULT = LEN(BUFFER$)\"\nEND\n" +
        "CR_TEMPLATE Ask\nBUFFER_SIZE 64\nDELAY 1\nCOMMAND_ELEMENT FIXED STRING\nSTRING \"Q\"\nEND\n"
        "RESPONSE_ELEMENT STRING VALUE\nNAME Text\nPATTERN .+\nEND\nEND\n"
        "COMMAND Read\nCR_TEMPLATE Ask\nEND\n"
        "OBJECT Said, STRING\nSOURCE PROCESSOR\nDATA Read, Text\nPROGRAM\nPROGRAM Text\nEND\nEND\nEND\n"
        "OBJECT Size, DIGITAL\nSOURCE PROCESSOR\nDATA Read, Text\nLENGTH 4\nPROGRAM\nPROGRAM Count\nEND\nEND\nEND\n"
        "OBJECT Kept, DIGITAL\nSOURCE PROCESSOR\nDATA Read, Text\nPROGRAM\nPROGRAM Half\nEND\nEND\nEND\n"
        "END\nPORT P1\n" +
        g2stationTestPortLines + "G2DEVICE Dev\nDRIVER Proto\nEND\nEND\n";
    int32_t line = -1;
    ASSERT_EQ(load(text, &line), gloadOk) << "line " << line;
    drainWorkQueue();
    g2driver* proto = driver("Proto");
    g2serialDevice* dev = device("P1", "Dev");
    ASSERT_TRUE(proto && dev);
    jhashParameterValues none;
    auto decoded = [&](const char* name, const std::string& bytes) -> g2driverObjectValue& {
        auto& source = static_cast<g2objectRefSource&>(*static_cast<g2driverObject*>(proto->objects.find(gstr(name)))->source);
        g2driverObjectValue& cell = *dev->objectValues.find(gstr(name))->findOrCreate(none);
        source.decode(cell, none, bytes.data(), static_cast<int32_t>(bytes.size()), nullptr);
        return cell;
    };
    EXPECT_EQ(decoded("Said", "ok").text().view(), "okok");
    g2driverObjectValue& size = decoded("Size", "abcdef");
    ASSERT_TRUE(size.hasValue());
    EXPECT_EQ(size.integer(), 4u);  // the program sees the first four bytes
    EXPECT_FALSE(decoded("Size", "abc").hasValue());

    g2driverObjectValue& kept = *dev->objectValues.find(gstr("Kept"))->findOrCreate(none);
    kept.setInteger(nullptr, 9, false);
    EXPECT_EQ(decoded("Kept", "abc").integer(), 9u);
}

// A command whose replies fill the string object Said.
const std::string saidObject =
    "CR_TEMPLATE Ask\nBUFFER_SIZE 64\nDELAY 1\nCOMMAND_ELEMENT FIXED STRING\nSTRING \"Q\"\nEND\n"
    "RESPONSE_ELEMENT STRING VALUE\nNAME Text\nPATTERN .+\nEND\nEND\n"
    "COMMAND Read\nCR_TEMPLATE Ask\nEND\n"
    "OBJECT Said, STRING\nSOURCE FILTER\nDATA Read, Text\nPATTERN @+\nALLOW \".+\"\nEND\nEND\n";

// A PROCESSOR object's program runs as its device's program, for the cell being set: it
// names the device by empty names, reads the cell's parameter values as its trigger's and
// encodes with its own ENCODERs.
TEST_F(DriverPrograms, AnObjectsProgramReadsItsCellsParameterValues) {
    const std::string text =
        programs +
        "PROGRAM Tag\nENCODER 1, STRING\nWIDTH 4, RIGHT, 0\nEND\n"
        "CODE \"RESULT$ = TRIGGERPRM$(\\\"Ch\\\") + TRIGGERPRM$(\\\"Unit\\\") + "
        "DRVOBJVAL$(\\\"\\\", \\\"\\\", \\\"Said\\\") + ENCODE$(1, \\\"ab\\\")\"\nEND\n" +
        saidObject +
        "OBJECT Tagged, STRING\nPARAMETER Ch, DIGITAL, 1, one, 2, two\nPARAMETER Unit, STRING\n"
        "SOURCE PROCESSOR\nDATA Read, Text\nPROGRAM\nPROGRAM Tag\nEND\nEND\nEND\n"
        "END\nPORT P1\n" +
        g2stationTestPortLines + "G2DEVICE Dev\nDRIVER Proto\nEND\nEND\n";
    loadStarted(text);
    g2serialDevice* dev = device("P1", "Dev");
    ASSERT_NE(dev, nullptr);
    gstr said("/ok");
    cellOf(*dev, "Said").setString(nullptr, said, false);

    jhashParameterValues values;
    ASSERT_EQ(greadParameterValueLine(values, gstr("Ch, DIGITAL, 2")), 0);
    ASSERT_EQ(greadParameterValueLine(values, gstr("Unit, STRING, mV")), 0);
    auto* object = static_cast<g2driverObject*>(driver("Proto")->objects.find(gstr("Tagged")));
    g2driverObjectValue& cell = *dev->objectValues.find(gstr("Tagged"))->findOrCreate(values);
    static_cast<g2objectRefSource&>(*object->source).decode(cell, values, "x", 1, nullptr);
    EXPECT_EQ(cell.text().view(), "twomV/ok00ab");
    EXPECT_EQ(user.seen(), std::vector<std::string>{});
}

// A device's ENABLE_CONTROL program runs as the device's: its trigger is the device's port
// and the device, it names the device by empty names, and it may not reach registers.
TEST_F(DriverPrograms, ADevicesControlRunsAsTheDevicesProgram) {
    const std::string text =
        programs + saidObject + "END\n"
        "PROGRAM Show\nCODE \"SETDRVOBJVAL \\\"\\\", \\\"\\\", \\\"Said\\\", TRIGGER$ + \\\"/\\\" + TRIGGERDRV$\"\n"
        "CODE \"X = ANAVAL(\\\"Level\\\")\"\nEND\n"
        "PORT P1\n" +
        g2stationTestPortLines + "G2DEVICE Dev\nDRIVER Proto\nENABLE_CONTROL\nPROGRAM Show\nEND\nEND\nEND\n";
    loadStarted(text);
    g2serialDevice* dev = device("P1", "Dev");
    ASSERT_NE(dev, nullptr);
    sclThreadTask::resetRunState();
    dev->setEnabled(0, 0);
    dev->setEnabled(1, 0);
    ASSERT_TRUE(sclThreadTask::waitForNoneRunning(gtimeout(10000)));
    EXPECT_EQ(cellOf(*dev, "Said").text().view(), "P1/Dev");
    const std::vector<std::string> seen = user.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find(std::string(sclError::message(sclErrorIllegalFunctionForDeviceDriverProgram).view())),
              std::string::npos)
        << seen[0];
}

// A SUMMARY with a program takes the program's result on every change of a member, of
// whatever type the members are; a result the program leaves unset keeps the value. It
// runs as its device's program, naming the device by empty names.
TEST_F(DriverPrograms, SummaryProgramsComputeFromTheirMembers) {
    const std::string member =
        "SOURCE DIGITAL NUMBER\nDATA Read, Text\nTYPE DECIMAL\nWIDTH 0\nEND\nEND\n";
    const std::string members = "OBJECT\nOBJECT A\nEND\nOBJECT\nOBJECT B\nEND\n";
    const std::string text =
        programs +
        "PROGRAM Add\nCODE \"IF DRVOBJVAL(\\\"\\\", \\\"\\\", \\\"A\\\") < 100 THEN RESULT = "
        "DRVOBJVAL(\\\"\\\", \\\"\\\", \\\"A\\\") + DRVOBJVAL(\\\"\\\", \\\"\\\", \\\"B\\\")\"\nEND\n"
        "CR_TEMPLATE Ask\nBUFFER_SIZE 64\nDELAY 1\nCOMMAND_ELEMENT FIXED STRING\nSTRING \"Q\"\nEND\n"
        "RESPONSE_ELEMENT STRING VALUE\nNAME Text\nPATTERN .+\nEND\nEND\n"
        "COMMAND Read\nCR_TEMPLATE Ask\nEND\n"
        "OBJECT A, DIGITAL\n" + member + "OBJECT B, DIGITAL\n" + member +
        "OBJECT Total, DIGITAL\nSOURCE SUMMARY\n" + members + "PROGRAM\nPROGRAM Add\nEND\nEND\nEND\n"
        "END\nPORT P1\n" + g2stationTestPortLines + "G2DEVICE Dev\nDRIVER Proto\nEND\nEND\n";
    int32_t line = -1;
    ASSERT_EQ(load(text, &line), gloadOk) << "line " << line;
    drainWorkQueue();
    g2serialDevice* dev = device("P1", "Dev");
    ASSERT_NE(dev, nullptr);
    g2driverObjectValue& total = cellOf(*dev, "Total");
    cellOf(*dev, "A").setInteger(nullptr, 2, true);
    cellOf(*dev, "B").setInteger(nullptr, 5, true);
    ASSERT_TRUE(total.hasValue());
    EXPECT_EQ(total.integer(), 7u);
    cellOf(*dev, "A").setInteger(nullptr, 200, true);  // no RESULT: the value stays
    EXPECT_EQ(total.integer(), 7u);
    cellOf(*dev, "A").setInteger(nullptr, 10, true);
    EXPECT_EQ(total.integer(), 15u);
}

}  // namespace
