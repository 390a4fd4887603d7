/*
 * Builds user entries, and computes and checks the digests that stand in for their passwords. A
 * new entry draws a random id, passwordDigest hashes the salt, that id and the password, and
 * userDigestMatches later compares the stored result with an offered one under the session's lock.
 * A digest holds only for the id it was computed with, so a copied entry carries both.
 */
#include "security/guserentry.h"

#include <cstring>
#include <vector>

#include <cryptopp/misc.h>

#include "foundation/gdigest.h"
#include "platform/random.h"
#include "security/gsignonsession.h"

guserEntry::guserEntry(bool isBuiltIn)
    : userId(grandom32()),
      level(isBuiltIn ? guserLevelAdministrator : guserLevelNone),
      builtIn(isBuiltIn ? 1 : 0) {}

// The node base starts fresh instead of being copied, so the copy takes over nothing of the
// original's place in a table. The name belongs to that base and so is assigned separately.
guserEntry::guserEntry(const guserEntry& other)
    : jhashNamedNode(),
      userId(other.userId),
      level(other.level),
      shiftLength(other.shiftLength),
      builtIn(other.builtIn),
      origin(other.origin) {
    name.assignFrom(other.name);
    std::memcpy(digest, other.digest, sizeof digest);
}

guserEntry::guserEntry(guserOrigin& owner) : userId(grandom32()), level(0), origin(&owner) {}

uint32_t grandom32() { return platform::random32(); }

uint32_t gunknownUserId(const gstr& name) {
    // Runs once, on the first call; C++ makes concurrent first callers wait, so all of them hash
    // with the same 16 bytes.
    static const std::vector<uint8_t> secret = [] {
        std::vector<uint8_t> bytes(16);
        for (size_t i = 0; i < bytes.size(); i += 4) {
            uint32_t r = grandom32();
            std::memcpy(bytes.data() + i, &r, 4);
        }
        return bytes;
    }();
    gsha1 sha;
    sha.Update(secret.data(), secret.size());
    sha.Update(reinterpret_cast<const uint8_t*>(name.data()), static_cast<size_t>(name.length()));
    uint8_t out[guserDigestSize];
    sha.Final(out);
    // Bytes 12 34 56 78 (hex) give 0x12345678. The casts keep a high first byte from being shifted
    // into the sign bit of an int.
    return static_cast<uint32_t>(out[0]) << 24 | static_cast<uint32_t>(out[1]) << 16 | static_cast<uint32_t>(out[2]) << 8 |
           out[3];
}

void passwordDigest(uint32_t salt, uint32_t userId, const gstr& password, uint8_t out[guserDigestSize]) {
    std::vector<uint8_t> buffer(8 + static_cast<size_t>(password.length()));
    for (int i = 0; i < 4; ++i) {
        // Shifting by 24, 16, 8 and 0 writes salt 0x01020304 as 01 02 03 04 whatever the machine's
        // byte order.
        buffer[i] = static_cast<uint8_t>(salt >> (24 - 8 * i));
        buffer[4 + i] = static_cast<uint8_t>(userId >> (24 - 8 * i));
    }
    // An empty password leaves just the 8 prefix bytes to hash, and its data pointer is not
    // touched.
    if (password.length() > 0) std::memcpy(buffer.data() + 8, password.data(), static_cast<size_t>(password.length()));
    gsha1 sha;
    sha.CalculateDigest(out, buffer.data(), buffer.size());
    // The buffer held the password: clear it before it goes back to the heap.
    CryptoPP::SecureWipeBuffer(buffer.data(), buffer.size());
}

bool gdigestsEqual(const uint8_t a[guserDigestSize], const uint8_t b[guserDigestSize]) {
    return CryptoPP::VerifyBufsEqual(a, b, guserDigestSize);
}

int userDigestMatches(gsignOnSession& session, const gstr& name, const uint8_t digest[guserDigestSize]) {
    gmutexLock lock(session.mutex(), gtimeout::infinite);
    const guserEntry* user = session.users.find(name);
    // The entry is used only while the lock is held. An unknown name gives 0 without any
    // comparison.
    return user && gdigestsEqual(user->digest, digest) ? 1 : 0;
}
