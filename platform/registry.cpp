#include "platform/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/file.h"
#include "platform/privatefile.h"
#include "platform/thread.h"

namespace platform {

namespace {

// How long a write waits for another store's write to end.
constexpr int busyTimeoutMs = 10000;
// The primary result code within an extended one.
constexpr int primaryResultMask = 0xFF;

// ---- the count of the file's answers

// Every call of a store's file that returned, however long it took, counted for the store
// whose thread made it (each store's file is called on its thread alone): a file on a share
// that answers slowly goes on counting, one that stopped answering does not (fileAnswers).
thread_local std::atomic<uint64_t>* t_answers = nullptr;

void noteAnswer() {
    if (t_answers) t_answers->fetch_add(1, std::memory_order_relaxed);
}

// SQLite's file layer with each returned call counted: the layer that is the default when a
// file is opened does the work (the system's, or one a test put in its place).
constexpr const char* countingLayerName = "orvant-counted";

struct CountedFile {
    sqlite3_file base;     // its methods are countedMethods
    sqlite3_file* real;    // the default layer's file, allocated beside
};

sqlite3_file* realOf(sqlite3_file* f) { return reinterpret_cast<CountedFile*>(f)->real; }

// A method of the real file, called and counted.
template <class Method, class... Args>
int relayed(sqlite3_file* f, Method method, Args... args) {
    sqlite3_file* real = realOf(f);
    const auto* methods = real->pMethods;
    const auto call = methods ? methods->*method : nullptr;
    if (call == nullptr) return SQLITE_IOERR;
    const int code = call(real, args...);
    noteAnswer();
    return code;
}

int countedClose(sqlite3_file* f) {
    sqlite3_file* real = realOf(f);
    const int code = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
    sqlite3_free(real);
    noteAnswer();
    return code;
}

const sqlite3_io_methods countedMethods = {
    3,
    countedClose,
    [](sqlite3_file* f, void* b, int n, sqlite3_int64 at) { return relayed(f, &sqlite3_io_methods::xRead, b, n, at); },
    [](sqlite3_file* f, const void* b, int n, sqlite3_int64 at) {
        return relayed(f, &sqlite3_io_methods::xWrite, b, n, at);
    },
    [](sqlite3_file* f, sqlite3_int64 n) { return relayed(f, &sqlite3_io_methods::xTruncate, n); },
    [](sqlite3_file* f, int flags) { return relayed(f, &sqlite3_io_methods::xSync, flags); },
    [](sqlite3_file* f, sqlite3_int64* n) { return relayed(f, &sqlite3_io_methods::xFileSize, n); },
    [](sqlite3_file* f, int lock) { return relayed(f, &sqlite3_io_methods::xLock, lock); },
    [](sqlite3_file* f, int lock) { return relayed(f, &sqlite3_io_methods::xUnlock, lock); },
    [](sqlite3_file* f, int* out) { return relayed(f, &sqlite3_io_methods::xCheckReservedLock, out); },
    [](sqlite3_file* f, int op, void* arg) { return relayed(f, &sqlite3_io_methods::xFileControl, op, arg); },
    [](sqlite3_file* f) {
        sqlite3_file* real = realOf(f);
        return real->pMethods && real->pMethods->xSectorSize ? real->pMethods->xSectorSize(real) : 0;
    },
    [](sqlite3_file* f) {
        sqlite3_file* real = realOf(f);
        return real->pMethods && real->pMethods->xDeviceCharacteristics ? real->pMethods->xDeviceCharacteristics(real)
                                                                         : 0;
    },
    [](sqlite3_file* f, int region, int size, int extend, void volatile** out) {
        return relayed(f, &sqlite3_io_methods::xShmMap, region, size, extend, out);
    },
    [](sqlite3_file* f, int offset, int n, int flags) { return relayed(f, &sqlite3_io_methods::xShmLock, offset, n, flags); },
    [](sqlite3_file* f) {
        sqlite3_file* real = realOf(f);
        if (real->pMethods && real->pMethods->xShmBarrier) real->pMethods->xShmBarrier(real);
    },
    [](sqlite3_file* f, int deleting) { return relayed(f, &sqlite3_io_methods::xShmUnmap, deleting); },
    [](sqlite3_file* f, sqlite3_int64 at, int n, void** out) { return relayed(f, &sqlite3_io_methods::xFetch, at, n, out); },
    [](sqlite3_file* f, sqlite3_int64 at, void* p) { return relayed(f, &sqlite3_io_methods::xUnfetch, at, p); },
};

sqlite3_vfs* defaultLayer() { return sqlite3_vfs_find(nullptr); }

int countedOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    sqlite3_vfs* real = defaultLayer();
    auto* counted = reinterpret_cast<CountedFile*>(file);
    counted->base.pMethods = nullptr;
    counted->real = static_cast<sqlite3_file*>(sqlite3_malloc(real->szOsFile));
    if (counted->real == nullptr) return SQLITE_NOMEM;
    std::memset(counted->real, 0, static_cast<size_t>(real->szOsFile));
    const int code = real->xOpen(real, name, counted->real, flags, outFlags);
    noteAnswer();
    // A failed open may still have methods to close with; SQLite closes what has methods.
    if (counted->real->pMethods == nullptr) {
        sqlite3_free(counted->real);
        counted->real = nullptr;
        return code;
    }
    counted->base.pMethods = &countedMethods;
    return code;
}

sqlite3_vfs makeCountingLayer() {
    sqlite3_vfs v{};
    v.iVersion = 2;
    v.szOsFile = static_cast<int>(sizeof(CountedFile));
    v.mxPathname = defaultLayer()->mxPathname;
    v.zName = countingLayerName;
    v.xOpen = countedOpen;
    v.xDelete = [](sqlite3_vfs*, const char* name, int sync) {
        const int code = defaultLayer()->xDelete(defaultLayer(), name, sync);
        noteAnswer();
        return code;
    };
    v.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* out) {
        const int code = defaultLayer()->xAccess(defaultLayer(), name, flags, out);
        noteAnswer();
        return code;
    };
    v.xFullPathname = [](sqlite3_vfs*, const char* name, int n, char* out) {
        return defaultLayer()->xFullPathname(defaultLayer(), name, n, out);
    };
    v.xDlOpen = [](sqlite3_vfs*, const char* name) { return defaultLayer()->xDlOpen(defaultLayer(), name); };
    v.xDlError = [](sqlite3_vfs*, int n, char* out) { defaultLayer()->xDlError(defaultLayer(), n, out); };
    v.xDlSym = [](sqlite3_vfs*, void* handle, const char* name) { return defaultLayer()->xDlSym(defaultLayer(), handle, name); };
    v.xDlClose = [](sqlite3_vfs*, void* handle) { defaultLayer()->xDlClose(defaultLayer(), handle); };
    v.xRandomness = [](sqlite3_vfs*, int n, char* out) { return defaultLayer()->xRandomness(defaultLayer(), n, out); };
    v.xSleep = [](sqlite3_vfs*, int micros) { return defaultLayer()->xSleep(defaultLayer(), micros); };
    v.xCurrentTime = [](sqlite3_vfs*, double* out) { return defaultLayer()->xCurrentTime(defaultLayer(), out); };
    v.xGetLastError = [](sqlite3_vfs*, int n, char* out) { return defaultLayer()->xGetLastError(defaultLayer(), n, out); };
    v.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* out) {
        return defaultLayer()->xCurrentTimeInt64(defaultLayer(), out);
    };
    return v;
}

// The layer, registered once (never as the default): the name the stores' files open with.
const char* countingLayer() {
    static sqlite3_vfs layer = makeCountingLayer();
    static const bool registered = sqlite3_vfs_register(&layer, 0) == SQLITE_OK;
    return registered ? layer.zName : nullptr;
}

// A prepared statement that finalizes itself; or one the store keeps prepared (prepared on
// first use), which is only reset and unbound for its next use.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) m_stmt = nullptr;
    }
    Statement(sqlite3* db, sqlite3_stmt*& kept, const char* sql) : m_kept(true) {
        if (!kept && sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &kept, nullptr) != SQLITE_OK) {
            kept = nullptr;
        }
        m_stmt = kept;
    }
    ~Statement() {
        if (!m_kept) {
            sqlite3_finalize(m_stmt);
        } else if (m_stmt) {
            sqlite3_reset(m_stmt);
            sqlite3_clear_bindings(m_stmt);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return m_stmt != nullptr; }
    Statement& bind(int i, int64_t v) {
        if (m_stmt) sqlite3_bind_int64(m_stmt, i, v);
        return *this;
    }
    Statement& bind(int i, std::string_view v) {
        if (m_stmt) sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bindBlob(int i, const void* data, size_t size) {
        // A zero-length blob is still a blob, not NULL.
        if (m_stmt) sqlite3_bind_blob(m_stmt, i, size ? data : "", static_cast<int>(size), SQLITE_TRANSIENT);
        return *this;
    }
    int step() { return m_stmt ? sqlite3_step(m_stmt) : SQLITE_ERROR; }
    int64_t columnInt(int i) { return sqlite3_column_int64(m_stmt, i); }
    std::string columnText(int i) {
        const unsigned char* t = sqlite3_column_text(m_stmt, i);
        return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(m_stmt, i)))
                 : std::string();
    }
    std::vector<uint8_t> columnBlob(int i) {
        const uint8_t* b = static_cast<const uint8_t*>(sqlite3_column_blob(m_stmt, i));
        int n = sqlite3_column_bytes(m_stmt, i);
        return b && n > 0 ? std::vector<uint8_t>(b, b + n) : std::vector<uint8_t>();
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
    bool m_kept = false;
};

// Runs a write as one transaction; rolls back unless committed.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : m_db(db) {
        m_code = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        m_active = m_code == SQLITE_OK;
    }
    ~Transaction() {
        if (m_active) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool active() const { return m_active; }
    bool commit() {
        if (!m_active) return false;
        m_active = false;
        m_code = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        return m_code == SQLITE_OK;
    }
    // The result of the BEGIN, or of the COMMIT once tried.
    int code() const { return m_code; }

private:
    sqlite3* m_db;
    bool m_active;
    int m_code = SQLITE_OK;
};

// Makes the folders above the path; the system's error number of the last folder that could
// not be made (other than one that is there), else 0: it says why no file can be made there.
int makeDirectories(const std::string& path) {
    int failure = 0;
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] == '/' && ::mkdir(path.substr(0, i).c_str(), 0700) != 0 && errno != EEXIST) failure = errno;
    }
    return failure;
}

std::string systemFailure(int errorNumber) { return std::strerror(errorNumber); }

// Whether the database file may be written: the system's error number when it may not for
// lack of a right (a read-only file system, the file's permissions), else 0. SQLite opens
// such a file for reading alone without a word, and what fails later (its shared memory file
// that cannot be made, a write) it blames on the last call it made. Asked without opening
// the file: closing a descriptor of it would drop the locks the connection holds.
int writeRefusal(const std::string& path) {
    if (path.empty() || ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return 0;
    const int errorNumber = errno;
    return errorNumber == EROFS || errorNumber == EACCES || errorNumber == EPERM ? errorNumber : 0;
}

// Why a call on the database at the path failed, in the system's words where a system call
// failed under it: a full disk (SQLITE_FULL, whose error number SQLite does not keep), a file
// that may not be written (SQLITE_READONLY, or SQLITE_CANTOPEN for its journals), else the
// error number of the database file's last failed call, or of the connection's.
std::string sqliteFailure(sqlite3* db, int code, const std::string& path) {
    if (!db) return sqlite3_errstr(code);
    // A general error is told by the connection's own code.
    const int primary = ((code & primaryResultMask) == SQLITE_ERROR ? sqlite3_extended_errcode(db) : code) &
                        primaryResultMask;
    if (primary == SQLITE_FULL) return systemFailure(ENOSPC);
    if (const int refusal = writeRefusal(path); refusal != 0) return systemFailure(refusal);
    int errorNumber = 0;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &errorNumber) != SQLITE_OK) errorNumber = 0;
    // A commit writes to the journal (the write-ahead log), which keeps its own.
    sqlite3_file* journal = nullptr;
    if (errorNumber == 0 && sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) == SQLITE_OK &&
        journal && journal->pMethods &&
        journal->pMethods->xFileControl(journal, SQLITE_FCNTL_LAST_ERRNO, &errorNumber) != SQLITE_OK)
        errorNumber = 0;
    if (errorNumber == 0 && (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN)) errorNumber = sqlite3_system_errno(db);
    if (errorNumber != 0) return systemFailure(errorNumber);
    return sqlite3_errcode(db) != SQLITE_OK ? sqlite3_errmsg(db) : sqlite3_errstr(code);
}

template <size_t count>
bool runSteps(sqlite3* db, const char* const (&steps)[count]) {
    for (const char* step : steps) {
        if (sqlite3_exec(db, step, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    }
    return true;
}

// The tables of a store: made by the maker of a new store, and by every opener of one that
// an older version made without them.
constexpr const char* storeSchema[] = {
    "CREATE TABLE IF NOT EXISTS keys ("
    " id INTEGER PRIMARY KEY,"
    " root INTEGER NOT NULL,"
    " path TEXT NOT NULL COLLATE NOCASE,"
    " parent TEXT NOT NULL COLLATE NOCASE,"
    " UNIQUE(root, path))",
    "CREATE INDEX IF NOT EXISTS keys_parent ON keys(root, parent)",
    "CREATE TABLE IF NOT EXISTS vals ("
    " id INTEGER PRIMARY KEY,"
    " key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " UNIQUE(key, name))",
};

// Sets the connection up and makes the tables a store lacks. WAL keeps readers and the one
// writer apart; FULL syncs each commit, so a crash or a power cut leaves the old value or the
// new, never a damaged file.
bool prepareStore(sqlite3* db) {
    return runSteps(db, {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA foreign_keys=ON"}) &&
           runSteps(db, storeSchema);
}

// The journal files SQLite keeps beside a database of that name.
constexpr const char* storeCompanions[] = {"-wal", "-shm", "-journal"};
// A new store is made under the store's name, this and mkostemp's six letters.
constexpr std::string_view storeMakingMark = ".new.";
constexpr size_t storeMakingLetters = 6;
constexpr std::string_view storeMakingAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// How many names a maker tries when a cleaner took its new file away the moment it was made.
constexpr int storeMakingAttempts = 8;
// How long a maker waits for another maker that holds the lock of a folder that cannot link
// (it holds it for a rename); the pause between tries grows to the longest.
constexpr auto storeLockBound = std::chrono::milliseconds(busyTimeoutMs);
constexpr auto storeLockFirstPause = std::chrono::milliseconds(1);
constexpr auto storeLockLongestPause = std::chrono::milliseconds(10);

bool sameStoreFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the name is one of a making of the store named base: the base, the mark and six
// letters, and the length of that (the rest, a journal's ending, in companion).
bool isStoreMakingName(std::string_view name, std::string_view base, std::string_view& companion) {
    const size_t letters = base.size() + storeMakingMark.size();
    if (name.size() < letters + storeMakingLetters || name.substr(0, base.size()) != base ||
        name.substr(base.size(), storeMakingMark.size()) != storeMakingMark)
        return false;
    if (name.substr(letters, storeMakingLetters).find_first_not_of(storeMakingAlphabet) != std::string_view::npos)
        return false;
    companion = name.substr(letters + storeMakingLetters);
    if (companion.empty()) return true;
    for (const char* known : storeCompanions) {
        if (companion == known) return true;
    }
    return false;
}

// Removes what makings of the store that crashed or failed left beside it. A maker holds a
// lock on its file for as long as it works on it, so only a file whose lock can be had is
// removed, with its journals; journals whose file is gone belong to a making that ended.
void removeStoreMakingLeftovers(const std::string& path) {
    const std::string folder = folderOf(path);
    const std::string_view base = lastPart(path);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const int folderFd = ::dirfd(dir);
    std::vector<std::string> files, journals;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view companion;
        if (!isStoreMakingName(entry->d_name, base, companion)) continue;
        (companion.empty() ? files : journals).emplace_back(entry->d_name);
    }
    for (const std::string& name : files) {
        const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {}, named {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
            held.st_uid == ::geteuid() && ::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameStoreFile(held, named)) {
            ::unlinkat(folderFd, name.c_str(), 0);
        }
        ::close(fd);
    }
    for (const std::string& name : journals) {
        std::string_view companion;
        isStoreMakingName(name, base, companion);
        const std::string file = name.substr(0, name.size() - companion.size());
        struct stat info {};
        if (::fstatat(folderFd, file.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) continue;
        if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid == ::geteuid())
            ::unlinkat(folderFd, name.c_str(), 0);
    }
    ::closedir(dir);
}

// The file a new store is made in, beside the store, for the owner alone and locked by its
// maker while it lives; what is left of it under its name goes with it.
class StoreMakingFile {
public:
    StoreMakingFile(const std::string& path, int folderFailure) {
        for (int attempt = 0; attempt < storeMakingAttempts; ++attempt) {
            m_name = path + std::string(storeMakingMark) + std::string(storeMakingLetters, 'X');
            m_fd = ::mkostemp(m_name.data(), O_CLOEXEC);
            if (m_fd < 0) {
                // No folder: the reason the folder could not be made is the one to give.
                m_failure = systemFailure(errno == ENOENT && folderFailure != 0 ? folderFailure : errno);
                return;
            }
            // A file system without locks leaves the file unlocked; no cleaner removes it then.
            const bool taken = ::flock(m_fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
            struct stat held {}, named {};
            if (taken && ::fstat(m_fd, &held) == 0 && ::stat(m_name.c_str(), &named) == 0 && sameStoreFile(held, named))
                return;
            // A cleaner had it first, as a maker's that crashed: it removes it.
            ::close(m_fd);
            m_fd = -1;
        }
        m_failure = "no new file of its own could be kept beside it";
    }
    ~StoreMakingFile() {
        if (m_fd < 0) return;
        if (!m_renamed) ::unlink(m_name.c_str());
        for (const char* companion : storeCompanions) ::unlink((m_name + companion).c_str());
        ::close(m_fd);
    }
    StoreMakingFile(const StoreMakingFile&) = delete;
    StoreMakingFile& operator=(const StoreMakingFile&) = delete;

    bool made() const { return m_fd >= 0; }
    const std::string& failure() const { return m_failure; }
    const std::string& name() const { return m_name; }
    int fd() const { return m_fd; }
    // The file went to the store's name: its own name is free for another's.
    void renamed() { m_renamed = true; }

private:
    std::string m_name;
    int m_fd = -1;
    bool m_renamed = false;
    std::string m_failure;
};

// Makes the tables in the new file; empty, else why it failed. The file needs no journal
// while it is made (one that fails is thrown away), so every write goes to the file itself,
// whose failure SQLite can name; only then is the store switched to WAL. Closing it leaves
// everything in the file: a closing that could not move a journal into a full disk would
// leave a file that looks whole and is not.
std::string fillNewStore(const StoreMakingFile& making) {
    sqlite3* db = nullptr;
    std::string failure;
    int code = sqlite3_open_v2(making.name().c_str(), &db, SQLITE_OPEN_READWRITE, countingLayer());
    if (code == SQLITE_OK && !(runSteps(db, {"PRAGMA journal_mode=OFF", "BEGIN IMMEDIATE"}) &&
                               runSteps(db, storeSchema) && runSteps(db, {"COMMIT"})))
        code = SQLITE_ERROR;
    if (code == SQLITE_OK) {
        Statement wal(db, "PRAGMA journal_mode=WAL");
        code = wal.step();
        if (code == SQLITE_ROW) code = wal.columnText(0) == "wal" ? SQLITE_OK : SQLITE_ERROR;
    }
    if (code != SQLITE_OK) failure = sqliteFailure(db, code, making.name());
    if (sqlite3_close(db) != SQLITE_OK && failure.empty()) failure = "the new store could not be closed";
    if (!failure.empty()) return failure;
    struct stat file {}, journal {};
    if (::fstat(making.fd(), &file) != 0 || file.st_size == 0 ||
        (::stat((making.name() + "-wal").c_str(), &journal) == 0 && journal.st_size != 0))
        return "the new store was not written whole";
    if (::fsync(making.fd()) != 0) return systemFailure(errno);
    return {};
}

// Where a placing of the new file at the store's path ended.
enum class StorePlacing { placed, found, refused, failed };

// Errors of a file system that cannot do a kind of placing at all (hard links on FAT, an
// exclusive rename on some network and user-space file systems); every other error (a full
// disk, an input/output error) is the making's failure.
bool placingUnsupported(int errorNumber) {
    return errorNumber == EPERM || errorNumber == EOPNOTSUPP || errorNumber == ENOSYS || errorNumber == EXDEV ||
           errorNumber == EINVAL;
}

StorePlacing placingAfter(int result, int& errorNumber) {
    if (result == 0) return StorePlacing::placed;
    errorNumber = errno;
    if (errorNumber == EEXIST) return StorePlacing::found;
    return placingUnsupported(errorNumber) ? StorePlacing::refused : StorePlacing::failed;
}

// Where neither a link nor an exclusive rename can put the file in place, the makers of the
// store take turns under a lock beside it: each renames its file to the path only while none
// is there. A file is at the path whole or not at all, as with the other ways.
StorePlacing placeUnderLock(StoreMakingFile& making, const std::string& path, std::string& failure) {
    const int lock = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, privateFileMode);
    if (lock < 0) {
        failure = systemFailure(errno);
        return StorePlacing::failed;
    }
    const auto giveUp = std::chrono::steady_clock::now() + storeLockBound;
    auto pause = storeLockFirstPause;
    int lockError = 0;
    while (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        lockError = errno;
        if (lockError != EWOULDBLOCK || std::chrono::steady_clock::now() >= giveUp) break;
        lockError = 0;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, storeLockLongestPause);
    }
    StorePlacing placing = StorePlacing::failed;
    struct stat info {};
    if (lockError != 0) {
        failure = lockError == EWOULDBLOCK ? "another program that makes it held its lock too long"
                                           : systemFailure(lockError);
    } else if (::lstat(path.c_str(), &info) == 0) {
        placing = StorePlacing::found;
    } else if (errno != ENOENT) {
        failure = systemFailure(errno);
    } else if (::rename(making.name().c_str(), path.c_str()) == 0) {
        making.renamed();
        placing = StorePlacing::placed;
    } else {
        failure = systemFailure(errno);
    }
    ::close(lock);
    return placing;
}

// Makes a new, empty store whole under a temporary name beside the path (for the owner
// alone) and puts it at the path unless a file is there by then, so that another process
// opening the path meanwhile finds no file or a whole store, never the empty file of a store
// being made (which it would have to take for an emptied one). Empty when a store is at the
// path (made here or by another), else why none could be made: nothing was put at the path
// then. What earlier makings that crashed left beside it goes first.
std::string makeWholeStore(const std::string& path, int folderFailure) {
    removeStoreMakingLeftovers(path);
    StoreMakingFile making(path, folderFailure);
    if (!making.made()) return making.failure();
    if (std::string failure = fillNewStore(making); !failure.empty()) return failure;
    int errorNumber = 0;
    // Whoever places first made the store; a later one finds it there and opens it.
    StorePlacing placing = placingAfter(::link(making.name().c_str(), path.c_str()), errorNumber);
    if (placing == StorePlacing::refused) {
        placing = placingAfter(
            ::renameat2(AT_FDCWD, making.name().c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE), errorNumber);
        if (placing == StorePlacing::placed) making.renamed();
    }
    std::string failure;
    if (placing == StorePlacing::refused) placing = placeUnderLock(making, path, failure);
    if (placing == StorePlacing::failed) return failure.empty() ? systemFailure(errorNumber) : failure;
    if (placing == StorePlacing::placed) {
        // The new name lasts through a power cut, as the store's commits do.
        if (const int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return {};
}

std::string parentPath(const std::string& path) {
    size_t cut = path.rfind('\\');
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// Names compare as SQLite's NOCASE compares them: ASCII letters without their case.
std::string folded(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// ---- what an opened store's file is

// Whether the file passed as a whole store: every page read, nothing written.
RegistryState checkExisting(sqlite3* db, int64_t fileSize, const std::string& path, std::string& failure) {
    // Nothing is written before the file has passed: closing a damaged store must not
    // copy its journal into it either.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    const auto failed = [&](int code) {
        const int primary = code & primaryResultMask;
        if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) return RegistryState::damaged;
        failure = sqliteFailure(db, code, path);
        return RegistryState::unavailable;
    };
    {
        // Every page of every table and index: a file cut short or overwritten in part fails here.
        Statement check(db, "PRAGMA quick_check(1)");
        if (!check.ok()) return failed(sqlite3_extended_errcode(db));
        const int step = check.step();
        if (step != SQLITE_ROW) return failed(step);
        if (check.columnText(0) != "ok") return RegistryState::damaged;
    }
    {
        // The file grows and shrinks by whole pages; a part of one is what is left of a
        // file cut short (its missing bytes read as zeros, which the check may not notice).
        Statement pageSize(db, "PRAGMA page_size");
        if (pageSize.step() != SQLITE_ROW) return failed(sqlite3_extended_errcode(db));
        const int64_t page = pageSize.columnInt(0);
        if (page <= 0 || fileSize % page != 0) return RegistryState::damaged;
    }
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    return RegistryState::ready;
}

struct OpenedFile {
    sqlite3* db = nullptr;
    RegistryState state = RegistryState::unavailable;
    std::string failure;
    int unusedLock = -1;  // openForReading's, held until the store has been read
};

// SQLite's locks on a database file lie in one range of bytes far past its pages (its
// lock-byte page): every connection to a store in WAL mode holds a read lock there for as long
// as it is open, and a writer's and a closing connection's locks lie there too.
constexpr off_t sqliteLocksStart = 0x40000000;
constexpr off_t sqliteLocksLength = 512;
constexpr off_t sqliteSharedStart = sqliteLocksStart + 2;
constexpr off_t sqliteSharedLength = 510;

// Whether a lock of another open file description lies in SQLite's range of the file.
bool othersLock(int fd) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = sqliteLocksStart;
    probe.l_len = sqliteLocksLength;
    return ::fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
}

// A read lock as a connection's own, taken where no connection has the store open and no
// journal beside it holds commits: the file alone then holds every setting, and while the lock
// is held no connection that opens meanwhile moves its journal into the file at its close
// (that needs the whole range). The descriptor, or -1 when the store is in use or its locks
// cannot be had (a share without locks): it is read in SQLite's own way then.
int lockUnusedStore(const std::string& path) {
    struct stat journal {};
    if (::stat((path + "-wal").c_str(), &journal) == 0 && journal.st_size != 0) return -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    struct flock shared {};
    shared.l_type = F_RDLCK;
    shared.l_whence = SEEK_SET;
    shared.l_start = sqliteSharedStart;
    shared.l_len = sqliteSharedLength;
    // Looked at again once the lock is held: a connection that opened in between is seen.
    if (othersLock(fd) || ::fcntl(fd, F_OFD_SETLK, &shared) != 0 || othersLock(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The file opened as it lies, without SQLite's locks and journals: nothing is made beside it.
int openImmutable(const std::string& path, sqlite3*& db) {
    int code = SQLITE_CANTOPEN;
    db = nullptr;
    char* uri = sqlite3_mprintf("file:%s?immutable=1", path.c_str());
    // The path's own '?' and '#' would end the name: such a path has no second way.
    if (uri && path.find_first_of("?#%") == std::string::npos)
        code = sqlite3_open_v2(uri, &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, countingLayer());
    sqlite3_free(uri);
    return code;
}

// Opens the store for reading alone, making nothing and writing nothing beside it. A store no
// connection has open is read as its file lies, under a lock of its own (unusedLock, -1 when
// none was taken; the caller lets it go once the store is read). One in use is read in SQLite's
// own way, through its journal: its shared memory file and journal are there already, the
// writer's. Where that way cannot be had (a read-only file system, or a full disk on which the
// shared memory file cannot grow) and no journal file holds commits beside the file, the file
// is read as it lies too: nothing else can be writing it then.
int openForReading(const std::string& path, sqlite3*& db, int& unusedLock) {
    unusedLock = lockUnusedStore(path);
    if (unusedLock >= 0) {
        int code = openImmutable(path, db);
        if (code == SQLITE_OK) return code;
        sqlite3_close(db);
        db = nullptr;
        ::close(std::exchange(unusedLock, -1));
    }
    int code = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, countingLayer());
    if (code == SQLITE_OK) code = sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    if (code == SQLITE_OK) return code;
    struct stat journal {};
    if (::stat((path + "-wal").c_str(), &journal) == 0 && journal.st_size != 0) return code;
    sqlite3_close(db);
    return openImmutable(path, db);
}

// The file's opening, as the store's thread does it: what the constructor of a store did
// before the store had a thread.
OpenedFile openStoreFile(const std::string& databasePath, RegistryAccess access) {
    OpenedFile opened;
    const bool writing = access == RegistryAccess::readWrite;
    const int folderFailure = writing ? makeDirectories(databasePath) : 0;
    struct stat info {};
    const int statResult = ::stat(databasePath.c_str(), &info);
    noteAnswer();
    if (statResult != 0) {
        if (!writing) {
            opened.failure = systemFailure(errno);
            return opened;
        }
        // A new store comes into place whole, made here or by another process at the same
        // moment; one that cannot be made leaves nothing at the path, so that the next start
        // with room makes it.
        opened.failure = makeWholeStore(databasePath, folderFailure);
        if (opened.failure.empty() && ::stat(databasePath.c_str(), &info) != 0) opened.failure = systemFailure(errno);
        if (!opened.failure.empty()) return opened;
    }
    // An emptied file holds no settings, yet SQLite would take it for a new store (and
    // delete a journal beside it that may still hold them). No maker of a store ever shows
    // one: a new store comes to its path whole.
    if (S_ISREG(info.st_mode) && info.st_size == 0) {
        opened.state = RegistryState::damaged;
        return opened;
    }
    int code = SQLITE_OK;
    if (writing) {
        // The settings are for this user's eyes only. SQLite gives its journal files the
        // database's permissions, so a database created owner-only keeps them so; files of an
        // earlier run lose what others could read. Nothing is created here: a file that went
        // in the meantime is not opened as a new store.
        restrictToOwner(databasePath);
        for (const char* companion : storeCompanions) restrictToOwner(databasePath + companion);
        code = sqlite3_open_v2(databasePath.c_str(), &opened.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
                               countingLayer());
    } else {
        code = openForReading(databasePath, opened.db, opened.unusedLock);
    }
    if (code != SQLITE_OK) {
        opened.failure = sqliteFailure(opened.db, code, databasePath);
        if ((code & primaryResultMask) == SQLITE_NOTADB || (code & primaryResultMask) == SQLITE_CORRUPT) {
            opened.state = RegistryState::damaged;
            opened.failure.clear();
        }
        sqlite3_close(opened.db);
        opened.db = nullptr;
        return opened;
    }
    sqlite3_busy_timeout(opened.db, busyTimeoutMs);
    const RegistryState found = checkExisting(opened.db, info.st_size, databasePath, opened.failure);
    if (found == RegistryState::ready && writing && !prepareStore(opened.db))
        opened.failure = sqliteFailure(opened.db, SQLITE_ERROR, databasePath);
    if (found != RegistryState::ready || !opened.failure.empty()) {
        sqlite3_close(opened.db);
        opened.db = nullptr;
        opened.state = found == RegistryState::ready ? RegistryState::unavailable : found;
        return opened;
    }
    opened.state = RegistryState::ready;
    return opened;
}

// ---- the image

// The store's keys and values as its file holds them, with the writes not yet made on top.
class StoreImage {
public:
    struct Key {
        std::string path;                   // as first written
        std::vector<RegistryValue> values;  // in order of creation
        std::vector<std::string> children;  // the sub-keys' folded paths, in order of creation
    };

    const Key* find(RegistryRoot root, const std::string& path) const {
        const auto it = m_keys.find({static_cast<int>(root), folded(path)});
        return it == m_keys.end() ? nullptr : &it->second;
    }

    // The key and every key above it; created tells whether one was made.
    Key& ensure(RegistryRoot root, const std::string& path, bool& created) {
        const std::pair<int, std::string> id{static_cast<int>(root), folded(path)};
        if (const auto it = m_keys.find(id); it != m_keys.end()) return it->second;
        if (!path.empty()) ensure(root, parentPath(path), created).children.push_back(id.second);
        created = true;
        Key& key = m_keys[id];
        key.path = path;
        return key;
    }

    void setValue(RegistryRoot root, const std::string& path, std::string_view name, RegistryType type,
                  std::vector<uint8_t> data, bool& created) {
        Key& key = ensure(root, path, created);
        for (RegistryValue& v : key.values) {
            if (sameName(v.name, name)) {
                v.type = type;
                v.data = std::move(data);
                return;
            }
        }
        key.values.push_back(RegistryValue{std::string(name), type, std::move(data)});
    }

    bool deleteValue(RegistryRoot root, const std::string& path, std::string_view name) {
        const auto it = m_keys.find({static_cast<int>(root), folded(path)});
        if (it == m_keys.end()) return false;
        auto& values = it->second.values;
        const auto v = std::find_if(values.begin(), values.end(), [&](const RegistryValue& x) { return sameName(x.name, name); });
        if (v == values.end()) return false;
        values.erase(v);
        return true;
    }

    bool deleteKey(RegistryRoot root, const std::string& path) {
        if (path.empty()) return false;
        const std::string id = folded(path);
        const auto it = m_keys.find({static_cast<int>(root), id});
        if (it == m_keys.end() || !it->second.children.empty()) return false;
        m_keys.erase(it);
        if (const auto parent = m_keys.find({static_cast<int>(root), folded(parentPath(path))}); parent != m_keys.end()) {
            auto& siblings = parent->second.children;
            siblings.erase(std::remove(siblings.begin(), siblings.end(), id), siblings.end());
        }
        return true;
    }

    // The file's keys and values, in the order of their creation; nothing when it cannot be read.
    static std::optional<StoreImage> read(sqlite3* db) {
        StoreImage image;
        // One snapshot of the file for the keys and the values.
        if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return std::nullopt;
        bool whole = true;
        std::map<int64_t, std::pair<RegistryRoot, std::string>> keys;
        {
            Statement s(db, "SELECT id, root, path FROM keys ORDER BY id");
            int step = SQLITE_ROW;
            while ((step = s.step()) == SQLITE_ROW) {
                const auto root = static_cast<RegistryRoot>(s.columnInt(1));
                std::string path = s.columnText(2);
                bool created = false;
                image.ensure(root, path, created);
                keys[s.columnInt(0)] = {root, std::move(path)};
            }
            whole = step == SQLITE_DONE;
        }
        if (whole) {
            Statement s(db, "SELECT key, name, type, data FROM vals ORDER BY id");
            int step = SQLITE_ROW;
            while ((step = s.step()) == SQLITE_ROW) {
                const auto key = keys.find(s.columnInt(0));
                if (key == keys.end()) continue;
                bool created = false;
                image.setValue(key->second.first, key->second.second, s.columnText(1),
                               static_cast<RegistryType>(s.columnInt(2)), s.columnBlob(3), created);
            }
            whole = step == SQLITE_DONE;
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        if (!whole) return std::nullopt;
        return image;
    }

private:
    std::map<std::pair<int, std::string>, Key> m_keys;
};

// One write, as it is handed to the store's thread.
enum class WriteKind { createKey, setValue, deleteValue, deleteKey };

struct StoreWrite {
    WriteKind kind;
    RegistryRoot root;
    std::string path;  // in its stored form
    std::string name;
    RegistryType type = RegistryType::none;
    std::vector<uint8_t> data;
    std::shared_ptr<RegistryWriteRecord> record;  // the writing thread's
    uint64_t recordNumber = 0;                     // in the writing thread's order
    uint64_t number = 0;                           // in the order of handing over

    // What the write changes, as the end says what was not kept.
    std::string what() const {
        std::string out = root == RegistryRoot::currentUser ? "user " : "machine ";
        out += path;
        if (kind == WriteKind::setValue || kind == WriteKind::deleteValue) out += "\\" + name;
        return out;
    }
};

// Makes the write in the image; whether it changed the keys.
bool applyToImage(StoreImage& image, const StoreWrite& w) {
    bool keysChanged = false;
    switch (w.kind) {
    case WriteKind::createKey: image.ensure(w.root, w.path, keysChanged); break;
    case WriteKind::setValue: image.setValue(w.root, w.path, w.name, w.type, w.data, keysChanged); break;
    case WriteKind::deleteValue: image.deleteValue(w.root, w.path, w.name); break;
    case WriteKind::deleteKey: keysChanged = image.deleteKey(w.root, w.path); break;
    }
    return keysChanged;
}

// ---- the file's writes, on the store's thread

int64_t findKeyIn(sqlite3* db, RegistryRoot root, const std::string& path) {
    Statement s(db, "SELECT id FROM keys WHERE root = ?1 AND path = ?2");
    s.bind(1, static_cast<int64_t>(root)).bind(2, path);
    return s.step() == SQLITE_ROW ? s.columnInt(0) : -1;
}

int64_t ensureKeyIn(sqlite3* db, RegistryRoot root, const std::string& path) {
    int64_t id = findKeyIn(db, root, path);
    if (id >= 0) return id;
    if (!path.empty() && ensureKeyIn(db, root, parentPath(path)) < 0) return -1;
    Statement s(db, "INSERT INTO keys(root, path, parent) VALUES(?1, ?2, ?3)");
    s.bind(1, static_cast<int64_t>(root)).bind(2, path).bind(3, parentPath(path));
    if (s.step() != SQLITE_DONE) return -1;
    return sqlite3_last_insert_rowid(db);
}

// Makes the write as one transaction of the file: SQLITE_OK, or the code of the step that
// failed. A value or key that is not there to delete, or a key with sub-keys, is no failure.
int writeToFile(sqlite3* db, const StoreWrite& w) {
    Transaction t(db);
    if (!t.active()) return t.code();
    switch (w.kind) {
    case WriteKind::createKey:
        if (ensureKeyIn(db, w.root, w.path) < 0) return sqlite3_extended_errcode(db);
        break;
    case WriteKind::setValue: {
        const int64_t key = ensureKeyIn(db, w.root, w.path);
        if (key < 0) return sqlite3_extended_errcode(db);
        Statement s(db,
                    "INSERT INTO vals(key, name, type, data) VALUES(?1, ?2, ?3, ?4)"
                    " ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data");
        s.bind(1, key).bind(2, w.name).bind(3, static_cast<int64_t>(w.type)).bindBlob(4, w.data.data(), w.data.size());
        if (const int step = s.step(); step != SQLITE_DONE) return step;
        break;
    }
    case WriteKind::deleteValue: {
        Statement s(db, "DELETE FROM vals WHERE name = ?3 AND key = (SELECT id FROM keys WHERE root = ?1 AND path = ?2)");
        s.bind(1, static_cast<int64_t>(w.root)).bind(2, w.path).bind(3, w.name);
        if (const int step = s.step(); step != SQLITE_DONE) return step;
        break;
    }
    case WriteKind::deleteKey: {
        Statement children(db, "SELECT 1 FROM keys WHERE root = ?1 AND parent = ?2 LIMIT 1");
        children.bind(1, static_cast<int64_t>(w.root)).bind(2, w.path);
        if (children.step() == SQLITE_ROW) return SQLITE_OK;
        Statement s(db, "DELETE FROM keys WHERE root = ?1 AND path = ?2");
        s.bind(1, static_cast<int64_t>(w.root)).bind(2, w.path);
        if (const int step = s.step(); step != SQLITE_DONE) return step;
        break;
    }
    }
    return t.commit() ? SQLITE_OK : t.code();
}

// The file's count of changes by other connections.
std::optional<int64_t> dataVersion(sqlite3* db) {
    Statement s(db, "PRAGMA data_version");
    if (s.step() != SQLITE_ROW) return std::nullopt;
    return s.columnInt(0);
}

// How often the store's thread looks whether another program changed the file.
constexpr auto othersLookInterval = std::chrono::milliseconds(500);

// Said of a write to a damaged store, which is left as it is.
constexpr const char* damagedStoreFailure = "the store is damaged and is left as it is";
constexpr const char* readOnlyStoreFailure = "the store is open for reading only";
constexpr const char* tooManyHeldFailure = "the store does not answer and holds too many writes";
constexpr const char* notOpenFailure = "the store is not open";

std::atomic<size_t> s_writersLeft{0};

}  // namespace

// ---- what the store shares with its thread

struct RegistryStore::Shared {
    std::string path;
    RegistryAccess access = RegistryAccess::readWrite;
    mutable std::mutex mutex;
    // Work for the thread (a write, the close), and the end of a write for those who wait.
    std::condition_variable work, written;
    RegistryState state = RegistryState::opening;
    std::string failure;
    StoreImage image;
    std::deque<StoreWrite> waiting;
    uint64_t handedOver = 0;  // the number of the last write handed over
    uint64_t done = 0;        // of the last one made or failed
    uint64_t told = 0;        // of the last one whose calls (whenWritten) have run too
    std::vector<std::pair<uint64_t, std::function<void()>>> thens;
    std::vector<std::string> unkept;  // the writes that failed, as unkeptWrites says them
    size_t unkeptMore = 0;
    std::string writing;  // what the write the thread is making changes, while it makes it
    bool closing = false;
    bool ended = false;  // the thread has ended
    std::atomic<uint64_t> answers{0};  // the calls of the file that returned (noteAnswer)

    // Holds the write for the thread; the caller holds the mutex.
    void handOver(StoreWrite w) {
        w.number = ++handedOver;
        waiting.push_back(std::move(w));
        work.notify_one();
    }

    void noteUnkept(const StoreWrite& w, const std::string& why) {
        if (unkept.size() < unkeptListLimit) unkept.push_back(w.what() + ": " + why);
        else ++unkeptMore;
    }

    // Marks writes through the number done and takes the calls now due; the caller holds the
    // mutex, and marks them told once the calls have run (told).
    std::vector<std::function<void()>> finish(uint64_t through) {
        done = through;
        std::vector<std::function<void()>> due;
        for (auto it = thens.begin(); it != thens.end();) {
            if (it->first <= done) {
                due.push_back(std::move(it->second));
                it = thens.erase(it);
            } else {
                ++it;
            }
        }
        return due;
    }

    void tell(uint64_t through) {
        told = through;
        written.notify_all();
    }

    // The image read anew from the file, with the writes still waiting on top.
    void takeImage(StoreImage fresh) {
        for (const StoreWrite& w : waiting) applyToImage(fresh, w);
        image = std::move(fresh);
        ++s_keyGeneration;
    }

    void run();
};

namespace {
void runAll(std::vector<std::function<void()>>& calls) {
    for (auto& call : calls) call();
}
}  // namespace

void RegistryStore::Shared::run() {
    t_answers = &answers;
    OpenedFile opened = openStoreFile(path, access);
    std::optional<StoreImage> first;
    if (opened.state == RegistryState::ready) {
        first = StoreImage::read(opened.db);
        if (!first) {
            opened.failure = sqliteFailure(opened.db, sqlite3_extended_errcode(opened.db), path);
            opened.state = RegistryState::unavailable;
        }
    }
    // Read whole: a connection that opened meanwhile may move its journal into the file again.
    if (opened.unusedLock >= 0) ::close(opened.unusedLock);
    std::unique_lock<std::mutex> lock(mutex);
    failure = opened.failure;
    state = opened.state;
    if (state != RegistryState::ready) {
        // A file that answered too late, and not as a store: what was held is not kept.
        const std::string why = state == RegistryState::damaged ? damagedStoreFailure : failure;
        for (const StoreWrite& w : waiting) {
            w.record->failed(w.recordNumber, why);
            noteUnkept(w, why);
        }
        waiting.clear();
        const uint64_t through = handedOver;
        auto due = finish(through);
        lock.unlock();
        runAll(due);
        sqlite3_close(opened.db);
        lock.lock();
        tell(through);
        ended = true;
        written.notify_all();
        return;
    }
    takeImage(std::move(*first));
    written.notify_all();
    sqlite3* db = opened.db;
    std::optional<int64_t> seen = dataVersion(db);
    for (;;) {
        work.wait_for(lock, othersLookInterval, [this] { return !waiting.empty() || closing; });
        if (waiting.empty() && closing) break;
        if (waiting.empty()) {
            // Another program's changes come into the image; this thread never holds the
            // mutex across a call on the file.
            lock.unlock();
            const std::optional<int64_t> now = dataVersion(db);
            std::optional<StoreImage> fresh;
            if (now && now != seen) fresh = StoreImage::read(db);
            lock.lock();
            if (fresh) {
                seen = now;
                takeImage(std::move(*fresh));
            }
            continue;
        }
        StoreWrite w = std::move(waiting.front());
        waiting.pop_front();
        writing = w.what();
        lock.unlock();
        const int code = writeToFile(db, w);
        std::optional<StoreImage> fresh;
        std::string why;
        if (code != SQLITE_OK) {
            why = sqliteFailure(db, code, path);
            // The image answers what the file keeps: read anew, without the failed write.
            fresh = StoreImage::read(db);
        }
        lock.lock();
        writing.clear();
        if (code != SQLITE_OK) {
            w.record->failed(w.recordNumber, why);
            noteUnkept(w, why);
            if (fresh) takeImage(std::move(*fresh));
        }
        auto due = finish(w.number);
        lock.unlock();
        runAll(due);
        lock.lock();
        tell(w.number);
    }
    lock.unlock();
    // Closed before the end is told: nothing of SQLite's is held once a close has returned.
    sqlite3_close(db);
    lock.lock();
    ended = true;
    written.notify_all();
}

std::atomic<uint64_t> RegistryStore::s_keyGeneration{0};

namespace {
// The thread's record of its failed writes.
std::shared_ptr<RegistryWriteRecord>& threadRecord() {
    thread_local std::shared_ptr<RegistryWriteRecord> record = std::make_shared<RegistryWriteRecord>();
    return record;
}

// Says why a write was refused at once, to the thread that wrote.
bool refusedAtOnce(const std::string& why) {
    RegistryWriteRecord& record = *threadRecord();
    record.failed(record.noteWrite(), why);
    return false;
}

std::unique_ptr<RegistryStore>& processStore() {
    static std::unique_ptr<RegistryStore> store;
    return store;
}

std::mutex& processStoreMutex() {
    static std::mutex m;
    return m;
}
}  // namespace

void RegistryWriteRecord::failed(uint64_t write, const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastFailure = reason;
        if (m_recent.size() >= recentFailuresKept) m_recent.erase(m_recent.begin());
        m_recent.emplace_back(write, reason);
    }
    ++m_failures;
}

std::optional<std::string> RegistryWriteRecord::failureBetween(uint64_t after, uint64_t through) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_recent.rbegin(); it != m_recent.rend(); ++it) {
        if (it->first > after && it->first <= through) return it->second;
    }
    return std::nullopt;
}

std::string RegistryWriteRecord::lastFailure() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastFailure;
}

std::string RegistryStore::lastWriteFailure() { return threadRecord()->lastFailure(); }

uint64_t RegistryStore::failedWrites() { return threadRecord()->failures(); }

std::shared_ptr<RegistryWriteRecord> RegistryStore::threadWrites() { return threadRecord(); }

RegistryStore::RegistryStore(const std::string& databasePath, RegistryAccess access, std::chrono::milliseconds openWait)
    : m_path(databasePath), m_shared(std::make_shared<Shared>()) {
    ++s_keyGeneration;
    m_shared->path = databasePath;
    m_shared->access = access;
    // The thread keeps what it shares with the store: a close may leave it in a file call.
    if (!startThread("registry", ThreadPriority::normal, [shared = m_shared] { shared->run(); })) {
        m_shared->state = RegistryState::unavailable;
        m_shared->failure = "no thread could be started for it";
        m_shared->ended = true;
        return;
    }
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    m_shared->written.wait_for(lock, openWait, [this] { return m_shared->state != RegistryState::opening; });
}

RegistryStore::~RegistryStore() {
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    m_shared->closing = true;
    m_shared->work.notify_one();
    if (!m_shared->written.wait_for(lock, endBound, [this] { return m_shared->ended; })) {
        // Left in a file call: it ends on its own, with what it holds, and calls back nobody.
        m_shared->thens.clear();
        ++s_writersLeft;
    }
}

size_t RegistryStore::writersLeft() { return s_writersLeft.load(); }

RegistryState RegistryStore::state() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->state;
}

std::string RegistryStore::failure() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->failure;
}

std::string RegistryStore::defaultDatabasePath() {
    const char* home = std::getenv("ORVANT_HOME");
    if (home && *home) return std::string(home) + "/registry.db";
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config) return std::string(config) + "/orvant/registry.db";
    const char* user = std::getenv("HOME");
    return std::string(user && *user ? user : "/tmp") + "/.config/orvant/registry.db";
}

RegistryStore& RegistryStore::instance() {
    std::lock_guard<std::mutex> lock(processStoreMutex());
    auto& store = processStore();
    if (!store) store = std::make_unique<RegistryStore>(defaultDatabasePath());
    return *store;
}

void RegistryStore::resetInstance() {
    std::lock_guard<std::mutex> lock(processStoreMutex());
    processStore().reset();
}

std::string RegistryStore::normalizePath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '\\') {
            if (!out.empty() && out.back() != '\\') out.push_back('\\');
        } else {
            out.push_back(c);
        }
    }
    if (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

// Whether a write is refused at once (said to the writing thread); the caller holds the mutex.
bool RegistryStore::refuseWrite() const {
    const Shared& s = *m_shared;
    if (s.access == RegistryAccess::readOnly) return !refusedAtOnce(readOnlyStoreFailure);
    if (s.state == RegistryState::damaged) return !refusedAtOnce(damagedStoreFailure);
    if (s.state == RegistryState::unavailable) return !refusedAtOnce(s.failure.empty() ? notOpenFailure : s.failure);
    if (s.waiting.size() >= writesHeldLimit) return !refusedAtOnce(tooManyHeldFailure);
    return false;
}

bool RegistryStore::keyExists(RegistryRoot root, std::string_view path) {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->image.find(root, normalizePath(path)) != nullptr;
}

bool RegistryStore::createKey(RegistryRoot root, std::string_view path) {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    if (refuseWrite()) return false;
    StoreWrite w{WriteKind::createKey, root, normalizePath(path), {}, RegistryType::none, {}, threadRecord()};
    w.recordNumber = w.record->noteWrite();
    if (applyToImage(m_shared->image, w)) ++s_keyGeneration;
    m_shared->handOver(std::move(w));
    return true;
}

bool RegistryStore::setValue(RegistryRoot root, std::string_view path, std::string_view name, RegistryType type,
                             const void* data, size_t size) {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    if (refuseWrite()) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    StoreWrite w{WriteKind::setValue, root, normalizePath(path), std::string(name), type,
                 size ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>(), threadRecord()};
    w.recordNumber = w.record->noteWrite();
    if (applyToImage(m_shared->image, w)) ++s_keyGeneration;
    m_shared->handOver(std::move(w));
    return true;
}

std::optional<RegistryValue> RegistryStore::getValue(RegistryRoot root, std::string_view path, std::string_view name) {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    const StoreImage::Key* key = m_shared->image.find(root, normalizePath(path));
    if (!key) return std::nullopt;
    for (const RegistryValue& v : key->values) {
        if (sameName(v.name, name)) return v;
    }
    return std::nullopt;
}

bool RegistryStore::deleteValue(RegistryRoot root, std::string_view path, std::string_view name) {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    if (refuseWrite()) return false;
    StoreWrite w{WriteKind::deleteValue, root, normalizePath(path), std::string(name), RegistryType::none, {},
                 threadRecord()};
    w.recordNumber = w.record->noteWrite();
    // Before the file answered, the image does not know all that it holds: the deletion goes
    // to it all the same.
    const bool deleted = m_shared->image.deleteValue(w.root, w.path, w.name);
    if (deleted || m_shared->state == RegistryState::opening) m_shared->handOver(std::move(w));
    return deleted;
}

bool RegistryStore::deleteKey(RegistryRoot root, std::string_view path) {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    std::string p = normalizePath(path);
    if (p.empty()) return false;  // the roots themselves stay
    if (refuseWrite()) return false;
    const bool deleted = m_shared->image.deleteKey(root, p);
    if (deleted) ++s_keyGeneration;
    if (deleted || (m_shared->state == RegistryState::opening && !m_shared->image.find(root, p))) {
        StoreWrite w{WriteKind::deleteKey, root, std::move(p), {}, RegistryType::none, {}, threadRecord()};
        w.recordNumber = w.record->noteWrite();
        m_shared->handOver(std::move(w));
    }
    return deleted;
}

std::optional<RegistryValue> RegistryStore::enumValue(RegistryRoot root, std::string_view path, uint32_t index) {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    const StoreImage::Key* key = m_shared->image.find(root, normalizePath(path));
    if (!key || index >= key->values.size()) return std::nullopt;
    return key->values[index];
}

std::vector<std::string> RegistryStore::subKeys(RegistryRoot root, std::string_view path) {
    std::vector<std::string> out;
    const std::string p = normalizePath(path);
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    const StoreImage::Key* key = m_shared->image.find(root, p);
    if (!key) return out;
    for (const std::string& id : key->children) {
        const StoreImage::Key* child = m_shared->image.find(root, id);
        if (!child) continue;
        out.push_back(p.empty() ? child->path : child->path.substr(p.size() + 1));
    }
    return out;
}

uint64_t RegistryStore::fileAnswers() const { return m_shared->answers.load(); }

bool RegistryStore::waitWhileAnswering(std::chrono::milliseconds silence, const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    for (;;) {
        const uint64_t answered = m_shared->answers.load();
        if (m_shared->written.wait_for(lock, silence, done)) return true;
        if (m_shared->answers.load() == answered) return false;
    }
}

bool RegistryStore::waitForOpening(std::chrono::milliseconds silence) {
    return waitWhileAnswering(silence, [this] { return m_shared->state != RegistryState::opening; });
}

bool RegistryStore::waitForWritesWhileAnswering(std::chrono::milliseconds silence) {
    const uint64_t target = [this] {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        return m_shared->handedOver;
    }();
    return waitWhileAnswering(silence, [this, target] { return m_shared->told >= target || m_shared->ended; });
}

bool RegistryStore::waitForWrites(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    const uint64_t target = m_shared->handedOver;
    return m_shared->written.wait_for(lock, bound, [&] { return m_shared->told >= target || m_shared->ended; });
}

void RegistryStore::whenWritten(std::function<void()> then) {
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    if (m_shared->done >= m_shared->handedOver || m_shared->ended) {
        lock.unlock();
        then();
        return;
    }
    m_shared->thens.emplace_back(m_shared->handedOver, std::move(then));
}

std::vector<std::string> RegistryStore::unkeptWrites() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    std::vector<std::string> out = m_shared->unkept;
    size_t more = m_shared->unkeptMore;
    const auto add = [&](std::string what) {
        if (out.size() < unkeptListLimit) out.push_back(what + ": its file did not answer");
        else ++more;
    };
    if (!m_shared->writing.empty()) add(m_shared->writing);
    for (const StoreWrite& w : m_shared->waiting) add(w.what());
    if (more > 0) out.push_back("and " + std::to_string(more) + " more");
    return out;
}

std::string_view keyNameOfPath(std::string_view path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace platform
