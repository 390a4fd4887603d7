/*
 * Tests of the hash tables, their iterator and their ownership of nodes. Expected hash values and
 * walking orders are written out or rebuilt independently, so a change of hash function or chain
 * order shows up as a failure. Nodes that count their live instances reveal which table deletes
 * what. Nodes given to a plain table are locals of the test, while those entered in an owning
 * table come from new, because that table deletes them.
 */
#include "foundation/jhashtable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A named node that counts the live instances, to see who deletes what.
struct countedNode : jhashDatabaseNode {
    // Shared by all the tests in this program, so a test that checks it resets it first.
    static int live;
    explicit countedNode(const char* text = nullptr) {
        ++live;
        // Without a text the name is left as constructed, as createNode needs for a blank node.
        if (text) name.assign(text);
    }
    ~countedNode() override { --live; }
};
int countedNode::live = 0;

// The smallest concrete database table. Its destructor deletes whatever it still holds, so a local
// node may be offered to it only when the insert is sure to be refused.
struct countedTable : jhashDatabaseTable {
    explicit countedTable(uint32_t buckets) : jhashDatabaseTable(buckets) {}
    jhashDatabaseNode* createNode() override { return new countedNode; }
};

// Gives the message of a logic_error, or a fixed text when the action returns normally, so that a
// missing throw fails the comparison. Other exception types pass through to the test framework.
std::string thrownText(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::logic_error& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

// Uses the iterator's typed get, which casts without checking, so the table must hold only named
// nodes.
std::vector<std::string> namesInIterationOrder(jhashTable& table) {
    std::vector<std::string> names;
    jhashIterator it(&table);
    jhashNamedNode* node = nullptr;
    while (it.get(node)) names.emplace_back(node->name.view());
    return names;
}

TEST(jhashKeyPolicy, hashesAreExact) {
    // Worked for A (0x41): the case-sensitive seed rotated by 5 is 0x55555541, and xor with 0x41
    // gives 0x55555500. The other seed rotates to 0x55555555, giving 0x55555514.
    struct {
        std::string name;
        uint32_t caseSensitive;
        uint32_t caseInsensitive;
    } cases[] = {
        {"", 0x0AAAAAAAu, 0xAAAAAAAAu},
        {"A", 0x55555500u, 0x55555514u},
        {"PORT", 0xAA899CBEu, 0xAA839CBEu},
        {"port", 0xAA99189Eu, 0xAA839CBEu},
        {"caf\xE9", 0x556F5D83u, 0xAA8A2623u},   // a byte above 0x7F enters sign-extended
        {"REG_1", 0x5116C284u, 0x5056C2A4u},
    };
    for (const auto& c : cases) {
        gstr key(c.name);
        EXPECT_EQ(jhashCaseSensitiveKey::hash(key), c.caseSensitive) << c.name;
        EXPECT_EQ(jhashCaseInsensitiveKey::hash(key), c.caseInsensitive) << c.name;
    }
    // A null name has length 0, so the loop never runs and the seed comes back.
    EXPECT_EQ(jhashCaseSensitiveKey::hash(gstr::nullString), 0x0AAAAAAAu);
    EXPECT_EQ(jhashIntegerKey::hash(7), 0xAAAAAAADu);
}

TEST(jhashTable, letterCaseMakesOneKeyOnlyInTheNoCaseTable) {
    countedNode upper("PORT"), lower("port");
    jhashNoCaseTable noCase(7);
    EXPECT_EQ(noCase.insert(&upper), 1);
    EXPECT_EQ(noCase.insert(&lower), 0);
    EXPECT_EQ(noCase.find(gstr("Port")), &upper);
    // A node has a single chain link, so upper must leave this table before it enters the next
    // one.
    noCase.remove(&upper);

    jhashStringTable exact(7);
    EXPECT_EQ(exact.insert(&upper), 1);
    EXPECT_EQ(exact.insert(&lower), 1);
    EXPECT_EQ(exact.find(gstr("port")), &lower);
    EXPECT_EQ(exact.find(gstr("Port")), nullptr);
    EXPECT_EQ(exact.count(), 2);
    exact.remove(&upper);
    exact.remove(&lower);
}

TEST(jhashTable, oneBucketKeepsInsertionOrderAndRemovesByAddress) {
    countedNode a("a"), b("b"), c("c"), twin("a"), stranger("x");
    jhashStringTable table(1);
    // With one bucket, an empty chain is an empty table, which has its own message; a node missing
    // from a filled chain gives the other one below.
    EXPECT_EQ(thrownText([&] { table.remove(&stranger); }), "empty table in jhashImplementedTable::remove()");
    ASSERT_EQ(table.insert(&a), 1);
    ASSERT_EQ(table.insert(&b), 1);
    ASSERT_EQ(table.insert(&c), 1);
    EXPECT_EQ(table.insert(&twin), 0);   // refused, the first stays
    EXPECT_EQ(twin.next, nullptr);
    EXPECT_EQ(table.find(gstr("a")), &a);
    EXPECT_EQ(namesInIterationOrder(table), (std::vector<std::string>{"a", "b", "c"}));

    // A node with an equal key is still another node.
    EXPECT_EQ(thrownText([&] { table.remove(&twin); }), "not in the table in jhashImplementedTable::remove()");
    // The removals take the head, then the tail, then the only node left, so each position in a
    // chain is relinked once.
    EXPECT_EQ(table.remove(&a), &a);
    EXPECT_EQ(a.next, nullptr);
    EXPECT_EQ(table.bucket(0), &b);
    EXPECT_EQ(table.remove(&c), &c);
    EXPECT_EQ(table.remove(&b), &b);
    EXPECT_EQ(table.count(), 0);
}

TEST(jhashIterator, walksBucketsInIndexOrderThenEnds) {
    // Buckets of 5: epsilon 0; alpha, delta, theta 1; beta, gamma 2; eta 3; zeta 4.
    const char* names[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
    // The table owns its nodes, hence the new in the loop.
    countedTable table(5);
    for (const char* n : names) ASSERT_EQ(table.insert(new countedNode(n)), 1);
    EXPECT_EQ(namesInIterationOrder(table),
              (std::vector<std::string>{"epsilon", "alpha", "delta", "theta", "beta", "gamma", "eta", "zeta"}));

    jhashIterator it(&table);
    jhashKeyedNode* node = nullptr;
    for (int i = 0; i < 8; ++i) ASSERT_EQ(it.get(node), 1);
    // Reaching the end unbinds the iterator, which is why the next get throws and only a reset
    // makes it usable again.
    EXPECT_EQ(it.get(node), 0);
    EXPECT_EQ(thrownText([&] { it.get(node); }), "unitialized iterator in jhashIterator::get()");
    EXPECT_EQ(it.reset(&table), &table);
    EXPECT_EQ(it.get(node), 1);
}

TEST(jhashIterator, emptyOrUnboundTable) {
    jhashStringTable table(3);
    jhashIterator it(&table);
    jhashKeyedNode* node = nullptr;
    // The first get passes three empty buckets and ends, without having returned a node.
    EXPECT_EQ(it.get(node), 0);
    EXPECT_EQ(thrownText([&] { it.get(node); }), "unitialized iterator in jhashIterator::get()");
    jhashIterator never;
    EXPECT_EQ(thrownText([&] { never.get(node); }), "unitialized iterator in jhashIterator::get()");
}

TEST(jhashTable, onlyDatabaseTablesDeleteTheirNodes) {
    countedNode::live = 0;
    {
        countedNode kept("kept");
        jhashStringTable plain(3);
        plain.insert(&kept);
        EXPECT_EQ(countedNode::live, 1);
    }   // the plain table frees its buckets only; kept is destroyed by its own scope
    EXPECT_EQ(countedNode::live, 0);
    {
        countedTable owning(3);
        owning.insert(new countedNode("one"));
        owning.insert(new countedNode("two"));
        EXPECT_EQ(countedNode::live, 2);
    }
    EXPECT_EQ(countedNode::live, 0);

    // Clearing deletes the nodes but keeps the bucket array, so the table stays usable and its
    // destructor then finds nothing to delete.
    countedTable table(3);
    table.insert(new countedNode("one"));
    table.clear();
    EXPECT_EQ(countedNode::live, 0);
    EXPECT_EQ(table.count(), 0);
    EXPECT_EQ(table.bucketCount(), 3u);
}

TEST(jhashDatabaseTable, crossReferenceMakesOnePlaceholderPerName) {
    countedTable table(5);
    auto* defined = new countedNode("pump");
    defined->defined = 1;
    table.insert(defined);
    int32_t undefinedCount = 0;

    // A name already present returns its node and leaves the counter alone, whether the node is
    // defined or a placeholder.
    EXPECT_EQ(table.crossReference(gstr("pump"), undefinedCount), defined);
    EXPECT_EQ(undefinedCount, 0);

    jhashDatabaseNode* placeholder = table.crossReference(gstr("valve"), undefinedCount);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_TRUE(placeholder->name == "valve");
    EXPECT_EQ(placeholder->defined, 0);
    EXPECT_EQ(undefinedCount, 1);
    EXPECT_EQ(table.crossReference(gstr("valve"), undefinedCount), placeholder);
    EXPECT_EQ(undefinedCount, 1);
    EXPECT_EQ(table.find(gstr("valve")), placeholder);

    // A null name is a key like any other and gets its own placeholder, which stays null rather
    // than becoming an empty string.
    jhashDatabaseNode* nameless = table.crossReference(gstr::nullString, undefinedCount);
    EXPECT_TRUE(nameless->name.isNull());
    EXPECT_EQ(undefinedCount, 2);
}

TEST(jhashTable, swapExchangesBucketArrays) {
    countedTable big(11), small(2);
    big.insert(new countedNode("a"));
    big.swap(small);
    EXPECT_EQ(big.bucketCount(), 2u);
    EXPECT_EQ(small.bucketCount(), 11u);
    EXPECT_EQ(big.count(), 0);
    // The hash of a is 0x55555520, which falls in bucket 3 of 11 but bucket 0 of 2. The lookup
    // succeeds only if the bucket count moved together with the array.
    EXPECT_NE(small.find(gstr("a")), nullptr);
}

// A table far fuller than its buckets takes a faster path for lookups; what it holds, its
// answers and its walking order must be exactly those of the plain chains.
TEST(jhashTable, aCrowdedTableAnswersAndWalksAsItsChainsSay) {
    // With 7 buckets the index appears at the 64th node, so most of the inserts below go through
    // it.
    constexpr uint32_t buckets = 7;
    countedTable table(buckets);
    std::vector<std::vector<std::string>> chains(buckets);
    // 7919 has no common factor with 2000, so the 1500 values of i give 1500 different names; i =
    // 1 gives R1919.
    auto name = [](int i) { return "R" + std::to_string(i * 7919 % 2000); };
    for (int i = 0; i < 1500; ++i) {
        std::string n = name(i);
        ASSERT_EQ(table.insert(new countedNode(n.c_str())), 1);
        // The model keeps one list per bucket and appends as the table should, without using the
        // table's own chains.
        chains[jhashCaseSensitiveKey::hash(gstr(n.c_str())) % buckets].push_back(n);
    }
    EXPECT_EQ(table.count(), 1500);
    // A local is fine here: the insert is refused, so the table never comes to own it.
    countedNode duplicate(name(10).c_str());
    EXPECT_EQ(table.insert(&duplicate), 0);

    // Take every third node out, then put some back: they go to the ends of their chains.
    for (int i = 0; i < 1500; i += 3) {
        std::string n = name(i);
        jhashDatabaseNode* node = table.find(gstr(n.c_str()));
        ASSERT_NE(node, nullptr) << n;
        // remove hands the node back to the caller, who must delete it.
        delete table.remove(node);
        auto& chain = chains[jhashCaseSensitiveKey::hash(gstr(n.c_str())) % buckets];
        chain.erase(std::find(chain.begin(), chain.end(), n));
        EXPECT_EQ(table.find(gstr(n.c_str())), nullptr);
    }
    // Puts back 100 of the 500 removed nodes, leaving 1100. An outdated tail entry would show here
    // as a lost or misplaced node.
    for (int i = 0; i < 300; i += 3) {
        std::string n = name(i);
        ASSERT_EQ(table.insert(new countedNode(n.c_str())), 1);
        chains[jhashCaseSensitiveKey::hash(gstr(n.c_str())) % buckets].push_back(n);
    }
    std::vector<std::string> expected;
    // Joining the lists in bucket order gives the order the iterator must follow.
    for (auto& chain : chains) expected.insert(expected.end(), chain.begin(), chain.end());
    EXPECT_EQ(namesInIterationOrder(table), expected);
    EXPECT_EQ(table.count(), static_cast<int32_t>(expected.size()));
    for (auto& n : expected) EXPECT_NE(table.find(gstr(n.c_str())), nullptr);

    // Cleared, it starts again from plain chains.
    table.clear();
    EXPECT_EQ(table.count(), 0);
    // An index left over from before the clear would still lead to deleted nodes here.
    EXPECT_EQ(table.find(gstr(name(1).c_str())), nullptr);
    ASSERT_EQ(table.insert(new countedNode("again")), 1);
    EXPECT_EQ(namesInIterationOrder(table), std::vector<std::string>{"again"});
}

TEST(jhashIntegerTable, findsByValue) {
    // Buckets of 4: key 2 in 0, keys 3 and 7 in 1, key 1 in 3.
    jhashIntegerNode n1(1), n2(2), n3(3), n7(7), again(7);
    jhashIntegerTable table(4);
    // 7 goes in before 3 and both fall in bucket 1, so the walk must show 7 first although it is
    // the larger key.
    for (auto* n : {&n1, &n7, &n3, &n2}) ASSERT_EQ(table.insert(n), 1);
    EXPECT_EQ(table.insert(&again), 0);
    EXPECT_EQ(table.find(7), &n7);
    // Key 8 hashes to bucket 2, the empty one, so this lookup compares no keys.
    EXPECT_EQ(table.find(8), nullptr);
    std::vector<uint32_t> order;
    jhashIterator it(&table);
    jhashIntegerNode* node = nullptr;
    while (it.get(node)) order.push_back(node->key);
    EXPECT_EQ(order, (std::vector<uint32_t>{2, 7, 3, 1}));
}

}  // namespace
