// greference: how a screen, an indicator, a network window or a remote request names the
// station it belongs to: no station, the local station, or a connection to a remote one.
// While it names a connection it keeps that connection alive by holding its use counter
// raised, and it keeps two of the station's counters as they were when it was bound, so
// that its holder can tell later whether the station behind it has changed.
// gstationConnection is what a reference needs of a connection; the networking layer's
// connection to a remote station derives from it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "foundation/gthreadsynchcounter.h"

// The part of a connection to a remote station that references rely on. The connection's
// owner deletes it only once useCount is 0, which it cannot be while a reference holds it.
class gstationConnection {
public:
    gstationConnection() = default;
    virtual ~gstationConnection() = default;

    gstationConnection(const gstationConnection&) = delete;
    gstationConnection& operator=(const gstationConnection&) = delete;

    // Serialises the users of the connection (its stream, its tables); greferenceLock takes
    // it. A connection that has a mutex of its own for that answers it here.
    virtual std::recursive_mutex& stationMutex() { return m_mutex; }
    // Raised once by every reference that names the connection.
    gthreadSynchCounter useCount;
    // Kept by the networking layer; references copy both when they bind and compare later.
    // The station counter rises (with the process-wide station-change counter) whenever
    // the remote station changes. Read by any thread without the mutex, hence atomic.
    std::atomic<int32_t> generation{0};
    std::atomic<int32_t> stationCounter{0};

private:
    std::recursive_mutex m_mutex;
};

class greference {
public:
    // The target that stands for the local station: the address with all bits set, which
    // no connection can have.
    static gstationConnection* localStation() noexcept {
        return reinterpret_cast<gstationConnection*>(~static_cast<uintptr_t>(0));
    }

    greference() noexcept = default;
    explicit greference(gstationConnection* target) { set(target); }
    // A copy counts once more in the connection's use counter and keeps the cached values.
    greference(const greference& other);
    greference& operator=(const greference& other);
    // Releases the connection held, so that a forgotten reference cannot keep a closed
    // connection from ever being deleted.
    ~greference();

    // Binds a reference that holds nothing (a new one, or one just released): the local
    // station caches the local station counter; a connection caches its two counters and
    // has its use counter raised. Whatever the reference held before is not released.
    void set(gstationConnection* newTarget);
    // Binds to another target: nothing when it is the one held; otherwise lowers the use
    // counter of a connection held (throwing when that counter is already 0), empties the
    // reference and sets the new target.
    void reset(gstationConnection* newTarget);
    // Caches the counters again: a connection's two, or for the local station and for none
    // the current local station counter.
    void refresh();
    // Lowers a held connection's use counter and makes the reference name no station;
    // nothing for none or the local station, which then stays referenced.
    void release();

    bool isNull() const noexcept { return target == nullptr; }
    bool isLocal() const noexcept { return target == localStation(); }
    // The remote connection named, or null for none and for the local station.
    gstationConnection* connection() const noexcept {
        return target == nullptr || target == localStation() ? nullptr : target;
    }

    // Null: no station; localStation(): the local station; else a remote connection.
    gstationConnection* target = nullptr;
    // The connection's generation as it was when bound; untouched for the local station and none.
    int32_t cachedA = 0;
    // The connection's station counter when bound; for the local station (and for none after
    // refresh) the local station counter, which every station load and close raises.
    int32_t cachedB = 0;
};

// Holds the mutex of the referenced connection for a scope; takes nothing for the local
// station. Callers make sure the reference is not null before they lock it.
class greferenceLock {
public:
    explicit greferenceLock(const greference& reference);
    ~greferenceLock();

    greferenceLock(const greferenceLock&) = delete;
    greferenceLock& operator=(const greferenceLock&) = delete;

    // Gives the mutex up before the end of the scope; nothing when not held any more.
    void release();

private:
    gstationConnection* m_locked = nullptr;
};
