// gregistryKey: one key under the program's registry key, read and written value by
// value. Reads fall back to the caller's default and writes fail silently: a missing or
// malformed value means the station file's or the program's own setting applies.
// gregistryWriteCheck: for a caller that must say when a setting the user made could not be
// kept, whether the writes since it was made failed, and why.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/gstr.h"
#include "platform/registry.h"

class gregistryKey {
public:
    using root_t = platform::RegistryRoot;
    static constexpr root_t localMachine = platform::RegistryRoot::localMachine;
    static constexpr root_t currentUser = platform::RegistryRoot::currentUser;

    // The program's own key.
    static const char programKey[];

    explicit gregistryKey(root_t root = localMachine);
    gregistryKey(const char* subkey, root_t root = localMachine);

    void writeInt(const char* name, int value) const;
    int readInt(const char* name, int defaultValue) const;
    void writeString(const char* name, const char* text) const;
    gstr readString(const char* name, const char* defaultValue) const;
    void writeBinary(const char* name, const void* data, int size) const;
    int binarySize(const char* name) const;
    int readBinary(const char* name, void* buffer, int size) const;
    int exists() const;
    int hasValue(const char* name) const;
    void deleteValue(const char* name) const;
    int deleteKey() const;  // 0 when deleted

    // Appends a name (a station file's, a port's) as one part of a key path: a backslash
    // inside the name would open a sub-key, so it is kept as "/", which no path splits at.
    static void appendKeyName(gstr& path, const gstr& name);
    // The name of the value at a place in a remembered list: "000", "001" and so on, three
    // digits at least, any index in full.
    static std::string listEntryName(int index);

    // Whether the settings store could not be read this run: damaged, or not opened at
    // all. Such a store cannot say that a protection was turned off, nor give the salt of
    // the stored passwords, so everyone who asks fails closed: the station server requires
    // authentication, password saves are refused, the tools refuse to work on it.
    static bool storeUnreadable(const platform::RegistryStore& store = platform::RegistryStore::instance());

    root_t root() const { return m_root; }
    const gstr& path() const { return m_path; }

private:
    root_t m_root;
    gstr m_path;
};

// Looks at the calling thread's writes of settings (through gregistryKey or the store) from
// its making on: a page of settings writes its values as ever and then asks once whether any
// was not kept, to say so with the system's reason. The store's thread writes the file, so a
// failure may be known only after the writes returned: whenWritten calls back once it is.
class gregistryWriteCheck {
public:
    gregistryWriteCheck()
        : m_writes(platform::RegistryStore::threadWrites()), m_writtenBefore(m_writes->written()) {}
    // Whether a write failed since the check was made (up to its upToNow), as far as is
    // known now.
    bool failed() const { return m_writes->failureBetween(m_writtenBefore, m_writtenThrough).has_value(); }
    // Why the last of them failed, in the system's words ("No space left on device");
    // empty when none failed.
    std::string reason() const { return m_writes->failureBetween(m_writtenBefore, m_writtenThrough).value_or(""); }
    // The check of the writes made from its making up to now, and not of those made later
    // by the thread: what a page wrote, for a failure that is told later.
    gregistryWriteCheck upToNow() const {
        gregistryWriteCheck made = *this;
        made.m_writtenThrough = m_writes->written();
        return made;
    }
    // Calls then once the process's store has made or failed every write handed to it so
    // far: on the store's thread, or at once when none waits. A check may be copied into it.
    static void whenWritten(std::function<void()> then) {
        platform::RegistryStore::instance().whenWritten(std::move(then));
    }

private:
    std::shared_ptr<platform::RegistryWriteRecord> m_writes;
    uint64_t m_writtenBefore;
    uint64_t m_writtenThrough = UINT64_MAX;
};
