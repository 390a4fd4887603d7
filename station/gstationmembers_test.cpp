/*
 * Checks the pattern list alone and then the whole filter source, with a fake device binding and a
 * recording sink as its two neighbours. The fixture hands the binding to the source but keeps a
 * raw pointer to it, so a test can set the device text, call deliver and read from the sink what
 * got through.
 */
#include "station/gstationmembers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "station/gkeyword.h"

namespace {

// A device binding that takes one DEVICE line and offers a text set by the test.
class testBinding : public gdeviceBinding {
public:
    int parseKeyword(int id, const gstr& value) override {
        if (id != keywordDevice) return gstationObject::unknownKeyword;
        if (given) return gstationObject::givenTwice;
        // An empty value leaves given false, so it yields badValue and a later DEVICE line can
        // still succeed.
        given = !value.view().empty();
        return given ? gstationObject::accepted : gstationObject::badValue;
    }
    void end() override { ++ends; }
    int validate() override { return given ? 1 : 0; }
    void currentText(gstr& out) const override { out.assignFrom(text); }

    bool given = false;
    int ends = 0;
    gstr text;
};

// Records what reaches the register.
class testSink : public gstringValueSink {
public:
    gregister* owningRegister() const override { return nullptr; }
    void setValue(gstr& text, int notifySource) override {
        values.emplace_back(text.view());
        notified.push_back(notifySource);
        // Leaves the caller's string without its text, as a sink that takes it over may; had the
        // source passed the device's own string, the device would lose its text here.
        gstr gone;
        text.take(gone);
    }
    void setAutoMasked(bool masked) override { autoMasked = masked ? 1 : 0; }
    void setInvalid() override { ++invalidCalls; }

    std::vector<std::string> values;
    std::vector<int> notified;
    int32_t autoMasked = -1;
    int invalidCalls = 0;
};

struct filterFixture {
    filterFixture() {
        auto b = std::make_unique<testBinding>();
        binding = b.get();
        source = std::make_unique<g2dFilterSource>(std::move(b), sink);
    }
    // Declared before source and so destroyed after it: the source holds a reference to this sink.
    testSink sink;
    testBinding* binding = nullptr;
    std::unique_ptr<g2dFilterSource> source;
};

}  // namespace

TEST(gallowList, eachLineAddsOnePattern) {
    gallowList allow;
    EXPECT_EQ(allow.validate(), 0);
    EXPECT_EQ(allow.parseKeyword(keywordShow, gstr("A")), 2);
    EXPECT_EQ(allow.parseKeyword(keywordAllow, gstr("A+")), 0);
    EXPECT_EQ(allow.parseKeyword(keywordAllow, gstr("\"B{2}\"")), 0);  // braces are a repeat count
    // Nothing, two values, an open group and an open quote: each is refused and adds no pattern,
    // so the count below stays 2.
    for (const char* bad : {"", "A, B", "(A", "\"A"}) EXPECT_EQ(allow.parseKeyword(keywordAllow, gstr(bad)), 3) << bad;
    EXPECT_EQ(allow.patterns.count(), 2);
    EXPECT_EQ(allow.validate(), 1);

    struct Case {
        const char* text;
        int accepted;
    } cases[] = {{"AAA", 1}, {"BB", 1}, {"B{2}", 0}, {"AAAB", 0}, {"BBB", 0}, {"", 0}, {"xA", 0}};
    // BBB fails because B{2} takes exactly two and the match must cover the whole text.
    for (const auto& c : cases) EXPECT_EQ(allow.accepts(gstr(c.text)), c.accepted) << c.text;
}

TEST(g2dFilterSource, keywordsGoToTheListThenTheBindingThenTheBase) {
    filterFixture f;
    g2dFilterSource& s = *f.source;
    EXPECT_EQ(s.parseKeyword(keywordDevice, gstr("P1, D1")), 0);
    EXPECT_EQ(s.parseKeyword(keywordDevice, gstr("P1, D1")), 4);
    EXPECT_EQ(s.parseKeyword(keywordShow, gstr("YES")), 2);
    EXPECT_EQ(s.parseKeyword(keywordEnd, gstr("")), gstationObject::invalid);  // no ALLOW yet
    // END runs end before validate, so the refused END is counted too and the later good one makes
    // it 2.
    EXPECT_EQ(f.binding->ends, 1);
    EXPECT_EQ(s.parseKeyword(keywordAllow, gstr("A+")), 0);
    EXPECT_EQ(s.parseKeyword(keywordEnd, gstr("")), gstationObject::finished);
    EXPECT_EQ(f.binding->ends, 2);
}

TEST(g2dFilterSource, anAllowListWithoutABindingDoesNotValidate) {
    filterFixture f;
    ASSERT_EQ(f.source->parseKeyword(keywordAllow, gstr("A+")), 0);
    EXPECT_EQ(f.source->parseKeyword(keywordEnd, gstr("")), gstationObject::invalid);
}

TEST(g2dFilterSource, deliversOnlyTextsThatAPatternAccepts) {
    filterFixture f;
    g2dFilterSource& s = *f.source;
    ASSERT_EQ(s.parseKeyword(keywordAllow, gstr("A+")), 0);
    ASSERT_EQ(s.parseKeyword(keywordAllow, gstr("B+")), 0);
    ASSERT_EQ(s.parseKeyword(keywordDevice, gstr("P1, D1")), 0);
    ASSERT_EQ(s.parseKeyword(keywordEnd, gstr("")), gstationObject::finished);

    // AAAB is held back though each pattern matches a part of it, so the sink sees two of the
    // three texts.
    for (const char* text : {"BBB", "AAAB", "AA"}) {
        f.binding->text.assign(text);
        s.deliver();
    }
    EXPECT_EQ(f.sink.values, (std::vector<std::string>{"BBB", "AA"}));
    EXPECT_EQ(f.sink.notified, (std::vector<int>{1, 1}));
    EXPECT_EQ(f.binding->text, std::string_view("AA"));  // the register got a copy

    EXPECT_EQ(s.acceptsType(4), 1);
    EXPECT_EQ(s.acceptsType(3), 0);
    s.setAutoMasked(true);
    s.setInvalid();
    EXPECT_EQ(f.sink.autoMasked, 1);
    EXPECT_EQ(f.sink.invalidCalls, 1);
}
