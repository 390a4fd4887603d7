// A digital register gathered from bit fields of a first-family device's replies: the
// station polls a simulated device over a pseudo-terminal.
#include "devices/gbitmasksection.h"

#include <gtest/gtest.h>

#include <string>

#include "devices/family1_station_test.h"
#include "devices/gdriverpolled.h"
#include "foundation/gworkqueue.h"
#include "platform/testwait.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gregister.h"
#include "tools/simdevice/ptydevice.h"

namespace {

using platform::eventually;

// A answers two bytes, B one; X only ever answers with an error.
const char* bitSectionScript =
    "EXPECT \"X?\\r\" ERROR \"E7\\r\"\n"
    "EXPECT \"A?\\r\" REPLY \"A=\\x12\\x34\\r\"\n"
    "EXPECT \"B?\\r\" REPLY \"B=\\x01\\r\"\n"
    "EXPECT \"*\\r\" ERROR \"E9\\r\"\n";

// joined: 0x0F of A's first byte, 0xF0 of its second, B's bit 0 moved to bit 8.
// waiting: needs X's byte, which never comes.
std::string bitSectionStation(const std::string& path) {
    std::string text;
    for (const char* mask : {"aMask\nPATTERN \"A=..\"", "bMask\nPATTERN \"B=.\"", "xMask\nPATTERN \"X=.\""})
        text += std::string("MASK ") + mask + "\nTIMEOUT 0.5\nBUFFER_SIZE 32\nEND\n";
    text +=
        "DRIVER BITS\nSUFFIX \"\\r\"\nERROR_PATTERN \"E#\\r\"\nDELAY 0\n"
        "COMMAND readX, \"X?\\r\", x\nCOMMAND readA, \"A?\\r\", a\nCOMMAND readB, \"B?\\r\", b\n"
        "RESPONSE x, xMask\nRESPONSE a, aMask\nRESPONSE b, bMask\nEND\n"
        "PORT LINE1\nDEVICE_PATH \"" + path + "\"\nSETTINGS 9600, 8, NONE, 1\nLINE_TERM CR\nDELAY 0\n"
        "POLLING_SEQUENCE\nPOLL BITS, readX\nPOLL BITS, readA\nPOLL BITS, readB\nEND\n"
        "DEVICE BITS\nTOLERANCE 1\nEND\nEND\n";
    const auto section = [](const char* response, int offset, const char* extra) {
        return std::string("SECTION\nRESPONSE LINE1, BITS, ") + response + "\nOFFSET " + std::to_string(offset) +
               "\nLENGTH 1\nTYPE BYTE\n" + extra + "END\n";
    };
    text += "DIGITAL_REG joined\nLEVEL NONE\nSOURCE BIT COLLECTION\n" + section("a", 2, "MASK 15\n") +
            section("a", 3, "MASK 240\n") + section("b", 2, "MASK 256\nROTATE_LEFT 8\n") + "END\nEND\n";
    text += "DIGITAL_REG waiting\nLEVEL NONE\nSOURCE BIT COLLECTION\n" + section("x", 2, "MASK 255\n") +
            section("a", 2, "MASK 255\n") + "END\nEND\n";
    return text;
}

class ResponseBitCollection : public family1StationTest {
protected:
    static gregister* reg(const char* name) {
        return static_cast<gregister*>(localRegisterTable().find(gstr(name)));
    }
};

TEST_F(ResponseBitCollection, SectionsOfSeveralRepliesMakeOneValue) {
    simdevice::PtyDevice sim;
    std::string error;
    ASSERT_TRUE(sim.start(bitSectionScript, &error)) << error;
    ASSERT_EQ(load(bitSectionStation(sim.path())), 0);

    // A register is marked valid a moment before its value is stored: its first value is
    // waited for (none was stored before), and then it must be the whole one.
    const auto joined = [] { return static_cast<gdigitalSupplement*>(reg("joined")->getSupplement())->getValue(); };
    ASSERT_TRUE(eventually([&] { return reg("joined")->invalid() == 0 && joined() != 0; }));
    EXPECT_EQ(joined(), 0x132u);
    // X was polled before A and B: its section never had a value, so the register waits.
    EXPECT_EQ(reg("waiting")->invalid(), 1);

    // A disabled device expects no replies: the sections' register is masked automatically.
    enableFirstDevice("LINE1", 0);
    EXPECT_EQ(reg("joined")->autoMasked(), 1);
    enableFirstDevice("LINE1", 1);
    EXPECT_EQ(reg("joined")->autoMasked(), 0);
}

}  // namespace
