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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/file.h"
#include "platform/privatefile.h"

namespace platform {

namespace {

// How long a write waits for another store's write to end.
constexpr int busyTimeoutMs = 10000;
// The primary result code within an extended one.
constexpr int primaryResultMask = 0xFF;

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
    int code = sqlite3_open_v2(making.name().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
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

std::unique_ptr<RegistryStore>& processStore() {
    static std::unique_ptr<RegistryStore> store;
    return store;
}

std::mutex& processStoreMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

std::atomic<uint64_t> RegistryStore::s_keyGeneration{0};

namespace {
// Why the thread's last write failed, and how many of its writes failed.
thread_local std::string t_writeFailure;
thread_local uint64_t t_failedWrites = 0;

// Said of a write to a damaged store, which is left as it is.
constexpr const char* damagedStoreFailure = "the store is damaged and is left as it is";
}  // namespace

std::string RegistryStore::lastWriteFailure() { return t_writeFailure; }

uint64_t RegistryStore::failedWrites() { return t_failedWrites; }

bool RegistryStore::writeFailed(int code) {
    t_writeFailure = sqliteFailure(m_db, code, m_path);
    ++t_failedWrites;
    return false;
}

bool RegistryStore::notWritable() {
    t_writeFailure = m_state == RegistryState::damaged ? std::string(damagedStoreFailure)
                     : m_failure.empty()                ? std::string("the store is not open")
                                                        : m_failure;
    ++t_failedWrites;
    return false;
}

RegistryStore::RegistryStore(const std::string& databasePath) : m_path(databasePath) {
    ++s_keyGeneration;
    const int folderFailure = makeDirectories(databasePath);
    struct stat info {};
    if (::stat(databasePath.c_str(), &info) != 0) {
        // A new store comes into place whole, made here or by another process at the same
        // moment; one that cannot be made leaves nothing at the path, so that the next start
        // with room makes it.
        m_failure = makeWholeStore(databasePath, folderFailure);
        if (m_failure.empty() && ::stat(databasePath.c_str(), &info) != 0) m_failure = systemFailure(errno);
        if (!m_failure.empty()) return;
    }
    // An emptied file holds no settings, yet SQLite would take it for a new store (and
    // delete a journal beside it that may still hold them). No maker of a store ever shows
    // one: a new store comes to its path whole.
    if (S_ISREG(info.st_mode) && info.st_size == 0) {
        m_state = RegistryState::damaged;
        return;
    }
    // The settings are for this user's eyes only. SQLite gives its journal files the
    // database's permissions, so a database created owner-only keeps them so; files of an
    // earlier run lose what others could read. Nothing is created here: a file that went
    // in the meantime is not opened as a new store.
    restrictToOwner(databasePath);
    for (const char* companion : storeCompanions) restrictToOwner(databasePath + companion);
    if (const int code = sqlite3_open_v2(databasePath.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
                                         nullptr);
        code != SQLITE_OK) {
        m_failure = sqliteFailure(m_db, code, databasePath);
        sqlite3_close(m_db);
        m_db = nullptr;
        return;
    }
    sqlite3_busy_timeout(m_db, busyTimeoutMs);
    const RegistryState found = checkExisting(info.st_size);
    if (found == RegistryState::ready && !prepareStore(m_db)) m_failure = sqliteFailure(m_db, SQLITE_ERROR, m_path);
    if (found != RegistryState::ready || !m_failure.empty()) {
        sqlite3_close(m_db);
        m_db = nullptr;
        m_state = found == RegistryState::ready ? RegistryState::unavailable : found;
        return;
    }
    m_state = RegistryState::ready;
}

RegistryState RegistryStore::checkExisting(int64_t fileSize) {
    // Nothing is written before the file has passed: closing a damaged store must not
    // copy its journal into it either.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    const auto failure = [this](int code) {
        const int primary = code & primaryResultMask;
        if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) return RegistryState::damaged;
        m_failure = sqliteFailure(m_db, code, m_path);
        return RegistryState::unavailable;
    };
    {
        // Every page of every table and index, read and not written: a file cut short or
        // overwritten in part fails here.
        Statement check(m_db, "PRAGMA quick_check(1)");
        if (!check.ok()) return failure(sqlite3_extended_errcode(m_db));
        const int step = check.step();
        if (step != SQLITE_ROW) return failure(step);
        if (check.columnText(0) != "ok") return RegistryState::damaged;
    }
    {
        // The file grows and shrinks by whole pages; a part of one is what is left of a
        // file cut short (its missing bytes read as zeros, which the check may not notice).
        Statement pageSize(m_db, "PRAGMA page_size");
        if (pageSize.step() != SQLITE_ROW) return failure(sqlite3_extended_errcode(m_db));
        const int64_t page = pageSize.columnInt(0);
        if (page <= 0 || fileSize % page != 0) return RegistryState::damaged;
    }
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    return RegistryState::ready;
}

RegistryStore::~RegistryStore() {
    // A statement still prepared would keep the database from closing.
    sqlite3_finalize(m_getValue);
    sqlite3_close(m_db);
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

int64_t RegistryStore::findKey(RegistryRoot root, const std::string& path) {
    Statement s(m_db, "SELECT id FROM keys WHERE root = ?1 AND path = ?2");
    s.bind(1, static_cast<int64_t>(root)).bind(2, path);
    return s.step() == SQLITE_ROW ? s.columnInt(0) : -1;
}

int64_t RegistryStore::ensureKey(RegistryRoot root, const std::string& path) {
    int64_t id = findKey(root, path);
    if (id >= 0) return id;
    if (!path.empty() && ensureKey(root, parentPath(path)) < 0) return -1;
    Statement s(m_db, "INSERT INTO keys(root, path, parent) VALUES(?1, ?2, ?3)");
    s.bind(1, static_cast<int64_t>(root)).bind(2, path).bind(3, parentPath(path));
    if (s.step() != SQLITE_DONE) return -1;
    ++s_keyGeneration;
    return sqlite3_last_insert_rowid(m_db);
}

bool RegistryStore::keyExists(RegistryRoot root, std::string_view path) {
    if (!m_db) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    return findKey(root, normalizePath(path)) >= 0;
}

bool RegistryStore::createKey(RegistryRoot root, std::string_view path) {
    if (!m_db) return notWritable();
    std::lock_guard<std::mutex> lock(m_mutex);
    Transaction t(m_db);
    if (!t.active()) return writeFailed(t.code());
    if (ensureKey(root, normalizePath(path)) < 0) return writeFailed(sqlite3_extended_errcode(m_db));
    return t.commit() || writeFailed(t.code());
}

bool RegistryStore::setValue(RegistryRoot root, std::string_view path, std::string_view name, RegistryType type,
                             const void* data, size_t size) {
    if (!m_db) return notWritable();
    std::lock_guard<std::mutex> lock(m_mutex);
    Transaction t(m_db);
    if (!t.active()) return writeFailed(t.code());
    int64_t key = ensureKey(root, normalizePath(path));
    if (key < 0) return writeFailed(sqlite3_extended_errcode(m_db));
    Statement s(m_db,
                "INSERT INTO vals(key, name, type, data) VALUES(?1, ?2, ?3, ?4)"
                " ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data");
    s.bind(1, key).bind(2, name).bind(3, static_cast<int64_t>(type)).bindBlob(4, data, size);
    if (const int step = s.step(); step != SQLITE_DONE) return writeFailed(step);
    return t.commit() || writeFailed(t.code());
}

std::optional<RegistryValue> RegistryStore::getValue(RegistryRoot root, std::string_view path, std::string_view name) {
    if (!m_db) return std::nullopt;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Kept prepared: a station reads a stored value for each of its parameters, and
    // preparing the query cost more than running it.
    Statement s(m_db, m_getValue,
                "SELECT vals.name, vals.type, vals.data FROM vals JOIN keys ON vals.key = keys.id"
                " WHERE keys.root = ?1 AND keys.path = ?2 AND vals.name = ?3");
    s.bind(1, static_cast<int64_t>(root)).bind(2, normalizePath(path)).bind(3, name);
    if (s.step() != SQLITE_ROW) return std::nullopt;
    RegistryValue v;
    v.name = s.columnText(0);
    v.type = static_cast<RegistryType>(s.columnInt(1));
    v.data = s.columnBlob(2);
    return v;
}

bool RegistryStore::deleteValue(RegistryRoot root, std::string_view path, std::string_view name) {
    if (!m_db) return notWritable();
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement s(m_db,
                "DELETE FROM vals WHERE name = ?3 AND key = (SELECT id FROM keys WHERE root = ?1 AND path = ?2)");
    s.bind(1, static_cast<int64_t>(root)).bind(2, normalizePath(path)).bind(3, name);
    if (const int step = s.step(); step != SQLITE_DONE) return writeFailed(step);
    return sqlite3_changes(m_db) > 0;
}

bool RegistryStore::deleteKey(RegistryRoot root, std::string_view path) {
    if (!m_db) return notWritable();
    std::string p = normalizePath(path);
    if (p.empty()) return false;  // the roots themselves stay
    std::lock_guard<std::mutex> lock(m_mutex);
    Transaction t(m_db);
    if (!t.active()) return writeFailed(t.code());
    Statement children(m_db, "SELECT 1 FROM keys WHERE root = ?1 AND parent = ?2 LIMIT 1");
    children.bind(1, static_cast<int64_t>(root)).bind(2, p);
    if (children.step() == SQLITE_ROW) return false;
    Statement s(m_db, "DELETE FROM keys WHERE root = ?1 AND path = ?2");
    s.bind(1, static_cast<int64_t>(root)).bind(2, p);
    if (const int step = s.step(); step != SQLITE_DONE) return writeFailed(step);
    if (sqlite3_changes(m_db) == 0) return false;
    ++s_keyGeneration;
    return t.commit() || writeFailed(t.code());
}

std::optional<RegistryValue> RegistryStore::enumValue(RegistryRoot root, std::string_view path, uint32_t index) {
    if (!m_db) return std::nullopt;
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement s(m_db,
                "SELECT vals.name, vals.type, vals.data FROM vals JOIN keys ON vals.key = keys.id"
                " WHERE keys.root = ?1 AND keys.path = ?2 ORDER BY vals.id LIMIT 1 OFFSET ?3");
    s.bind(1, static_cast<int64_t>(root)).bind(2, normalizePath(path)).bind(3, static_cast<int64_t>(index));
    if (s.step() != SQLITE_ROW) return std::nullopt;
    RegistryValue v;
    v.name = s.columnText(0);
    v.type = static_cast<RegistryType>(s.columnInt(1));
    v.data = s.columnBlob(2);
    return v;
}

std::vector<std::string> RegistryStore::subKeys(RegistryRoot root, std::string_view path) {
    std::vector<std::string> out;
    if (!m_db) return out;
    std::string p = normalizePath(path);
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement s(m_db, "SELECT path FROM keys WHERE root = ?1 AND parent = ?2 AND path <> '' ORDER BY id");
    s.bind(1, static_cast<int64_t>(root)).bind(2, p);
    while (s.step() == SQLITE_ROW) {
        std::string child = s.columnText(0);
        out.push_back(p.empty() ? child : child.substr(p.size() + 1));
    }
    return out;
}

std::string_view keyNameOfPath(std::string_view path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace platform
