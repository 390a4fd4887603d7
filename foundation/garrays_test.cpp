/*
 * Exercises the foundation containers and the owning pointer through their public calls. Two
 * questions recur: who owns an element once it has been handed over, and what a container looks
 * like after it was emptied or taken from, which for the arrays is a count of 0 and a null
 * items(). Several tests leave deletion to the container, so that part shows a failure only in a
 * build with a leak detector. Small helpers turn containers into standard vectors or strings for
 * comparison.
 */
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/garray.h"
#include "foundation/gmallocarray.h"
#include "foundation/gnodelist.h"
#include "foundation/gownedptr.h"
#include "foundation/gsizedarray.h"
#include "foundation/gsortedlist.h"
#include "foundation/gtailbuffer.h"

namespace {

std::vector<int32_t> contents(const gintArray& a) { return {a.items(), a.items() + a.count()}; }

gintArray intArrayOf(std::initializer_list<int32_t> values) {
    gintArray a(static_cast<int32_t>(values.size()));
    int32_t i = 0;
    for (int32_t v : values) a[i++] = v;
    return a;
}

// --- gsizedArray

TEST(gsizedArray, resizeKeepsContentsOnlyAtTheSameCount) {
    gintArray a = intArrayOf({1, 2, 3});
    const int32_t* before = a.items();
    // The same count must change nothing: the storage itself stays, not merely equal values.
    a.resize(3);
    EXPECT_EQ(a.items(), before);
    EXPECT_EQ(contents(a), (std::vector<int32_t>{1, 2, 3}));
    a.resize(0);
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.items(), nullptr);

    gpointArray points;
    points.resize(2);
    EXPECT_EQ(points[0], gpoint(INT_MAX, INT_MAX));
    EXPECT_FALSE(points[1].isSet());

    gstrArray texts(2);
    texts[0].assign("old");
    // Going from 2 to 3 elements drops "old" as well, so index 0 is checked along with the others.
    texts.resize(3);
    for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(texts[i].isNull());
}

TEST(gsizedArray, resizeKeepKeepsTheLeadingElements) {
    struct {
        int32_t n;
        std::vector<int32_t> expectedPrefix;
    } cases[] = {{5, {1, 2, 3}}, {2, {1, 2}}, {3, {1, 2, 3}}};
    for (const auto& c : cases) {
        gintArray a = intArrayOf({1, 2, 3});
        a.resizeKeep(c.n);
        ASSERT_EQ(a.count(), c.n);
        EXPECT_EQ(std::vector<int32_t>(a.items(), a.items() + c.expectedPrefix.size()), c.expectedPrefix);
    }
    gintArray a = intArrayOf({1, 2, 3});
    // Shrinking to nothing leaves a null pointer, and growing from that state must allocate again.
    a.resizeKeep(0);
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.items(), nullptr);
    a.resizeKeep(4);
    EXPECT_EQ(a.count(), 4);
    EXPECT_NE(a.items(), nullptr);

    gaddressArray<int> addresses(1);
    int x = 5;
    addresses[0] = &x;
    addresses.resizeKeep(2);
    EXPECT_EQ(addresses[0], &x);
}

TEST(gsizedArray, assignCopyAndTake) {
    gintArray source = intArrayOf({4, 5});
    gintArray target = intArrayOf({9, 9, 9});
    target.assign(source);
    EXPECT_EQ(contents(target), (std::vector<int32_t>{4, 5}));
    source[0] = 7;
    EXPECT_EQ(target[0], 4);   // a copy, not shared
    gintArray empty;
    target.assign(empty);
    EXPECT_EQ(target.count(), 0);
    EXPECT_EQ(target.items(), nullptr);

    gdoubleArray d(2);
    d[0] = 1.5;
    d[1] = -2.0;
    gdoubleArray copy(d);
    EXPECT_NE(copy.items(), d.items());
    EXPECT_EQ(copy[1], -2.0);
    gdoubleArray none;
    gdoubleArray noneCopy(none);
    EXPECT_EQ(noneCopy.items(), nullptr);

    gstrArray from(1), to(2);
    from[0].assign("kept");
    to.take(from);
    EXPECT_EQ(to.count(), 1);
    EXPECT_TRUE(to[0] == "kept");
    EXPECT_EQ(from.count(), 0);
    EXPECT_EQ(from.items(), nullptr);
}

// --- gmallocArray and garray

TEST(gmallocArray, pushReturnsIndexAndTakeEmptiesTheOther) {
    gmallocArray<int32_t> a;
    EXPECT_EQ(a.push(10), 0);
    EXPECT_EQ(a.push(20), 1);
    EXPECT_EQ(a.push(10), 2);
    // Equal values may be pushed twice; indexOf reports the lowest position, here 0 although 10 is
    // also at 2.
    EXPECT_EQ(a.indexOf(10), 0);
    EXPECT_EQ(a.indexOf(20), 1);
    EXPECT_EQ(a.indexOf(30), -1);

    gmallocArray<int32_t> b;
    b.push(1);
    // The element b already held is discarded, so the count becomes 3 rather than 4.
    b.take(a);
    EXPECT_EQ(b.count(), 3);
    EXPECT_EQ(b[2], 10);
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.items(), nullptr);

    gintQuadArray quads;
    EXPECT_EQ(quads.push(1, 2, 3, 4), 0);
    EXPECT_EQ(quads.push(gintQuad{5, 6, 7, 8}), 1);
    // The lookup uses a fresh temporary, so the match is by the four values and not by address.
    EXPECT_EQ(quads.indexOf(gintQuad{1, 2, 3, 4}), 0);
    EXPECT_EQ(quads[1].d, 8);
}

TEST(garray, pushReturnsTheElementAndAssignmentCopies) {
    int x = 0, y = 0;
    garray<int*> a;
    EXPECT_EQ(a.push(&x), &x);
    EXPECT_EQ(a.push(&y), &y);
    EXPECT_EQ(a.count(), 2);

    garray<int*> b;
    b = a;
    EXPECT_EQ(b.count(), 2);
    // Assignment duplicates the pointer table only; both arrays still refer to the same x and y.
    EXPECT_NE(b.items(), a.items());
    EXPECT_EQ(b[1], &y);

    garray<int*> empty;
    b = empty;
    EXPECT_EQ(b.count(), 0);
    EXPECT_EQ(b.items(), nullptr);

    a.clear();
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.items(), nullptr);
}

TEST(gstrPtrArray, ownsItsStrings) {
    // The sanitizer build reports a leak if a string were not deleted.
    gstrPtrArray list;
    list.push(new gstr("one"));
    list.push(new gstr("two"));
    EXPECT_TRUE(*list[1] == "two");
    list.clear();
    EXPECT_EQ(list.count(), 0);
    list.push(new gstr("three"));
}

// --- gsortedList

struct keyNode {
    // Nodes carry their own link; keysOf follows next and reads key, so a node type used here
    // needs both names.
    keyNode* next = nullptr;
    uint32_t key;
    explicit keyNode(uint32_t k) : key(k) {}
};

struct doubleNode {
    doubleNode* next = nullptr;
    double key;
    explicit doubleNode(double k) : key(k) {}
};

template <class List>
std::vector<double> keysOf(const List& list) {
    std::vector<double> keys;
    for (auto* p = list.head(); p; p = p->next) keys.push_back(static_cast<double>(p->key));
    return keys;
}

TEST(gsortedList, keepsAscendingUniqueKeys) {
    gsortedList<keyNode> list;
    for (uint32_t k : {5u, 1u, 3u}) EXPECT_EQ(list.insert(new keyNode(k)), 1);
    EXPECT_EQ(keysOf(list), (std::vector<double>{1, 3, 5}));
    for (uint32_t k : {3u, 5u, 1u}) {
        // A refused insert returns 0 and leaves the node with its caller. The twin lives on the
        // stack, so a list that linked or deleted it would break here.
        keyNode twin(k);
        EXPECT_EQ(list.insert(&twin), 0) << k;
    }
    EXPECT_EQ(list.insert(new keyNode(0xFFFFFFFFu)), 1);   // compared unsigned
    EXPECT_EQ(list.insert(new keyNode(4)), 1);
    EXPECT_EQ(keysOf(list), (std::vector<double>{1, 3, 4, 5, 4294967295.0}));

    EXPECT_EQ(list.find(4)->key, 4u);
    EXPECT_EQ(list.find(2), nullptr);
    EXPECT_EQ(list.find(6), nullptr);
    list.clear();
    EXPECT_EQ(list.head(), nullptr);
    EXPECT_EQ(list.find(1), nullptr);
}

TEST(gsortedList, doubleKeysBelowAndAtOrBelow) {
    gsortedList<doubleNode> list;
    for (double k : {2.5, -1.0, 10.0}) EXPECT_EQ(list.insertDouble(new doubleNode(k)), 1);
    doubleNode twin(2.5);
    EXPECT_EQ(list.insertDouble(&twin), 0);
    EXPECT_EQ(keysOf(list), (std::vector<double>{-1.0, 2.5, 10.0}));

    // With keys -1.0, 2.5 and 10.0, x = 2.5 gives -1.0 strictly below but 2.5 at or below, while
    // 3.0 gives 2.5 for both. The smallest key has nothing below it, and -5.0 finds nothing either
    // way.
    struct {
        double x;
        double below;      // NAN-free marker: 99 means none
        double atOrBelow;
    } cases[] = {{2.5, -1.0, 2.5}, {3.0, 2.5, 2.5}, {-1.0, 99, -1.0}, {-5.0, 99, 99}, {100.0, 10.0, 10.0}};
    for (const auto& c : cases) {
        doubleNode* b = list.findBelow(c.x);
        doubleNode* a = list.findAtOrBelow(c.x);
        EXPECT_EQ(b ? b->key : 99, c.below) << c.x;
        EXPECT_EQ(a ? a->key : 99, c.atOrBelow) << c.x;
    }
}

// --- garrayMap

struct entry {
    std::string text;
};

TEST(garrayMap, addFindAndIterateInKeyOrder) {
    entry seven{"seven"}, two{"two"}, nine{"nine"}, other{"other"};
    // The map refers to the entries by address and they are locals, so they are declared first and
    // outlive it.
    garrayMap<entry> map;
    EXPECT_EQ(map.add(&seven, 7), 1);
    EXPECT_EQ(map.add(&two, 2), 1);
    EXPECT_EQ(map.add(&nine, 9), 1);
    // A key already in use is refused and the first object stays, as find(7) confirms.
    EXPECT_EQ(map.add(&other, 7), 0);
    EXPECT_EQ(map.count(), 3);
    EXPECT_EQ(map.find(7), &seven);
    EXPECT_EQ(map.find(3), nullptr);

    garrayMapIterator<entry> it(&map);
    entry* object = nullptr;
    uint32_t key = 0;
    std::vector<uint32_t> keys;
    // get fills both arguments and returns nonzero until the end is reached; the 0 that ends the
    // loop also rewinds the iterator, so the next call yields key 2 again.
    while (it.get(object, key)) {
        keys.push_back(key);
        EXPECT_EQ(map.find(key), object);
    }
    EXPECT_EQ(keys, (std::vector<uint32_t>{2, 7, 9}));
    ASSERT_EQ(it.get(object, key), 1);   // starts again
    EXPECT_EQ(key, 2u);
    EXPECT_EQ(object, &two);

    garrayMapIterator<entry> unbound;
    // By default FAIL returns from the test instead of throwing, so the catch block sees only what
    // get raised. The message is compared in full, character for character.
    try {
        unbound.get(object, key);
        FAIL() << "no throw";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "unitialized iterator in garrayMapIterator<objectType>::get()");
    }
}

// --- gnodeList and gnameValueNode

struct record {
    gintArray values{3};
};
struct recordNode {
    recordNode* next = nullptr;
    record* data = nullptr;
};

TEST(gnodeList, popsNewestFirstAndDeletes) {
    gnodeList<gnameValueNode> list;
    EXPECT_EQ(list.popFront(), nullptr);
    gstr name("first");
    list.pushFront(new gnameValueNode(name, 1));
    EXPECT_TRUE(name.isNull());   // the node took the buffer
    gstr second("second");
    list.pushFront(new gnameValueNode(second, 2));
    // popFront unlinks the node, clears its next and passes ownership to the caller, hence the
    // delete below; "first" stays behind for deleteAll.
    gnameValueNode* top = list.popFront();
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(top->name == "second");
    EXPECT_EQ(top->value, 2);
    EXPECT_EQ(top->next, nullptr);
    delete top;
    list.deleteAll();
    EXPECT_TRUE(list.empty());

    // Leaks of nodes or records show in the sanitizer build.
    gnodeList<recordNode> records;
    for (int i = 0; i < 3; ++i) {
        auto* node = new recordNode;
        // Node and record are separate allocations, and deleteAllWithData has to release both.
        node->data = new record;
        records.pushFront(node);
    }
    records.deleteAllWithData();
    EXPECT_TRUE(records.empty());
}

// --- gtailBuffer

std::string tail(const gtailBuffer& buffer) {
    return {reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(buffer.used())};
}

TEST(gtailBuffer, keepsTheNewestBytes) {
    gtailBuffer buffer(4);
    EXPECT_EQ(buffer.append("ab", 2), 2);
    EXPECT_EQ(tail(buffer), "ab");
    EXPECT_EQ(buffer.append("cde", 3), 3);
    EXPECT_EQ(tail(buffer), "bcde");
    EXPECT_EQ(buffer.append("f", 1), 1);
    EXPECT_EQ(tail(buffer), "cdef");
    // The return value counts the bytes given, 6, although only the last 4 are kept.
    EXPECT_EQ(buffer.append("123456", 6), 6);
    EXPECT_EQ(tail(buffer), "3456");
    EXPECT_EQ(buffer.append("wxyz", 4), 4);
    EXPECT_EQ(tail(buffer), "wxyz");

    buffer.assign("12", 2);
    EXPECT_EQ(tail(buffer), "12");
    buffer.assign("abcdefg", 7);
    EXPECT_EQ(tail(buffer), "defg");
    buffer.assign("", 0);
    EXPECT_EQ(buffer.used(), 0);
}

// Byte after byte the window slides over its storage and goes back to the front when
// the storage ends; what it shows is always the newest bytes.
TEST(gtailBuffer, slidesByteAfterByte) {
    gtailBuffer buffer(5);
    // The complete input is kept as a model; the window must equal its last five characters, or
    // all of it while it is shorter.
    std::string all;
    for (int i = 0; i < 40; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        all.push_back(c);
        buffer.append(&c, 1);
        ASSERT_EQ(tail(buffer), all.substr(all.size() > 5 ? all.size() - 5 : 0)) << "after " << i + 1;
        // Two-byte appends at i = 3, 10, 17 and so on vary where the window stands when the
        // storage runs out. At the first one the model grows from 4 to 6 characters, so
        // subtracting 5 below cannot wrap.
        if (i % 7 == 3) {
            buffer.append("XY", 2);
            all += "XY";
            ASSERT_EQ(tail(buffer), all.substr(all.size() - 5));
        }
    }
    // A buffer's own bytes may be given back to it.
    buffer.assign(buffer.data() + 1, 3);
    // The window ends as "lmXYn"; its bytes 1 to 3 are "mXY", which begin four characters before
    // the end of the model.
    EXPECT_EQ(tail(buffer), all.substr(all.size() - 4, 3));
}

TEST(gtailBuffer, takeLeavesTheOtherEmptyWithItsCapacity) {
    gtailBuffer mine(2), theirs(3);
    theirs.append("xyz", 3);
    // Capacity travels with the contents: mine goes from 2 to 3, so "xyz" is held whole. The other
    // buffer keeps its own 3 and can be filled again.
    mine.take(theirs);
    EXPECT_EQ(mine.capacity(), 3);
    EXPECT_EQ(tail(mine), "xyz");
    EXPECT_EQ(theirs.capacity(), 3);
    EXPECT_EQ(theirs.used(), 0);
    theirs.append("pq", 2);
    EXPECT_EQ(tail(theirs), "pq");
}

// --- gownedPtr

struct base {
    static int live;
    base() { ++live; }
    virtual ~base() { --live; }
};
int base::live = 0;
struct derived : base {
    std::string payload = std::string(100, 'x');   // freed only through the virtual destructor
};

TEST(gownedPtr, deletesThroughTheVirtualDestructor) {
    base::live = 0;
    {
        gownedPtr<base> holder(new derived);
        EXPECT_EQ(base::live, 1);
        holder.reset();
        EXPECT_EQ(holder.get(), nullptr);
        EXPECT_EQ(base::live, 0);
        // This object is left to the holder's destructor at the end of the block, which the last
        // check then confirms.
        holder.reset(new derived);
    }
    EXPECT_EQ(base::live, 0);
}

}  // namespace
