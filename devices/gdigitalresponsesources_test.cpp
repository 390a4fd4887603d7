// Digital registers that take a number field of a first-family device's reply, as such or
// through a threshold table: the station polls a simulated device over a pseudo-terminal.
#include "devices/gdigitalresponsesources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "devices/family1_station_test.h"
#include "devices/family2/family2_station_test.h"
#include "platform/testwait.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gregister.h"
#include "tools/simdevice/ptydevice.h"

namespace {

using platform::eventually;

// N answers the bytes 7 and 9; T answers three numbers, then text where they stood, in turn.
const char* simScript =
    "EXPECT \"N?\\r\" REPLY \"N=\\x07\\x09\\r\"\n"
    "EXPECT \"T?\\r\" REPLY \"T=09.5 10 25\\r\" \"T=xx.x xx xx\\r\"\n"
    "EXPECT \"*\\r\" ERROR \"E9\\r\"\n";

std::string numbersDevice(const std::string& path) {
    return "MASK nMask\nPATTERN \"N=..\"\nTIMEOUT 0.5\nBUFFER_SIZE 16\nEND\n"
           "MASK tMask\nPATTERN \"T=..........\"\nTIMEOUT 0.5\nBUFFER_SIZE 32\nEND\n"
           "DRIVER NUMS\nSUFFIX \"\\r\"\nERROR_PATTERN \"E#\\r\"\nDELAY 0\n"
           "COMMAND readN, \"N?\\r\", n\nCOMMAND readT, \"T?\\r\", t\nRESPONSE n, nMask\nRESPONSE t, tMask\nEND\n"
           "PORT LINE1\nDEVICE_PATH \"" + path + "\"\nSETTINGS 9600, 8, NONE, 1\nLINE_TERM CR\nDELAY 0.02\n"
           "POLLING_SEQUENCE\nPOLL NUMS, readN\nPOLL NUMS, readT\nEND\nDEVICE NUMS\nTOLERANCE 1\nEND\nEND\n";
}

std::string field(const char* response, int offset, int length, const char* type) {
    return std::string("RESPONSE LINE1, NUMS, ") + response + "\nOFFSET " + std::to_string(offset) + "\nLENGTH " +
           std::to_string(length) + "\nTYPE " + type + "\n";
}

std::string digitalRegister(const char* name, const char* kind, const std::string& lines) {
    return std::string("DIGITAL_REG ") + name + "\nLEVEL NONE\nSOURCE " + kind + "\n" + lines + "END\nEND\n";
}

const std::string bands = "BOTTOM 5\nTHRESHOLD 20, 2\nTHRESHOLD 10, 1\n";

// mapped and unmapped read the bytes 7 and 9 with the same VALUE_MAP; below, at and above
// read 9.5, 10 and 25.
std::string station(const std::string& path) {
    return numbersDevice(path) + digitalRegister("mapped", "DIRECT", field("n", 2, 1, "BYTE") + "VALUE_MAP 7, 70\n") +
           digitalRegister("unmapped", "DIRECT", "VALUE_MAP 7, 70\n" + field("n", 3, 1, "BYTE")) +
           digitalRegister("below", "THRESHOLDS", bands + field("t", 2, 4, "DECIMAL")) +
           digitalRegister("at", "THRESHOLDS", field("t", 7, 2, "DECIMAL") + bands) +
           digitalRegister("above", "THRESHOLDS", bands + field("t", 10, 2, "DECIMAL"));
}

gregister* reg(const char* name) { return static_cast<gregister*>(localRegisterTable().find(gstr(name))); }
uint32_t value(const char* name) { return static_cast<gdigitalSupplement*>(reg(name)->getSupplement())->getValue(); }
bool holds(const char* name, uint32_t expected) { return reg(name)->invalid() == 0 && value(name) == expected; }

class DigitalResponseSources : public family1StationTest {};

TEST_F(DigitalResponseSources, RegistersTakeTheNumberOrItsBand) {
    simdevice::PtyDevice sim;
    std::string error;
    ASSERT_TRUE(sim.start(simScript, &error)) << error;
    ASSERT_EQ(load(station(sim.path())), 0);

    // A number with a VALUE_MAP entry gives the entry's value; one without gives itself.
    EXPECT_TRUE(eventually([] { return holds("mapped", 70) && holds("unmapped", 9); }));
    // Below every limit BOTTOM; a limit itself belongs to its band.
    EXPECT_TRUE(eventually([] { return holds("below", 5) && holds("at", 1) && holds("above", 2); }));
    // A field that holds no number makes its register invalid until the next one does.
    EXPECT_TRUE(eventually([] { return reg("below")->invalid() == 1 && reg("above")->invalid() == 1; }));
    EXPECT_TRUE(eventually([] { return holds("below", 5); }));

    // A disabled device expects no replies: the registers are masked automatically.
    enableFirstDevice("LINE1", 0);
    EXPECT_EQ(reg("mapped")->autoMasked(), 1);
    EXPECT_EQ(reg("at")->autoMasked(), 1);
    enableFirstDevice("LINE1", 1);
    EXPECT_EQ(reg("mapped")->autoMasked(), 0);
    EXPECT_EQ(reg("at")->autoMasked(), 0);
}

// The loader's answers to the two kinds' lines, and to kinds a digital register does not
// take. The ports never start here.
class DigitalResponseSourceLines : public g2stationTest {};

TEST_F(DigitalResponseSourceLines, LoaderResults) {
    const std::string head = numbersDevice("/nonexistent/orvant-test-line");
    const int32_t first = 1 + static_cast<int32_t>(std::count(head.begin(), head.end(), '\n'));
    auto direct = [&](const std::string& lines) { return head + digitalRegister("extra", "DIRECT", lines); };
    auto thresholds = [&](const std::string& lines) { return head + digitalRegister("extra", "THRESHOLDS", lines); };
    const std::string number = field("n", 2, 1, "BYTE");
    const std::string real = field("t", 2, 4, "DECIMAL");
    // The first line of the source's block is first + 3; its END follows its last line.
    expectLoads({
        {direct(number + "VALUE_MAP 7, 70\nVALUE_MAP 8, 70\n"), gloadOk, 0, "two inputs, one output"},
        {direct("VALUE_MAP 7, 70\nVALUE_MAP 7, 71\n"), gloadBadValue, first + 4, "an input mapped twice"},
        {direct("VALUE_MAP 7\n"), gloadBadValue, first + 3, "no output"},
        {direct("VALUE_MAP 0x7, 1\n"), gloadBadValue, first + 3, "a hexadecimal input"},
        {direct("VALUE_MAP 7, 70\n"), gloadInvalidObject, first + 4, "no reply field"},
        {direct("RESPONSE LINE1, NUMS, n\n"), gloadInvalidObject, first + 4, "no TYPE"},
        {thresholds(bands + real), gloadOk, 0, "a table and a field"},
        {thresholds("BOTTOM 0\n" + real), gloadInvalidObject, first + 8, "no THRESHOLD"},
        {thresholds("THRESHOLD 10, 1\n" + real), gloadInvalidObject, first + 8, "no BOTTOM"},
        {thresholds(bands), gloadInvalidObject, first + 6, "no reply field"},
        {thresholds("BOTTOM 0\nBOTTOM 1\n"), gloadGivenTwice, first + 4, "BOTTOM twice"},
        {thresholds("BOTTOM -1\n"), gloadBadValue, first + 3, "a negative BOTTOM"},
        {thresholds("THRESHOLD 10, 1\nTHRESHOLD 10, 2\n"), gloadBadValue, first + 4, "a limit twice"},
        {thresholds("THRESHOLD 10\n"), gloadBadValue, first + 3, "a limit without its value"},
        {thresholds("THRESHOLD 1e999, 1\n"), gloadBadValue, first + 3, "an infinite limit"},
        {head + digitalRegister("extra", "BISTATE", ""), gloadBadValue, first + 2, "a bistate kind"},
        {head + digitalRegister("extra", "PING", ""), gloadBadValue, first + 2, "PING"},
    });

    // Every kind fed by a first-family reply takes its lines in any order: here the reply
    // field's place comes first and RESPONSE last. ANALOG also names the second family's
    // scaled source, whose OFFSET is a scale offset; FACTOR and OFFSET do not choose it.
    auto block = [&](const char* cls, const char* level, const char* kind, const std::string& lines) {
        return head + cls + " extra\nLEVEL " + level + "\nSOURCE " + kind + "\n" + lines + "END\nEND\n";
    };
    const std::string last = "RESPONSE LINE1, NUMS, t\n";
    expectLoads({
        {block("ANALOG_REG", "NONE", "ANALOG", "OFFSET 2\nLENGTH 4\nTYPE DECIMAL\n" + last), gloadOk, 0,
         "ANALOG: OFFSET first"},
        {block("ANALOG_REG", "NONE", "ANALOG", "FACTOR 2\nOFFSET 2\nLENGTH 4\nTYPE DECIMAL\n" + last), gloadOk, 0,
         "ANALOG: FACTOR and OFFSET first"},
        {block("ANALOG_REG", "NONE", "ANALOG", "OFFSET 2\nVALUE_OFFSET 1\nFACTOR 2\nLENGTH 4\nTYPE DECIMAL\n" + last), gloadOk, 0,
         "ANALOG: both offsets"},
        {block("ANALOG_REG", "NONE", "ANALOG", "OFFSET 2.5\n" + last), gloadBadValue, first + 4,
         "ANALOG: a place in the reply that is no whole number"},
        {block("DIGITAL_REG", "NONE", "STRINGS", "OFFSET 2\nLENGTH 4\nTRIGGER 1, \"0\"\n" + last), gloadOk, 0,
         "STRINGS"},
        {block("BISTATE_REG", "STATUS", "BIT MASK", "OFFSET 2\nLENGTH 1\nTYPE BYTE\nMASK 1\n" + last), gloadOk, 0,
         "BIT MASK"},
        {block("STRING_REG", "NONE", "LITERAL", "OFFSET 2\nLENGTH 4\n" + last), gloadOk, 0, "LITERAL"},
        {block("STRING_REG", "NONE", "FILTER", "OFFSET 2\nALLOW \".*\"\n" + last), gloadOk, 0, "FILTER"},
    });
}

}  // namespace
