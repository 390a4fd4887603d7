#include "registers/gbistateuservalue.h"

#include "registers/registertestsupport.h"

using namespace regtest;

namespace {

class BistateOperatorValue : public RegisterTest {
protected:
    gregister* load(const char* name, std::vector<std::string> sourceLines) {
        std::vector<std::string> lines{"LEVEL STATUS", "SOURCE G2 PARAMETER"};
        lines.insert(lines.end(), sourceLines.begin(), sourceLines.end());
        lines.push_back("END");
        gregister* reg = bistate(name, lines);
        if (reg != nullptr) gregisterInitialiser::runDeferredInitialisations();
        return reg;
    }
    // What a restart of the station does to the registers: forget them, then load again.
    void unload() {
        drain();
        localRegisterTable().clear();
    }
    static int stored(const char* name, int32_t& out) { return queryRegisterDataDword(out, name, "Value"); }
};

// DEFAULT ON, PERSISTENT YES and nothing stored: the register starts ON; an operator's OFF
// is kept as 0, and ON again (the default) drops it. The kept state wins over the default
// at the next start.
TEST_F(BistateOperatorValue, PersistentStateKeepsWhatDiffersFromTheDefault) {
    gregister* reg = load("Pump", {"DEFAULT ON", "PERSISTENT YES"});
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->invalid(), 0);
    EXPECT_EQ(reg->condition(), 1);
    int32_t out = -1;
    EXPECT_EQ(stored("Pump", out), 0);

    gbistateSupplement* s = reg->getBistateSupplement();
    s->setState(0, 0, 1);
    ASSERT_EQ(stored("Pump", out), 1);
    EXPECT_EQ(out, 0);
    s->setState(1, 0, 1);
    EXPECT_EQ(stored("Pump", out), 0);

    s->setState(0, 0, 1);
    unload();
    reg = load("Pump", {"DEFAULT ON", "PERSISTENT YES"});
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->condition(), 0);
    EXPECT_EQ(reg->invalid(), 0);
    // Its own start is no change to keep: the stored state stays.
    EXPECT_EQ(stored("Pump", out), 1);
}

// Without PERSISTENT nothing is read or written; without DEFAULT (and nothing stored) the
// register keeps no value.
TEST_F(BistateOperatorValue, DefaultsAndRefusals) {
    int32_t out = -1;
    storeRegisterDataDword(1, "Fan", "Value");
    gregister* fan = load("Fan", {"DEFAULT OFF"});
    ASSERT_NE(fan, nullptr);
    EXPECT_EQ(fan->condition(), 0);
    fan->getBistateSupplement()->setState(1, 0, 1);
    EXPECT_EQ(fan->condition(), 1);
    ASSERT_EQ(stored("Fan", out), 1);  // untouched
    EXPECT_EQ(out, 1);

    gregister* bare = load("Bare", {"PERSISTENT YES"});
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->invalid(), 1);
    bare->getBistateSupplement()->setState(1, 0, 1);
    ASSERT_EQ(stored("Bare", out), 1);  // no default: every state is kept
    EXPECT_EQ(out, 1);

    const struct {
        std::vector<std::string> lines;
        int result;
    } refused[] = {
        {{"DEFAULT MAYBE"}, gstationObject::badValue},
        {{"DEFAULT ON", "DEFAULT OFF"}, gstationObject::givenTwice},
        {{"PERSISTENT YES", "PERSISTENT NO"}, gstationObject::givenTwice},
    };
    for (const auto& c : refused) {
        int result = -1;
        std::vector<std::string> lines{"SOURCE G2 PARAMETER"};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(define("BISTATE_REG", "Refused", lines, &result), nullptr) << c.lines.back();
        EXPECT_EQ(result, c.result) << c.lines.back();
        unload();
    }
}

}  // namespace
