// Driver-object sources that join several readings: MULTIPLE and BIT COLLECTION, and the
// G2D BIT COLLECTION register source that gathers the bits of several driver objects.
#include "devices/family2/gbitcollectionsource.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "devices/family2/family2_station_test.h"
#include "devices/family2/g2command.h"
#include "devices/family2/g2commandrecord.h"
#include "devices/family2/g2driverobject.h"
#include "devices/family2/g2multiplesource.h"
#include "devices/family2/g2objectvalue.h"
#include "foundation/gservices.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gregister.h"
#include "station/gkeywordids.h"

namespace {

// Two commands, A and B, each answering with one text; objects that join their readings.
const std::string collectionStationText =
    "G2DRIVER Proto\n"
    "CR_TEMPLATE Ask\nBUFFER_SIZE 64\nDELAY 1\n"
    "COMMAND_ELEMENT FIXED STRING\nSTRING \"Q\"\nEND\n"
    "RESPONSE_ELEMENT COMMAND ELEMENT\nCOMMAND_ELEMENT 1\nEND\n"
    "RESPONSE_ELEMENT STRING VALUE\nNAME Text\nPATTERN .+\nEND\n"
    "END\n"
    "COMMAND A\nCR_TEMPLATE Ask\nEND\n"
    "COMMAND B\nCR_TEMPLATE Ask\nEND\n"
    "OBJECT All, DIGITAL\nSOURCE MULTIPLE\nAUTO_MASK ALL\n"
    "SOURCE DIGITAL NUMBER\nDATA A, Text\nTYPE DECIMAL\nWIDTH 0\nEND\n"
    "SOURCE DIGITAL NUMBER\nDATA B, Text\nTYPE DECIMAL\nWIDTH 0\nEND\n"
    "END\nEND\n"
    "OBJECT Single, DIGITAL\nSOURCE MULTIPLE\n"
    "SOURCE DIGITAL NUMBER\nDATA A, Text\nTYPE DECIMAL\nWIDTH 0\nEND\n"
    "SOURCE DIGITAL NUMBER\nDATA B, Text\nTYPE DECIMAL\nWIDTH 0\nEND\n"
    "END\nEND\n"
    // A collection of A's first byte and a number from B, masked only while both are off.
    "OBJECT Mixed, DIGITAL\nSOURCE MULTIPLE\nAUTO_MASK ALL\n"
    "SOURCE BIT COLLECTION\nSECTION\nDATA A, Text\nTYPE BYTE\nWIDTH 1\nMASK 255\nEND\nEND\n"
    "SOURCE DIGITAL NUMBER\nDATA B, Text\nTYPE DECIMAL\nWIDTH 0\nEND\n"
    "END\nEND\n"
    // Two bytes of A's text and one of B's: 0x0F of the first, 0xF0 of the second, bit 8 of
    // B's byte rotated by 8.
    "OBJECT Bits, DIGITAL\nSOURCE BIT COLLECTION\nVALUE_MAP 50, 7\n"
    "SECTION\nDATA A, Text\nTYPE BYTE\nWIDTH 1\nMASK 15\nEND\n"
    "SECTION\nDATA A, Text\nOFFSET 1\nTYPE BYTE\nWIDTH 1\nMASK 240\nEND\n"
    "SECTION\nDATA B, Text\nTYPE BYTE\nWIDTH 1\nMASK 256\nROTATE_LEFT 8\nEND\n"
    "END\nEND\n"
    "END\n"
    "PORT P1\n" +
    std::string(g2stationTestPortLines) + "G2DEVICE Dev\nDRIVER Proto\nEND\nEND\n" +
    "DIGITAL_REG gathered\nLEVEL NONE\nSOURCE G2D BIT COLLECTION\nMASK 1\n"
    "SECTION\nMASK 15\nDEVICE P1, Dev\nDRIVER Proto\nOBJECT All\nEND\nEND\n"
    "SECTION\nMASK 240\nROTATE_LEFT 4\nDEVICE P1, Dev\nDRIVER Proto\nOBJECT Single\nEND\nEND\n"
    "END\nEND\n";

class JoinedSources : public g2stationTest {
protected:
    void SetUp() override {
        g2stationTest::SetUp();
        loadStarted(collectionStationText);
        proto = driver("Proto");
        dev = device("P1", "Dev");
        ASSERT_TRUE(proto && dev);
    }

    g2driverObjectValue& cell(const char* name) { return cellOf(*dev, name); }
    // An exchange of the command ends with the text as its reply (or with none).
    void reply(const char* command, const std::optional<std::string>& text) {
        const auto& c = *static_cast<g2command*>(proto->commands.find(gstr(command)));
        jhashParameterValues ran;
        if (!text) {
            g2deliverReply(*dev, c, ran, nullptr, nullptr, nullptr);
            return;
        }
        bytes = "Q" + *text;
        g2replyPositions match(2, 0);
        match.positions = {0, 1, static_cast<int32_t>(bytes.size())};
        g2deliverReply(*dev, c, ran, bytes.data(), &match, nullptr);
    }

    gservicesScope<gregisterServices> bindings{g2withDeviceBinding()};
    g2driver* proto = nullptr;
    g2serialDevice* dev = nullptr;
    std::string bytes;
};

// Whichever member replies last sets the value.
TEST_F(JoinedSources, TheLastMemberToReplySetsTheValue) {
    reply("A", "5");
    EXPECT_EQ(cell("All").integer(), 5u);
    reply("B", "6");
    EXPECT_EQ(cell("All").integer(), 6u);
    reply("A", "x");  // a reply without a number: no value until the next one
    EXPECT_FALSE(cell("All").hasValue());
    reply("A", "8");
    EXPECT_EQ(cell("All").integer(), 8u);
}

// A member whose reply holds no value takes the object's value away, whatever AUTO_MASK
// says; the next value of any member sets it again. Missing replies mask nothing.
TEST_F(JoinedSources, AMissingReplyTakesTheValueUntilAnyMemberDelivers) {
    for (const char* name : {"All", "Single"}) {
        SCOPED_TRACE(name);
        reply("A", "5");
        reply("B", "6");
        ASSERT_EQ(cell(name).integer(), 6u);
        reply("A", std::nullopt);
        EXPECT_FALSE(cell(name).hasValue());
        EXPECT_FALSE(cell(name).isSuspended());
        reply("B", "7");  // the silent member holds nothing back
        EXPECT_TRUE(cell(name).isUsable());
        EXPECT_EQ(cell(name).integer(), 7u);
        reply("B", std::nullopt);
        reply("A", std::nullopt);
        EXPECT_FALSE(cell(name).hasValue());
        reply("A", "3");
        EXPECT_TRUE(cell(name).isUsable());
        EXPECT_EQ(cell(name).integer(), 3u);
    }
}

// A member whose command is off is in error; AUTO_MASK ALL masks the object only while
// every member is, SINGLE while any member is. Unmasked, the object waits for its next
// value; masked, it keeps the values of the members still read but shows none.
TEST_F(JoinedSources, MembersOffMaskTheObjectByAutoMask) {
    struct step {
        const char* command;
        bool enabled;
        bool allMasked, singleMasked;
    };
    const step steps[] = {
        {"A", false, false, true}, {"A", true, false, false}, {"B", false, false, true},
        {"A", false, true, true},  {"B", true, false, true},  {"A", true, false, false},
    };
    jhashParameterValues none;
    for (const step& s : steps) {
        SCOPED_TRACE(std::string(s.command) + (s.enabled ? " on" : " off"));
        const bool allBefore = cell("All").isSuspended(), singleBefore = cell("Single").isSuspended();
        reply("A", "1");
        reply("B", "2");
        dev->commandRecords.find(gstr(s.command))->setEnabled(none, s.enabled);
        EXPECT_EQ(cell("All").isSuspended(), s.allMasked);
        EXPECT_EQ(cell("Single").isSuspended(), s.singleMasked);
        // Coming out of the mask the value must be read again; otherwise it is kept.
        EXPECT_EQ(cell("All").hasValue(), !allBefore || s.allMasked);
        EXPECT_EQ(cell("Single").hasValue(), !singleBefore || s.singleMasked);
    }

    // Only A read: ALL shows its values, SINGLE keeps them from its readers.
    dev->commandRecords.find(gstr("B"))->setEnabled(none, false);
    reply("A", "4");
    EXPECT_TRUE(cell("All").isUsable());
    EXPECT_EQ(cell("All").integer(), 4u);
    EXPECT_FALSE(cell("Single").isUsable());
    EXPECT_EQ(cell("Single").integer(), 4u);
}

// A member of any kind counts for the object's mask: here a collection, whose own
// sections' commands make its error.
TEST_F(JoinedSources, ACollectionMemberCountsForTheMask) {
    jhashParameterValues none;
    reply("A", "1");
    reply("B", "2");
    dev->commandRecords.find(gstr("A"))->setEnabled(none, false);
    EXPECT_FALSE(cell("Mixed").isSuspended());
    dev->commandRecords.find(gstr("B"))->setEnabled(none, false);
    EXPECT_TRUE(cell("Mixed").isSuspended());
    dev->commandRecords.find(gstr("A"))->setEnabled(none, true);
    EXPECT_FALSE(cell("Mixed").isSuspended());
    EXPECT_FALSE(cell("Mixed").hasValue());
    reply("A", "\x07");
    EXPECT_TRUE(cell("Mixed").isUsable());
    EXPECT_EQ(cell("Mixed").integer(), 7u);
}

// The object's error reaches its registers as their automatic mask; a missing reply as
// their lost value.
TEST_F(JoinedSources, RegistersAreMaskedByTheErrorAndInvalidByAMissingReply) {
    auto* reg = static_cast<gregister*>(localRegisterTable().find(gstr("gathered")));
    ASSERT_NE(reg, nullptr);
    reply("A", "5");
    reply("B", "6");
    ASSERT_EQ(static_cast<int32_t>(reg->invalid()), 0);
    jhashParameterValues none;
    dev->commandRecords.find(gstr("A"))->setEnabled(none, false);  // SINGLE in error
    EXPECT_TRUE(reg->autoMasked());
    dev->commandRecords.find(gstr("A"))->setEnabled(none, true);
    EXPECT_FALSE(reg->autoMasked());
    reply("A", "5");
    reply("B", "6");
    EXPECT_EQ(static_cast<int32_t>(reg->invalid()), 0);
    reply("A", std::nullopt);
    EXPECT_FALSE(reg->autoMasked());
    EXPECT_EQ(static_cast<int32_t>(reg->invalid()), 1);
    reply("B", "6");
    EXPECT_EQ(static_cast<int32_t>(reg->invalid()), 0);
}

// The collection's value waits for every section, and for both sections of A's reply.
TEST_F(JoinedSources, BitCollectionJoinsTheSections) {
    reply("A", "\x12\x34");
    EXPECT_FALSE(cell("Bits").hasValue());  // B's section has no value yet
    reply("B", "\x01");
    ASSERT_TRUE(cell("Bits").hasValue());
    EXPECT_EQ(cell("Bits").integer(), 0x132u);
    reply("B", std::string(1, '\0'));
    EXPECT_EQ(cell("Bits").integer(), 7u);  // 0x32 is mapped to 7
    reply("A", "\x05\x40");
    EXPECT_EQ(cell("Bits").integer(), 0x45u);
    reply("A", "\x05");  // the second section finds no byte
    EXPECT_FALSE(cell("Bits").hasValue());
    reply("B", std::string(1, '\0'));
    EXPECT_FALSE(cell("Bits").hasValue());  // still waiting for A's second byte
    reply("A", "\x02\x30");
    EXPECT_EQ(cell("Bits").integer(), 7u);
}

// A disabled command masks the objects that read its replies; enabled again, they wait
// for its next reply (a collection for all its sections again).
TEST_F(JoinedSources, ADisabledCommandMasksItsReaders) {
    reply("A", "\x12\x34");
    reply("B", "\x01");
    ASSERT_EQ(cell("Bits").integer(), 0x132u);
    g2deviceCommand& b = *dev->commandRecords.find(gstr("B"));
    jhashParameterValues none;
    b.setEnabled(none, false);
    EXPECT_TRUE(cell("Bits").isSuspended());
    EXPECT_TRUE(cell("Single").isSuspended());
    b.setEnabled(none, true);
    EXPECT_FALSE(cell("Bits").isSuspended());
    EXPECT_FALSE(cell("Bits").hasValue());
    EXPECT_FALSE(cell("Single").isSuspended());
    reply("A", "\x12\x34");
    EXPECT_FALSE(cell("Bits").hasValue());  // B's section has not read again
    reply("B", "\x01");
    EXPECT_EQ(cell("Bits").integer(), 0x132u);

    // Masked while the command of any section is off.
    g2deviceCommand& a = *dev->commandRecords.find(gstr("A"));
    a.setEnabled(none, false);
    b.setEnabled(none, false);
    b.setEnabled(none, true);
    EXPECT_TRUE(cell("Bits").isSuspended());
    a.setEnabled(none, true);
    EXPECT_FALSE(cell("Bits").isSuspended());
}

TEST_F(JoinedSources, RegisterGathersTheBitsOfDriverObjects) {
    auto* reg = static_cast<gregister*>(localRegisterTable().find(gstr("gathered")));
    ASSERT_NE(reg, nullptr);
    auto* digital = static_cast<gdigitalSupplement*>(reg->getDigitalSupplement());
    cell("All").setInteger(nullptr, 0x13, true);
    EXPECT_EQ(static_cast<int32_t>(reg->invalid()), 1);  // Single has no value yet
    cell("Single").setInteger(nullptr, 0x2, true);
    EXPECT_EQ(static_cast<int32_t>(reg->invalid()), 0);
    EXPECT_EQ(digital->getValue(), (0x03u | 0x20u) ^ 1u);
    cell("All").loseValue(nullptr);
    EXPECT_EQ(static_cast<int32_t>(reg->invalid()), 1);
    cell("All").setInteger(nullptr, 0x4, true);
    EXPECT_EQ(digital->getValue(), (0x04u | 0x20u) ^ 1u);
}

class JoinedSourceErrors : public g2stationTest {};

TEST_F(JoinedSourceErrors, LoadErrors) {
    const std::string head =
        "G2DRIVER D\nCR_TEMPLATE T\nBUFFER_SIZE 8\nDELAY 1\n"
        "RESPONSE_ELEMENT STRING VALUE\nNAME V\nPATTERN .+\nEND\nEND\n"
        "COMMAND C\nCR_TEMPLATE T\nEND\n";  // 12 lines
    expectLoads({
        {head + "OBJECT O, DIGITAL\nSOURCE MULTIPLE\nSOURCE MULTIPLE\nEND\nEND\nEND\n", gloadBadValue, 15,
         "MULTIPLE inside MULTIPLE"},
        {head + "OBJECT O, DIGITAL\nSOURCE MULTIPLE\nAUTO_MASK ALL\nAUTO_MASK SINGLE\nEND\nEND\nEND\n", gloadGivenTwice,
         16, "AUTO_MASK twice"},
        {head + "OBJECT O, DIGITAL\nSOURCE MULTIPLE\nAUTO_MASK SOME\nEND\nEND\nEND\n", gloadBadValue, 15,
         "AUTO_MASK of another word"},
        {head + "OBJECT O, DIGITAL\nSOURCE MULTIPLE\nAUTO_MASK ALL\nEND\nEND\nEND\n", gloadInvalidObject, 16,
         "MULTIPLE without a member"},
        {head + "OBJECT O, DIGITAL\nSOURCE MULTIPLE\nSOURCE BISTATE\nEND\nEND\nEND\n", gloadBadValue, 15,
         "a member of another type"},
        {head + "OBJECT O, DIGITAL\nSOURCE DIGITAL NUMBER, 5\nEND\nEND\n", gloadBadValue, 14,
         "a kind followed by more"},
        {head + "OBJECT O, BISTATE\nSOURCE BIT COLLECTION\nEND\nEND\nEND\n", gloadBadValue, 14,
         "a collection of another type"},
        {head + "OBJECT O, DIGITAL\nSOURCE BIT COLLECTION\nEND\nEND\nEND\n", gloadInvalidObject, 15,
         "a collection without sections"},
        {head + "OBJECT O, DIGITAL\nSOURCE BIT COLLECTION\nSECTION\nDATA C, V\nTYPE BYTE\nEND\nEND\nEND\nEND\n",
         gloadInvalidObject, 18, "a section without MASK"},
        {head + "OBJECT O, DIGITAL\nSOURCE BIT COLLECTION\nSECTION 1\nEND\nEND\nEND\n", gloadBadValue, 15,
         "a value after SECTION"},
        {head + "OBJECT O, DIGITAL\nSOURCE BIT COLLECTION\nVALUE_MAP 1, 2\nVALUE_MAP 1, 3\nEND\nEND\nEND\n",
         gloadBadValue, 16, "a mapped value twice"},
    });
}

// A mask reference with ROTATE_LEFT -1 and MASK 1 on the number 2 gives 1.
TEST(MaskReference, RotationWrapsAround) {
    g2driverObject object;
    g2maskReference section(object);
    ASSERT_EQ(section.parseKeyword(keywordRotateLeft, gstr("-1")), 0);
    ASSERT_EQ(section.parseKeyword(keywordMask, gstr("1")), 0);
    section.end();
    jhashParameterValues none;
    EXPECT_EQ(section.bitsOf(2, none), 1u);
}

}  // namespace
