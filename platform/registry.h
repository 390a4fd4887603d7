// The registry store: the program's configuration as keys and typed values, kept in one
// SQLite database file. Keys live under two roots (the machine's and the user's) and are
// named by paths of backslash-separated parts; key and value names ignore letter case.
// Every write is one transaction, so a crash leaves the old value or the new one.
// Failures are answered with false or nothing; the callers treat them as absent values. A
// write that fails also tells why, to the thread that made it (lastWriteFailure), for the
// callers that must say where a setting was made that it could not be kept.
// A file that is there but is no readable store (junk, cut short, emptied) is damaged: it
// is left exactly as it is, and the store answers nothing and writes nothing for its life,
// so that the settings in it are not lost to defaults written over them. A missing file is
// created whole: another process never finds it half made, and a making that fails (a full
// disk) leaves no file, so that the next open makes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace platform {

enum class RegistryRoot : int { localMachine = 0, currentUser = 1 };

// Value types, numbered as the stored files and peers know them.
enum class RegistryType : uint32_t { none = 0, string = 1, binary = 3, dword = 4 };

struct RegistryValue {
    std::string name;
    RegistryType type = RegistryType::none;
    std::vector<uint8_t> data;  // a string value holds its bytes and the terminating zero
};

// What became of opening the store's file.
enum class RegistryState {
    ready,        // open: reads and writes work
    damaged,      // the file is there but is not a whole store; it is kept as it is
    unavailable,  // the file could not be opened or made (permissions, a full disk): failure() says why
};

class RegistryStore {
public:
    // Opens (creating when needed) the database at that path; an existing file is checked
    // whole before anything is written to it.
    explicit RegistryStore(const std::string& databasePath);
    ~RegistryStore();
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;

    // The process's store, at the path that defaultDatabasePath gives when first used.
    static RegistryStore& instance();
    // $ORVANT_HOME/registry.db, else $XDG_CONFIG_HOME/orvant/registry.db, else
    // ~/.config/orvant/registry.db.
    static std::string defaultDatabasePath();
    // Closes the process's store so that the next instance() opens the path anew (tests
    // that change $ORVANT_HOME).
    static void resetInstance();

    // ready is the one state in which the store reads and writes.
    RegistryState state() const { return m_state; }
    // The database file's path, as given.
    const std::string& path() const { return m_path; }
    // Why an unavailable store could not be opened or made, in the system's words where a
    // system call failed ("No space left on device"); empty otherwise.
    const std::string& failure() const { return m_failure; }

    // Why the calling thread's last failed write (createKey, setValue, or a deleteValue or
    // deleteKey that failed for another reason than a missing value or key) failed, in the
    // system's words where a system call failed ("No space left on device", "Read-only file
    // system"); failedWrites counts those failures, so that a caller knows whether one came
    // since it looked.
    static std::string lastWriteFailure();
    static uint64_t failedWrites();

    bool keyExists(RegistryRoot root, std::string_view path);
    // Creates the key and every key above it.
    bool createKey(RegistryRoot root, std::string_view path);
    // Creates the key when missing and sets the value.
    bool setValue(RegistryRoot root, std::string_view path, std::string_view name, RegistryType type,
                  const void* data, size_t size);
    std::optional<RegistryValue> getValue(RegistryRoot root, std::string_view path, std::string_view name);
    bool deleteValue(RegistryRoot root, std::string_view path, std::string_view name);
    // Deletes a key that has no sub-keys, with its values; false when it is missing or
    // still has sub-keys.
    bool deleteKey(RegistryRoot root, std::string_view path);
    // The index-th value of the key in a stable order (the order of creation); nothing
    // past the last.
    std::optional<RegistryValue> enumValue(RegistryRoot root, std::string_view path, uint32_t index);
    // The names of the key's direct sub-keys, in order of creation.
    std::vector<std::string> subKeys(RegistryRoot root, std::string_view path);

    // A number that changes whenever a key is created or deleted (or a store is opened), so
    // that a caller can keep a list of keys and know when it is out of date.
    static uint64_t keyGeneration() { return s_keyGeneration.load(); }

    // A key path in its stored form: parts separated by one backslash, no backslash at
    // either end; "/" is not a separator.
    static std::string normalizePath(std::string_view path);

private:
    int64_t findKey(RegistryRoot root, const std::string& path);
    int64_t ensureKey(RegistryRoot root, const std::string& path);
    RegistryState checkExisting(int64_t fileSize);
    // Notes why a write failed (the SQLite result code of the step that failed) and answers
    // false; the caller holds m_mutex.
    bool writeFailed(int code);
    // A store that is not open for writing: why, as a failed write says it.
    bool notWritable();

    std::string m_path;
    std::string m_failure;
    RegistryState m_state = RegistryState::unavailable;
    sqlite3* m_db = nullptr;
    // getValue's query, prepared on first use and kept until the store closes.
    sqlite3_stmt* m_getValue = nullptr;
    std::mutex m_mutex;
    static std::atomic<uint64_t> s_keyGeneration;
};

// The last part of a file's path as the name of one key: what follows its last '/' or '\\',
// since a backslash in a key's name would make two keys of it.
std::string_view keyNameOfPath(std::string_view path);

}  // namespace platform
