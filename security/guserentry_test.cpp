/*
 * Checks the password digest against fixed SHA-1 values, the table's rules for names and
 * ownership, what the entry constructors set and copy, and that random values vary. The tests work
 * on entries and tables directly, without a sign-on session.
 */
#include "security/guserentry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Writes the high half of each byte first, so 0xA0 becomes "a0" and a 20-byte digest becomes 40
// characters.
std::string hex(const uint8_t* bytes, int n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

TEST(PasswordDigest, IsSha1OverSaltIdAndPasswordBigEndian) {
    // The empty password covers hashing the salt and id alone. The password with a zero byte is
    // given its length, 7, because a plain literal would end at that byte and only "se" would be
    // hashed.
    struct digestCase {
        uint32_t salt, id;
        std::string password;
        const char* expected;
    } cases[] = {
        {0x01020304, 0xA0B0C0D0, "secret", "954dbfec9f0fa90948afa6c4d4da866cd938f65d"},
        {0x01020304, 0xA0B0C0D0, "", "c57e6a22e61a68a414dcb785e062d03d6f4f2406"},
        {0x01020304, 0xA0B0C0D0, std::string("se\0cret", 7), "ab3f5cc5764c5e98bc8e24200cba887f1ecd5979"},
        {0xFFFFFFFF, 0, "Abc12", "9f393ba2ffb52a34c3848e324d409d0a13917f7b"},
    };
    for (const auto& c : cases) {
        uint8_t out[guserDigestSize];
        passwordDigest(c.salt, c.id, gstr(c.password), out);
        EXPECT_EQ(hex(out, guserDigestSize), c.expected) << c.password;
    }
}

TEST(UserTable, NamesAreExactAndUnique) {
    guserTable table;
    // Once inserted, the entry belongs to the table, so the test does not delete it.
    auto* a = new guserEntry(false);
    a->name.assign("Alice");
    ASSERT_EQ(table.insert(a), 1);

    // This one can live on the stack because a refused insert leaves ownership with the caller.
    guserEntry duplicate(false);
    duplicate.name.assign("Alice");
    EXPECT_EQ(table.insert(&duplicate), 0);   // refused, and still ours
    EXPECT_EQ(table.find(gstr("Alice")), a);

    auto* other = new guserEntry(false);
    other->name.assign("alice");
    EXPECT_EQ(table.insert(other), 1);        // another case is another user
    EXPECT_EQ(table.find(gstr("alice")), other);
    EXPECT_EQ(table.find(gstr("ALICE")), nullptr);

    EXPECT_EQ(table.remove(other), other);
    EXPECT_EQ(table.find(gstr("alice")), nullptr);
    // Removal handed the entry back, so the table no longer frees it.
    delete other;
}

TEST(UserEntry, ConstructionAndCopy) {
    guserEntry plain(false), admin(true);
    EXPECT_EQ(plain.level, 1);
    EXPECT_EQ(plain.builtIn, 0);
    EXPECT_EQ(admin.level, 4);
    EXPECT_EQ(admin.builtIn, 1);
    EXPECT_EQ(plain.shiftLength, 0u);
    EXPECT_EQ(plain.origin, nullptr);

    // Two users with one password have different digests, since their ids differ.
    plain.name.assign("a");
    admin.name.assign("b");
    // The ids are random, so this could fail by chance, about once in four billion runs. With
    // equal ids the two digests below would be equal too.
    ASSERT_NE(plain.userId, admin.userId);
    passwordDigest(7, plain.userId, gstr("same1"), plain.digest);
    passwordDigest(7, admin.userId, gstr("same1"), admin.digest);
    EXPECT_FALSE(gdigestsEqual(plain.digest, admin.digest));

    // A copy keeps the id, so its digest still matches the same password.
    plain.shiftLength = 60000;
    guserEntry copy(plain);
    EXPECT_EQ(copy.userId, plain.userId);
    EXPECT_EQ(copy.name, plain.name);
    EXPECT_EQ(copy.shiftLength, 60000u);
    uint8_t again[guserDigestSize];
    // Hashes with the copy's own id: had the copy drawn a new one, the digest copied from the
    // original would no longer match.
    passwordDigest(7, copy.userId, gstr("same1"), again);
    EXPECT_TRUE(gdigestsEqual(copy.digest, again));
}

TEST(UserEntry, RandomValuesVary) {
    std::set<uint32_t> seen;
    for (int i = 0; i < 64; ++i) seen.insert(grandom32());
    // Needs at least 61 different values, so up to three repeats among the 64 draws are tolerated.
    EXPECT_GT(seen.size(), 60u);
}

}  // namespace
