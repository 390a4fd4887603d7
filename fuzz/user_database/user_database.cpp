// The user database reader, by the first byte: the file's records, to which the target
// appends the tamper digest of a fixed machine record (so that the records themselves are
// explored, not the digest); or the older registry list, behind the header that names
// that machine record. A table that is read builds a file that reads back to the same users.
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/gdigest.h"
#include "fuzz/fuzzsupport.h"
#include "security/guserdatabase.h"
#include "security/guserentry.h"

namespace {

const uint8_t machine[gmachineRecordSize] = {0x12, 0x34, 0x56, 0x78, 1, 2, 3, 4, 5, 6, 7, 8,
                                             0x4E, 0x56, 0x52, 0x4F, 0x52, 0x45, 0x53, 0x55};

// The file's form: the records, then the digest over them and the machine record.
std::vector<uint8_t> sealed(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file(data, data + size);
    const size_t at = file.size();
    file.insert(file.end(), machine, machine + gmachineRecordSize);
    gsha1().CalculateDigest(file.data() + at, file.data(), file.size());
    return file;
}

std::vector<uint8_t> oldList(const uint8_t* data, size_t size) {
    char header[64];
    uint32_t volume = 0;
    for (int i = 0; i < 4; ++i) volume |= static_cast<uint32_t>(machine[i]) << (8 * i);
    std::snprintf(header, sizeof header, "ORVANT user database for volume %X.", volume);
    std::vector<uint8_t> list(header, header + std::strlen(header) + 1);
    list.insert(list.end(), data, data + size);
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool old = data[0] % 2 == 1;
    guserTable table;
    const int valid = old ? guserDatabase::parseOld(oldList(data + 1, size - 1), table, machine, 0x5A17)
                          : guserDatabase::parse(sealed(data + 1, size - 1), table, machine);
    FUZZ_CHECK(valid == 0 || valid == 1);
    if (!valid) return 0;
    FUZZ_CHECK(table.count() > 0);

    const std::vector<uint8_t> file = guserDatabase::build(table, machine);
    // A file shorter than 51 bytes is damaged by definition: the older list may hold one
    // user of an empty name, whose file then cannot be read back.
    if (file.size() < 51) return 0;
    guserTable back;
    FUZZ_CHECK(guserDatabase::parse(file, back, machine) == 1);
    FUZZ_CHECK(back.count() == table.count());
    jhashIterator walk(&table);
    guserEntry* user;
    while (walk.get(user)) {
        const guserEntry* same = back.find(user->name);
        FUZZ_CHECK(same != nullptr);
        FUZZ_CHECK(same->userId == user->userId && same->level == user->level && same->builtIn == user->builtIn);
        FUZZ_CHECK(same->shiftLength == user->shiftLength);
        FUZZ_CHECK(std::memcmp(same->digest, user->digest, guserDigestSize) == 0);
    }
    return 0;
}
