#include "registers/gbitmaskmap.h"

#include "registers/gdigitalsupplement.h"
#include "registers/registertestsupport.h"

using namespace regtest;

namespace {

// A section fed by the test: sections with the same delivery number are fed together.
class FedSection : public gbitSection {
public:
    explicit FedSection(gbitMaskMap& map) : gbitSection(map) {}
    const void* deliveryKey() const override { return &keys[delivery]; }
    int delivery = 0;

protected:
    int parseSource(int, const gstr&) override { return unknownKeyword; }
    void endSource() override {}
    int validateSource() override { return 1; }

private:
    static inline char keys[4];
};

std::unique_ptr<gbitSection> makeFed(gbitMaskMap& map) { return std::make_unique<FedSection>(map); }

class BitMaskMapTest : public RegisterTest {
protected:
    void SetUp() override {
        RegisterTest::SetUp();
        reg = define("DIGITAL_REG", "collected", {"LEVEL NONE"});
        ASSERT_NE(reg, nullptr);
        digital = static_cast<gdigitalSupplement*>(reg->getDigitalSupplement());
        map = std::make_unique<gbitMaskMap>(*digital, &makeFed);
    }
    // The collection's lines ("KEYWORD value"); the result of the last, or the first refusal.
    int lines(const std::vector<std::string>& text) {
        int r = 0;
        for (const std::string& line : text) {
            const size_t cut = line.find(' ');
            const std::string value = cut == std::string::npos ? "" : line.substr(cut + 1);
            const gkeyword* keyword = gfindStationKeyword(gstr(line.substr(0, cut).c_str()));
            r = keyword ? map->dispatchKeyword(keyword->id, gstr(value.c_str())) : 2;
            if (r > 1) return r;
        }
        return r;
    }
    FedSection& section(size_t i) { return static_cast<FedSection&>(*map->sections.at(i)); }

    gregister* reg = nullptr;
    gdigitalSupplement* digital = nullptr;
    std::unique_ptr<gbitMaskMap> map;
};

TEST_F(BitMaskMapTest, StationFileLines) {
    struct Case {
        std::vector<std::string> text;
        int result;
    } cases[] = {
        {{"SECTION", "MASK 15", "END", "END"}, 1},
        {{"END"}, 5},                                    // no section
        {{"SECTION", "END"}, 5},                         // a section needs its MASK
        {{"SECTION 1"}, 3},
        {{"MASK 1", "MASK 2"}, 4},
        {{"MASK 0xF0"}, 3},
        {{"VALUE_MAP 3, 100", "VALUE_MAP 3, 7"}, 3},
        {{"VALUE_MAP 3"}, 3},
        {{"SECTION", "MASK 240, 16", "MASK 1"}, 4},
        {{"SECTION", "MASK 0"}, 3},
        {{"SECTION", "ROTATE_LEFT 32"}, 3},
        {{"SECTION", "ROTATE_LEFT 4", "ROTATE_LEFT 4"}, 4},
    };
    for (const Case& c : cases) {
        map = std::make_unique<gbitMaskMap>(*digital, &makeFed);
        EXPECT_EQ(lines(c.text), c.result) << c.text.back();
    }
}

TEST_F(BitMaskMapTest, SectionBits) {
    ASSERT_EQ(lines({"SECTION", "MASK 240", "ROTATE_LEFT 4", "END", "SECTION", "MASK 240, 16", "ROTATE_LEFT 4", "END",
                     "SECTION", "MASK 2147483648", "ROTATE_LEFT -1", "END", "END"}),
              1);
    EXPECT_EQ(section(0).bits.bitsOf(15), 240u);
    EXPECT_EQ(section(1).bits.bitsOf(15), 224u);
    EXPECT_EQ(section(2).bits.bitsOf(1), 0x80000000u);  // -1 rotates as 31
}

// The register takes a value only when every section holds one, and once per delivery.
TEST_F(BitMaskMapTest, WaitsForEverySectionOfADelivery) {
    ASSERT_EQ(lines({"VALUE_MAP 50, 7", "SECTION", "MASK 15", "END", "SECTION", "MASK 240", "END", "SECTION", "MASK 256",
                     "END", "END"}),
              1);
    section(2).delivery = 1;
    section(0).take(0x13);
    EXPECT_EQ(reg->invalid(), 1);  // the others have no value yet
    section(1).take(0x34);
    EXPECT_EQ(reg->invalid(), 1);
    section(2).take(0);
    EXPECT_EQ(reg->invalid(), 0);
    EXPECT_EQ(digital->getValue(), 0x33u);

    // Sections 0 and 1 read the same delivery: the first of them to read waits for the other.
    section(0).take(0x05);
    EXPECT_EQ(digital->getValue(), 0x33u);
    section(1).take(0x40);
    EXPECT_EQ(digital->getValue(), 0x45u);
    // Section 2 alone makes a delivery of its own; 0x32 maps to 7.
    section(0).take(0x02);
    section(1).take(0x30);
    EXPECT_EQ(digital->getValue(), 7u);

    // A section without a value makes the register invalid until it has one again.
    section(2).lose();
    EXPECT_EQ(reg->invalid(), 1);
    section(0).take(0x01);
    section(1).take(0x00);
    EXPECT_EQ(reg->invalid(), 1);
    section(2).take(0x100);
    EXPECT_EQ(reg->invalid(), 0);
    EXPECT_EQ(digital->getValue(), 0x101u);
}

TEST_F(BitMaskMapTest, CollectionMaskFlipsTheBits) {
    ASSERT_EQ(lines({"MASK 255", "SECTION", "MASK 255", "END", "END"}), 1);
    section(0).take(0x0F);
    EXPECT_EQ(digital->getValue(), 0xF0u);
}

TEST_F(BitMaskMapTest, AnyMaskedSectionMasksTheRegister) {
    ASSERT_EQ(lines({"SECTION", "MASK 1", "END", "SECTION", "MASK 2", "END", "END"}), 1);
    section(0).setMasked(true);
    EXPECT_EQ(static_cast<int32_t>(reg->autoMasked()), 1);
    section(1).setMasked(true);
    section(0).setMasked(false);
    EXPECT_EQ(static_cast<int32_t>(reg->autoMasked()), 1);  // the other is still masked
    section(1).setMasked(false);
    EXPECT_EQ(static_cast<int32_t>(reg->autoMasked()), 0);
}

}  // namespace
