// A settings store's file that stops answering while it is open, for tests: SQLite's file
// layer of the process goes through a gate, and while the gate is held every read, write,
// sync and lock of a file whose path begins with the held prefix waits for its release, as
// on a share whose server went silent. Installed as the process's default on first use and
// kept for the process's life: a connection opened through it may outlive any test. It also
// refuses the writes of such files on demand, as a full disk does. Tests only.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {

class StoreGate {
public:
    // The process's gate, made the default file layer before the first store opens.
    static StoreGate& installed() {
        static StoreGate* gate = new StoreGate;
        return *gate;
    }

    // Every file call on a path that begins with prefix waits from now on.
    void hold(std::string prefix) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = std::move(prefix);
    }
    void release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held.clear();
        m_changed.notify_all();
    }
    // Every write to a file whose path begins with prefix fails from now on, as on a full
    // disk (empty: none).
    void refuseWrites(std::string prefix) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refused = std::move(prefix);
    }
    // How many calls wait at the gate now.
    int waiting() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waiting;
    }

private:
    struct File {
        sqlite3_file base;
        sqlite3_file* real;
        std::string* path;
    };

    StoreGate() : m_real(sqlite3_vfs_find(nullptr)) {
        m_vfs = *m_real;
        m_vfs.zName = "store-gate";
        m_vfs.szOsFile = static_cast<int>(sizeof(File)) + m_real->szOsFile;
        m_vfs.xOpen = &StoreGate::open;
        m_methods.iVersion = 3;
        m_methods.xClose = [](sqlite3_file* f) {
            File* file = self(f);
            const int rc = file->real->pMethods ? file->real->pMethods->xClose(file->real) : SQLITE_OK;
            delete file->path;
            return rc;
        };
        m_methods.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
            return gate(f)->xRead(self(f)->real, b, n, o);
        };
        m_methods.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
            const sqlite3_io_methods* methods = gate(f);
            return refused(f) ? SQLITE_FULL : methods->xWrite(self(f)->real, b, n, o);
        };
        m_methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) { return gate(f)->xTruncate(self(f)->real, n); };
        m_methods.xSync = [](sqlite3_file* f, int flags) { return gate(f)->xSync(self(f)->real, flags); };
        m_methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) { return gate(f)->xFileSize(self(f)->real, n); };
        m_methods.xLock = [](sqlite3_file* f, int l) { return gate(f)->xLock(self(f)->real, l); };
        m_methods.xUnlock = [](sqlite3_file* f, int l) { return real(f)->xUnlock(self(f)->real, l); };
        m_methods.xCheckReservedLock = [](sqlite3_file* f, int* r) {
            return gate(f)->xCheckReservedLock(self(f)->real, r);
        };
        m_methods.xFileControl = [](sqlite3_file* f, int op, void* a) {
            return real(f)->xFileControl(self(f)->real, op, a);
        };
        m_methods.xSectorSize = [](sqlite3_file* f) { return real(f)->xSectorSize(self(f)->real); };
        m_methods.xDeviceCharacteristics = [](sqlite3_file* f) {
            return real(f)->xDeviceCharacteristics(self(f)->real);
        };
        m_methods.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** p) {
            return gate(f)->xShmMap(self(f)->real, page, size, extend, p);
        };
        m_methods.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
            return gate(f)->xShmLock(self(f)->real, offset, n, flags);
        };
        m_methods.xShmBarrier = [](sqlite3_file* f) { real(f)->xShmBarrier(self(f)->real); };
        m_methods.xShmUnmap = [](sqlite3_file* f, int del) { return real(f)->xShmUnmap(self(f)->real, del); };
        // No memory mapping: every read goes through the gate.
        m_methods.xFetch = [](sqlite3_file*, sqlite3_int64, int, void** p) {
            *p = nullptr;
            return SQLITE_OK;
        };
        m_methods.xUnfetch = [](sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; };
        sqlite3_vfs_register(&m_vfs, 1);
    }

    static File* self(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
    static const sqlite3_io_methods* real(sqlite3_file* f) { return self(f)->real->pMethods; }
    // Waits while the file's path is held; then the real layer's methods.
    static const sqlite3_io_methods* gate(sqlite3_file* f) {
        StoreGate& g = installed();
        std::unique_lock<std::mutex> lock(g.m_mutex);
        const auto held = [&] { return !g.m_held.empty() && std::string_view(*self(f)->path).starts_with(g.m_held); };
        if (held()) {
            ++g.m_waiting;
            g.m_changed.wait(lock, [&] { return !held(); });
            --g.m_waiting;
        }
        return real(f);
    }

    static bool refused(sqlite3_file* f) {
        StoreGate& g = installed();
        std::lock_guard<std::mutex> lock(g.m_mutex);
        return !g.m_refused.empty() && std::string_view(*self(f)->path).starts_with(g.m_refused);
    }

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
        StoreGate& g = installed();
        File* file = self(f);
        file->real = reinterpret_cast<sqlite3_file*>(file + 1);
        file->path = new std::string(name ? name : "");
        const int rc = g.m_real->xOpen(g.m_real, name, file->real, flags, outFlags);
        // SQLite closes a file whose open failed only when it has methods.
        if (rc != SQLITE_OK || file->real->pMethods == nullptr) {
            delete file->path;
            f->pMethods = nullptr;
            return rc;
        }
        f->pMethods = &g.m_methods;
        return rc;
    }

    sqlite3_vfs* m_real;
    sqlite3_vfs m_vfs{};
    sqlite3_io_methods m_methods{};
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_held;
    std::string m_refused;
    int m_waiting = 0;
};

}  // namespace platform
