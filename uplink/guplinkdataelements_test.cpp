/*
 * Tests the query elements through a real guplinkQuery: definition lines go in as text, and the
 * composed answer or the first refused line comes back as a string to compare. The fixture
 * supplies one digital register, COUNT, and one bistate register, PUMP. Changes to them are posted
 * to the work queue and waited for, so a compose that follows sees the new state.
 */
#include "uplink/guplinkdataelements.h"

#include <gtest/gtest.h>

#include "programs/gprogramobject.h"
#include "registers/gdigitalsupplement.h"
#include "registers/registertestsupport.h"
#include "station/gkeyword.h"
#include "uplink/guplinkrequest.h"

namespace {

// The elements of a query over the registers of a small station, composed directly.
class uplinkElements : public regtest::RegisterTest {
protected:
    void SetUp() override {
        RegisterTest::SetUp();
        gprogramInstallKind();
        guplinkRequestInstallKind();
        count = define("DIGITAL_REG", "COUNT", {});
        pump = bistate("PUMP", {"LEVEL ALARM"});
        ASSERT_TRUE(count && pump);
    }
    void TearDown() override {
        // These tables are shared by the whole process, so requests and programs left in them
        // would carry over into the next test.
        gobjectKind::request().table.clear();
        gobjectKind::program().table.clear();
        RegisterTest::TearDown();
    }
    void setCount(uint32_t value) {
        auto* digital = dynamic_cast<gdigitalSupplement*>(count->getSupplement());
        // Waiting until the work has run makes the new value visible to the caller's next line.
        gworkQueue::instance().post(new regtest::RunOnExecutor([digital, value] { digital->setValue(value, 0); }),
                                    gworkQueue::posting::waitUntilRun);
    }
    void onExecutor(std::function<void()> work) {
        gworkQueue::instance().post(new regtest::RunOnExecutor(std::move(work)), gworkQueue::posting::waitUntilRun);
    }
    // A query of the DATA blocks (each a kind and its lines); "" when it does not define.
    std::string compose(const std::vector<std::string>& lines) {
        guplinkRequest request;
        request.opcode = 'Q';
        guplinkQuery query(request);
        for (const std::string& line : lines) {
            // Cuts at the first space only: "REGISTER 0, PUMP" becomes REGISTER with the value "0,
            // PUMP", and a bare END gets an empty value.
            const size_t cut = line.find(' ');
            const gkeyword* keyword = gfindStationKeyword(gstr(line.substr(0, cut).c_str()));
            const std::string value = cut == std::string::npos ? "" : line.substr(cut + 1);
            // An unknown keyword counts as 2 and so comes back as refused, like a bad value.
            const int result = keyword ? query.dispatchKeyword(keyword->id, gstr(value.c_str())) : 2;
            if (result != 0 && result != 1) return "refused " + line;
        }
        // This END closes the query itself; those in the lists close their DATA blocks.
        if (query.dispatchKeyword(gfindStationKeyword(gstr("END"))->id, gstr("")) != 1) return "no DATA";
        gstr text;
        query.compose(gstr("Q"), 1, text);
        return std::string(text.view());
    }

    gregister* count = nullptr;
    gregister* pump = nullptr;
};

TEST_F(uplinkElements, DigitalNumbersAndStringsFollowTheValue) {
    const std::vector<std::string> hex4{"DATA DIGITAL NUMBER", "REGISTER COUNT", "FORMAT 16, 4", "END"};
    const std::vector<std::string> named{"DATA DIGITAL STRINGS", "REGISTER COUNT", "VALUE_STRING 1, one",
                                         "DEFAULT_STRING many", "END"};
    // The rows cover padding to four digits, zero, the one value with a string of its own, and a
    // number longer than the width.
    struct row {
        uint32_t value;
        std::string number;
        std::string name;
    } rows[] = {{255, "00FF", "many"}, {0, "0000", "many"}, {1, "0001", "one"}, {0x12345, "12345", "many"}};
    for (const row& r : rows) {
        setCount(r.value);
        EXPECT_EQ(compose(hex4), r.number) << r.value;
        EXPECT_EQ(compose(named), r.name) << r.value;
    }
    EXPECT_EQ(compose({"DATA DIGITAL NUMBER", "REGISTER COUNT", "FORMAT 7", "END"}), "refused FORMAT 7");
    EXPECT_EQ(compose({"DATA DIGITAL NUMBER", "REGISTER PUMP"}), "refused REGISTER PUMP");   // not digital
    // The lines themselves are accepted; END is refused because validate finds no strings.
    EXPECT_EQ(compose({"DATA DIGITAL STRINGS", "REGISTER COUNT", "END"}), "refused END");
}

TEST_F(uplinkElements, BitFieldsAndSubstituteTexts) {
    // Error bits 32 touch only COUNT at bit 5, masked bits 1 only PUMP at bit 0, and MASK 2 flips
    // bit 1, which has no register. Each source thus shows up in a bit of its own.
    const std::vector<std::string> bits{"DATA BIT FIELD", "REGISTER 0, PUMP", "REGISTER 5, COUNT",
                                        "SUBSTITUTE_BITS 32, 1", "MASK 2", "END"};
    const std::vector<std::string> number{"DATA DIGITAL NUMBER", "REGISTER COUNT", "FORMAT 10",
                                          "ERROR_STRING err", "MASKED_STRING msk", "END"};
    EXPECT_EQ(compose({"DATA BIT FIELD", "END"}), "@");   // 0x40: nothing set, bit 5 clear
    // Registers without a value yet are invalid: their error bits (PUMP's bit 0 is clear).
    EXPECT_EQ(compose(bits), std::string(1, static_cast<char>(0x22)));
    onExecutor([this] {
        pump->markValidBeforeReport();
        count->markValidBeforeReport();
    });
    // PUMP off, COUNT without alarm: only the MASK bit, and bit 6.
    EXPECT_EQ(compose(bits), std::string(1, static_cast<char>(0x42)));
    onExecutor([this] { pump->setAlarmState(1); });
    // PUMP's alarm adds 0x01 to the 0x42 before.
    EXPECT_EQ(compose(bits), std::string(1, static_cast<char>(0x43)));
    // An invalid register gives its error bit (bit 5 here: no bit 6), a masked one its
    // masked bit, and MASKED_STRING wins over ERROR_STRING.
    onExecutor([this] { count->setValidity(true, gregister::tell::quietly); });
    // PUMP's alarm 0x01, the mask 0x02 and COUNT's error bit 0x20.
    EXPECT_EQ(compose(bits), std::string(1, static_cast<char>(0x23)));
    EXPECT_EQ(compose(number), "err");
    onExecutor([this] { count->setMaskedByUser(true, gregister::tell::quietly); });
    EXPECT_EQ(compose(number), "msk");
    // COUNT is now masked as well as invalid, and bit 5 of the masked bits is 0, so 0x20 goes and
    // 0x40 returns. Bit 0 comes from PUMP's alarm, not from the masked bits, as PUMP is not
    // masked.
    EXPECT_EQ(compose(bits), std::string(1, static_cast<char>(0x43)));
    // One past each limit: bits run from 0 to 5 and masks from 0 to 63.
    EXPECT_EQ(compose({"DATA BIT FIELD", "REGISTER 6, PUMP"}), "refused REGISTER 6, PUMP");
    EXPECT_EQ(compose({"DATA BIT FIELD", "MASK 64"}), "refused MASK 64");
}

TEST_F(uplinkElements, FixedTextsAndAProcessorsPrintableResult) {
    // The second program ends its result with CHR$(7), a control character, to make it
    // unprintable.
    for (const auto& [name, code] : std::vector<std::pair<const char*, const char*>>{
             {"text", "RESULT$ = \"v1.2\"\n"}, {"control", "RESULT$ = \"a\" + CHR$(7)\n"}}) {
        auto* program = dynamic_cast<gprogramObject*>(gobjectKind::program().defineObject(gstr(name)));
        ASSERT_NE(program, nullptr);
        program->body.setText(code);
        program->end();
    }
    // Blocks are joined in the order given with nothing between them, and STRING takes its text
    // with or without quotes.
    EXPECT_EQ(compose({"DATA FIXED STRING", "STRING \"<\"", "END", "DATA PROCESSOR", "PROGRAM text", "END",
                       "DATA FIXED STRING", "STRING >", "END"}),
              "<v1.2>");
    // The unprintable result leaves an empty answer, not a refusal.
    EXPECT_EQ(compose({"DATA PROCESSOR", "PROGRAM control", "END"}), "");
    EXPECT_EQ(compose({"DATA FIXED STRING", "STRING a", "STRING b"}), "refused STRING b");
    EXPECT_EQ(compose({"DATA FIXED STRING", "ERROR_STRING x"}), "refused ERROR_STRING x");
    // Without PROGRAM the block fails validation, which shows only at its END.
    EXPECT_EQ(compose({"DATA PROCESSOR", "END"}), "refused END");
}

}  // namespace
