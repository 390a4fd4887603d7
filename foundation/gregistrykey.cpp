/*
 * Turns each call into one request to the process-wide RegistryStore, made of the key's root, its
 * path and the value's name. The object caches no value, so two objects with the same root and
 * path address the same values, and every read asks the store again. Writers attach a type and a
 * byte count; readers check both before they interpret the bytes, and a mismatch gives the
 * caller's default or -1.
 */
#include "foundation/gregistrykey.h"

#include <cstdio>
#include <cstring>
#include <limits>

using platform::RegistryStore;
using platform::RegistryType;

const char gregistryKey::programKey[] = "SOFTWARE\\Orvant Communications Inc.\\ORVANT";

namespace {
// The longest string value that reads back: 260 characters and the terminating zero.
constexpr size_t maximumStringBytes = 261;

// A null name becomes the empty name, because building a string_view from a null pointer is
// undefined.
std::string_view nameOf(const char* name) { return name ? std::string_view(name) : std::string_view(); }
}  // namespace

gregistryKey::gregistryKey(root_t root) : m_root(root), m_path(programKey) {}

// Backslashes inside subkey open further levels: "Register Data\\s.stn\\R1" lies three keys below
// the program's own. A part that may itself contain one must go through appendKeyName first.
gregistryKey::gregistryKey(const char* subkey, root_t root) : m_root(root), m_path(programKey) {
    m_path.appendChar('\\');
    m_path.append(subkey);
}

bool gregistryKey::storeUnreadable(const platform::RegistryStore& store) {
    return store.state() != platform::RegistryState::ready;
}

void gregistryKey::appendKeyName(gstr& path, const gstr& name) {
    for (int32_t i = 0; i < name.length(); ++i) path.appendChar(name[i] == '\\' ? '/' : name[i]);
}

std::string gregistryKey::listEntryName(int index) {
    // A sign, every digit of an int and the NUL: no index is ever cut short.
    char name[std::numeric_limits<int>::digits10 + 3];
    // Pads to three digits and never truncates: 7 gives "007", 1234 gives "1234". With a 32-bit
    // int the buffer is 12 bytes, just enough for "-2147483648" and its NUL.
    std::snprintf(name, sizeof name, "%03d", index);
    return name;
}

void gregistryKey::writeInt(const char* name, int value) const {
    // The cast keeps the bit pattern: -5 is stored as 0xFFFFFFFB, and readInt's cast back gives -5
    // again.
    uint32_t v = static_cast<uint32_t>(value);
    RegistryStore::instance().setValue(m_root, m_path.view(), nameOf(name), RegistryType::dword, &v, sizeof v);
}

int gregistryKey::readInt(const char* name, int defaultValue) const {
    auto v = RegistryStore::instance().getValue(m_root, m_path.view(), nameOf(name));
    // The size test also guards the fixed-size copy below, which would otherwise read past a
    // shorter value.
    if (!v || v->type != RegistryType::dword || v->data.size() != sizeof(uint32_t)) return defaultValue;
    uint32_t stored = 0;
    std::memcpy(&stored, v->data.data(), sizeof stored);
    return static_cast<int>(stored);
}

void gregistryKey::writeString(const char* name, const char* text) const {
    if (!text) text = "";
    // The terminating zero is stored and counts against maximumStringBytes: 260 characters make
    // 261 bytes and read back, 261 make 262 and read as the default.
    RegistryStore::instance().setValue(m_root, m_path.view(), nameOf(name), RegistryType::string, text,
                                       std::strlen(text) + 1);
}

gstr gregistryKey::readString(const char* name, const char* defaultValue) const {
    auto v = RegistryStore::instance().getValue(m_root, m_path.view(), nameOf(name));
    if (v && v->type == RegistryType::string && v->data.size() <= maximumStringBytes) {
        // The stored text without its terminating zero (a value stored without one is
        // taken as it stands).
        size_t n = v->data.size();
        // At most one zero is dropped, so the four bytes of "abc" and its NUL give length 3.
        if (n > 0 && v->data[n - 1] == 0) --n;
        return gstr(reinterpret_cast<const char*>(v->data.data()), static_cast<int32_t>(n));
    }
    // A null default comes back as a null string, which lets a caller tell a missing value from an
    // empty one.
    return gstr(defaultValue);
}

void gregistryKey::writeBinary(const char* name, const void* data, int size) const {
    // A negative size would turn into a huge size_t in the cast below.
    if (size < 0) return;
    RegistryStore::instance().setValue(m_root, m_path.view(), nameOf(name), RegistryType::binary, data,
                                       static_cast<size_t>(size));
}

int gregistryKey::binarySize(const char* name) const {
    auto v = RegistryStore::instance().getValue(m_root, m_path.view(), nameOf(name));
    // -1 keeps "no such binary value" apart from a binary value of no bytes, which answers 0.
    if (!v || v->type != RegistryType::binary) return -1;
    return static_cast<int>(v->data.size());
}

int gregistryKey::readBinary(const char* name, void* buffer, int size) const {
    auto v = RegistryStore::instance().getValue(m_root, m_path.view(), nameOf(name));
    // All or nothing: a 3-byte value asked for with size 2 gives -1 and leaves the buffer
    // untouched. The sign is tested before the cast, which would make a negative size look large
    // enough.
    if (!v || v->type != RegistryType::binary || size < 0 || v->data.size() > static_cast<size_t>(size)) return -1;
    if (!v->data.empty()) std::memcpy(buffer, v->data.data(), v->data.size());
    return static_cast<int>(v->data.size());
}

int gregistryKey::exists() const { return RegistryStore::instance().keyExists(m_root, m_path.view()) ? 1 : 0; }

int gregistryKey::hasValue(const char* name) const {
    return RegistryStore::instance().getValue(m_root, m_path.view(), nameOf(name)) ? 1 : 0;
}

void gregistryKey::deleteValue(const char* name) const {
    RegistryStore::instance().deleteValue(m_root, m_path.view(), nameOf(name));
}

// As the registry's own delete answers: 0 when the key was deleted, else an error value.
int gregistryKey::deleteKey() const { return RegistryStore::instance().deleteKey(m_root, m_path.view()) ? 0 : 2; }
