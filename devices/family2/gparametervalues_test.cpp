/*
 * Tests the value sets and the value tree by building both from the same text lines that
 * definitions and values are parsed from. One fixture supplies four declared parameters and
 * helpers to fill a set and to write it as text. A second adds a two-level tree whose leaves
 * record the masks they get, and a recording visitor notes which leaves a walk reaches and with
 * what values. Leaves are compared by address, so the tests show whether a lookup found an
 * existing leaf or made another.
 */
#include "devices/family2/gparametervalues.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "station/gkeyword.h"
#include "station/gobjectkind.h"

namespace {

// Declares one parameter of each kind, in the order Channel, Mode, Gain, Label that the text and
// completion tests rely on. Only Channel's 3 has a name, three.
class ParameterValues : public ::testing::Test {
protected:
    void SetUp() override {
        stationKeywordTable();
        // The counter lives outside the fixture, so it is zeroed before and after each test to
        // keep one test's count from reaching the next.
        gundefinedObjects = 0;
        for (const char* d : {"Channel, DIGITAL, 3, three", "Mode, BISTATE", "Gain, ANALOG", "Label, STRING"})
            ASSERT_EQ(definitions.parseDefinition(gstr(d), 0, 0), 0) << d;
    }
    void TearDown() override { gundefinedObjects = 0; }

    // A failed ASSERT here leaves only this helper, and the test goes on. The last one fails for a
    // name the set already holds, so a test puts each name once per set.
    static void put(jhashParameterValues& values, const char* name, const char* typed) {
        gregisterValue v;
        ASSERT_EQ(v.parse(typed, nullptr), 1) << typed;
        v.name.assign(name);
        ASSERT_EQ(values.addCopy(v), 1);
    }
    static std::string text(const jhashParameterValues& values, const gparameterTable& definitions) {
        // Starting from cmd shows that appendText adds to the text it is given and does not
        // replace it.
        gstr out("cmd");
        values.appendText(out, definitions);
        return std::string(out.view());
    }

    gparameterTable definitions;
};

TEST_F(ParameterValues, EqualityIgnoresOrder) {
    jhashParameterValues a, b;
    put(a, "Channel", "DIGITAL, 3");
    put(a, "Gain", "ANALOG, 2.5");
    put(b, "Gain", "ANALOG, 2.5");
    put(b, "Channel", "DIGITAL, 3");
    EXPECT_TRUE(a.equals(b));
    jhashParameterValues copy(a);
    EXPECT_TRUE(copy.equals(b));
    // Three entries against two: the counts alone decide, whichever set is asked.
    put(b, "Mode", "BISTATE, ON");
    EXPECT_FALSE(a.equals(b));
    EXPECT_FALSE(b.equals(a));
    jhashParameterValues c;
    put(c, "Channel", "DIGITAL, 3");
    // Same count and same names as a, so only the comparison of values, 2.25 against 2.5, can tell
    // them apart.
    put(c, "Gain", "ANALOG, 2.25");
    EXPECT_FALSE(a.equals(c));
}

TEST_F(ParameterValues, Completion) {
    jhashParameterValues present, source, missing;
    put(present, "Channel", "DIGITAL, 1");
    put(source, "Channel", "DIGITAL, 2");
    put(source, "Mode", "BISTATE, ON");
    // The name is declared, but as ANALOG, so addMissing must pass this entry over.
    put(source, "Gain", "STRING, wrong type");
    missing.addMissing(present, source, definitions);
    EXPECT_EQ(missing.find(gstr("Channel")), nullptr);
    ASSERT_NE(missing.find(gstr("Mode")), nullptr);
    EXPECT_EQ(missing.find(gstr("Mode"))->number, 1u);
    EXPECT_EQ(missing.find(gstr("Gain")), nullptr);

    // Mode agrees with definitions and Gain does not, which covers both outcomes of the kind check
    // in addDefaults. Channel and Label are absent here.
    gparameterTable declared;
    ASSERT_EQ(declared.parseDefinition(gstr("Mode, BISTATE"), 0, 0), 0);
    ASSERT_EQ(declared.parseDefinition(gstr("Gain, STRING"), 0, 0), 0);
    jhashParameterValues defaults;
    // Label is already in the set, so its default, an empty string, must not replace the text.
    put(defaults, "Label", "STRING, kept");
    defaults.addDefaults(definitions, &declared);
    ASSERT_NE(defaults.find(gstr("Channel")), nullptr);
    EXPECT_EQ(defaults.find(gstr("Channel"))->kind, 2);
    EXPECT_EQ(defaults.find(gstr("Channel"))->number, 0u);
    EXPECT_EQ(defaults.find(gstr("Mode")), nullptr);  // the other table declares it alike
    ASSERT_NE(defaults.find(gstr("Gain")), nullptr);  // declared there with another type
    EXPECT_EQ(defaults.find(gstr("Gain"))->kind, 3);
    EXPECT_EQ(std::string(defaults.find(gstr("Label"))->text.view()), "kept");
}

TEST_F(ParameterValues, Forwarding) {
    jhashParameterValues own, arrived, out;
    put(own, "Channel", "DIGITAL, 1");
    // An own value of the wrong kind does not count, which leaves Mode open for the arriving set.
    put(own, "Mode", "STRING, not a bistate");
    put(arrived, "Channel", "DIGITAL, 2");
    // Nothing is taken from arrived: Channel is the owner's, and arrived has no Mode. The result
    // is false, although out holds Channel = 1.
    EXPECT_FALSE(gforwardParameterValues(own, arrived, definitions, out));  // the owner's own value wins
    EXPECT_EQ(out.find(gstr("Channel"))->number, 1u);
    jhashParameterValues more, out2;
    put(more, "Channel", "DIGITAL, 2");
    put(more, "Mode", "BISTATE, ON");
    EXPECT_TRUE(gforwardParameterValues(own, more, definitions, out2));
    EXPECT_EQ(out2.find(gstr("Channel"))->number, 1u);
    EXPECT_EQ(out2.find(gstr("Mode"))->kind, 1);
    // Channel came from own and Mode from more. Gain and Label are in neither set and get no
    // default.
    EXPECT_EQ(out2.count(), 2);
}

TEST_F(ParameterValues, TextForm) {
    jhashParameterValues none;
    // Other is not declared, so the set counts as holding nothing to show, and not even the
    // brackets appear.
    put(none, "Other", "DIGITAL, 1");
    EXPECT_EQ(text(none, definitions), "cmd");

    gparameterTable labelOnly;
    ASSERT_EQ(labelOnly.parseDefinition(gstr("A, STRING"), 0, 0), 0);
    jhashParameterValues one;
    put(one, "A", "STRING, x");
    EXPECT_EQ(text(one, labelOnly), "cmd (A = \"x\")");

    jhashParameterValues all;
    // Put in the reverse of the declared order, while the text must follow the declarations. The
    // quoted string comes out with the same escapes it went in with.
    put(all, "Label", "STRING, \"a\\\\b\\x01\"");
    put(all, "Gain", "ANALOG, 2.5");
    put(all, "Mode", "BISTATE, ON");
    put(all, "Channel", "DIGITAL, 3");
    EXPECT_EQ(text(all, definitions), "cmd (Channel = three, Mode = on, Gain = 2.5, Label = \"a\\\\b\\x01\")");
    jhashParameterValues unnamed;
    put(unnamed, "Channel", "DIGITAL, 4");
    put(unnamed, "Mode", "BISTATE, OFF");
    // Thirteen digits go in. Ten are kept, the tenth is a zero, and so nine are shown.
    put(unnamed, "Gain", "ANALOG, 0.1234567890123");
    EXPECT_EQ(text(unnamed, definitions), "cmd (Channel = 4, Mode = off, Gain = 0.123456789)");
}

// A leaf that writes down the masks it is given, and the leaves in the order they are told.
class Leaf : public g2driverParameterValueTree {
public:
    // Only the value is copied, so a leaf made from the prototype starts without masks. Its parent
    // is set by the node that takes it in.
    std::unique_ptr<g2driverParameterValueTree> clone() const override {
        auto copy = std::make_unique<Leaf>();
        copy->value.assign(value);
        return copy;
    }
    void autoMaskRegisterSources(bool masked) override {
        masks.push_back(masked);
        toldInOrder.push_back(this);
    }
    std::vector<bool> masks;
    // Shared by all leaves and kept between tests, so it has to be cleared before a count.
    static inline std::vector<const Leaf*> toldInOrder;
};

// Records every leaf reached with the values it was reached with.
class ParameterRecorder : public g2driverParameterVisitor {
public:
    explicit ParameterRecorder(const gparameterTable& definitions) : definitions(definitions) {}
    void atLeaf(g2driverParameterValueTree& leaf, jhashParameterValues& values) override {
        // The text is taken at once, because the walk changes and removes its own entries after
        // this call.
        gstr out;
        values.appendText(out, definitions);
        reached.emplace_back(&leaf, std::string(out.view()));
    }
    const gparameterTable& definitions;
    std::vector<std::pair<g2driverParameterValueTree*, std::string>> reached;
};

// The tree is built from a table of its own with just Channel and Mode, which gives it two levels.
// The recorders still write with the four definitions of the base fixture.
class ParameterTrees : public ParameterValues {
protected:
    void SetUp() override {
        ParameterValues::SetUp();
        ASSERT_EQ(levels.parseDefinition(gstr("Channel, DIGITAL"), 0, 0), 0);
        ASSERT_EQ(levels.parseDefinition(gstr("Mode, BISTATE"), 0, 0), 0);
        tree = g2driverParameterValueTree::build(levels.head, std::make_unique<Leaf>());
    }
    g2driverParameterValueTree* leafFor(const char* channel, const char* mode) {
        jhashParameterValues values;
        put(values, "Channel", channel);
        put(values, "Mode", mode);
        return tree->getOrCreateLeaf(values, levels.head);
    }
    g2driverParameterValueTree* prototypeLeaf() {
        // One step down per level. The casts hold only while the tree has exactly two levels above
        // its leaf.
        auto* root = static_cast<g2driverParameterValueNode*>(tree.get());
        return static_cast<g2driverParameterValueNode*>(root->prototype.get())->prototype.get();
    }

    gparameterTable levels;
    std::unique_ptr<g2driverParameterValueTree> tree;
};

TEST_F(ParameterTrees, LeavesPerCombination) {
    g2driverParameterValueTree* a = leafFor("DIGITAL, 1", "BISTATE, ON");
    g2driverParameterValueTree* b = leafFor("DIGITAL, 2", "BISTATE, ON");
    EXPECT_NE(a, b);
    EXPECT_EQ(leafFor("DIGITAL, 1", "BISTATE, ON"), a);
    EXPECT_NE(a, prototypeLeaf());

    jhashParameterValues empty;
    // Neither value is given, so the defaults 0 and OFF lead to the leaf. Asking for them by name
    // must then find that same leaf.
    g2driverParameterValueTree* defaults = tree->getOrCreateLeaf(empty, levels.head);
    EXPECT_EQ(defaults, leafFor("DIGITAL, 0", "BISTATE, OFF"));
    jhashParameterValues unknown;
    // The root has no child for 9, so the search goes into its prototype. That has no child for
    // Mode's default either, and the search ends at the innermost leaf.
    put(unknown, "Channel", "DIGITAL, 9");
    EXPECT_EQ(tree->findLeaf(unknown, levels.head), prototypeLeaf());
    jhashParameterValues known;
    put(known, "Channel", "DIGITAL, 1");
    put(known, "Mode", "BISTATE, ON");
    EXPECT_EQ(tree->findLeaf(known, levels.head), a);
}

TEST_F(ParameterTrees, VisitsFanOutForAbsentParameters) {
    g2driverParameterValueTree* a = leafFor("DIGITAL, 1", "BISTATE, ON");
    g2driverParameterValueTree* b = leafFor("DIGITAL, 2", "BISTATE, OFF");
    jhashParameterValues values;
    ParameterRecorder all(definitions);
    tree->visit(values, levels.head, all);
    // Channel 1 gives its ON leaf and its prototype leaf, Channel 2 its OFF leaf and its prototype
    // leaf, and the root's prototype gives one more: 2 + 2 + 1 = 5.
    ASSERT_EQ(all.reached.size(), 5u);
    EXPECT_EQ(all.reached[0].first, a);
    EXPECT_EQ(all.reached[2].first, b);
    EXPECT_EQ(all.reached[4].first, prototypeLeaf());
    // Each leaf is reached with its own values, and with none of the level it is a
    // prototype of.
    const std::vector<std::string> texts{" (Channel = 1, Mode = on)", " (Channel = 1)", " (Channel = 2, Mode = off)",
                                         " (Channel = 2)", ""};
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(all.reached[i].second, texts[i]) << i;
    EXPECT_EQ(values.count(), 0);  // the walk's own entries are gone again

    // A visitor that takes the walk's entry out still reaches the next leaf with its value.
    struct taker : ParameterRecorder {
        using ParameterRecorder::ParameterRecorder;
        void atLeaf(g2driverParameterValueTree& leaf, jhashParameterValues& values) override {
            ParameterRecorder::atLeaf(leaf, values);
            // The entry is taken out while the walk is still inside Channel's level, so the walk
            // has to look it up again by name for Channel 2.
            if (gregisterValue* channel = values.find(gstr("Channel"))) values.erase(channel);
        }
    } taking(definitions);
    taking.existingLeavesOnly = true;
    tree->visit(values, levels.head, taking);
    ASSERT_EQ(taking.reached.size(), 2u);
    EXPECT_EQ(taking.reached[1].second, " (Channel = 2, Mode = off)");
    EXPECT_EQ(values.count(), 0);

    ParameterRecorder existing(definitions);
    existing.existingLeavesOnly = true;
    tree->visit(values, levels.head, existing);
    ASSERT_EQ(existing.reached.size(), 2u);
    EXPECT_EQ(existing.reached[1].first, b);

    // A value no child has yet makes its child, also for a walk over existing leaves.
    jhashParameterValues newChannel;
    put(newChannel, "Channel", "DIGITAL, 7");
    put(newChannel, "Mode", "BISTATE, ON");
    ParameterRecorder fresh(definitions);
    fresh.existingLeavesOnly = true;
    tree->visit(newChannel, levels.head, fresh);
    ASSERT_EQ(fresh.reached.size(), 1u);
    // The walk has already made this leaf, so leafFor finds it; a different address would mean a
    // second leaf for the same values.
    EXPECT_EQ(fresh.reached[0].first, leafFor("DIGITAL, 7", "BISTATE, ON"));
}

TEST_F(ParameterTrees, WrongTypeLeavesTheCallersValues) {
    leafFor("DIGITAL, 1", "BISTATE, ON");
    jhashParameterValues values;
    // A STRING does not fit the DIGITAL level. The walk drops it and fans out over the one
    // existing Channel, while Mode stays as given and picks the ON leaf.
    put(values, "Channel", "STRING, 1");
    put(values, "Mode", "BISTATE, ON");
    ParameterRecorder existing(definitions);
    existing.existingLeavesOnly = true;
    tree->visit(values, levels.head, existing);
    EXPECT_EQ(values.find(gstr("Channel")), nullptr);
    ASSERT_EQ(existing.reached.size(), 1u);
    EXPECT_EQ(existing.reached[0].second, " (Channel = 1, Mode = on)");
}

// A command's INTERNAL_PARAM has no level of its own, wherever it is declared: the walk
// goes from the parameter before it to the one after it.
TEST_F(ParameterTrees, InternalParametersHaveNoLevel) {
    gparameterTable declared;
    ASSERT_EQ(declared.parseDefinition(gstr("Channel, DIGITAL"), 2, 0), 0);
    // Sequence is parsed with 1 as the last argument where its neighbours have 0, and it sits
    // between them, so both build and the walks must step over it.
    ASSERT_EQ(declared.parseDefinition(gstr("Sequence, DIGITAL"), 2, 1), 0);
    ASSERT_EQ(declared.parseDefinition(gstr("Mode, BISTATE"), 2, 0), 0);
    const gvalueType* first = declared.firstVisible();
    std::unique_ptr<g2driverParameterValueTree> levels = g2driverParameterValueTree::build(first, std::make_unique<Leaf>());
    auto* root = static_cast<g2driverParameterValueNode*>(levels.get());
    auto* second = dynamic_cast<g2driverParameterValueNode*>(root->prototype.get());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(dynamic_cast<Leaf*>(second->prototype.get()), nullptr);  // two levels, then the leaf

    jhashParameterValues values;
    put(values, "Channel", "DIGITAL, 3");
    put(values, "Mode", "BISTATE, ON");
    g2driverParameterValueTree* leaf = levels->getOrCreateLeaf(values, first);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(levels->findLeaf(values, first), leaf);
    jhashParameterValues path;
    // The path must come back under Channel and Mode. If the walk over the names stopped at
    // Sequence, ON would be filed under the wrong one.
    gleafParameterValues(*leaf, first, path);
    EXPECT_TRUE(path.equals(values));
    ParameterRecorder visits(declared);
    visits.existingLeavesOnly = true;
    jhashParameterValues none;
    levels->visit(none, first, visits);
    ASSERT_EQ(visits.reached.size(), 1u);
    // Written with this test's own table, which gives 3 no name, so the text shows 3 and not
    // three.
    EXPECT_EQ(visits.reached[0].second, " (Channel = 3, Mode = on)");
}

TEST_F(ParameterTrees, CloneAndMasks) {
    leafFor("DIGITAL, 1", "BISTATE, ON");
    // A second Mode under Channel 1, so that the copy has a node with more than one child to
    // reproduce.
    leafFor("DIGITAL, 1", "BISTATE, OFF");
    leafFor("DIGITAL, 2", "BISTATE, ON");
    std::unique_ptr<g2driverParameterValueTree> copy = tree->clone();
    jhashParameterValues values;
    put(values, "Channel", "DIGITAL, 1");
    put(values, "Mode", "BISTATE, OFF");
    g2driverParameterValueTree* original = tree->findLeaf(values, levels.head);
    g2driverParameterValueTree* cloned = copy->findLeaf(values, levels.head);
    EXPECT_NE(original, cloned);
    EXPECT_TRUE(cloned->value.equals(original->value));
    // A leaf of the copy leads back up through the copy, to the values that reach it.
    jhashParameterValues path;
    gleafParameterValues(*cloned, levels.head, path);
    EXPECT_TRUE(path.equals(values));
    const g2driverParameterValueTree* top = cloned;
    while (top->parent != nullptr) top = top->parent;
    // Climbing from the cloned leaf must end at the copy's root. A parent pointer left on the
    // source tree would end at the other root.
    EXPECT_EQ(top, copy.get());

    // Every existing leaf once, in the order of creation (DIGITAL 1 OFF second); the
    // prototype's leaf never.
    Leaf::toldInOrder.clear();
    // The masks go depth first: both leaves of Channel 1, then the one of Channel 2. That equals
    // the order of creation here because the leaves were made in that sequence.
    tree->autoMaskRegisterSources(true);
    ASSERT_EQ(Leaf::toldInOrder.size(), 3u);
    EXPECT_EQ(Leaf::toldInOrder[1], original);
    EXPECT_EQ(static_cast<Leaf*>(original)->masks, std::vector<bool>{true});
    EXPECT_TRUE(static_cast<Leaf*>(prototypeLeaf())->masks.empty());

    // Has no autoMaskRegisterSources of its own, so the call reaches the base version, which
    // throws. The catch is written out to compare the message as well as the type.
    class Bare : public g2driverParameterValueTree {
    public:
        std::unique_ptr<g2driverParameterValueTree> clone() const override { return std::make_unique<Bare>(); }
    } bare;
    try {
        bare.autoMaskRegisterSources(true);
        FAIL() << "no throw";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "g2driverParameterValueTree::autoMaskRegisterSources() was called");
    }
}

}  // namespace
