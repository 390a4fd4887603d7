// The station's users: one entry per user (name, random id, level, password digest, shift
// length), the table that holds them, the salt, and the digest that stands in for a
// password everywhere. Passwords themselves are never kept.
#pragma once

#include <cstdint>

#include "foundation/gstr.h"
#include "foundation/jhashtable.h"

class gsignOnSession;

// Privilege levels. builtInMark appears only in the user database file.
enum guserLevel : int32_t {
    guserLevelNone = 1,
    guserLevelOperator = 2,
    guserLevelSupervisor = 3,
    guserLevelAdministrator = 4,
    guserLevelBuiltInMark = 5,
};

constexpr int guserDigestSize = 20;
// The shortest password a user may be given, in bytes.
constexpr int gminimumPasswordLength = 5;

// Whatever owns a user outside the table: an uplink port, whose name becomes the second
// name of a user signed on through it. The uplink ports implement this.
class guserOrigin {
public:
    virtual ~guserOrigin() = default;
    virtual const gstr& originName() const = 0;
};

class guserEntry : public jhashNamedNode {
public:
    // A new user of the table with a fresh random id: level 4 for the built-in
    // administrator, else 1. The digest is left for the caller to set.
    explicit guserEntry(bool builtIn);
    // A copy of every field (the Users dialog edits copies).
    guserEntry(const guserEntry& other);
    // An uplink port's own user: level 0 until the port's settings give it one.
    explicit guserEntry(guserOrigin& origin);

    guserEntry& operator=(const guserEntry&) = delete;

    uint32_t userId = 0;
    int32_t level = guserLevelNone;
    uint8_t digest[guserDigestSize] = {};
    uint32_t shiftLength = 0;   // milliseconds; 0 means no limit
    int32_t builtIn = 0;
    guserOrigin* origin = nullptr;
};

// Users by name, compared byte for byte. Owns its entries.
class guserTable : public jhashStringTable {
public:
    static constexpr uint32_t bucketCount = 25;

    guserTable() : jhashStringTable(bucketCount) {}
    ~guserTable() override { clear(); }

    guserEntry* find(const gstr& name) const { return static_cast<guserEntry*>(jhashStringTable::find(name)); }
    // 1 when inserted (the table then owns the user); 0 when the name is taken.
    int insert(guserEntry* user) { return jhashStringTable::insert(user); }
    guserEntry* remove(guserEntry* user) { return static_cast<guserEntry*>(jhashStringTable::remove(user)); }
};

// A 32-bit value from the operating system's random source (user ids, the salt).
uint32_t grandom32();

// The id answered for a name that is not in the table: the same for the same name all
// through the run (derived from a secret drawn once per run), so that asking twice does
// not tell a known name from an unknown one.
uint32_t gunknownUserId(const gstr& name);

// SHA-1 over the salt and the user id (each most significant byte first) and then the
// password's bytes as they stand.
void passwordDigest(uint32_t salt, uint32_t userId, const gstr& password, uint8_t out[guserDigestSize]);

// Compares two digests in time that does not depend on where they differ.
bool gdigestsEqual(const uint8_t a[guserDigestSize], const uint8_t b[guserDigestSize]);

// 1 when the named user of the session's table has the given digest. Takes the user-record lock.
int userDigestMatches(gsignOnSession& session, const gstr& name, const uint8_t digest[guserDigestSize]);
