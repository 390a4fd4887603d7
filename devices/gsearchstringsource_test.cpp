#include "devices/gsearchstringsource.h"

#include <string>

#include "registers/registertestsupport.h"
#include "station/gkeyword.h"

namespace {

class SearchString : public regtest::RegisterTest {};

// The register is ON when the pattern occurs in the located bytes, OFF when it does not;
// INVERT YES turns both round.
TEST_F(SearchString, FoundIsOnUnlessInverted) {
    struct Case {
        const char* invert;  // INVERT's value, or none
        const char* bytes;
        int32_t state;
    } cases[] = {
        {nullptr, "xRUNx", 1}, {nullptr, "xSTOPx", 0}, {"NO", "RUN", 1}, {"YES", "xRUNx", 0}, {"YES", "xSTOPx", 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("INVERT ") + (c.invert ? c.invert : "not given") + ", " + c.bytes);
        gregister* reg = bistate(("found" + std::to_string(n++)).c_str(), {"LEVEL NONE"});
        ASSERT_NE(reg, nullptr);
        // The source alone: its response reference plays no part in the search.
        gsearchStringSource source(reg->getBistateSupplement());
        ASSERT_EQ(source.dispatchKeyword(keywordSearchString, gstr("\"RUN\"")), 0);
        if (c.invert != nullptr) {
            ASSERT_EQ(source.dispatchKeyword(keywordInvert, gstr(c.invert)), 0);
        }
        source.end();
        source.decode(c.bytes, static_cast<int32_t>(std::string(c.bytes).size()));
        drain();
        EXPECT_EQ(reg->invalid(), 0);
        EXPECT_EQ(reg->condition(), c.state);
    }
}

}  // namespace
