// The registry store: the program's configuration as keys and typed values, kept in one
// SQLite database file. Keys live under two roots (the machine's and the user's) and are
// named by paths of backslash-separated parts; key and value names ignore letter case.
// Every write is one transaction, so a crash leaves the old value or the new one.
// Failures are answered with false or nothing; the callers treat them as absent values. A
// write that fails also tells why, to the thread that made it (lastWriteFailure), for the
// callers that must say where a setting was made that it could not be kept.
// The file may be on a share that stops answering: no caller ever waits on it. The store
// keeps an image of its file, answers reads from it, and writes the file on a thread of its
// own, in the order of the writes; the file's changes by other programs come into the image
// within a second.
// A file that is there but is no readable store (junk, cut short, emptied) is damaged: it
// is left exactly as it is, and the store answers nothing and writes nothing for its life,
// so that the settings in it are not lost to defaults written over them. A missing file is
// created whole: another process never finds it half made, and a making that fails (a full
// disk) leaves no file, so that the next open makes it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/endbounds.h"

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
    opening,      // the file has not answered yet: reads answer what this run wrote, writes are held
    damaged,      // the file is there but is not a whole store; it is kept as it is
    unavailable,  // the file could not be opened or made (permissions, a full disk): failure() says why
};

// How a store is opened: for reading and writing (made when missing), or for reading alone
// (nothing made, nothing written: a read needs no room and no right to write).
enum class RegistryAccess { readWrite, readOnly };

// The writes that one thread handed to stores, numbered in its order, and why those that
// failed failed: a failure is known when the store's thread met it, which may be after the
// write returned.
class RegistryWriteRecord {
public:
    // Numbers the calling thread's next write (the record's own thread only).
    uint64_t noteWrite() { return ++m_written; }
    // How many writes the thread handed over.
    uint64_t written() const { return m_written.load(); }
    void failed(uint64_t write, const std::string& reason);
    uint64_t failures() const { return m_failures.load(); }
    std::string lastFailure() const;
    // Why the last failed of the writes numbered after after, up to through; nothing when
    // none failed (as far as is known now).
    std::optional<std::string> failureBetween(uint64_t after, uint64_t through) const;
    // How many of the latest failures failureBetween knows.
    static constexpr size_t recentFailuresKept = 256;

private:
    mutable std::mutex m_mutex;
    std::string m_lastFailure;
    std::vector<std::pair<uint64_t, std::string>> m_recent;  // the latest failures, oldest first
    std::atomic<uint64_t> m_failures{0};
    std::atomic<uint64_t> m_written{0};
};

class RegistryStore {
public:
    // How long an opener waits for the file to answer before it goes on without it.
    static constexpr std::chrono::milliseconds openBound{5000};
    // How long the end (and a store's close) waits for the writes handed over before it
    // leaves them, said by unkeptWrites.
    static constexpr std::chrono::milliseconds endBound = endBounds::settingsWrites;

    // Opens (creating when needed, unless for reading alone) the database at that path; an
    // existing file is checked whole before anything is written to it. The file is opened,
    // read and written by a thread of the store's own: the opener waits for it openWait at
    // most, and a store whose file has not answered by then is opening: it reads what was
    // written meanwhile and holds the writes until the file answers.
    explicit RegistryStore(const std::string& databasePath, RegistryAccess access = RegistryAccess::readWrite,
                           std::chrono::milliseconds openWait = openBound);
    // Waits endBound at most for the writes handed over; a thread still in a file call then
    // is left with what it uses (writersLeft counts it).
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

    // ready is the one state in which the store reads and writes its file.
    RegistryState state() const;
    // The database file's path, as given.
    const std::string& path() const { return m_path; }
    // Why an unavailable store could not be opened or made, in the system's words where a
    // system call failed ("No space left on device"); empty otherwise.
    std::string failure() const;

    // Why the calling thread's last failed write (createKey, setValue, or a deleteValue or
    // deleteKey that failed for another reason than a missing value or key) failed, in the
    // system's words where a system call failed ("No space left on device", "Read-only file
    // system"); failedWrites counts those failures, so that a caller knows whether one came
    // since it looked. A write that the store's thread could not make counts once that thread
    // has met the failure (waitForWrites, whenWritten).
    static std::string lastWriteFailure();
    static uint64_t failedWrites();
    // The calling thread's record of failed writes, which the store's thread fills.
    static std::shared_ptr<RegistryWriteRecord> threadWrites();

    // Reads answer from the store's image of its file, never from the file: they never wait
    // on it. Writes change the image at once and are handed, in their order, to the store's
    // thread, which makes each one transaction of the file; one that fails there is taken
    // out of the image again. A write answers false at once only when the store takes no
    // writes (damaged, unavailable, opened for reading, or holding writesHeldLimit already).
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

    // Whether every write handed over so far was made or met its failure within the bound.
    bool waitForWrites(std::chrono::milliseconds bound);
    // The waits of a program that has nothing to do but wait for the store (a script's tool):
    // as long as the store's file answers, however slowly. Each call on the file that returns
    // is an answer; false only once the file has answered nothing for silence. The opening's
    // end (the state is no longer opening), and every write handed over so far made or failed.
    bool waitForOpening(std::chrono::milliseconds silence);
    bool waitForWritesWhileAnswering(std::chrono::milliseconds silence);
    // How many calls on the store's file have returned.
    uint64_t fileAnswers() const;
    // Calls then once every write handed over so far was made or met its failure: on the
    // store's thread, or at once on the caller's when none waits. Not called for writes that
    // the store's close leaves (unkeptWrites says those).
    void whenWritten(std::function<void()> then);
    // The writes of this run that the file did not keep, each as "machine" or "user", a
    // blank and KEY\NAME (the key alone for a key's making or deletion), then ": " and why:
    // those that failed, and those still waiting. The first unkeptListLimit of them, and a
    // last line with how many more.
    std::vector<std::string> unkeptWrites() const;
    static constexpr size_t unkeptListLimit = 50;
    // How many writes a store holds for a file that does not answer; past it a write fails.
    static constexpr size_t writesHeldLimit = 100000;
    // The stores' threads that a close left in a file call: what they use stays theirs.
    static size_t writersLeft();

    // A number that changes whenever a key is created or deleted (or a store is opened, or
    // its image read anew), so that a caller can keep a list of keys and know when it is
    // out of date.
    static uint64_t keyGeneration() { return s_keyGeneration.load(); }

    // A key path in its stored form: parts separated by one backslash, no backslash at
    // either end; "/" is not a separator.
    static std::string normalizePath(std::string_view path);

    // What the store shares with its thread; the thread keeps it for as long as it runs.
    struct Shared;

private:
    bool refuseWrite() const;
    // Waits until done (checked under the store's mutex) while the file answers.
    bool waitWhileAnswering(std::chrono::milliseconds silence, const std::function<bool()>& done);

    std::string m_path;
    std::shared_ptr<Shared> m_shared;
    static std::atomic<uint64_t> s_keyGeneration;
};

// The last part of a file's path as the name of one key: what follows its last '/' or '\\',
// since a backslash in a key's name would make two keys of it.
std::string_view keyNameOfPath(std::string_view path);

}  // namespace platform
