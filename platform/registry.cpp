#include "platform/registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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
        m_active = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~Transaction() {
        if (m_active) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool active() const { return m_active; }
    bool commit() {
        if (!m_active) return false;
        m_active = false;
        return sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    }

private:
    sqlite3* m_db;
    bool m_active;
};

void makeDirectories(const std::string& path) {
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
    }
}

// Sets the connection up and makes the tables a store lacks. WAL keeps readers and the one
// writer apart; FULL syncs each commit, so a crash or a power cut leaves the old value or the
// new, never a damaged file.
bool prepareStore(sqlite3* db) {
    static constexpr const char* steps[] = {
        "PRAGMA journal_mode=WAL",
        "PRAGMA synchronous=FULL",
        "PRAGMA foreign_keys=ON",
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
    for (const char* step : steps) {
        if (sqlite3_exec(db, step, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    }
    return true;
}

// Makes a new, empty store whole under a temporary name beside the path (for the owner
// alone) and links it to the path unless a file is there by then, so that another process
// opening the path meanwhile finds no file or a whole store, never the empty file of a store
// being made (which it would have to take for an emptied one). False when no store could be
// made so; the path is then as it was.
bool createWholeStore(const std::string& path) {
    std::string temporary = path + ".new.XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    sqlite3* db = nullptr;
    bool made = sqlite3_open_v2(temporary.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                prepareStore(db);
    // Closing the last connection moves its journal into the file and removes it.
    made = sqlite3_close(db) == SQLITE_OK && made;
    bool linked = false;
    if (made) {
        // Whoever links first made the store; a later one finds it there and opens it.
        linked = ::link(temporary.c_str(), path.c_str()) == 0 || errno == EEXIST;
    }
    ::unlink(temporary.c_str());
    for (const char* companion : {"-wal", "-shm", "-journal"}) ::unlink((temporary + companion).c_str());
    if (!linked) return false;
    // The new name lasts through a power cut, as the store's commits do.
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    if (const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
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

RegistryStore::RegistryStore(const std::string& databasePath) : m_path(databasePath) {
    ++s_keyGeneration;
    makeDirectories(databasePath);
    struct stat info {};
    bool existed = ::stat(databasePath.c_str(), &info) == 0;
    // A new store comes into place whole, made here or by another process at the same
    // moment; where the system cannot link one, SQLite creates it in place.
    if (!existed && createWholeStore(databasePath)) existed = ::stat(databasePath.c_str(), &info) == 0;
    // An emptied file holds no settings, yet SQLite would take it for a new store (and
    // delete a journal beside it that may still hold them).
    if (existed && S_ISREG(info.st_mode) && info.st_size == 0) {
        m_state = RegistryState::damaged;
        return;
    }
    // The settings are for this user's eyes only. SQLite gives its journal files the
    // database's permissions, so a database created owner-only keeps them so; files of an
    // earlier run lose what others could read.
    makeOwnerOnly(databasePath);
    for (const char* companion : {"-wal", "-shm", "-journal"}) restrictToOwner(databasePath + companion);
    if (sqlite3_open_v2(databasePath.c_str(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(m_db);
        m_db = nullptr;
        return;
    }
    sqlite3_busy_timeout(m_db, busyTimeoutMs);
    if (existed) {
        const RegistryState found = checkExisting(info.st_size);
        if (found != RegistryState::ready) {
            sqlite3_close(m_db);
            m_db = nullptr;
            m_state = found;
            return;
        }
    }
    if (!prepareStore(m_db)) {
        sqlite3_close(m_db);
        m_db = nullptr;
        return;
    }
    m_state = RegistryState::ready;
}

RegistryState RegistryStore::checkExisting(int64_t fileSize) {
    // Nothing is written before the file has passed: closing a damaged store must not
    // copy its journal into it either.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    const auto failure = [](int code) {
        const int primary = code & primaryResultMask;
        return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT ? RegistryState::damaged
                                                                     : RegistryState::unavailable;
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
    if (!m_db) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    Transaction t(m_db);
    if (!t.active() || ensureKey(root, normalizePath(path)) < 0) return false;
    return t.commit();
}

bool RegistryStore::setValue(RegistryRoot root, std::string_view path, std::string_view name, RegistryType type,
                             const void* data, size_t size) {
    if (!m_db) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    Transaction t(m_db);
    if (!t.active()) return false;
    int64_t key = ensureKey(root, normalizePath(path));
    if (key < 0) return false;
    Statement s(m_db,
                "INSERT INTO vals(key, name, type, data) VALUES(?1, ?2, ?3, ?4)"
                " ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data");
    s.bind(1, key).bind(2, name).bind(3, static_cast<int64_t>(type)).bindBlob(4, data, size);
    if (s.step() != SQLITE_DONE) return false;
    return t.commit();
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
    if (!m_db) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement s(m_db,
                "DELETE FROM vals WHERE name = ?3 AND key = (SELECT id FROM keys WHERE root = ?1 AND path = ?2)");
    s.bind(1, static_cast<int64_t>(root)).bind(2, normalizePath(path)).bind(3, name);
    return s.step() == SQLITE_DONE && sqlite3_changes(m_db) > 0;
}

bool RegistryStore::deleteKey(RegistryRoot root, std::string_view path) {
    if (!m_db) return false;
    std::string p = normalizePath(path);
    if (p.empty()) return false;  // the roots themselves stay
    std::lock_guard<std::mutex> lock(m_mutex);
    Transaction t(m_db);
    if (!t.active()) return false;
    Statement children(m_db, "SELECT 1 FROM keys WHERE root = ?1 AND parent = ?2 LIMIT 1");
    children.bind(1, static_cast<int64_t>(root)).bind(2, p);
    if (children.step() == SQLITE_ROW) return false;
    Statement s(m_db, "DELETE FROM keys WHERE root = ?1 AND path = ?2");
    s.bind(1, static_cast<int64_t>(root)).bind(2, p);
    if (s.step() != SQLITE_DONE || sqlite3_changes(m_db) == 0) return false;
    ++s_keyGeneration;
    return t.commit();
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
